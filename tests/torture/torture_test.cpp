// The product library under a host that pushes every number to its extremes: sizes churned
// from 1 x 1 to extreme aspect ratios, host times going back, standing still, NaN and huge,
// tempos of 0, below 0 and NaN, 32 instances alive at once, a context destroyed and another
// made between instances. Every call must answer as it should, leave the host's GL state and
// error queue alone, and every output pixel must be finite; after the last instance the
// context holds exactly the GL objects the host made itself.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/gl_objects.h"
#include "support/gl_test.h"
#include "support/image.h"

namespace {

using qktest::GLObjectCount;
using qktest::Image;
using qktest::CheckedInstance;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Premultiplied picture with a soft subject in the middle: opaque colour, fading alpha.
std::vector<float> subjectPicture(uint32_t w, uint32_t h, double shift) {
    std::vector<float> px(static_cast<size_t>(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double u = (x + 0.5) / w, v = (y + 0.5) / h;
            const double d = std::hypot(u - 0.5 - shift, v - 0.5);
            const double a = std::clamp(1.5 - 4.0 * d, 0.0, 1.0);
            float* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<float>(a * u);
            p[1] = static_cast<float>(a * v);
            p[2] = static_cast<float>(a * 0.8);
            p[3] = static_cast<float>(a);
        }
    return px;
}

// One product instance with every stage of the pipeline switched on: keyed subject with
// stabilisation, motion reveal, debris.
bool makeSubject(CheckedInstance& s, const fxhost::Plugin& plugin, uint32_t w, uint32_t h) {
    return s.create(plugin, w, h) && s.set({{"Scope", 1.0f},
                                            {"Mask_Source", 0.0f},
                                            {"Motion_Mode", 1.0f},
                                            {"Material", 9.0f},
                                            {"Debris", 1.0f}});
}

// A frame of a w x h picture (inside a hardware texture of hw x hh) into a vw x vh float host
// framebuffer, so that a NaN shows: answers the output, after checking that every value is
// finite and something was drawn.
Image subjectFrame(CheckedInstance& s, const std::string& what, uint32_t w, uint32_t h, uint32_t hw, uint32_t hh,
                   uint32_t vw, uint32_t vh, double shift = 0.0) {
    SCOPED_TRACE(what);
    fxhost::Texture input;
    fxhost::Framebuffer out;
    EXPECT_TRUE(input.create(w, h, hw, hh, fxhost::PixelFormat::RGBA32F)) << input.error();
    EXPECT_TRUE(out.create(vw, vh, fxhost::PixelFormat::RGBA32F)) << out.error();
    const std::vector<float> px = subjectPicture(w, h, shift);
    EXPECT_TRUE(input.upload(px.data()));
    s.draw(input, out);
    Image img(out);
    size_t bad = 0, lit = 0;
    for (float v : img.data()) {
        bad += !std::isfinite(v);
        lit += v > 0.0f;
    }
    EXPECT_EQ(bad, 0u) << "non-finite output values: " << what;
    EXPECT_GT(lit, 0u) << "nothing drawn: " << what;
    input.release();
    out.release();
    return img;
}

class Torture : public qktest::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (HasFatalFailure()) return;
        if (!plugin().loaded()) {
            ASSERT_TRUE(plugin().load(QK_PLUGIN_QORKANDORVALE)) << plugin().error();
        }
    }

    // Loaded once for the whole program, as a host keeps a plug-in loaded.
    static fxhost::Plugin& plugin() {
        static auto* loaded = new fxhost::Plugin;
        return *loaded;
    }
};

// ---- sizes --------------------------------------------------------------------------------------

TEST_F(Torture, SizeChurnAcrossTheExtremes) {
    const GLObjectCount hostOwn = qktest::countGLObjects();
    CheckedInstance s;
    ASSERT_TRUE(makeSubject(s, plugin(), 64, 16));
    const struct Step {
        const char* name;
        uint32_t storedW, storedH;  // code 23
        uint32_t w, h, hw, hh;      // input picture and its texture
        uint32_t vw, vh;            // host framebuffer and viewport
        float renderScale;          // "Render_Scale": 0 Auto, 3 50%
        int frames;
    } steps[] = {
        {"64 x 16", 64, 16, 64, 16, 64, 16, 64, 16, 0, 2},
        {"1 x 1", 1, 1, 1, 1, 1, 1, 1, 1, 0, 2},
        {"4000 x 16", 4000, 16, 4000, 16, 4096, 16, 4000, 16, 0, 2},
        {"4000 x 16 at 50%", 4000, 16, 4000, 16, 4000, 16, 4000, 16, 3, 1},
        {"1 x 64 picture in a 64 x 16 slot", 64, 16, 1, 64, 2, 128, 64, 16, 0, 2},
        {"16 x 4000", 16, 4000, 16, 4000, 16, 4000, 16, 4000, 0, 1},
        {"stored viewport 0 x 0", 0, 0, 8, 8, 8, 8, 8, 8, 0, 1},
        {"stored viewport 2^32-1 x 1", 0xFFFFFFFFu, 1, 8, 2, 8, 2, 8, 2, 0, 1},
        {"2 x 1 at 50%", 2, 1, 2, 1, 2, 1, 2, 1, 3, 2},
        {"64 x 16 again", 64, 16, 64, 16, 64, 16, 64, 16, 0, 2},
    };
    double t = 1.0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const ffgl::Viewport stored{0, 0, step.storedW, step.storedH};
        EXPECT_TRUE(s.resize(stored));
        s.set("Render_Scale", step.renderScale);
        for (int f = 0; f < step.frames; ++f, t += 1.0 / 60.0) {
            EXPECT_TRUE(s.setTime(t));
            subjectFrame(s, step.name, step.w, step.h, step.hw, step.hh, step.vw, step.vh, 0.02 * f);
        }
        expectNoDriverErrors();
    }
    EXPECT_TRUE(s.destroy());
    EXPECT_EQ(plugin().call(ffgl::kDeinitialise), ffgl::FF_SUCCESS);
    const GLObjectCount left = qktest::countGLObjects();
    EXPECT_EQ(left, hostOwn) << "after: " << describe(left) << "\nhost's own: " << describe(hostOwn);
}

