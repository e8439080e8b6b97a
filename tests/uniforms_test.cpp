// What the runtime uploads every frame, read back from the probe effect's pixels: parameter
// uniforms (numbers, options, booleans, events, triggers, colour groups), the automatic
// uniforms and the own clock, and the input plumbing of the effect (maxUV, i_uv).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/gl_test.h"
#include "support/probe_library.h"

namespace {

using namespace qkprobe;
using qktest::describe;
using qktest::keepsHostState;
using qktest::Image;
using qktest::worstDifference;
using Rgba = std::array<float, 4>;

// The instance, the output framebuffer and every per-pixel loop use this size; it is also the
// resolution the viewport test expects at creation.
constexpr uint32_t kWidth = 16;
constexpr uint32_t kHeight = 8;

// Each test gets a fresh probe library configured with 0, an instance of kWidth x kHeight, an
// RGBA32F output of the same size and a 4 x 4 input texture. The host target is bound before the
// log is cleared.
class ProbeFrames : public qktest::HostFramebufferTest {
protected:
    void SetUp() override {
        HostFramebufferTest::SetUp();
        if (HasFatalFailure()) return;
        // load answers an empty string on success; otherwise the error text shows in the failure.
        ASSERT_EQ(probe_.load(), "");
        probe_.configure(0);
        // keepsHostState runs the call and checks that the host's GL state is the same afterwards.
        ASSERT_TRUE(keepsHostState("create", [&] { return instance_.create(probe_.plugin, kWidth, kHeight); }))
            << instance_.error();
        ASSERT_TRUE(out_.create(kWidth, kHeight, fxhost::PixelFormat::RGBA32F)) << out_.error();
        ASSERT_TRUE(input_.create(4, 4)) << input_.error();
        bindHostTarget();
        // The log is cleared so that what creation wrote never mixes with the lines a test
        // inspects.
        probe_.clearLog();
    }

    void TearDown() override {
        // Destroy only runs when creation succeeded, and it too must leave the host's state as it
        // was.
        if (instance_.valid()) keepsHostState("destroy", [&] { return instance_.destroy(); });
        out_.release();
        input_.release();
        HostFramebufferTest::TearDown();
    }

    // Every write must answer FF_SUCCESS without touching the host's state; a failure names the
    // parameter index.
    void set(uint32_t index, float value) {
        EXPECT_EQ(keepsHostState("set parameter", [&] { return instance_.setParam(index, value); }), ffgl::FF_SUCCESS)
            << "parameter " << index;
    }

    // Reads go through the same host-state check as writes.
    float get(uint32_t index) {
        return keepsHostState("get parameter", [&] { return instance_.getParam(index); });
    }

    // Draws one frame showing `show` and answers the pixel at (x, y).
    Rgba frame(Show show, uint32_t x = 0, uint32_t y = 0) {
        set(kShow, static_cast<float>(show));
        // The show selector is itself a parameter, so every call to frame also writes kShow before
        // drawing with the fixture's own input.
        return frameWith(input_.info(), x, y);
    }

    // The description is taken by value so a pointer to this copy can serve as the single input.
    // The report must stay empty, meaning the draw left the host's state alone; the answer is read
    // back from out_.
    Rgba frameWith(ffgl::TextureDescription info, uint32_t x = 0, uint32_t y = 0) {
        ffgl::TextureDescription* inputs[1] = {&info};
        std::string report;
        EXPECT_EQ(instance_.drawFrame(inputs, 1, out_, fxhost::Color{}, &report), ffgl::FF_SUCCESS);
        EXPECT_EQ(report, "") << "host state after code 17";
        return Image(out_).at(x, y);
    }

