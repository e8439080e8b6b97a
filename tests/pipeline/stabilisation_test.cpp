// Input stabilisation of a flickering alpha matte and the motion-reveal trail. The probe shows
// srcPM(uv), the input every later pass reads (the stabilised copy when the stab pass ran), or
// a constant green effect under motion reveal.
#include <cmath>

#include "pipeline_harness.h"

namespace pipetest {
namespace {

// A wide viewport keeps the analysis fields small (240 x 16 gives 480 x 32 field texels);
// the input has the viewport's size, so each output pixel shows one input texel.
constexpr uint32_t kW = 240, kH = 16;
constexpr double k8 = 1.0 / 255.0;  // the stabilisation ring holds 8-bit colour

class StabilisationTest : public PipelineTest {};

struct StabCase {
    const char* name;
    float scope;          // 0 Full Frame, 1 Person
    float edgeSmooth;
    float motionMode;     // 1 requests motion reveal
    double interval;      // host time step
    double alpha[4];      // input alpha per frame (straight colour white)
    double expected;      // output alpha of the fourth frame
    double tolerance;
};

TEST_F(StabilisationTest, SmallAlphaChangesAreSmoothedAndLargeOnesTakenWhole) {
    const double w60 = smoothingWeight(0.8, 1.0 / 60.0), w30 = smoothingWeight(0.8, 1.0 / 30.0);
    // 0.4 and 0.6 lie on the 8-bit grid; 0.45 does not (114.75 / 255), so an output within 5e-4
    // of 0.45 has not been through the 8-bit stabilisation ring.
    const double mid = std::min(1.0, w60 + smoothstep(0.1, 0.45, 0.2));
    const StabCase cases[] = {
        {"Person, 0.8 at 60 fps, change 0.05", 1, 0.8f, 0, 1.0 / 60.0, {0.4, 0.4, 0.4, 0.45}, 0.4 + 0.05 * w60, 1.5 * k8},
        {"Person, 0.8 at 30 fps, change 0.05", 1, 0.8f, 0, 1.0 / 30.0, {0.4, 0.4, 0.4, 0.45}, 0.4 + 0.05 * w30, 1.5 * k8},
        {"Person, 0.8, change 0.2", 1, 0.8f, 0, 1.0 / 60.0, {0.4, 0.4, 0.4, 0.6}, 0.4 + 0.2 * mid, 1.5 * k8},
        {"Person, 0.8, step 0 to 1 taken whole", 1, 0.8f, 0, 1.0 / 60.0, {0, 0, 0, 1}, 1.0, 1.5 * k8},
        {"Person, 0.8, step 1 to 0 taken whole", 1, 0.8f, 0, 1.0 / 60.0, {1, 1, 1, 0}, 0.0, 1.5 * k8},
        {"Person, Edge_Smooth 0: no stab pass", 1, 0.0f, 0, 1.0 / 60.0, {0.4, 0.4, 0.4, 0.45}, 0.45, 5e-4},
        {"Full Frame, 0.8: no stab pass", 0, 0.8f, 0, 1.0 / 60.0, {0.4, 0.4, 0.4, 0.45}, 0.45, 5e-4},
        {"Person, Edge_Smooth 0, reveal requested: input passes", 1, 0.0f, 1, 1.0 / 60.0, {0.4, 0.4, 0.4, 0.45}, 0.45,
         1.5 * k8},
    };
    Input in;
    ASSERT_TRUE(in.create(kW, kH));
    for (const StabCase& c : cases) {
        SCOPED_TRACE(c.name);
        Probe& p = make(ProbeSetup{}, kW, kH);
        p.set("Show", fieldprobe::kInput);
        p.set("Scope", c.scope);
        p.set("Mask_Source", 0.0f);
        p.set("Edge_Smooth", c.edgeSmooth);
        p.set("Motion_Mode", c.motionMode);
        Image img;
        for (int f = 0; f < 4; ++f) {
            ASSERT_TRUE(in.fillColor(grey(1.0, c.alpha[f])));
            img = p.frame(2.0 + f * c.interval, in);
        }
        for (int ch = 0; ch < 4; ++ch)  // white: every premultiplied channel equals alpha
            expectAllWithin(compareChannel(img, ch, [&](uint32_t, uint32_t) { return c.expected; }, c.tolerance),
                            std::string(c.name) + ", channel " + std::to_string(ch), c.tolerance);
    }
}

// Colour is this frame's wherever its alpha exceeds 0.02; below that it comes from the previous
// output, so a nearly transparent pixel keeps the hue it had. Red at alpha 0.5, then blue.
TEST_F(StabilisationTest, NearlyTransparentPixelsKeepThePreviousColour) {
    const struct {
        const char* name;
        double alpha;   // of the blue frame; a change of 0.45 or more is taken whole
        bool keepsRed;
    } cases[] = {{"alpha 0.01: previous colour", 0.01, true}, {"alpha 0.03: own colour", 0.03, false}};
    Input in;
    ASSERT_TRUE(in.create(kW, kH));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Probe& p = make(ProbeSetup{}, kW, kH);
        p.set("Show", fieldprobe::kInput);
        p.set("Scope", 1.0f);
        p.set("Mask_Source", 0.0f);
        p.set("Edge_Smooth", 0.8f);
        Image img;
        for (int f = 0; f < 4; ++f) {
            const float a = static_cast<float>(f < 3 ? 0.5 : c.alpha);
            ASSERT_TRUE(in.fillColor(f < 3 ? RGBA{a, 0, 0, a} : RGBA{0, 0, a, a}));
            img = p.frame(3.0 + f / 60.0, in);
        }
        const double red = c.keepsRed ? c.alpha : 0.0, blue = c.keepsRed ? 0.0 : c.alpha;
        const double want[4] = {red, 0.0, blue, c.alpha};
        for (int ch = 0; ch < 4; ++ch)
            expectAllWithin(compareChannel(img, ch, [&](uint32_t, uint32_t) { return want[ch]; }, 1.5 * k8),
                            std::string(c.name) + ", channel " + std::to_string(ch), 1.5 * k8);
    }
}

TEST_F(StabilisationTest, FirstTwoPassesAfterSwitchingOnAreNotSmoothed) {
    Probe& p = make(ProbeSetup{}, kW, kH);
    p.set("Show", fieldprobe::kInput);
    p.set("Scope", 0.0f);
    p.set("Mask_Source", 0.0f);
    p.set("Edge_Smooth", 0.8f);
    Input in;
    ASSERT_TRUE(in.create(kW, kH));
    const double w = smoothingWeight(0.8, 1.0 / 60.0);
    // Full Frame for three frames (no stab pass), then Person: the first two stab passes pass
    // the alpha through, the third blends.
    const struct {
        float scope;
        double alpha, expected;
    } frames[] = {{0, 0.4, 0.4}, {0, 0.4, 0.4}, {0, 0.4, 0.4}, {1, 0.6, 0.6}, {1, 0.4, 0.4}, {1, 0.6, 0.4 + 0.2 * (w + smoothstep(0.1, 0.45, 0.2))}};
    for (int f = 0; f < 6; ++f) {
        p.set("Scope", frames[f].scope);
        ASSERT_TRUE(in.fillColor(grey(1.0, frames[f].alpha)));
        const Image img = p.frame(4.0 + f / 60.0, in);
        const double want = frames[f].expected;
        expectAllWithin(compareChannel(img, 3, [&](uint32_t, uint32_t) { return want; }, 1.5 * k8),
                        "alpha, frame " + std::to_string(f + 1), 1.5 * k8);
    }
}

// A subject with a soft edge (alpha rising from 0 to 1 across the picture, so every small level
// is there) stands for a while and then leaves. A smoothed difference d shrinks by the factor
// 1 - w per frame (faster where the change is 0.1 or more), and the largest one smoothed at all
// is below 0.45; so within n frames, (1 - w)^n 0.45 < half a level, the smoothed alpha is within
// half a level of 0, plus one frame for the last level. Every pixel is then exactly 0, at
// 60 fps and at 30 fps.
TEST_F(StabilisationTest, SoftEdgeThatLeavesFadesToExactlyZero) {
    const struct {
        const char* name;
        double interval;
    } cases[] = {{"60 fps", 1.0 / 60.0}, {"30 fps", 1.0 / 30.0}};
    Input in;
    ASSERT_TRUE(in.create(kW, kH));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double w = smoothingWeight(0.8, c.interval);
        const int settle = static_cast<int>(std::ceil(std::log(0.5 * k8 / 0.45) / std::log(1.0 - w))) + 1;
        Probe& p = make(ProbeSetup{}, kW, kH);
        p.set("Show", fieldprobe::kInput);
        p.set("Scope", 1.0f);
        p.set("Mask_Source", 0.0f);
        p.set("Edge_Smooth", 0.8f);
        double t = 5.0;
        ASSERT_TRUE(in.fill([](double u, double) { return grey(1.0, u); }));
        for (int f = 0; f < 4; ++f, t += c.interval) p.frame(t, in);
        ASSERT_TRUE(in.fillColor({0, 0, 0, 0}));
        Image img;
        for (int f = 0; f < settle; ++f, t += c.interval) img = p.frame(t, in);
        int left = 0;
        double most = 0.0;
        for (uint32_t y = 0; y < img.height(); ++y)
            for (uint32_t x = 0; x < img.width(); ++x)
                for (int ch = 0; ch < 4; ++ch) {
                    left += img.at(x, y, ch) != 0.0f;
                    most = std::max(most, static_cast<double>(img.at(x, y, ch)));
                }
        EXPECT_EQ(left, 0) << "values left " << settle << " frames after the subject left, the largest "
                           << most * 255.0 << " / 255";
    }
}