// ---- host time and tempo ----------------------------------------------------------------------

TEST_F(Torture, HostTimesOfEveryKind) {
    CheckedInstance s;
    ASSERT_TRUE(makeSubject(s, plugin(), 64, 16));
    const struct {
        const char* name;
        double seconds;
    } times[] = {
        {"1", 1.0},           {"constant", 1.0},      {"backwards", 0.5},   {"NaN", kNaN},
        {"NaN again", kNaN},  {"after NaN", 2.0},     {"infinity", kInf},   {"minus infinity", -kInf},
        {"huge", 1e300},      {"minus huge", -1e300}, {"denormal", 5e-324}, {"zero", 0.0},
        {"minus zero", -0.0}, {"2^53", 9007199254740992.0}, {"back to normal", 3.0}, {"next frame", 3.0 + 1.0 / 60.0},
    };
    int f = 0;
    for (const auto& time : times) {
        SCOPED_TRACE(time.name);
        EXPECT_TRUE(s.setTime(time.seconds));
        subjectFrame(s, time.name, 64, 16, 64, 16, 64, 16, 0.01 * (f++ % 5));
    }
    EXPECT_TRUE(s.destroy());
}

TEST_F(Torture, TemposOfEveryKind) {
    CheckedInstance s;
    ASSERT_TRUE(makeSubject(s, plugin(), 64, 16));
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        float bpm, phase;
    } beats[] = {
        {"120, 0.5", 120.0f, 0.5f},          {"tempo 0", 0.0f, 0.6f},          {"tempo below 0", -120.0f, 0.7f},
        {"tempo NaN", nan, 0.8f},            {"tempo infinite", inf, 0.9f},     {"tempo huge", 1e30f, 0.1f},
        {"tempo denormal", 1e-40f, 0.2f},    {"phase NaN", 120.0f, nan},        {"phase NaN again", 120.0f, nan},
        {"phase infinite", 120.0f, inf},     {"phase below 0", 120.0f, -0.5f},  {"phase beyond a bar", 120.0f, 7.25f},
        {"phase huge", 120.0f, 1e30f},       {"phase minus huge", 120.0f, -1e30f}, {"both NaN", nan, nan},
        {"back to normal", 128.0f, 0.25f},   {"next bar", 128.0f, 0.05f},
    };
    double t = 1.0;
    for (const auto& beat : beats) {
        SCOPED_TRACE(beat.name);
        EXPECT_TRUE(s.setBeat(beat.bpm, beat.phase));
        EXPECT_TRUE(s.setTime(t));
        t += 1.0 / 60.0;
        subjectFrame(s, beat.name, 64, 16, 64, 16, 64, 16);
    }
    EXPECT_TRUE(s.destroy());
}

// ---- many instances, several contexts ---------------------------------------------------------

TEST_F(Torture, ThirtyTwoInstancesAliveAtOnce) {
    const GLObjectCount hostOwn = qktest::countGLObjects();
    std::vector<std::unique_ptr<CheckedInstance>> subjects;
    for (uint32_t i = 0; i < 32; ++i) {
        subjects.push_back(std::make_unique<CheckedInstance>());
        ASSERT_TRUE(makeSubject(*subjects.back(), plugin(), 16 + 8 * (i % 5), 4 + (i % 3))) << "instance " << i;
        if (i % 2) subjects.back()->set("Debris", 0.0f);  // half draw without debris
        if (i % 4 == 1) subjects.back()->set("Render_Scale", 3.0f);
    }
    for (int round = 0; round < 2; ++round)
        for (uint32_t i = 0; i < subjects.size(); ++i) {
            EXPECT_TRUE(subjects[i]->setTime(1.0 + round / 60.0));
            subjectFrame(*subjects[i], "instance " + std::to_string(i), 32, 8, 32, 8, 16 + 8 * (i % 5), 4 + (i % 3),
                               0.03 * round);
        }
    // Destroyed in an order unlike their creation.
    for (size_t k = 0; k < subjects.size(); ++k) {
        const size_t i = (k * 13) % subjects.size();
        EXPECT_TRUE(subjects[i]->destroy()) << "instance " << i;
    }
    EXPECT_EQ(plugin().call(ffgl::kDeinitialise), ffgl::FF_SUCCESS);
    const GLObjectCount left = qktest::countGLObjects();
    EXPECT_EQ(left, hostOwn) << "after: " << describe(left) << "\nhost's own: " << describe(hostOwn);
}

