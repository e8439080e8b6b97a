// The motion field: raw motion where the luma changes beyond the sensitivity's threshold, the
// trail that fades by Motion_Decay^(60 t) and spreads to its neighbours, and the two cold frames
// without raw motion. Scope "Full Frame" keeps the input stabilisation off, so the float input
// reaches the motion pass unchanged; a 480 x 16 viewport shows every field texel.
#include <cmath>

#include "pipeline_harness.h"

namespace pipetest {
namespace {

constexpr uint32_t kW = 480, kH = 16;

class MotionFieldTest : public PipelineTest {
protected:
    Probe& makeMotionProbe() {
        Probe& p = make(ProbeSetup{}, kW, kH);
        p.set("Show", fieldprobe::kMotion);
        p.set("Scope", 0.0f);
        return p;
    }
};

double threshold(double sens) { return 0.14 + (0.012 - 0.14) * sens; }
double fullAt(double sens) { return 2.5 * threshold(sens) + 0.02; }

struct RawCase {
    const char* name;
    float sens;
    double change;  // luma change between two warm frames
    double raw;
};

TEST_F(MotionFieldTest, RawMotionFollowsTheLumaChangeBetweenThresholdAndFullValue) {
    const double t6 = threshold(0.6), f6 = fullAt(0.6);  // 0.0632, 0.178
    const RawCase cases[] = {
        {"sens 0.6, change at the threshold", 0.6f, t6, 0.0},
        {"sens 0.6, change halfway", 0.6f, 0.5 * (t6 + f6), 0.5},
        {"sens 0.6, change at the full value", 0.6f, f6, 1.0},
        {"sens 0.6, darker by the full value", 0.6f, -f6, 1.0},
        {"sens 1, change 0.03", 1.0f, 0.03, smoothstep(0.012, 0.05, 0.03)},
        {"sens 0, change 0.2", 0.0f, 0.2, smoothstep(0.14, 0.37, 0.2)},
        {"sens 0, change 0.12 below the threshold", 0.0f, 0.12, 0.0},
    };
    Input in;
    ASSERT_TRUE(in.create(64, 36));
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.name);
        Probe& p = makeMotionProbe();
        p.set("Motion_Sens", c.sens);
        const double base = 0.375;  // exact in the field's half floats, which keep the previous luma
        Image img;
        for (int f = 0; f < 4; ++f) {  // two cold frames, one still warm frame, then the change
            ASSERT_TRUE(in.fillColor(grey(f < 3 ? base : base + c.change)));
            img = p.frame(1.0 + f / 60.0, in);
        }
        expectAllWithin(compareChannel(img, 1, [&](uint32_t, uint32_t) { return c.raw; }, 2e-3),
                        std::string(c.name) + ", raw", 2e-3);
        // the trail is renewed wherever there is motion now
        expectAllWithin(compareChannel(img, 0, [&](uint32_t, uint32_t) { return c.raw; }, 2e-3),
                        std::string(c.name) + ", trail", 2e-3);
        expectAllWithin(compareChannel(img, 2, [&](uint32_t, uint32_t) { return base + c.change; }, 1e-3),
                        std::string(c.name) + ", luma", 1e-3);
    }
}

TEST_F(MotionFieldTest, FirstTwoFramesHaveNoRawMotion) {
    Probe& p = makeMotionProbe();
    Input in;
    ASSERT_TRUE(in.create(64, 36));
    // Large changes every frame: only the third frame compares against a real previous one.
    const struct {
        double level, raw;
    } frames[] = {{0.2, 0.0}, {0.8, 0.0}, {0.2, 1.0}};
    for (int f = 0; f < 3; ++f) {
        ASSERT_TRUE(in.fillColor(grey(frames[f].level)));
        const Image img = p.frame(1.0 + f / 60.0, in);
        const double raw = frames[f].raw;
        expectAllWithin(compareChannel(img, 1, [&](uint32_t, uint32_t) { return raw; }, 2e-3),
                        "raw, frame " + std::to_string(f + 1), 2e-3);
        expectAllWithin(compareChannel(img, 0, [&](uint32_t, uint32_t) { return raw; }, 2e-3),
                        "trail, frame " + std::to_string(f + 1), 2e-3);
    }
}

// A white bar appears on black in the fourth frame and then stands still: the field must follow
// a CPU model of the pass (supersampled luma, raw motion, spreading and fading trail).
struct TrailCase {
    const char* name;
    float decay;       // Motion_Decay
    double interval;   // host time step
};

TEST_F(MotionFieldTest, TrailFadesWithDecayPerSixtiethAndSpreadsToNeighbours) {
    const TrailCase cases[] = {
        {"decay 0.92 at 60 fps", 0.92f, 1.0 / 60.0},
        {"decay 0.92 at 30 fps", 0.92f, 1.0 / 30.0},
        {"decay 0.5 at 60 fps", 0.5f, 1.0 / 60.0},
    };
    const double sens = 0.6;
    std::vector<double> black(kW * kH, 0.0), bar(kW * kH, 0.0);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 200; x < 206; ++x) bar[y * kW + x] = 1.0;
    const FieldModel blackModel(kW, kH, black), barModel(kW, kH, bar);
    const std::vector<double> lumaBlack = blackModel.supersample(), lumaBar = barModel.supersample();

    Input in;
    ASSERT_TRUE(in.create(kW, kH));
    for (const TrailCase& c : cases) {
        SCOPED_TRACE(c.name);
        Probe& p = makeMotionProbe();
        p.set("Motion_Decay", c.decay);
        p.set("Motion_Sens", static_cast<float>(sens));
        // frames 1-3 black (the first two cold), frame 4 the bar appears, frames 5-8 still
        std::vector<double> hist(kW * kH, 0.0), raw(kW * kH, 0.0), prevLuma = lumaBlack;
        for (int f = 1; f <= 8; ++f) {
            const bool showBar = f >= 4;
            ASSERT_TRUE(in.fill([&](double u, double v) {
                const auto x = static_cast<uint32_t>(u * kW), y = static_cast<uint32_t>(v * kH);
                return grey(showBar ? bar[y * kW + x] : 0.0);
            }));
            const Image img = p.frame(3.0 + f * c.interval, in);

            // model: the decay uses the previous frame's interval (1/60 before a previous frame exists)
            const double t = f <= 2 ? 1.0 / 60.0 : c.interval;
            const double decay = std::pow(double(c.decay), 60.0 * t);
            const std::vector<double>& luma = showBar ? lumaBar : lumaBlack;
            const std::vector<double> nb = barModel.neighbours(hist);
            const double warm = f >= 3 ? 1.0 : 0.0;
            for (size_t i = 0; i < hist.size(); ++i) {
                raw[i] = smoothstep(threshold(sens), fullAt(sens), std::fabs(luma[i] - prevLuma[i])) * warm;
                hist[i] = std::max(raw[i], 0.5 * (hist[i] + nb[i]) * decay);
            }
            prevLuma = luma;
            if (f < 4) continue;
            const std::string frame = ", frame " + std::to_string(f);
            expectAllWithin(compareChannel(img, 0, [&](uint32_t x, uint32_t y) { return hist[y * kW + x]; }, 3e-3),
                            c.name + frame + ", trail", 3e-3);
            expectAllWithin(compareChannel(img, 1, [&](uint32_t x, uint32_t y) { return raw[y * kW + x]; }, 3e-3),
                            c.name + frame + ", raw", 3e-3);
        }
    }
}

}  // namespace
}  // namespace pipetest