// ---- motion reveal ---------------------------------------------------------------------------

// A white 8 x 8 square on opaque grey moves 4 pixels to the right in frame 3 and then stands
// still. The reveal trail is modelled on the CPU (changed-pixel counts, spreading and fading
// trail kept in 8 bits); the output is mix(input, effect, mix(1, mv, Motion)).
class RevealModel {
public:
    explicit RevealModel(double sens, double decayPerSixtieth) : thr_(0.14 - 0.11 * sens), decay_(decayPerSixtieth) {}

    static double luma(int square, int x, int y) {  // premultiplied luma of the picture
        return (x >= square && x < square + 8 && y >= 4 && y < 12) ? 1.0 : 0.4;
    }

    // One reveal pass between pictures with the square at `before` and `now`.
    void step(int before, int now, bool warm, double interval) {
        std::vector<double> next(h_.size());
        const double decay = std::pow(decay_, 60.0 * interval);
        for (int y = 0; y < int(kH); ++y)
            for (int x = 0; x < int(kW); ++x) {
                int n = 0;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i) {
                        const int xx = std::clamp(x + i, 0, int(kW) - 1), yy = std::clamp(y + j, 0, int(kH) - 1);
                        if (std::fabs(luma(now, xx, yy) - luma(before, xx, yy)) >= thr_) ++n;
                    }
                const double raw = warm ? smoothstep(2.5, 5.0, n) : 0.0;
                const double hb = 0.5 * at(x, y) + 0.125 * (at(x + 2, y) + at(x - 2, y) + at(x, y + 2) + at(x, y - 2));
                next[idx(x, y)] = std::round(std::max(raw, hb * decay) * 255.0) / 255.0;  // 8-bit ring
            }
        h_ = next;
    }
    double mv(int x, int y) const { return smoothstep(0.02, 0.5, at(x, y)); }