    qktest::ProbeLibrary probe_;
    fxhost::Instance instance_;
    fxhost::Framebuffer out_;
    fxhost::Texture input_;
};

// Passes when worstDifference is at most tolerance; a tolerance of 0 demands exact equality in
// every channel.
void expectNear(const Rgba& actual, const Rgba& expected, float tolerance, const std::string& what) {
    EXPECT_LE(worstDifference(actual, expected), tolerance)
        << what << ": got " << describe(actual) << ", expected " << describe(expected);
}

// kShowNumbers lays out (Wide, Unit, Pick, Flag), so the defaults are Wide 1.5, Unit 0.6, Pick 1
// and Flag 0. Under kShowEvents, After defaults to 0.25.
TEST_F(ProbeFrames, DefaultsReachTheShader) {
    expectNear(frame(kShowNumbers), {1.5f, 0.6f, 1.0f, 0.0f}, 0.0f, "(Wide, Unit, Pick, Flag)");
    expectNear(frame(kShowEvents), {0.0f, 0.0f, 0.25f, 0.0f}, 0.0f, "(Pulse, Kick, After, Caption + Clip)");
}

// One parameter write, the view that shows it, the channel of pixel (0, 0) that holds it, and the
// value the shader must receive.
struct UploadRow {
    const char* what;
    uint32_t index;
    float value;
    Show show;
    int channel;
    float uploaded;
};

// Rows run in order on one instance without reset, so earlier writes persist; Wide stays at 5
// while later rows read other channels. An option outside its list, including -1 and NaN, uploads
// 0, and any non-zero boolean or event uploads 1.
TEST_F(ProbeFrames, ValuesAreUploadedAsTheShaderSeesThem) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const UploadRow rows[] = {
        {"ranged at its maximum", kWide, 2.0f, kShowNumbers, 0, 2.0f},
        {"ranged beyond its range is not limited", kWide, 5.0f, kShowNumbers, 0, 5.0f},
        {"ranged below zero", kUnit, -0.75f, kShowNumbers, 1, -0.75f},
        {"option index 2", kPick, 2.0f, kShowNumbers, 2, 2.0f},
        {"option index 0", kPick, 0.0f, kShowNumbers, 2, 0.0f},
        {"option past the last element selects 0", kPick, 3.0f, kShowNumbers, 2, 0.0f},
        {"option -1 selects 0", kPick, -1.0f, kShowNumbers, 2, 0.0f},
        {"option NaN selects 0", kPick, nan, kShowNumbers, 2, 0.0f},
        {"boolean 0.5 is true", kFlag, 0.5f, kShowNumbers, 3, 1.0f},
        {"boolean 0 is false", kFlag, 0.0f, kShowNumbers, 3, 0.0f},
        {"boolean -2 is true", kFlag, -2.0f, kShowNumbers, 3, 1.0f},
        {"event 1 is true", kPulse, 1.0f, kShowEvents, 0, 1.0f},
        {"event 0.25 is true", kPulse, 0.25f, kShowEvents, 0, 1.0f},
        {"orphan red is a float of its own", kLone, 0.125f, kShowTint, 3, 0.125f},
        {"parameter after the orphan red", kAfter, 0.875f, kShowEvents, 2, 0.875f},
    };
    for (const auto& row : rows) {
        set(row.index, row.value);
        const Rgba c = frame(row.show);
        // The comparison is exact, since each expected value is representable as a float.
        EXPECT_EQ(c[row.channel], row.uploaded) << row.what << ": pixel " << describe(c);
    }
}

// Tint and its green and blue members arrive as one vector in rgb, while Lone, an unpaired red,
// fills alpha on its own.
TEST_F(ProbeFrames, RedGreenBlueGroupIsOneVector) {
    set(kTint, 0.25f);
    set(kTintG, 0.5f);
    set(kTintB, 0.75f);
    set(kLone, 0.125f);
    expectNear(frame(kShowTint), {0.25f, 0.5f, 0.75f, 0.125f}, 0.0f, "(Tint, Lone)");
}

struct HsvRow {
    const char* what;
    float h, s, v, a;
    Rgba rgba;
};

// Worked sector 1: h 0.25 makes 6h = 1.5 and f = 0.5; with s 0.5 and v 0.8 that gives p 0.4, q
// 0.6, so (q, v, p) = (0.6, 0.8, 0.4), and alpha 0.5 passes through.
TEST_F(ProbeFrames, HueGroupIsConvertedToRgb) {
    // p = v(1 - s), q = v(1 - s f), t = v(1 - s(1 - f)) with f the fraction of 6h.
    const HsvRow rows[] = {
        {"no saturation is grey", 0.3f, 0.0f, 0.5f, 1.0f, {0.5f, 0.5f, 0.5f, 1.0f}},
        {"hue 0 is red", 0.0f, 1.0f, 1.0f, 1.0f, {1.0f, 0.0f, 0.0f, 1.0f}},
        {"hue 1 is red like hue 0", 1.0f, 1.0f, 1.0f, 1.0f, {1.0f, 0.0f, 0.0f, 1.0f}},
        {"sector 1 gives (q, v, p)", 0.25f, 0.5f, 0.8f, 0.5f, {0.6f, 0.8f, 0.4f, 0.5f}},
        {"sector 2 gives (p, v, t)", 0.4f, 0.5f, 1.0f, 1.0f, {0.5f, 1.0f, 0.7f, 1.0f}},
        {"sector 3 gives (p, q, v)", 0.5f, 1.0f, 1.0f, 0.75f, {0.0f, 1.0f, 1.0f, 0.75f}},
        {"sector 4 gives (t, p, v)", 0.7f, 1.0f, 1.0f, 1.0f, {0.2f, 0.0f, 1.0f, 1.0f}},
        {"sector 5 gives (v, p, q)", 0.9f, 1.0f, 0.5f, 0.25f, {0.5f, 0.0f, 0.3f, 0.25f}},
    };
    for (const auto& row : rows) {
        set(kShade, row.h);
        set(kShadeS, row.s);
        set(kShadeV, row.v);
        set(kShadeA, row.a);
        // A tolerance of 1e-5 absorbs float rounding in the conversion.
        expectNear(frame(kShowShade), row.rgba, 1e-5f, row.what);
    }
}

