// The pass timers with FX_PASS_TIMES present when the library loads (this executable's
// environment): the "passes ms" line on standard error on every 30th reported frame, all
// instances counted together, and instances in several GL contexts, also one made after
// another was destroyed, timed without a GL error.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "perf_support.h"
#include "support/gl_test.h"
#include "support/temp_dir.h"

namespace {

using perftest::GreyInstance;

// Wide and low viewports keep the analysis fields at their smallest (480 x 16).
constexpr uint32_t kWidth = 240, kHeight = 8;
using perftest::StderrCapture;

constexpr const char* kPassNames[] = {"stab", "fields", "hist", "pre", "state", "main", "blit", "debris"};

// The eight averages of a pass line, or none when the text is not one.
std::vector<double> passAverages(const std::string& line) {
    std::string pattern = "^passes ms:";
    for (const char* name : kPassNames) pattern += std::string(" ") + name + " (\\d+\\.\\d{3})";
    pattern += "$";
    std::smatch m;
    if (!std::regex_match(line, m, std::regex(pattern))) return {};
    std::vector<double> out;
    for (size_t i = 1; i < m.size(); ++i) out.push_back(std::stod(m[i]));
    return out;
}

std::vector<std::string> passLines(const std::string& text) { return perftest::linesStartingWith(text, "passes ms:"); }

// The frame log stays off: no FX_PERF, and a home folder without markers.
class QuietHome : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_FALSE(home_.path().empty()) << "cannot make a temporary home folder";
        setenv("HOME", home_.path().c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("FX_PERF");
    }

private:
    qktest::TempDir home_{"qk-perf-home-"};
};

const ::testing::Environment* const kQuietHome = ::testing::AddGlobalTestEnvironment(new QuietHome);

class PassTimes : public qktest::GLTest {
protected:
    PassTimes() : GLTest(sharedContext()) {}

    void SetUp() override {
        GLTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(std::getenv("FX_PASS_TIMES"), nullptr) << "run with FX_PASS_TIMES set (ctest does)";
        if (!probe().loaded()) {
            ASSERT_TRUE(probe().load(QK_PLUGIN_QK_PERF_PROBE)) << probe().error();
        }
    }

    static fxhost::Plugin& probe() {
        static auto* plugin = new fxhost::Plugin;
        return *plugin;
    }

    // Draws until a pass line appears (at most 30 frames), so that counting starts afresh.
    static void drawUntilALine(GreyInstance& i) {
        for (int k = 0; k < 30; ++k) {
            StderrCapture err;
            i.draw();
            if (!passLines(err.text()).empty()) return;
        }
        ADD_FAILURE() << "no pass line in 30 frames";
    }
};

TEST_F(PassTimes, LineOnEveryThirtiethFrame) {
    GreyInstance probe;
    ASSERT_TRUE(probe.create(PassTimes::probe(), kWidth, kHeight));
    drawUntilALine(probe);
    for (int frame = 1; frame <= 60; ++frame) {
        StderrCapture err;
        probe.draw();
        const std::vector<std::string> lines = passLines(err.text());
        SCOPED_TRACE("frame " + std::to_string(frame));
        if (frame % 30 != 0) {
            EXPECT_EQ(lines.size(), 0u);
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << err.text();
        const std::vector<double> ms = passAverages(lines[0]);
        ASSERT_EQ(ms.size(), 8u) << lines[0];
        // Mesa's software rasteriser answers elapsed times that do not add up to the frame's
        // wall-clock time, so only their sign and that something was measured are checked.
        double sum = 0.0;
        for (double v : ms) {
            EXPECT_GE(v, 0.0);
            sum += v;
        }
        EXPECT_GT(sum, 0.0) << lines[0];
    }
    EXPECT_EQ(perftest::queryObjects(), 8) << "one query per pass";
    probe.destroy();
    EXPECT_EQ(perftest::queryObjects(), 0) << "pass queries left after the last instance's GL release";
}

// Two instances share one count: 15 frames of each make the 30.
TEST_F(PassTimes, InstancesCountTogether) {
    GreyInstance a, b;
    ASSERT_TRUE(a.create(probe(), kWidth, kHeight));
    ASSERT_TRUE(b.create(probe(), 480, 16));
    drawUntilALine(a);
    for (int round = 1; round <= 15; ++round) {
        StderrCapture err;
        a.draw();
        b.draw();
        EXPECT_EQ(passLines(err.text()).size(), round == 15 ? 1u : 0u) << "round " << round;
    }
    a.destroy();
    b.destroy();
}

// Query objects belong to their context: an instance in a second context, and one in a context
// made after that one was destroyed, are timed without GL errors in any of them.
TEST_F(PassTimes, InstancesInSeveralContexts) {
    GreyInstance first;
    ASSERT_TRUE(first.create(probe(), kWidth, kHeight));
    drawUntilALine(first);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "second context" : "a context made after the second was destroyed");
        fxhost::GLContext other;
        ASSERT_TRUE(other.create(qktest::testContextKind())) << other.error();
        GreyInstance second;
        ASSERT_TRUE(second.create(probe(), kWidth, kHeight));
        StderrCapture err;
        for (int k = 0; k < 15; ++k) {
            ASSERT_TRUE(context_.makeCurrent());
            first.draw();
            ASSERT_TRUE(other.makeCurrent());
            second.draw();
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        std::string messages;
        for (const std::string& m : other.errorMessages()) messages += m + "\n";
        EXPECT_EQ(messages, "") << "GL errors in the second context";
        second.destroy();
        other.release();
        ASSERT_TRUE(context_.makeCurrent());
        const std::string text = err.text();
        ASSERT_EQ(passLines(text).size(), 1u) << text;
        EXPECT_EQ(passAverages(passLines(text)[0]).size(), 8u) << text;
    }
    first.destroy();
}

}  // namespace
