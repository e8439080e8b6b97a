// Internal render scale: "75%" and "50%" draw the effect at a reduced size into a pooled 8-bit
// target and stretch it over the viewport; instances in one context share the pooled target
// of a size. A 256 x 32 viewport (fields 480 x 60).
#include <cmath>

#include "pipeline_harness.h"

namespace pipetest {
namespace {

constexpr uint32_t kW = 256, kH = 32;

class RenderScaleTest : public PipelineTest {};

// Bilinear stretch (clamp to edge) of an iw x ih picture over a kW x kH viewport.
double stretched(const std::function<double(int, int)>& src, int iw, int ih, uint32_t x, uint32_t y) {
    const double sx = std::clamp((x + 0.5) * iw / kW - 0.5, 0.0, iw - 1.0);
    const double sy = std::clamp((y + 0.5) * ih / kH - 0.5, 0.0, ih - 1.0);
    const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
    const int x1 = std::min(x0 + 1, iw - 1), y1 = std::min(y0 + 1, ih - 1);
    const double fx = sx - x0, fy = sy - y0;
    return (src(x0, y0) * (1 - fx) + src(x1, y0) * fx) * (1 - fy) + (src(x0, y1) * (1 - fx) + src(x1, y1) * fx) * fy;
}

struct ScaleCase {
    const char* name;
    float option;   // Render_Scale: 1 Full, 2 75%, 3 50%
    int iw, ih;     // internal size
    bool blit;      // drawn into an 8-bit target and stretched
};

TEST_F(RenderScaleTest, ReducedScalesDrawAtTheInternalSizeAndStretch) {
    const ScaleCase cases[] = {
        {"Full", 1, 256, 32, false},
        {"75%", 2, 192, 24, true},
        {"50%", 3, 128, 16, true},
    };
    Input in;
    ASSERT_TRUE(in.create(kW, kH));
    ASSERT_TRUE(in.fillColor(grey(0.5)));
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Probe& p = make(ProbeSetup{}, kW, kH);
        p.set("Render_Scale", c.option);
        // the resolution the effect sees, over 255 so that an 8-bit target keeps it
        p.set("Show", fieldprobe::kResolution8);
        const Image res = p.frame(1.0, in);
        const double tolRes = c.blit ? 0.5 / 255.0 : 1e-6;
        expectAllWithin(compareChannel(res, 0, [&](uint32_t, uint32_t) { return c.iw / 255.0; }, tolRes),
                        std::string(c.name) + ", resolution.x", tolRes);
        expectAllWithin(compareChannel(res, 1, [&](uint32_t, uint32_t) { return c.ih / 255.0; }, tolRes),
                        std::string(c.name) + ", resolution.y", tolRes);
        // a checker at the drawn target's pixel frequency, stretched with linear filtering
        p.set("Show", fieldprobe::kChecker);
        const Image checker = p.frame(1.0 + 1.0 / 60.0, in);
        const auto cell = [](int x, int y) { return double((x + y) % 2); };
        expectAllWithin(compareChannel(checker, 0,
                                       [&](uint32_t x, uint32_t y) { return stretched(cell, c.iw, c.ih, x, y); },
                                       3.0 / 255.0),
                        std::string(c.name) + ", stretched checker", 3.0 / 255.0);
    }
}

// The big-frame decision (generic inertia and more than 4,000,000 internal pixels) shows in the
// main program's fxInertiaPre. The host's GL viewport is large while its framebuffer is 16 x 16,
// so only 256 pixels are shaded; the stored viewport (code 18) keeps the fields small. At these
// sizes the automatic scale stays 1: sqrt(8294400 / pixels) is 0.92 or more, so nothing is
// drawn through a pooled target.
struct BigFrameCase {
    const char* name;
    float renderScale;  // 0 Auto, 1 Full
    int vw, vh;         // host GL viewport
    bool big;
};

TEST_F(RenderScaleTest, BigFramesAreThoseOverFourMillionInternalPixels) {
    const BigFrameCase cases[] = {
        {"1000 x 1000", 0, 1000, 1000, false},
        {"2000 x 2000 is exactly 4,000,000", 0, 2000, 2000, false},
        {"2001 x 2000", 0, 2001, 2000, true},
        {"3840 x 2160: automatic scale 1", 0, 3840, 2160, true},
        {"4096 x 2304: automatic scale 0.9375 is not below 0.92", 0, 4096, 2304, true},
        {"Full, 4001 x 1000", 1, 4001, 1000, true},
    };
    ASSERT_GE(std::sqrt(8294400.0 / (4096.0 * 2304.0)), 0.92);
    ProbeSetup setup;
    setup.shader = "void main() { fragColor = vec4(fxInertiaPre, 0.0, 0.0, 1.0); }\n";
    Input in;
    ASSERT_TRUE(in.create(16, 16));
    ASSERT_TRUE(in.fillColor(grey(0.5)));
    for (const BigFrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t pooled = pooledTargets();
        Probe& p = make(setup, 16, 16);
        p.set("Render_Scale", c.renderScale);
        p.setTime(1.0);
        p.drawInViewport(in.texture, c.vw, c.vh);
        const Image img = p.read();
        expectAllWithin(compareChannel(img, 0, [&](uint32_t, uint32_t) { return c.big ? 1.0 : 0.0; }, 0.0),
                        std::string(c.name) + ", fxInertiaPre", 0.0);
        EXPECT_EQ(pooledTargets(), pooled) << "drawn at scale 1, without a pooled target";
    }
}

TEST_F(RenderScaleTest, InstancesInOneContextShareThePooledTargetOfASize) {
    Input in;
    ASSERT_TRUE(in.create(kW, kH));
    ASSERT_TRUE(in.fillColor(grey(0.5)));
    const size_t before = pooledTargets();

    Probe& a = make(ProbeSetup{}, kW, kH);
    a.set("Render_Scale", 3.0f);
    a.set("Show", fieldprobe::kChecker);
    a.frame(1.0, in);
    EXPECT_EQ(pooledTargets(), before + 1) << "the first 50% instance";

    Probe& b = make(ProbeSetup{}, kW, kH);
    b.set("Render_Scale", 3.0f);
    b.set("Show", fieldprobe::kResolution8);
    b.frame(1.0, in);
    EXPECT_EQ(pooledTargets(), before + 1) << "a second instance of the same internal size shares it";

    // Drawn one after the other through the same target, each keeps its own picture.
    const Image pa = a.frame(1.0 + 1.0 / 60.0, in), pb = b.frame(1.0 + 1.0 / 60.0, in);
    const auto cell = [](int x, int y) { return double((x + y) % 2); };
    expectAllWithin(compareChannel(pa, 0, [&](uint32_t x, uint32_t y) { return stretched(cell, 128, 16, x, y); },
                                   3.0 / 255.0),
                    "first instance's checker", 3.0 / 255.0);
    expectAllWithin(compareChannel(pb, 0, [](uint32_t, uint32_t) { return 128.0 / 255.0; }, 0.5 / 255.0),
                    "second instance's resolution", 0.5 / 255.0);
    EXPECT_EQ(pooledTargets(), before + 1);

    b.resize(128, 16);  // internal 64 x 16: another size, another entry
    b.frame(1.0 + 2.0 / 60.0, in);
    EXPECT_EQ(pooledTargets(), before + 2) << "after one instance changed its size";

    // The same size in another context is a separate entry.
    {
        fxhost::GLContext other;
        ASSERT_TRUE(other.create(qktest::testContextKind())) << other.error();
        Input otherIn;
        ASSERT_TRUE(otherIn.create(kW, kH));
        ASSERT_TRUE(otherIn.fillColor(grey(0.5)));
        Probe& c = make(ProbeSetup{}, kW, kH);
        c.set("Render_Scale", 3.0f);
        c.frame(1.0, otherIn);
        EXPECT_EQ(pooledTargets(), before + 3) << "the same size in a second context";
        c.destroy();
        EXPECT_EQ(pooledTargets(), before + 2);
        std::string errors;
        for (const auto& m : other.errorMessages()) errors += m + "\n";
        EXPECT_EQ(errors, "");
        other.release();
        ASSERT_TRUE(context_.makeCurrent());
    }

    a.destroy();
    EXPECT_EQ(pooledTargets(), before + 1) << "the entry only the first instance held is gone";
    b.destroy();
    EXPECT_EQ(pooledTargets(), before);

    Probe& full = make(ProbeSetup{}, kW, kH);
    full.set("Render_Scale", 1.0f);
    full.frame(2.0, in);
    EXPECT_EQ(pooledTargets(), before) << "full scale draws directly";
}

}  // namespace
}  // namespace pipetest
