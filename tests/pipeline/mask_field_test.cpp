// The subject mask field: mask modes and the luma key, the soft and wide blurs against a CPU
// model of the passes, and the temporal smoothing with its two cold frames. The probe shows
// field(uv); a 480 x 16 viewport makes the field 480 x 16, so each output pixel is one field
// texel read at its centre.
#include <cmath>

#include "pipeline_harness.h"

namespace pipetest {
namespace {

constexpr uint32_t kW = 480, kH = 16;

class MaskFieldTest : public PipelineTest {};

// ---- modes ----------------------------------------------------------------------------------

struct ModeCase {
    const char* name;
    float scope;       // 0 Full Frame, 1 Person
    float source;      // 0 alpha matte, 1 luma key
    float lumaKey;
    RGBA input;        // premultiplied, uniform over the picture
    double mask;       // expected r (and g, b: blurs of a uniform mask)
    double luma;       // expected a: luma of the premultiplied colour
};

TEST_F(MaskFieldTest, ModesAndLumaKeyGiveTheMaskOfAUniformPicture) {
    const double blueKey = smoothstep(0.08, 0.16, kLumaB);  // straight luma of pure blue: 0.114
    const ModeCase cases[] = {
        {"alpha matte", 1, 0, 0.12f, grey(0.6, 0.3), 0.3, 0.18},
        {"alpha matte, opaque", 1, 0, 0.12f, grey(0.2, 1.0), 1.0, 0.2},
        {"luma key, straight luma 0.08", 1, 1, 0.12f, grey(0.08), 0.0, 0.08},
        {"luma key, straight luma 0.10", 1, 1, 0.12f, grey(0.10), smoothstep(0.08, 0.16, 0.10), 0.10},
        {"luma key, straight luma 0.12", 1, 1, 0.12f, grey(0.12), 0.5, 0.12},
        {"luma key, straight luma 0.16", 1, 1, 0.12f, grey(0.16), 1.0, 0.16},
        {"luma key, half transparent straight 0.12", 1, 1, 0.12f, grey(0.12, 0.5), 0.5, 0.06},
        {"luma key, pure blue", 1, 1, 0.12f, {0, 0, 1, 1}, blueKey, kLumaB},
        {"luma key, transparent at key 0", 1, 1, 0.0f, {0, 0, 0, 0}, 0.0, 0.0},
        {"full frame, transparent", 0, 0, 0.12f, {0, 0, 0, 0}, 1.0, 0.0},
        {"full frame overrides the luma key", 0, 1, 0.12f, grey(0.02), 1.0, 0.02},
    };
    Probe& p = make(ProbeSetup{}, kW, kH);
    p.set("Show", fieldprobe::kMask);
    p.set("Edge_Smooth", 0.0f);  // no stabilisation: the float input reaches the mask pass as it is
    Input in;
    ASSERT_TRUE(in.create(kW, kH));
    double t = 1.0;
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        p.set("Scope", c.scope);
        p.set("Mask_Source", c.source);
        p.set("Luma_Key", c.lumaKey);
        ASSERT_TRUE(in.fillColor(c.input));
        const Image img = p.frame(t += 1.0 / 60.0, in);
        const double want[4] = {c.mask, c.mask, c.mask, c.luma};
        Worst w;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x)
                for (int ch = 0; ch < 4; ++ch) w.add(img.at(x, y, ch), want[ch], 2e-3, x, y, ch);
        expectAllWithin(w, c.name, 2e-3);
    }
}

// ---- blurs ----------------------------------------------------------------------------------

struct BlurCase {
    const char* name;
    bool (*inside)(int x, int y);  // opaque pixels of the alpha matte
};

// The field passes read their inputs with linear filtering at texel centres; llvmpipe's 8-bit
// filter weights let a neighbour leak in by up to about 1/255 of the step.
TEST_F(MaskFieldTest, SoftAndWideBlursMatchSeparableGaussians) {
    constexpr double kTol = 4e-3;
    const BlurCase cases[] = {
        {"half-plane, left opaque", [](int x, int) { return x < 240; }},
        {"vertical bar 6 texels wide", [](int x, int) { return x >= 237 && x < 243; }},
        {"horizontal bar", [](int, int y) { return y >= 6 && y < 10; }},
        {"rectangle", [](int x, int y) { return x >= 180 && x < 300 && y >= 4 && y < 12; }},
    };
    Probe& p = make(ProbeSetup{}, kW, kH);
    p.set("Show", fieldprobe::kMask);
    p.set("Scope", 1.0f);
    p.set("Mask_Source", 0.0f);
    p.set("Edge_Smooth", 0.0f);
    Input in;
    ASSERT_TRUE(in.create(kW, kH));
    double t = 1.0;
    for (const BlurCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> alpha(kW * kH);
        for (int y = 0; y < int(kH); ++y)
            for (int x = 0; x < int(kW); ++x) alpha[static_cast<size_t>(y * kW + x)] = c.inside(x, y) ? 1.0 : 0.0;
        ASSERT_TRUE(in.fill([&](double u, double v) {
            const auto x = static_cast<int>(u * kW), y = static_cast<int>(v * kH);
            return grey(1.0, alpha[static_cast<size_t>(y * kW + x)]);
        }));
        const Image img = p.frame(t += 1.0 / 60.0, in);

        const FieldModel m(kW, kH, alpha);
        const std::vector<double> r = m.supersample();
        // sigma 2 texels over 9 taps; stride 3 over 15 taps with sigma 4 taps (12 texels)
        const std::vector<double> soft = m.blur(m.blur(r, true, 4, 1, 2.0), false, 4, 1, 2.0);
        const std::vector<double> wide = m.blur(m.blur(r, true, 7, 3, 4.0), false, 7, 3, 4.0);
        Worst wr, ws, ww;
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                const size_t i = m.idx(int(x), int(y));
                wr.add(img.at(x, y, 0), r[i], kTol, x, y, 0);
                ws.add(img.at(x, y, 1), soft[i], kTol, x, y, 1);
                ww.add(img.at(x, y, 2), wide[i], kTol, x, y, 2);
            }
        expectAllWithin(wr, std::string(c.name) + ", mask", kTol);
        expectAllWithin(ws, std::string(c.name) + ", soft blur", kTol);
        expectAllWithin(ww, std::string(c.name) + ", wide blur", kTol);
    }
}

