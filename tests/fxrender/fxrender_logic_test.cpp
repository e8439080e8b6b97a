// fxrender's logic without GL or subprocesses: name patterns, ramps, parameter lookup and
// settings, natural order, and the frames a contact sheet picks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image.h"
#include "options.h"
#include "params.h"
#include "sources.h"
#include "video.h"
#include "worker_pool.h"
#include "beat.h"
#include "support/temp_dir.h"

namespace {

using fxhost::ParamInfo;

std::string fxtestRead(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- numbered names -----------------------------------------------------------------------

struct PatternCase {
    const char* pattern;
    long number;
    const char* expected;
};

TEST(FxrenderPattern, FormatsTheNumberLikePrintf) {
    const PatternCase cases[] = {
        {"out%04d.png", 7, "out0007.png"},
        {"out%04d.png", 123456, "out123456.png"},
        {"f%d.png", 12, "f12.png"},
        {"a%%b%3d.png", 5, "a%b  5.png"},
        {"dir%%/x%02d.png", 0, "dir%/x00.png"},
    };
    for (const PatternCase& c : cases) {
        std::string error;
        EXPECT_TRUE(fxrender::checkNumberPattern(c.pattern, error)) << c.pattern << ": " << error;
        EXPECT_EQ(fxrender::formatNumberPattern(c.pattern, c.number), c.expected) << c.pattern;
    }
}

TEST(FxrenderPattern, RejectsAnythingButOneNumber) {
    for (const char* bad : {"x%s.png", "x%d%d.png", "x.png", "x%%.png", "x%ld.png", "x%-4d.png"}) {
        std::string error;
        EXPECT_FALSE(fxrender::checkNumberPattern(bad, error)) << bad;
        EXPECT_NE(error.find("number conversion"), std::string::npos) << bad << ": " << error;
    }
}

TEST(FxrenderPattern, NaturalOrderCountsNumbers) {
    EXPECT_TRUE(fxrender::naturalLess("frame2.png", "frame10.png"));
    EXPECT_FALSE(fxrender::naturalLess("frame10.png", "frame2.png"));
    EXPECT_TRUE(fxrender::naturalLess("frame009.png", "frame10.png"));
    EXPECT_TRUE(fxrender::naturalLess("a.png", "b.png"));
}

// ---- ramps --------------------------------------------------------------------------------

TEST(FxrenderRamp, RunsLinearlyFromFirstToLastFrame) {
    // a + (b - a) * i / (N - 1)
    EXPECT_DOUBLE_EQ(fxrender::rampValue(0.2, 0.9, 0, 5), 0.2);
    EXPECT_DOUBLE_EQ(fxrender::rampValue(0.2, 0.9, 1, 5), 0.2 + 0.7 * 0.25);
    EXPECT_DOUBLE_EQ(fxrender::rampValue(0.2, 0.9, 2, 5), 0.2 + 0.7 * 0.5);
    EXPECT_DOUBLE_EQ(fxrender::rampValue(0.2, 0.9, 4, 5), 0.9);
    EXPECT_DOUBLE_EQ(fxrender::rampValue(1.0, 0.0, 2, 3), 0.0);
    EXPECT_DOUBLE_EQ(fxrender::rampValue(0.2, 0.9, 0, 1), 0.9) << "a single frame is the last frame";
}

// ---- parameters ---------------------------------------------------------------------------

ParamInfo ranged(uint32_t index, const char* name, const char* display, float lo, float hi, uint32_t type = 10) {
    ParamInfo p;
    p.index = index;
    p.name = name;
    p.displayName = display;
    p.type = type;
    p.min = lo;
    p.max = hi;
    p.elements = {{"", 0.0f}};
    return p;
}

// Element values differ from the indices, so a setting must send the element's value.
ParamInfo option(uint32_t index, const char* name, std::vector<const char*> labels) {
    ParamInfo p;
    p.index = index;
    p.name = name;
    p.displayName = name;
    p.type = 11;
    float value = 10.0f;
    for (const char* label : labels) {
        p.elements.push_back({label, value});
        value += 10.0f;
    }
    return p;
}

std::vector<ParamInfo> sampleParams() {
    return {ranged(0, "Amount", "Amount", 0.0f, 1.0f), option(1, "Mode", {"Streak", "Sepia Poster"}),
            ranged(2, "Motion_Sens", "Motion Sens", 0.0f, 1.0f), ranged(3, "Inertia", "Inertia", 0.0f, 2.0f),
            ranged(4, "Count", "Count", 0.0f, 10.0f, 13), option(5, "Material", {"None", "Sparks", "Sand Dust"}),
            ranged(6, "Motion_Decay", "Motion Decay", 0.0f, 0.99f)};
}

TEST(FxrenderParams, FindsByNameThenDisplayNameThenIgnoringCase) {
    const auto params = sampleParams();
    EXPECT_EQ(fxrender::findParam("Motion_Sens", params), 2);
    EXPECT_EQ(fxrender::findParam("Motion Sens", params), 2);
    EXPECT_EQ(fxrender::findParam("motion sens", params), 2);
    EXPECT_EQ(fxrender::findParam("MOTION_SENS", params), 2);
    EXPECT_EQ(fxrender::findParam("Sens", params), -1);
}

// --set takes the index --list-params shows, which need not be the position in the list;
// an exact name still wins over an index.
TEST(FxrenderParams, FindsByIndex) {
    auto params = sampleParams();
    EXPECT_EQ(fxrender::findParam("3", params), 3);
    params[0].index = 7;
    EXPECT_EQ(fxrender::findParam("7", params), 0);
    EXPECT_EQ(fxrender::findParam("0", params), -1);
    params[2].name = "3";
    EXPECT_EQ(fxrender::findParam("3", params), 2);
    fxrender::ParamSetting s;
    std::string error;
    ASSERT_TRUE(fxrender::parseSetting("1=Sepia Poster", params, s, error)) << error;
    EXPECT_EQ(s.name, "Mode");
    EXPECT_FLOAT_EQ(s.valueAt(0, 1), 20.0f);
}

TEST(FxrenderParams, SuggestsNearNames) {
    const auto params = sampleParams();
    const auto near = fxrender::suggestParams("Amout", params);
    ASSERT_FALSE(near.empty());
    EXPECT_EQ(near[0], "Amount");
    const auto containing = fxrender::suggestParams("sens", params);
    ASSERT_FALSE(containing.empty());
    EXPECT_EQ(containing[0], "Motion_Sens");
    EXPECT_TRUE(fxrender::suggestParams("Zzyzx", params).empty());
    EXPECT_EQ(fxrender::editDistance("kitten", "sitting"), 3u);
    EXPECT_EQ(fxrender::editDistance("MIX", "mix"), 0u);
}

struct SettingCase {
    const char* text;
    long frame, frames;
    float expected;  // the value sent to the plug-in
};

TEST(FxrenderParams, SettingsSendTheRightValue) {
    const auto params = sampleParams();
    const SettingCase cases[] = {
        {"Amount=0.25", 0, 1, 0.25f},
        {"Amount=0.2:0.6", 0, 3, 0.2f},
        {"Amount=0.2:0.6", 1, 3, 0.4f},
        {"Amount=0.2:0.6", 2, 3, 0.6f},
        {"Inertia=1.5", 0, 1, 1.5f},
        {"Motion Sens=0.3", 0, 1, 0.3f},
        {"Motion_Decay=0.99", 0, 1, 0.99f},
        {"Mode=Sepia Poster", 0, 1, 20.0f},
        {"mode=sepia poster", 0, 1, 20.0f},
        {"Mode=1", 0, 1, 20.0f},
        {"Mode=0", 0, 1, 10.0f},
        {"Material=None:Sand Dust", 0, 5, 10.0f},
        {"Material=None:Sand Dust", 2, 5, 20.0f},
        {"Material=None:Sand Dust", 4, 5, 30.0f},
        {"Count=2:5", 1, 3, 4.0f},  // 3.5 rounds to 4 for an integer parameter
    };
    for (const SettingCase& c : cases) {
        fxrender::ParamSetting s;
        std::string error;
        ASSERT_TRUE(fxrender::parseSetting(c.text, params, s, error)) << c.text << ": " << error;
        EXPECT_NEAR(s.valueAt(c.frame, c.frames), c.expected, 1e-6f) << c.text << " frame " << c.frame;
    }
}

// Keyframes at times in seconds: linear between them, held outside; option keyframes run
// through the element indices and send the element's value.
TEST(FxrenderParams, KeyframesInterpolateOverTime) {
    const auto params = sampleParams();
    struct Case {
        const char* text;
        double seconds;
        float expected;
    };
    const Case cases[] = {
        {"Amount=0s:0.2,2s:0.9,4s:0.3", 0.0, 0.2f},
        {"Amount=0s:0.2,2s:0.9,4s:0.3", 1.0, 0.55f},
        {"Amount=0s:0.2,2s:0.9,4s:0.3", 2.0, 0.9f},
        {"Amount=0s:0.2,2s:0.9,4s:0.3", 3.5, 0.45f},
        {"Amount=0s:0.2,2s:0.9,4s:0.3", 9.0, 0.3f},
        {"Amount=1.5s:0.4, 2.5s:0.8", 0.5, 0.4f},
        {"Material=0s:None,2s:Sand Dust", 0.9, 20.0f},  // index 0.9 rounds to 1 (Sparks)
        {"Count=0s:0,1s:5", 0.5, 3.0f},               // 2.5 rounds to 3 for an integer parameter
    };
    for (const Case& c : cases) {
        fxrender::ParamSetting s;
        std::string error;
        ASSERT_TRUE(fxrender::parseSetting(c.text, params, s, error)) << c.text << ": " << error;
        EXPECT_TRUE(s.animated()) << c.text;
        EXPECT_NEAR(s.valueAtTime(c.seconds), c.expected, 1e-6f) << c.text << " at " << c.seconds << " s";
    }
    fxrender::ParamSetting ramp;
    std::string error;
    ASSERT_TRUE(fxrender::parseSetting("Material=Sparks:None", params, ramp, error)) << error;
    EXPECT_TRUE(ramp.keys.empty()) << "an option ramp whose first label ends in s is no keyframe list";
}

TEST(FxrenderParams, BadSettingsSayWhatIsAllowed) {
    const auto params = sampleParams();
    const std::pair<const char*, const char*> cases[] = {
        {"Amount", "expected NAME=VALUE"},
        {"=0.5", "expected NAME=VALUE"},
        {"Amout=0.5", "did you mean Amount"},
        {"Amount=1.01", "outside the range of Amount, 0 to 1"},
        {"Amount=-0.1:0.5", "outside the range of Amount, 0 to 1"},
        {"Inertia=2.01", "0 to 2"},
        {"Amount=nan", "is not a number"},
        {"Amount=", "is not a number"},
        {"Material=Spark", "Sand Dust"},
        {"Material=3", "outside its range 0 to 2"},
        {"Amount=0s:0.2,2s:1.5", "outside the range of Amount, 0 to 1"},
        {"Amount=1s:0.2,1s:0.5", "keyframe times must rise"},
        {"Amount=0s:0.2,2:0.5", "TIMEs:VALUE"},
    };
    for (const auto& [text, expected] : cases) {
        fxrender::ParamSetting s;
        std::string error;
        EXPECT_FALSE(fxrender::parseSetting(text, params, s, error)) << text;
        EXPECT_NE(error.find(expected), std::string::npos) << text << ": " << error;
    }
}

// ---- contact sheet ------------------------------------------------------------------------

TEST(FxrenderContactSheet, KnownLengthPicksEvenlySpacedFramesFromFirstToLast) {
    fxrender::ContactSheet sheet;
    sheet.begin(100, 3, 9);
    const fxrender::Image frame(8, 4);
    for (long i = 0; i < 100; ++i)
        if (sheet.wants(i)) sheet.add(i, frame);
    const std::vector<long> chosen = sheet.chosen();
    ASSERT_EQ(chosen.size(), 9u);
    for (size_t k = 0; k < chosen.size(); ++k)  // round(k * 99 / 8)
        EXPECT_EQ(chosen[k], std::lround(k * 99.0 / 8.0)) << "cell " << k;
}

TEST(FxrenderContactSheet, UnknownLengthStillSpreadsOverTheWholeClip) {
    fxrender::ContactSheet sheet;
    sheet.begin(0, 3, 9);
    const fxrender::Image frame(8, 4);
    const long frames = 1000;
    for (long i = 0; i < frames; ++i) sheet.add(i, frame);
    const std::vector<long> chosen = sheet.chosen();
    ASSERT_EQ(chosen.size(), 9u);
    EXPECT_EQ(chosen.front(), 0);
    EXPECT_EQ(chosen.back(), frames - 1);
    for (size_t k = 1; k < chosen.size(); ++k) {
        const long gap = chosen[k] - chosen[k - 1];
        // an even spread has gaps of about 1000 / 8; allow the stride's coarseness
        EXPECT_GE(gap, 60) << "cell " << k;
        EXPECT_LE(gap, 250) << "cell " << k;
    }
}

TEST(FxrenderImage, PremultiplyRoundTripKeepsOpaqueAndClearsTransparent) {
    fxrender::Image image(3, 1);
    const uint8_t pixels[] = {200, 100, 50, 255, 200, 100, 50, 128, 200, 100, 50, 0};
    std::copy(std::begin(pixels), std::end(pixels), image.rgba.begin());
    fxrender::premultiply(image);
    EXPECT_EQ(image.pixel(0, 0)[0], 200);
    EXPECT_EQ(image.pixel(1, 0)[0], std::lround(200 * 128 / 255.0));
    EXPECT_EQ(image.pixel(2, 0)[0], 0);
    fxrender::unpremultiply(image);
    EXPECT_EQ(image.pixel(0, 0)[1], 100);
    EXPECT_NEAR(image.pixel(1, 0)[0], 200, 1);
    EXPECT_NEAR(image.pixel(1, 0)[2], 50, 1);
    EXPECT_EQ(image.pixel(2, 0)[0], 0) << "alpha 0 gives transparent black";
    EXPECT_EQ(image.pixel(2, 0)[3], 0);
}

}  // namespace

// ---- frame rates --------------------------------------------------------------------------

namespace {

TEST(FxrenderRate, KeepsFractionsExact) {
    struct Case {
        const char* text;
        long num, den;
    };
    for (const Case& c : {Case{"30000/1001", 30000, 1001}, Case{"25", 25, 1}, Case{"29.97", 2997, 100},
                          Case{"50/2", 25, 1}, Case{"0.5", 1, 2}}) {
        fxrender::Rate rate;
        ASSERT_TRUE(fxrender::parseRate(c.text, rate)) << c.text;
        EXPECT_EQ(rate.num, c.num) << c.text;
        EXPECT_EQ(rate.den, c.den) << c.text;
    }
    for (const char* bad : {"0", "-25", "1/0", "abc", "30/", "", "1e3"}) {
        fxrender::Rate rate;
        EXPECT_FALSE(fxrender::parseRate(bad, rate)) << bad;
    }
}

// A variable rate renders at its nominal (top) rate; a nominal rate told as a rounded time
// base is no variable rate. Depth comes from the pixel format, range from the tag or the J format.
TEST(FxrenderRate, VideoRateDepthAndRangeFromTheProbe) {
    struct RateCase {
        const char* nominal;
        const char* average;
        bool variable;
        const char* rendered;
    };
    for (const RateCase& c : {RateCase{"30/1", "200/9", true, "30"}, RateCase{"30000/1001", "30000/1001", false, "30000/1001"},
                              RateCase{"25/1", "2997/120", false, "25"}, RateCase{"30/1", "", false, "30"}}) {
        fxrender::VideoProbe probe;
        fxrender::parseRate(c.nominal, probe.fps);
        fxrender::parseRate(c.average, probe.averageFps);
        EXPECT_EQ(probe.variableRate(), c.variable) << c.nominal << " " << c.average;
        EXPECT_EQ(probe.renderRate().text(), c.rendered) << c.nominal << " " << c.average;
    }
    EXPECT_EQ(fxrender::framesAtRate(1.9333, fxrender::Rate{200, 9}), 43) << "1.9333 s x 22.2 fps";

    struct DepthCase {
        const char* format;
        int bits;
    };
    for (const DepthCase& c : {DepthCase{"yuv420p", 8}, DepthCase{"yuvj420p", 8}, DepthCase{"yuv420p10le", 10},
                               DepthCase{"yuva444p12le", 12}, DepthCase{"p010le", 10}, DepthCase{"rgb48le", 16},
                               DepthCase{"gray16be", 16}, DepthCase{"yuv444p", 8}, DepthCase{"rgba", 8}})
        EXPECT_EQ(fxrender::bitsOfPixelFormat(c.format), c.bits) << c.format;

    struct RangeCase {
        const char* format;
        const char* tag;
        const char* space;
        const char* range;
    };
    for (const RangeCase& c : {RangeCase{"yuvj420p", "", "", "pc"}, RangeCase{"yuv420p", "pc", "", "pc"},
                               RangeCase{"yuv420p", "pc", "bt709", "pc"}, RangeCase{"yuv420p", "", "bt709", "tv"},
                               RangeCase{"yuvj420p", "tv", "", "tv"}, RangeCase{"gbrp", "pc", "gbr", "tv"}}) {
        fxrender::VideoProbe probe;
        probe.height = 360;
        probe.pixelFormat = c.format;
        probe.colorRange = c.tag;
        probe.colorSpace = c.space;
        EXPECT_EQ(fxrender::coloursOf(probe).range, c.range) << c.format << " " << c.tag << " " << c.space;
    }
}

}  // namespace

// ---- command line -------------------------------------------------------------------------

namespace {

// ffmpeg's habits on top of the options: -i, -r, --, and --name=value.
TEST(FxrenderOptions, ParsesFfmpegHabits) {
    struct Case {
        std::vector<std::string> args;
        std::string input;  // expected INPUT
        std::string fps;    // expected rate, "" when not given
    };
    const Case cases[] = {
        {{"-i", "clip.mp4", "-o", "out.mp4"}, "clip.mp4", ""},
        {{"-o", "out.mp4", "--", "-odd name.mp4"}, "-odd name.mp4", ""},
        {{"clip.mp4", "-r", "25", "-o", "out.mp4"}, "clip.mp4", "25"},
        {{"--fps=30000/1001", "--output=out.mp4", "clip.mp4"}, "clip.mp4", "30000/1001"},
        {{"-o", "out.png", "--", "-y"}, "-y", ""},
    };
    for (const Case& c : cases) {
        fxrender::Options o;
        std::string error;
        ASSERT_TRUE(fxrender::parseArguments(c.args, o, error)) << c.args[0] << ": " << error;
        EXPECT_EQ(o.input, c.input);
        EXPECT_EQ(o.fpsGiven, !c.fps.empty()) << c.input;
        if (!c.fps.empty()) {
            EXPECT_EQ(o.fps.text(), c.fps);
        }
        EXPECT_EQ(o.overwrite, fxrender::Overwrite::Ask) << "an argument after -- is no option";
    }
    // A misspelt option names the nearest one; short spellings are not guessed at.
    fxrender::Options o;
    std::string error;
    EXPECT_FALSE(fxrender::parseArguments({"--sheetgrid", "3x3", "-o", "x.png"}, o, error));
    EXPECT_NE(error.find("did you mean --sheet-grid?"), std::string::npos) << error;
    EXPECT_FALSE(fxrender::parseArguments({"-x", "-o", "x.png"}, o, error));
    EXPECT_EQ(error.find("did you mean"), std::string::npos) << error;
}

// The help starts with examples, lists every option with its value, from the same table
// the parser reads, and names the default plug-in only where one was found.
TEST(FxrenderOptions, HelpShowsExamplesAndEveryOption) {
    EXPECT_NE(fxrender::usageText("/x/QorKandorvale.so").find("found here: /x/QorKandorvale.so\n"), std::string::npos);
    const std::string help = fxrender::usageText("");
    for (const char* line : {"  -i INPUT ", "  --fps, -r F ", "  --set NAME=VALUE ", "  --seconds, -t S ",
                             "  -y  ", "  --  ", "  --color-range tv|pc ", "  --key COLOR[:SIM[:BLEND]]\n",
                             "  -c:v, --codec NAME ", "  --audio-stream N|all ", "  --vfr ",
                             "  -f FORMAT ", "  --deinterlace "})
        EXPECT_NE(help.find(line), std::string::npos) << "missing '" << line << "'";
    EXPECT_EQ(help.find("found here"), std::string::npos) << "the help names a plug-in that was not found";
    EXPECT_LT(help.find("Examples"), help.find("Options")) << "examples come first";
    EXPECT_LT(help.find("fxrender clip.mp4 -o out.mp4"), help.find("INPUT (optional")) << "examples come first";
}

// Times as ffmpeg writes them: seconds, mm:ss, hh:mm:ss with a fraction.
TEST(FxrenderOptions, TimesAsFfmpegWritesThem) {
    struct Case {
        const char* text;
        double seconds;  // < 0: refused
    };
    for (const Case& c : {Case{"7", 7.0}, Case{"12.5", 12.5}, Case{"00:07", 7.0}, Case{"01:30.25", 90.25},
                          Case{"00:00:01.5", 1.5}, Case{"1:00:00", 3600.0}, Case{"1:75", -1.0}, Case{"1.5:00", -1.0},
                          Case{"-3", -1.0}, Case{"1:2:3:4", -1.0}, Case{"", -1.0}, Case{"ab", -1.0}}) {
        fxrender::Options o;
        std::string error;
        const bool ok = fxrender::parseArguments({"-ss", c.text, "-o", "x.png"}, o, error);
        EXPECT_EQ(ok, c.seconds >= 0.0) << c.text << ": " << error;
        if (ok) {
            EXPECT_DOUBLE_EQ(o.start, c.seconds) << c.text;
        }
        fxrender::Options t;
        if (c.seconds > 0.0) {
            EXPECT_TRUE(fxrender::parseArguments({"-t", c.text, "-o", "x.png"}, t, error)) << c.text << ": " << error;
            EXPECT_DOUBLE_EQ(t.seconds, c.seconds) << c.text;
        }
    }
}

}  // namespace

// ---- beat grid ----------------------------------------------------------------------------

namespace {

// Beats every 0.5 s from 1.0: the bar phase is a quarter per beat from the first beat,
// shifted by the offset, and runs on for one interval after the last beat. Before the first
// beat and after that interval it stands still just before a whole beat: the beat envelope
// of the effect, 1 - fract(4 x phase), rests at zero.
TEST(FxrenderBeatGrid, PhaseAndTempoFromTheBeats) {
    const fxrender::BeatGrid grid({1.0, 1.5, 2.0, 2.5, 3.0});
    struct Case {
        double t, offset, phase;
    };
    const double rest = 1e-3 / 4.0;  // a thousandth of a beat, in bars
    for (const Case& c : {Case{1.0, 0, 0.0}, Case{1.25, 0, 0.125}, Case{2.5, 0, 0.75}, Case{3.0, 0, 0.0},
                          Case{3.25, 0, 0.125}, Case{1.5, 1, 0.0}, Case{1.0, -0.5, 0.125},
                          Case{0.2, 0, 1.0 - rest}, Case{0.9, 0, 1.0 - rest}, Case{3.6, 0, 0.25 - rest},
                          Case{9.0, 0, 0.25 - rest}, Case{9.0, 1, 1.0 - rest}}) {
        EXPECT_NEAR(grid.barPhase(c.t, c.offset), c.phase, 1e-9) << "t " << c.t << " offset " << c.offset;
    }
    EXPECT_FALSE(grid.pulsing(0.9));
    EXPECT_TRUE(grid.pulsing(3.4));
    EXPECT_FALSE(grid.pulsing(3.6));
    EXPECT_NEAR(grid.bpmAt(2.2), 120.0, 1e-9);
    EXPECT_NEAR(grid.bpmAt(0.0), 120.0, 1e-9) << "the tempo is sent outside the beat too";
    EXPECT_NEAR(grid.medianBpm(), 120.0, 1e-9);
}

// Two runs, 120 then 150 bpm, 3 s apart: numbers 1..4 (the bar starting on the fourth beat
// of the first run) and 8..15. Between them the phase stands still where the first run's
// last beat ended and the tempo of the run before is kept; the second run starts its bar
// on its first beat.
TEST(FxrenderBeatGrid, RunsWithAPauseBetween) {
    const std::vector<double> beats = {1.0, 1.5, 2.0, 2.5, 5.5, 5.9, 6.3, 6.7, 7.1, 7.5, 7.9, 8.3};
    const std::vector<long> numbers = {1, 2, 3, 4, 8, 9, 10, 11, 12, 13, 14, 15};
    const fxrender::BeatGrid grid(beats, numbers);
    EXPECT_EQ(grid.runCount(), 2u);
    EXPECT_NEAR(grid.barPhase(2.5, 0), 0.0, 1e-9);
    EXPECT_NEAR(grid.barPhase(1.0, 0), 0.25, 1e-9);
    const double held = grid.barPhase(3.2, 0);
    for (double t : {3.5, 4.0, 5.0, 5.49}) EXPECT_NEAR(grid.barPhase(t, 0), held, 1e-12) << t;
    EXPECT_FALSE(grid.pulsing(4.0));
    EXPECT_NEAR(grid.bpmAt(4.0), 120.0, 1e-9);
    EXPECT_NEAR(grid.barPhase(5.5, 0), 0.0, 1e-9);
    EXPECT_NEAR(grid.barPhase(5.7, 0), 0.125, 1e-9);
    EXPECT_NEAR(grid.bpmAt(7.0), 150.0, 1e-6);

    // Two sections of steady tempo, and what is printed about them.
    const std::vector<fxrender::BeatGrid::Section> sections = grid.sections();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_NEAR(sections[0].bpm, 120.0, 1e-6);
    EXPECT_NEAR(sections[1].start, 5.5, 1e-9);
    const std::string text = fxrender::describeBeat(grid, 0.0);
    for (const char* part : {"tempo 150.0 bpm", "from 120.0 to 150.0 bpm", "120.0 from 1.00 s", "150.0 from 5.50 s",
                             "12 beats", "in 2 stretches", "the first bar starts at 2.50 s"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " not in: " << text;
    EXPECT_EQ(fxrender::describeBeat(fxrender::BeatGrid(), 0.0), "no steady beat");
}

// Beats files: comments and blank lines skipped, times relative to the clip (the render
// starting 0.5 s in), a pause splitting the runs, and every malformed file refused with
// the line that is wrong.
TEST(FxrenderBeatGrid, ReadsAndWritesBeatsFiles) {
    qktest::TempDir dir;
    const std::string path = (dir.path() / "beats.txt").string();
    auto write = [&](const std::string& text) {
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    write("# beats\n1.0\n  1.5\n2.0\n\n2.5\n6.0\n6.5\n7.0\n");
    fxrender::BeatGrid grid;
    std::string error;
    ASSERT_TRUE(fxrender::readBeatsFile(path, 0.5, grid, error)) << error;
    ASSERT_EQ(grid.beats().size(), 7u);
    EXPECT_NEAR(grid.beats()[0], 0.5, 1e-12);
    EXPECT_EQ(grid.runCount(), 2u);
    EXPECT_EQ(grid.numbers()[4] % 4, 0) << "each stretch starts a bar";
    EXPECT_FALSE(grid.pulsing(4.0));

    const std::string copy = (dir.path() / "copy.txt").string();
    ASSERT_TRUE(fxrender::writeBeatsFile(copy, 0.5, grid, error)) << error;
    EXPECT_EQ(fxtestRead(copy), "1.0000\n1.5000\n2.0000\n2.5000\n6.0000\n6.5000\n7.0000\n");

    struct Bad {
        const char* text;
        const char* message;
    };
    for (const Bad& b : {Bad{"1.0\nabc\n", "line 2: 'abc' is not a time"}, Bad{"1.0\n0.5\n", "line 2: 0.5 s is not after"},
                         Bad{"1.0\n", "needs at least two"}, Bad{"-1\n2\n", "line 1"}, Bad{"1.0 x\n2\n", "line 1"}}) {
        write(b.text);
        EXPECT_FALSE(fxrender::readBeatsFile(path, 0.0, grid, error)) << b.text;
        EXPECT_NE(error.find(b.message), std::string::npos) << error;
    }
    EXPECT_FALSE(fxrender::readBeatsFile(dir.path().string(), 0.0, grid, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(fxrender::readBeatsFile((dir.path() / "missing.txt").string(), 0.0, grid, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// The pool that writes a sequence's pictures: every job runs once, the queue never holds
// more than one job per worker, and the first failure comes back and stops further jobs.
TEST(FxrenderWorkerPool, RunsEveryJobWithABoundedQueue) {
    fxrender::WorkerPool pool(2);
    std::atomic<int> ran{0}, busy{0}, mostBusy{0};
    std::string error;
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(pool.submit(
            [&] {
                const int now = ++busy;
                for (int seen = mostBusy; now > seen && !mostBusy.compare_exchange_weak(seen, now);) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --busy;
                ++ran;
                return std::string();
            },
            error));
    }
    EXPECT_TRUE(pool.finish(error)) << error;
    EXPECT_EQ(ran, 12);
    EXPECT_GE(mostBusy, 1);
    EXPECT_LE(mostBusy, 2);
    // The pool starts again after finishing.
    EXPECT_TRUE(pool.submit([&] { return ++ran, std::string(); }, error));
    EXPECT_TRUE(pool.finish(error));
    EXPECT_EQ(ran, 13);
}

TEST(FxrenderWorkerPool, TheFirstFailureStopsTheRest) {
    fxrender::WorkerPool pool(1);
    std::string error;
    ASSERT_TRUE(pool.submit([] { return std::string("cannot write 'a.png': disk full"); }, error));
    // A full queue waits for the failing job, so the second submit after it is refused at the
    // latest; a job that got in is dropped, not run.
    bool refused = false, lateRan = false;
    for (int i = 0; i < 2 && !refused; ++i) refused = !pool.submit([&] { return lateRan = true, std::string(); }, error);
    EXPECT_TRUE(refused);
    EXPECT_EQ(error, "cannot write 'a.png': disk full");
    error.clear();
    EXPECT_FALSE(pool.finish(error));
    EXPECT_EQ(error, "cannot write 'a.png': disk full");
    EXPECT_FALSE(lateRan);
}

}  // namespace