// kKick is a trigger and kPulse a plain event; both show in channels 1 and 0 of kShowEvents. After
// one frame, only the trigger reads back 0, and the next frame shows it as 0.
TEST_F(ProbeFrames, TriggerIsSetForExactlyOneFrame) {
    set(kKick, 1.0f);
    set(kPulse, 1.0f);
    expectNear(frame(kShowEvents), {1.0f, 1.0f, 0.25f, 0.0f}, 0.0f, "frame with the trigger set");
    EXPECT_EQ(get(kKick), 0.0f) << "reset after the frame";
    EXPECT_EQ(get(kPulse), 1.0f) << "an event that is not a trigger stays";
    expectNear(frame(kShowEvents), {1.0f, 0.0f, 0.25f, 0.0f}, 0.0f, "next frame");

    // rfind at position 0 is a prefix test; exactly two draw lines must appear, first with kick 1
    // and then with kick 0.
    std::vector<std::string> draws;
    for (const auto& line : probe_.log())
        if (line.rfind("draw ", 0) == 0) draws.push_back(line);
    EXPECT_EQ(draws, (std::vector<std::string>{"draw kick=1", "draw kick=0"})) << "value seen by draw";
}

// kShowClock lays out (time, deltaTime, frame, bpm); the count starts at 1 and bpm is 120 until
// the host sends a beat.
TEST_F(ProbeFrames, FrameCountsFromOneAndOwnClockStartsAtConstruction) {
    const Rgba first = frame(kShowClock);
    EXPECT_EQ(first[2], 1.0f) << "frame";
    EXPECT_GE(first[0], 0.0f) << "time";
    EXPECT_EQ(first[1], first[0]) << "deltaTime equals time on the first frame";
    EXPECT_EQ(first[3], 120.0f) << "bpm before the host sends one";

    const Rgba second = frame(kShowClock);
    EXPECT_EQ(second[2], 2.0f) << "frame";
    // Exact equality: deltaTime must be the difference of the two uploaded times.
    EXPECT_EQ(second[1], second[0] - first[0]) << "deltaTime is the step from the previous frame";
}

// kShowViewport lays out (width, height, beat phase, 1).
TEST_F(ProbeFrames, ViewportAndBeatComeFromTheHost) {
    expectNear(frame(kShowViewport), {16.0f, 8.0f, 0.0f, 1.0f}, 0.0f, "(resolution, phase) at creation");

    EXPECT_EQ(keepsHostState("beat", [&] { return instance_.setBeat(90.0f, 0.25f); }), ffgl::FF_SUCCESS);
    EXPECT_EQ(keepsHostState("resize", [&] { return instance_.resize(32, 4); }), ffgl::FF_SUCCESS);
    expectNear(frame(kShowViewport), {32.0f, 4.0f, 0.25f, 1.0f}, 0.0f, "(resolution, phase) after resize and beat");
    EXPECT_EQ(frame(kShowClock)[3], 90.0f) << "bpm";
}