// ---- temporal smoothing --------------------------------------------------------------------

// Full Frame scope: no input stabilisation, so the luma channel (a) of the field shows the mask
// stabilisation alone.
struct SmoothCase {
    const char* name;
    float edgeSmooth;
    double interval;  // host time step
    double change;    // luma change in the fourth frame
    double move;      // expected change of the field
};

TEST_F(MaskFieldTest, TemporalSmoothingBlendsSmallChangesAndTakesLargeOnesWhole) {
    const double w60 = smoothingWeight(0.8, 1.0 / 60.0);  // 0.28
    const double w30 = smoothingWeight(0.8, 1.0 / 30.0);  // 0.4816
    const double mid = std::min(1.0, w60 + smoothstep(0.06, 0.35, 0.2));
    const SmoothCase cases[] = {
        {"0.8 at 60 fps, change 0.05", 0.8f, 1.0 / 60.0, 0.05, 0.05 * w60},
        {"0.8 at 30 fps, change 0.05", 0.8f, 1.0 / 30.0, 0.05, 0.05 * w30},
        {"0.8 at 60 fps, change 0.2", 0.8f, 1.0 / 60.0, 0.2, 0.2 * mid},
        {"0.8 at 60 fps, change 0.5 taken whole", 0.8f, 1.0 / 60.0, 0.5, 0.5},
        {"0.8 at 60 fps, change -0.05", 0.8f, 1.0 / 60.0, -0.05, -0.05 * w60},
        {"Edge_Smooth 0: no smoothing", 0.0f, 1.0 / 60.0, 0.05, 0.05},
    };
    ASSERT_NEAR(w60, 0.28, 1e-12);
    Input in;
    ASSERT_TRUE(in.create(64, 36));
    for (const SmoothCase& c : cases) {
        SCOPED_TRACE(c.name);
        Probe& p = make(ProbeSetup{}, kW, kH);
        p.set("Show", fieldprobe::kMask);
        p.set("Scope", 0.0f);
        p.set("Edge_Smooth", c.edgeSmooth);
        const double levels[4] = {0.30, 0.30, 0.30, 0.30 + c.change};
        Image img;
        for (int f = 0; f < 4; ++f) {
            ASSERT_TRUE(in.fillColor(grey(levels[f])));
            img = p.frame(2.0 + f * c.interval, in);
        }
        expectAllWithin(compareChannel(img, 3, [&](uint32_t, uint32_t) { return 0.30 + c.move; }, 1e-3), c.name,
                        1e-3);
    }
}

TEST_F(MaskFieldTest, FirstTwoFramesAfterTheTargetsAreMadeAreNotSmoothed) {
    Probe& p = make(ProbeSetup{}, kW, kH);
    p.set("Show", fieldprobe::kMask);
    p.set("Scope", 0.0f);
    p.set("Edge_Smooth", 0.8f);
    Input in;
    ASSERT_TRUE(in.create(64, 36));
    const double w = smoothingWeight(0.8, 1.0 / 60.0);
    // Each frame the luma rises by 0.03; only the third frame blends with the second.
    const struct {
        double level, expected;
    } frames[] = {{0.30, 0.30}, {0.33, 0.33}, {0.36, 0.33 + 0.03 * w}};
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f + 1));
        ASSERT_TRUE(in.fillColor(grey(frames[f].level)));
        const Image img = p.frame(5.0 + f / 60.0, in);
        const double want = frames[f].expected;
        expectAllWithin(compareChannel(img, 3, [&](uint32_t, uint32_t) { return want; }, 1e-3),
                        "luma, frame " + std::to_string(f + 1), 1e-3);
    }
}

}  // namespace
}  // namespace pipetest
