// Echo capture, the pre pass and the state pass, switched on by the probe's configuration.
// The probe's state program counts its passes, keeps stateDt, sums stateIter and keeps
// beatClock; its pre program writes the size it is drawn at; the main program shows them.
// A 128 x 16 viewport: echo frames 64 x 8, state 128 x 16, fields 480 x 60.
#include <cmath>

#include "pipeline_harness.h"

namespace pipetest {
namespace {

constexpr uint32_t kW = 128, kH = 16;
constexpr double kSixtieth = 0.016666668;  // 1/60 as the pipeline's float

class EffectMemoryTest : public PipelineTest {
protected:
    // Expects the same value in every pixel of one channel.
    static void expectUniform(const Image& img, int channel, double want, double tolerance, const std::string& what) {
        expectAllWithin(compareChannel(img, channel, [&](uint32_t, uint32_t) { return want; }, tolerance), what,
                        tolerance);
    }
    static void expectUniform(const Image& img, const std::array<double, 4>& want, double tolerance,
                              const std::string& what) {
        Worst w;
        for (uint32_t y = 0; y < img.height(); ++y)
            for (uint32_t x = 0; x < img.width(); ++x)
                for (int ch = 0; ch < 4; ++ch) w.add(img.at(x, y, ch), want[size_t(ch)], tolerance, x, y, ch);
        expectAllWithin(w, what, tolerance);
    }
};

// ---- echo --------------------------------------------------------------------------------------

// echoCount 3 and "Delay" 0.125 s. Each frame the picture is a new grey level; the probe shows
// the red of echoTex0..3 and, in a second instance fed the same, echoAge. Host times are
// multiples of 1/16 s so that elapsed times are exact.
struct EchoStep {
    double time;
    double level;
    std::array<double, 4> echoes;  // newest first; past the oldest the oldest repeats
    std::array<double, 4> ages;
};

TEST_F(EffectMemoryTest, EchoFramesAreNewestFirstWithTheirAges) {
    const EchoStep steps[] = {
        // first capture fills every member: members 2, 1, 0, 0 all hold it
        {1.0, 0.2, {0.2, 0.2, 0.2, 0.2}, {0, 0, 0, 0}},
        {1.0625, 0.4, {0.2, 0.2, 0.2, 0.2}, {0.0625, 0.0625, 0.0625, 0.0625}},  // before the delay
        {1.125, 0.6, {0.6, 0.2, 0.2, 0.2}, {0, 0.125, 0.125, 0.125}},
        {1.25, 0.8, {0.8, 0.6, 0.2, 0.2}, {0, 0.125, 0.25, 0.25}},
        {1.375, 1.0, {1.0, 0.8, 0.6, 0.6}, {0, 0.125, 0.25, 0.25}},
        {1.5, 0.4, {0.4, 1.0, 0.8, 0.8}, {0, 0.125, 0.25, 0.25}},
        {4.0, 0.2, {0.2, 0.2, 0.2, 0.2}, {0, 0, 0, 0}},  // a pause over 1.5 s captures all again
    };
    ProbeSetup setup;
    setup.echoCount = 3;
    setup.delayParam = 0.125f;
    Probe& frames = make(setup, kW, kH);
    frames.set("Show", fieldprobe::kEchoRed);
    Probe& ages = make(setup, kW, kH);
    ages.set("Show", fieldprobe::kEchoAge);
    Input in;
    ASSERT_TRUE(in.create(kW, kH));
    for (const EchoStep& s : steps) {
        const std::string at = "t = " + std::to_string(s.time);
        ASSERT_TRUE(in.fillColor(grey(s.level)));
        expectUniform(frames.frame(s.time, in), s.echoes, 2e-3, "echo frames, " + at);  // 8-bit echo targets
        expectUniform(ages.frame(s.time, in), s.ages, 1e-6, "echo ages, " + at);
    }
    ages.set("Show", fieldprobe::kFieldInfo);
    expectUniform(ages.frame(4.0625, in), 0, 3.0, 0.0, "echoCount");
}

struct IntervalCase {
    const char* name;
    float delayParam;        // below 0: the effect has no "Delay"
    float echoDelayDefault;
    double step;             // host time between frames
    bool captured[6];        // whether each frame captures (echoAge.x is 0 then)
};

TEST_F(EffectMemoryTest, CaptureIntervalComesFromDelayOrTheDefault) {
    const IntervalCase cases[] = {
        {"Delay 0.01 is raised to 0.02", 0.01f, 0.1f, 1.0 / 64.0, {true, false, true, false, true, false}},
        {"Delay 0.05", 0.05f, 0.1f, 1.0 / 64.0, {true, false, false, false, true, false}},
        {"no Delay: default 0.375", -1.0f, 0.375f, 0.125, {true, false, false, true, false, false}},
    };
    Input in;
    ASSERT_TRUE(in.create(kW, kH));
    ASSERT_TRUE(in.fillColor(grey(0.5)));
    for (const IntervalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSetup setup;
        setup.echoCount = 2;
        setup.delayParam = c.delayParam;
        setup.echoDelayDefault = c.echoDelayDefault;
        Probe& p = make(setup, kW, kH);
        p.set("Show", fieldprobe::kEchoAge);
        double lastCapture = 0.0;
        for (int f = 0; f < 6; ++f) {
            const double t = 2.0 + f * c.step;
            const Image img = p.frame(t, in);
            if (c.captured[f]) lastCapture = t;
            EXPECT_NEAR(img.at(0, 0, 0), t - lastCapture, 1e-6) << "frame " << f;
        }
    }
}

// ---- pre ---------------------------------------------------------------------------------------

struct PreCase {
    const char* name;
    float preScale;
    double preMaxPixels;
    int fixedW, fixedH;
    int pw, ph;  // expected pre target size
};

TEST_F(EffectMemoryTest, PreTargetSizeFollowsTheInternalSizeBudgetAndFixedSize) {
    // Internal size 128 x 16 (raw height 16, not above 720).
    const double f = 1.0 / std::sqrt(512.0 * 64.0 / 4096.0);  // budget never below 4096 pixels
    const PreCase cases[] = {
        {"scale 0.5 is raised to 1 at 720 rows or less", 0.5f, 1036800.0, 0, 0, 128, 16},
        {"scale 2 is kept", 2.0f, 1036800.0, 0, 0, 256, 32},
        {"budget 1000 counts as 4096", 4.0f, 1000.0, 0, 0, int(512 * f), int(64 * f)},
        {"fixed size", 0.5f, 1036800.0, 10, 6, 10, 6},
    };
    Input in;
    ASSERT_TRUE(in.create(kW, kH));
    ASSERT_TRUE(in.fillColor(grey(0.5)));
    for (const PreCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSetup setup;
        setup.preEnabled = true;
        setup.preScale = c.preScale;
        setup.preMaxPixels = c.preMaxPixels;
        setup.preFixed[0] = c.fixedW;
        setup.preFixed[1] = c.fixedH;
        Probe& p = make(setup, kW, kH);
        p.set("Show", fieldprobe::kPreUniforms);
        expectUniform(p.frame(1.0, in), {double(c.pw), double(c.ph), kW, kH}, 1e-3,
                      std::string(c.name) + ": main pass preTexel and resolution");
        p.set("Show", fieldprobe::kPre);
        expectUniform(p.frame(1.0 + 1.0 / 60.0, in), {kW, kH, double(c.pw), double(c.ph)}, 1e-2,
                      std::string(c.name) + ": pre pass resolution and preTexel");
    }
}

TEST_F(EffectMemoryTest, FixedPreSizeKeepsFullFloatValues) {
    // With a fixed size the pre target holds 32-bit floats: 1 + 2^-12 survives (a half float
    // would round it to 1), negative values stay, and the output is limited to +-65000.
    ProbeSetup setup;
    setup.shader = std::string(fieldprobe::kPreFine) + fieldprobe::kProbeText;
    setup.preEnabled = true;
    setup.preFixed[0] = 8;
    setup.preFixed[1] = 4;
    Probe& p = make(setup, kW, kH);
    p.set("Show", fieldprobe::kPre);
    Input in;
    ASSERT_TRUE(in.create(kW, kH));
    ASSERT_TRUE(in.fillColor(grey(0.5)));
    expectUniform(p.frame(1.0, in), {1.0 + 1.0 / 4096.0, -2.5, 65000.0, -65000.0}, 1e-6, "pre values");
}

// ---- state -------------------------------------------------------------------------------------

TEST_F(EffectMemoryTest, SeveralStatePassesPerFrameEachReadThePreviousOne) {
    const struct {
        const char* name;
        int passes;
    } cases[] = {{"one pass", 1}, {"three passes", 3}};
    Input in;
    ASSERT_TRUE(in.create(kW, kH));
    ASSERT_TRUE(in.fillColor(grey(0.5)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSetup setup;
        setup.stateEnabled = true;
        setup.statePasses = c.passes;
        Probe& p = make(setup, kW, kH);
        p.set("Show", fieldprobe::kState);
        for (int f = 1; f <= 4; ++f) {
            const Image img = p.frame(3.0 + f / 64.0, in);
            const double n = f * c.passes;  // every pass adds 1 to what the one before wrote
            const double iterSum = f * (c.passes * (c.passes - 1) / 2);  // stateIter 0 .. passes-1
            expectUniform(img, 0, n, 1e-3, std::string(c.name) + ", passes after frame " + std::to_string(f));
            expectUniform(img, 2, iterSum, 1e-3, std::string(c.name) + ", stateIter sum after frame " + std::to_string(f));
        }
        p.set("Show", fieldprobe::kStateUniforms);
        expectUniform(p.frame(3.0 + 5.0 / 64.0, in), {1.0 / 64.0, kW, kH, 0.0}, 1e-5,
                      std::string(c.name) + ": main pass stateDt and state size");
    }
}

// Two frames 1/64 s apart, then a host time step into the third frame.
struct StateStepCase {
    const char* name;
    double gap;
    double stateDt;
    bool reset;  // the state is cleared: the third frame counts 1 pass instead of 3
};

TEST_F(EffectMemoryTest, StateStepTimeAndResets) {
    const StateStepCase cases[] = {
        {"steady 1/64 s", 1.0 / 64.0, 1.0 / 64.0, false},
        {"time stops: at least 1/240", 0.0, 1.0 / 240.0, false},
        {"gap of 0.5 s: at most 1/15", 0.5, 1.0 / 15.0, false},
        {"gap of exactly 1 s is no reset", 1.0, 1.0 / 15.0, false},
        {"pause of 2 s resets", 2.0, kSixtieth, true},
        {"time jumps back: reset", -0.5, kSixtieth, true},
    };
    Input in;
    ASSERT_TRUE(in.create(kW, kH));
    ASSERT_TRUE(in.fillColor(grey(0.5)));
    for (const StateStepCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSetup setup;
        setup.stateEnabled = true;
        Probe& p = make(setup, kW, kH);
        p.set("Show", fieldprobe::kState);
        const Image first = p.frame(8.0, in);
        // the state target holds half floats (within 2^-10 relative, rounding or truncating)
        expectUniform(first, {1.0, kSixtieth, 0.0, 0.0}, 3e-5, std::string(c.name) + ", first frame resets");
        p.frame(8.0 + 1.0 / 64.0, in);
        const Image img = p.frame(8.0 + 1.0 / 64.0 + c.gap, in);
        expectUniform(img, 0, c.reset ? 1.0 : 3.0, 1e-3, std::string(c.name) + ", passes counted");
        expectUniform(img, 1, c.stateDt, 2e-3 * c.stateDt, std::string(c.name) + ", stateDt in the state pass");
        p.set("Show", fieldprobe::kStateUniforms);
        expectUniform(p.frame(8.0 + 1.0 / 64.0 + c.gap, in), 0, 1.0 / 240.0, 1e-6,
                      std::string(c.name) + ", a repeated host time then gives 1/240");
    }
}

TEST_F(EffectMemoryTest, ResizeRemakesTheStateAndEchoTargets) {
    ProbeSetup setup;
    setup.stateEnabled = true;
    setup.echoCount = 2;
    Probe& p = make(setup, kW, kH);
    Input in;
    ASSERT_TRUE(in.create(kW, kH));
    ASSERT_TRUE(in.fillColor(grey(0.4)));
    p.set("Show", fieldprobe::kState);
    for (int f = 0; f < 3; ++f) p.frame(1.0 + f / 64.0, in);
    p.resize(64, 8);  // same aspect ratio: the fields stay, state and echo are remade
    const Image img = p.frame(1.0 + 3.0 / 64.0, in);
    expectAllWithin(compareChannel(img, 0, [](uint32_t, uint32_t) { return 1.0; }, 1e-3), "state restarted", 1e-3);
    expectAllWithin(compareChannel(img, 1, [](uint32_t, uint32_t) { return kSixtieth; }, 3e-5),
                    "stateDt after the remake", 3e-5);
    p.set("Show", fieldprobe::kStateUniforms);
    expectUniform(p.frame(1.0 + 4.0 / 64.0, in), {1.0 / 64.0, 64, 8, 0.0}, 1e-5, "state size after the resize");
    // the echo ring was remade too: its first capture fills every member at once
    p.set("Show", fieldprobe::kEchoAge);
    expectUniform(p.frame(1.0 + 5.0 / 64.0, in), {0.03125, 0.03125, 0.03125, 0.03125}, 1e-6,
                  "echo ages after the remake");
}

// With echo, pre and state all switched on every sampler of the main program is bound at once;
// each must read its own texture.
TEST_F(EffectMemoryTest, EverySamplerReadsItsOwnTextureWhenAllAreBound) {
    ProbeSetup setup;
    setup.echoCount = 2;
    setup.preEnabled = true;
    setup.stateEnabled = true;
    setup.statePasses = 2;
    Probe& p = make(setup, kW, kH);
    Input in;
    ASSERT_TRUE(in.create(kW, kH));
    ASSERT_TRUE(in.fillColor(grey(0.4)));
    const struct {
        int show;
        std::array<double, 4> want;
        double tolerance;
    } frames[] = {
        {fieldprobe::kPre, {kW, kH, kW, kH}, 1e-2},                      // pre: its resolution and size
        {fieldprobe::kState, {4.0, 1.0 / 64.0, 2.0, 0.0}, 2e-3},          // state: 2 passes per frame
        {fieldprobe::kEchoRed, {0.4, 0.4, 0.4, 0.4}, 2e-3},              // echo frames
        {fieldprobe::kMask, {1.0, 1.0, 1.0, 0.4}, 2e-3},                 // mask field: Full Frame
        {fieldprobe::kMotion, {0.0, 0.0, 0.4, 1.0}, 2e-3},               // motion field: still picture
        {fieldprobe::kPhysics, {0.0, 0.0, 0.0, 0.0}, 1e-4},              // physics field: nothing moves
        {fieldprobe::kInput, {0.4, 0.4, 0.4, 1.0}, 1e-6},                // the input
        {fieldprobe::kStateUniforms, {1.0 / 64.0, kW, kH, 0.0}, 1e-5},
    };
    int f = 0;
    for (const auto& fr : frames) {
        p.set("Show", static_cast<float>(fr.show));
        expectUniform(p.frame(1.0 + (f++) / 64.0, in), fr.want, fr.tolerance, "show " + std::to_string(fr.show));
    }
}

TEST_F(EffectMemoryTest, BeatClockCountsBarsAndStatePassesSeeItBeforeTheMainPassAdvances) {
    ProbeSetup setup;
    setup.stateEnabled = true;
    Probe& p = make(setup, kW, kH);
    p.set("Show", fieldprobe::kBeats);
    Input in;
    ASSERT_TRUE(in.create(kW, kH));
    ASSERT_TRUE(in.fillColor(grey(0.5)));
    const struct {
        float phase;
        double state, main;  // beatClock in the state pass and in the main pass
    } frames[] = {
        {0.3f, 0.3, 0.3}, {0.9f, 0.9, 0.9},
        {0.1f, 0.1, 1.1},  // a new bar: the main pass counts it, the state pass ran before
        {0.2f, 1.2, 1.2},
        {0.3f, 1.3, 1.3},   // 0.2 to 0.3: no new bar
        {0.05f, 1.05, 1.05}, // falls by 0.25: less than half a bar, no new bar
        {0.6f, 1.6, 1.6}, {0.05f, 1.05, 2.05},
    };
    int f = 0;
    for (const auto& fr : frames) {
        p.setBeat(120.0f, fr.phase);
        const Image img = p.frame(1.0 + (f++) / 64.0, in);
        const std::string what = "frame " + std::to_string(f);
        expectUniform(img, 0, fr.state, 2e-3, what + ", state pass");  // half-float state
        expectUniform(img, 1, fr.main, 1e-6, what + ", main pass");
    }
}

}  // namespace
}  // namespace pipetest