private:
    static size_t idx(int x, int y) { return static_cast<size_t>(y * int(kW) + x); }
    double at(int x, int y) const { return h_[idx(std::clamp(x, 0, int(kW) - 1), std::clamp(y, 0, int(kH) - 1))]; }

    double thr_, decay_;
    std::vector<double> h_ = std::vector<double>(kW * kH, 0.0);
};

struct RevealCase {
    const char* name;
    float motionMode;
    float motion;
    bool revealed;  // whether the reveal applies at all
};

TEST_F(StabilisationTest, MotionRevealShowsTheEffectOnMovingPartsAndTheInputElsewhere) {
    const RevealCase cases[] = {
        {"Motion 1", 1, 1.0f, true},
        {"Motion 0.5", 1, 0.5f, true},
        {"Motion 0: no reveal", 1, 0.0f, false},
        {"No Motion mode", 0, 1.0f, false},
    };
    const double sens = 0.6, decay = 0.92;
    const int squareAt[6] = {10, 10, 14, 14, 14, 14};
    Input in;
    ASSERT_TRUE(in.create(kW, kH));
    for (const RevealCase& c : cases) {
        SCOPED_TRACE(c.name);
        Probe& p = make(ProbeSetup{}, kW, kH);
        p.set("Show", fieldprobe::kGreen);
        p.set("Scope", 0.0f);
        p.set("Edge_Smooth", 0.0f);
        p.set("Motion_Mode", c.motionMode);
        p.set("Motion", c.motion);
        p.set("Motion_Sens", static_cast<float>(sens));
        p.set("Motion_Decay", static_cast<float>(decay));
        RevealModel model(sens, decay);
        for (int f = 0; f < 6; ++f) {
            const int sq = squareAt[f];
            ASSERT_TRUE(in.fill([&](double u, double v) {
                return grey(RevealModel::luma(sq, int(u * kW), int(v * kH)));
            }));
            const Image img = p.frame(1.0 + f / 60.0, in);
            // the first two reveal passes are cold
            model.step(f == 0 ? sq : squareAt[f - 1], sq, f >= 2, 1.0 / 60.0);
            if (f < 2) continue;
            const std::string frame = ", frame " + std::to_string(f + 1);
            Worst w;
            for (uint32_t y = 0; y < kH; ++y)
                for (uint32_t x = 0; x < kW; ++x) {
                    const double src = RevealModel::luma(sq, int(x), int(y));
                    const double keep = c.revealed ? 1.0 - (1.0 - model.mv(int(x), int(y))) * c.motion : 1.0;
                    const RGBA got = img.at(x, y);
                    w.add(got[0], src * (1.0 - keep), 0.02, x, y, 0);
                    w.add(got[1], src * (1.0 - keep) + keep, 0.02, x, y, 1);
                    w.add(got[3], 1.0, 0.02, x, y, 3);
                }
            expectAllWithin(w, c.name + frame, 0.02);
            if (f == 2 && c.revealed) {
                // a pixel inside the strip the square swept over carries the effect
                const RGBA moving = img.at(20, 7), still = img.at(120, 2);
                EXPECT_NEAR(moving[1], 1.0, 0.02) << describe(moving);
                EXPECT_NEAR(still[1], 0.4 * c.motion + (1.0 - c.motion), 0.02) << describe(still);
            }
        }
    }
}

}  // namespace
}  // namespace pipetest