// What one instance draws in a context of its own, from creation to teardown; the context is
// released afterwards unless asked to keep it. Also counts the objects the host made and those
// left after the instance.
struct ContextRun {
    Image first, last;
    GLObjectCount hostOwn, left;
};

ContextRun runInOwnContext(const fxhost::Plugin& plugin, fxhost::GLContext& context) {
    ContextRun run;
    EXPECT_TRUE(context.create(qktest::testContextKind())) << context.error();
    run.hostOwn = qktest::countGLObjects();
    {
        CheckedInstance s;
        EXPECT_TRUE(makeSubject(s, plugin, 64, 16));
        for (int f = 0; f < 3; ++f) {
            EXPECT_TRUE(s.setTime(1.0 + f / 60.0));
            const Image img = subjectFrame(s, "frame " + std::to_string(f), 64, 16, 64, 16, 64, 16, 0.02 * f);
            if (f == 0) run.first = img;
            run.last = img;
        }
        EXPECT_TRUE(s.destroy());
    }
    run.left = qktest::countGLObjects();
    EXPECT_TRUE(context.errorMessages().empty()) << context.errorMessages().front();
    return run;
}

TEST_F(Torture, ContextDestroyedAndReplacedBetweenInstances) {
    fxhost::GLContext a, b;
    const ContextRun inA = runInOwnContext(plugin(), a);
    a.release();
    const ContextRun inB = runInOwnContext(plugin(), b);
    b.release();
    for (const ContextRun* run : {&inA, &inB})
        EXPECT_EQ(run->left, run->hostOwn) << "after: " << describe(run->left) << "\nhost's own: " << describe(run->hostOwn);
    // The same host calls give the same pictures in the new context: nothing of the old one is used.
    qktest::Worst w;
    for (uint32_t y = 0; y < inA.last.height(); ++y)
        for (uint32_t x = 0; x < inA.last.width(); ++x)
            for (int ch = 0; ch < 4; ++ch) w.add(inB.last.at(x, y, ch), inA.last.at(x, y, ch), 0.0, x, y, ch);
    qktest::expectAllWithin(w, "last frame in the new context against the old", 0.0);
    ASSERT_TRUE(context_.makeCurrent());
}

// Two contexts alive at once, an instance in each, frames alternating between them.
TEST_F(Torture, InstancesInTwoContextsAtOnce) {
    fxhost::GLContext other;
    ASSERT_TRUE(other.create(qktest::testContextKind())) << other.error();
    ASSERT_TRUE(context_.makeCurrent());
    const GLObjectCount ownHere = qktest::countGLObjects();
    auto here = std::make_unique<CheckedInstance>();
    ASSERT_TRUE(makeSubject(*here, plugin(), 64, 16));
    ASSERT_TRUE(other.makeCurrent());
    const GLObjectCount ownThere = qktest::countGLObjects();
    auto there = std::make_unique<CheckedInstance>();
    ASSERT_TRUE(makeSubject(*there, plugin(), 32, 8));
    for (int f = 0; f < 3; ++f) {
        ASSERT_TRUE(context_.makeCurrent());
        EXPECT_TRUE(here->setTime(1.0 + f / 60.0));
        subjectFrame(*here, "here", 64, 16, 64, 16, 64, 16, 0.02 * f);
        ASSERT_TRUE(other.makeCurrent());
        EXPECT_TRUE(there->setTime(1.0 + f / 60.0));
        subjectFrame(*there, "there", 32, 8, 32, 8, 32, 8, 0.02 * f);
    }
    EXPECT_TRUE(there->destroy());
    GLObjectCount left = qktest::countGLObjects();
    EXPECT_EQ(left, ownThere) << "other context after: " << describe(left) << "\nhost's own: " << describe(ownThere);
    EXPECT_TRUE(other.errorMessages().empty()) << other.errorMessages().front();
    ASSERT_TRUE(context_.makeCurrent());
    EXPECT_TRUE(here->destroy());
    left = qktest::countGLObjects();
    EXPECT_EQ(left, ownHere) << "after: " << describe(left) << "\nhost's own: " << describe(ownHere);
    other.makeCurrent();
    other.release();
    ASSERT_TRUE(context_.makeCurrent());
}

}  // namespace