// Both rows must fail with FF_FAIL yet still reset the trigger and leave the host's state alone;
// the next good frame shows count 3, so the two failures took counts 1 and 2.
TEST_F(ProbeFrames, FrameWithoutInputFailsButStillCounts) {
    set(kShow, static_cast<float>(kShowClock));
    // One null entry with a count of 1 passes a real array whose only element is null, unlike the
    // first row's null array with count 0.
    ffgl::TextureDescription* none[1] = {nullptr};
    struct Row {
        const char* what;
        ffgl::TextureDescription* const* inputs;
        uint32_t count;
    } rows[] = {{"no input texture", nullptr, 0}, {"null texture description", none, 1}};
    for (const auto& row : rows) {
        set(kKick, 1.0f);
        std::string report;
        EXPECT_EQ(instance_.drawFrame(row.inputs, row.count, out_, fxhost::Color{}, &report), ffgl::FF_FAIL) << row.what;
        EXPECT_EQ(report, "") << row.what;
        EXPECT_EQ(get(kKick), 0.0f) << row.what << ": triggers are reset all the same";
    }
    EXPECT_EQ(frameWith(input_.info())[2], 3.0f) << "the two failed frames were counted";
}

struct CoordsRow {
    const char* what;
    uint32_t width, height, hardwareWidth, hardwareHeight;
    float maxU, maxV;
};

// maxU and maxV are content over texture size: 1280 / 2048 = 0.625 and 720 / 1024 = 0.703125; 20 /
// 32 = 0.625 and 12 / 16 = 0.75.
TEST_F(ProbeFrames, InputCoordinatesCoverOnlyTheContent) {
    const CoordsRow rows[] = {
        {"1280 x 720 inside 2048 x 1024", 1280, 720, 2048, 1024, 0.625f, 0.703125f},
        {"20 x 12 inside 32 x 16", 20, 12, 32, 16, 0.625f, 0.75f},
        {"content fills the texture", 4, 4, 4, 4, 1.0f, 1.0f},
    };
    set(kShow, static_cast<float>(kShowCoords));
    for (const auto& row : rows) {
        // Only the description matters for maxUV; the texture behind it can be any.
        frameWith(ffgl::TextureDescription{row.width, row.height, row.hardwareWidth, row.hardwareHeight, input_.name()});
        const Image pixels(out_);
        float worst = 0.0f;
        // Every output pixel is checked; for x = 0 in the first row, the expected u is 0.5 / 16 x
        // 0.625 = 0.01953125.
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                // i_uv = vUV * maxUV, with vUV at the pixel centre.
                const Rgba expected = {(x + 0.5f) / kWidth * row.maxU, (y + 0.5f) / kHeight * row.maxV, 0.0f, 1.0f};
                worst = std::max(worst, worstDifference(pixels.at(x, y), expected));
            }
        EXPECT_LE(worst, 1e-5f) << row.what;
    }
}

TEST_F(ProbeFrames, InputIsDrawnUprightWithoutItsPadding) {
    // 20 x 12 content in a 32 x 16 texture padded with magenta; quadrants bottom-left red,
    // bottom-right green, top-left blue, top-right white.
    fxhost::Texture padded;
    // The content is 20 x 12 inside a 32 x 16 texture, so any padding that was sampled would show
    // magenta at the output's right or top edge.
    ASSERT_TRUE(padded.create(20, 12, 32, 16)) << padded.error();
    std::vector<uint8_t> rgba(20 * 12 * 4);
    for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 20; ++x) {
            const bool right = x >= 10, top = y >= 6;
            // Content rows are packed 20 pixels wide, with no padding in between.
            uint8_t* p = &rgba[(y * 20 + x) * 4];
            // Red is on for the bottom-left and top-right quadrants, so top-right has red, green
            // and blue all set and reads as white.
            p[0] = (!top && !right) || (top && right) ? 255 : 0;
            p[1] = right ? 255 : 0;
            p[2] = top ? 255 : 0;
            p[3] = 255;
        }
    const fxhost::Color magenta{1.0f, 0.0f, 1.0f, 1.0f};
    ASSERT_TRUE(padded.upload(rgba.data(), &magenta)) << padded.error();

    set(kShow, static_cast<float>(kShowInput));
    frameWith(padded.info());
    const Image pixels(out_);
    // Row 0 is the bottom both in the upload and in the read-back, so matching corners mean the
    // picture is upright; 1 / 255 allows for 8-bit quantisation.
    expectNear(pixels.at(0, 0), {1, 0, 0, 1}, 1.0f / 255, "bottom-left");
    expectNear(pixels.at(kWidth - 1, 0), {0, 1, 0, 1}, 1.0f / 255, "bottom-right");
    expectNear(pixels.at(0, kHeight - 1), {0, 0, 1, 1}, 1.0f / 255, "top-left");
    expectNear(pixels.at(kWidth - 1, kHeight - 1), {1, 1, 1, 1}, 1.0f / 255, "top-right");
    padded.release();
}

}  // namespace
