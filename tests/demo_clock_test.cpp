// The clock following host time (FX_DEMO_CLOCK present): time is the host time modulo 4096 s,
// deltaTime the step from the previous frame limited to 0..0.25 s. The switch is read once per
// process at the first frame, so this executable sets it before anything else runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "support/environment.h"
#include "support/gl_test.h"
#include "support/probe_library.h"

namespace {

using namespace qkprobe;
using qktest::keepsHostState;

class HostClock : public qktest::HostFramebufferTest {
protected:
    void SetUp() override {
        HostFramebufferTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(std::getenv("FX_DEMO_CLOCK"), nullptr);
        ASSERT_EQ(probe_.load(), "");
        probe_.configure(0);
        ASSERT_TRUE(keepsHostState("create", [&] { return instance_.create(probe_.plugin, 4, 4); })) << instance_.error();
        ASSERT_TRUE(out_.create(4, 4, fxhost::PixelFormat::RGBA32F)) << out_.error();
        ASSERT_TRUE(input_.create(4, 4)) << input_.error();
        ASSERT_EQ(instance_.setParam(kShow, static_cast<float>(kShowClock)), ffgl::FF_SUCCESS);
    }

    void TearDown() override {
        if (instance_.valid()) keepsHostState("destroy", [&] { return instance_.destroy(); });
        out_.release();
        input_.release();
        HostFramebufferTest::TearDown();
    }

    qktest::ProbeLibrary probe_;
    fxhost::Instance instance_;
    fxhost::Framebuffer out_;
    fxhost::Texture input_;
};

struct Step {
    const char* what;
    std::optional<double> hostTime;  // none: the host sends no time before this frame
    float time;
    float deltaTime;
};

TEST_F(HostClock, TimeFollowsTheHostModulo4096) {
    // Each step continues from the one before it.
    const Step steps[] = {
        {"no host time yet", std::nullopt, 0.0f, 0.0f},
        {"still none", std::nullopt, 0.0f, 0.0f},
        {"5000.5 wraps to 904.5; a big step is limited", 5000.5, 904.5f, 0.25f},
        {"same time again", 5000.5, 904.5f, 0.0f},
        {"step back", 4999.5, 903.5f, 0.0f},
        {"step forward by 1 s is limited", 5000.5, 904.5f, 0.25f},
        {"step forward by 0.125 s", 5000.625, 904.625f, 0.125f},
        {"wrap to 1.0 is a step back", 3 * 4096.0 + 1.0, 1.0f, 0.0f},
        {"negative host time keeps its sign", -5000.5, -904.5f, 0.0f},
        {"from -904.5 to -904.4375", -5000.4375, -904.4375f, 0.0625f},
        // A time that is no number is not stored: the clock stands, as if none had come.
        {"NaN host time is ignored", std::numeric_limits<double>::quiet_NaN(), -904.4375f, 0.0f},
        {"step from the last finite time is limited", 10.0, 10.0f, 0.25f},
        {"ordinary step", 10.25, 10.25f, 0.25f},
        {"infinite host time is ignored", std::numeric_limits<double>::infinity(), 10.25f, 0.0f},
        {"step after it", 10.375, 10.375f, 0.125f},
    };
    int frame = 0;
    for (const auto& step : steps) {
        if (step.hostTime) {
            EXPECT_EQ(keepsHostState("set time", [&] { return instance_.setTime(*step.hostTime); }), ffgl::FF_SUCCESS);
        }
        std::string report;
        EXPECT_EQ(instance_.drawFrame(input_, out_, fxhost::Color{}, &report), ffgl::FF_SUCCESS) << step.what;
        EXPECT_EQ(report, "") << step.what;
        const auto c = qktest::Image(out_).at(0, 0);
        EXPECT_EQ(c[0], step.time) << step.what << ": time";
        EXPECT_EQ(c[1], step.deltaTime) << step.what << ": deltaTime";
        EXPECT_EQ(c[2], static_cast<float>(++frame)) << step.what << ": frame";
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before the first frame of the process, whatever ran this executable.
    qktest::setEnvironment("FX_DEMO_CLOCK", "1");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
