// fxrender as its users run it: the built program started as a subprocess, writing into a
// temporary folder. Pictures are written and read here with libpng directly, so the
// program's own image code is checked from outside.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using namespace fxtest;

// ---- bad invocations ------------------------------------------------------------------------

struct BadCase {
    const char* name;
    std::vector<std::string> args;  // {TMP} stands for the temporary folder, {OUT} for the output
    std::map<std::string, std::string> env;
    std::vector<std::string> expected;  // substrings of the message
};

std::ostream& operator<<(std::ostream& s, const BadCase& c) { return s << c.name; }

const BadCase kBadCases[] = {
    {"UnknownOption", {"--frobnicate", "-o", "{OUT}"}, {}, {"unknown option '--frobnicate'"}},
    {"MisspeltOption", {"--fram", "3", "-o", "{OUT}"}, {}, {"unknown option '--fram'", "did you mean --frames"}},
    {"NoOutput", {"--plugin", kProduct}, {}, {"no output given", "-o OUTPUT"}},
    {"UnsupportedOutput", {"-o", "{TMP}/out.bmp"}, {}, {"unsupported output", ".mp4"}},
    {"BadOutputPattern", {"-o", "{TMP}/out%s.png"}, {}, {"number conversion"}},
    {"ZeroSize", {"--size", "0x10", "-o", "{OUT}"}, {}, {"--size 0x10", "WIDTHxHEIGHT"}},
    {"FramesAndSeconds", {"--frames", "2", "--seconds", "1", "-o", "{OUT}"}, {}, {"either --frames or --seconds"}},
    {"MissingPlugin", {"--plugin", "{TMP}/none.so", "-o", "{OUT}"}, {}, {"none.so' not found", "--plugin"}},
    {"NotALibrary", {"--plugin", "{TMP}/text.png", "-o", "{OUT}"}, {}, {"cannot load plug-in", "plugMain"}},
    {"NoPlugMain", {"--plugin", QK_PLUGIN_FXRENDER_NO_ENTRY, "-o", "{OUT}"}, {}, {"does not export plugMain"}},
    {"SourcePlugin", {"--plugin", kStub, "-o", "{OUT}"}, {{"FXRENDER_STUB_TYPE", "1"}}, {"is a source plug-in", "effect"}},
    {"UnknownParameter",
     {"--plugin", kProduct, "--size", "16x16", "--set", "Amout=0.5", "-o", "{OUT}"}, {},
     {"unknown parameter 'Amout'", "did you mean Amount"}},
    {"ValueOutOfRange",
     {"--plugin", kProduct, "--size", "16x16", "--set", "Inertia=2.5", "-o", "{OUT}"}, {},
     {"2.5 is outside the range of Inertia, 0 to 2"}},
    {"RampEndOutOfRange",
     {"--plugin", kProduct, "--size", "16x16", "--set", "Amount=0.5:1.2", "-o", "{OUT}"}, {},
     {"1.2 is outside the range of Amount, 0 to 1"}},
    {"UnknownOptionLabel",
     {"--plugin", kProduct, "--size", "16x16", "--set", "Material=Spark", "-o", "{OUT}"}, {},
     {"'Spark' is not an option of Material", "Leaf Paper", "Sparks"}},
    {"OptionIndexOutOfRange",
     {"--plugin", kProduct, "--size", "16x16", "--set", "Material=12", "-o", "{OUT}"}, {},
     {"outside its range 0 to 11"}},
    {"ValueNotANumber",
     {"--plugin", kProduct, "--size", "16x16", "--set", "Amount=lots", "-o", "{OUT}"}, {},
     {"'lots' is not a number", "0 to 1"}},
    {"MissingInput", {"{TMP}/none.png", "-o", "{OUT}"}, {}, {"cannot read input", "none.png"}},
    {"InputNotAPng", {"{TMP}/text.png", "-o", "{OUT}"}, {}, {"not a PNG file"}},
    {"EmptyInputFolder", {"{TMP}/empty", "-o", "{OUT}"}, {}, {"has no PNG files"}},
    {"UndecodableVideo", {"{TMP}/clip.mp4", "-o", "{OUT}"}, {}, {"cannot decode the video", "clip.mp4"}},
    {"FfmpegMissingForGif", {"--size", "16x16", "-o", "{TMP}/out.gif"}, {{"PATH", "/nonexistent"}},
     {"ffmpeg", "apt-get install ffmpeg"}},
    {"OutputFolderMissing", {"-o", "{TMP}/no/such/out.png"}, {}, {"cannot write output", "does not exist"}},
    {"NoGLContext", {"--size", "16x16", "-o", "{OUT}"}, {{"__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json"}},
     {"no OpenGL context", "apt-get install"}},
    {"FrameFails", {"--plugin", kStub, "--size", "16x16", "--frames", "4", "-o", "{OUT}"},
     {{"FXRENDER_STUB_FAIL_FRAME", "2"}}, {"failed to render frame 2", "FF_FAIL"}},
    {"BpmAutoWithoutSound", {"--plugin", kStub, "--size", "16x16", "--bpm", "auto", "-o", "{OUT}"}, {},
     {"--bpm auto follows the beat of the input's sound", "--bpm N"}},
    {"BeatsOutWithoutBpmAuto", {"--beats-out", "{TMP}/b.txt", "-o", "{OUT}"}, {}, {"--beats-out", "add --bpm auto"}},
    {"BeatsAndFixedTempo", {"--beats", "{TMP}/b.txt", "--bpm", "120", "-o", "{OUT}"}, {}, {"--beats", "give one of them"}},
    {"BeatsFileMissing", {"--plugin", kStub, "--size", "16x16", "--beats", "{TMP}/none.txt", "-o", "{OUT}"}, {},
     {"cannot read the beats file", "none.txt"}},
    {"BeatsOutIsTheOutput", {"--plugin", kStub, "--size", "16x16", "--beats", "{TMP}/text.png", "--beats-out", "{OUT}",
                             "-o", "{OUT}"}, {}, {"--beats-out", "give another name"}},
    {"BothSidesFromAspect", {"--size", "-1x-1", "-o", "{OUT}"}, {}, {"--size -1x-1", "one side -1"}},
    {"BadDepth", {"--depth", "12", "-o", "{OUT}"}, {}, {"--depth 12", "8 or 16"}},
    {"BadColorspace", {"--colorspace", "srgb", "-o", "{OUT}"}, {}, {"--colorspace srgb", "bt709"}},
    {"BadBackground", {"--background", "purple", "-o", "{OUT}"}, {}, {"--background purple", "#RRGGBB"}},
    {"BadRate", {"--fps", "30/0", "-o", "{OUT}"}, {}, {"--fps 30/0", "30000/1001"}},
    {"YAndN", {"-y", "-n", "-o", "{OUT}"}, {}, {"either -y", "or -n"}},
    {"TwoInputsWithI", {"-i", "{TMP}/a.png", "{TMP}/b.png", "-o", "{OUT}"}, {}, {"more than one INPUT"}},
    {"StdoutWithoutFormat", {"-o", "-"}, {}, {"-o - writes to the standard output", "add -f FORMAT", "-f matroska"}},
    {"UnknownFormat", {"-f", "avi", "-o", "-"}, {}, {"-f avi", "matroska, mp4, mov, webm or nut"}},
    {"FlagWithValue", {"--allow-short=yes", "-o", "{OUT}"}, {}, {"--allow-short takes no value"}},
    {"OptionWithoutValue", {"-o", "{OUT}", "-r"}, {}, {"option -r needs a value", "-r F"}},
    {"ParameterIndexUnknown",
     {"--plugin", kProduct, "--size", "16x16", "--set", "99=0.5", "-o", "{OUT}"}, {},
     {"unknown parameter '99'", "--list-params"}},
};

class FxrenderBadInvocation : public FxrenderCli, public ::testing::WithParamInterface<BadCase> {};

TEST_P(FxrenderBadInvocation, FailsWithMessage) {
    const BadCase& c = GetParam();
    {
        std::ofstream(dir_ / "text.png") << "this is not a picture\n";
        std::ofstream(dir_ / "clip.mp4") << "this is not a video either\n";
        fs::create_directory(dir_ / "empty");
    }
    const std::string output = dir_ / "out.png";
    std::vector<std::string> args;
    for (std::string a : c.args) {
        if (a == "{OUT}") a = output;
        const size_t at = a.find("{TMP}");
        if (at != std::string::npos) a.replace(at, 5, dir_.path().string());
        args.push_back(a);
    }
    const RunResult r = run(args, c.env);
    EXPECT_TRUE(r.code == 1 || r.code == 2) << "exit code " << r.code << "; stderr:\n" << r.err;
    for (const std::string& e : c.expected) EXPECT_NE(r.err.find(e), std::string::npos) << "missing '" << e << "' in:\n" << r.err;
    EXPECT_NE(r.err.find("fxrender: error: "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(output)) << "an output was written although the run failed";
}

INSTANTIATE_TEST_SUITE_P(Table, FxrenderBadInvocation, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// ---- pictures through the product ---------------------------------------------------------

// With Mix 0 the effect hands back its input: an opaque PNG comes out as it went in.
TEST_F(FxrenderCli, PngWithMixZeroGivesTheInputBack) {
    const Picture input = gradient(64, 36);
    ASSERT_TRUE(writePicture(dir_ / "in.png", input));
    runOk({"--plugin", kProduct, dir_ / "in.png", "-o", dir_ / "out.png", "--set", "Mix=0"});

    Picture output;
    ASSERT_TRUE(readPicture(dir_ / "out.png", output));
    ASSERT_EQ(output.width, 64);
    ASSERT_EQ(output.height, 36);
    const Difference d = compare(output, input);
    EXPECT_LE(d.worst, 2) << describe(d);
}

// A ramp runs from its start value on the first frame to its end value on the last. With
// Pulse 0 the streak does not change with the beat, so on a still input every frame's
// effect picture is the same and the output is input + (effect - input) * Mix.
TEST_F(FxrenderCli, RampReachesItsEndValueOnTheLastFrame) {
    const Picture input = gradient(64, 36);
    ASSERT_TRUE(writePicture(dir_ / "in.png", input));
    runOk({"--plugin", kProduct, dir_ / "in.png", "--frames", "3", "--set", "Pulse=0", "--set", "Mix=1", "-o",
           dir_ / "full.png"});
    runOk({"--plugin", kProduct, dir_ / "in.png", "--frames", "3", "--set", "Pulse=0", "--set", "Mix=0:1", "-o",
           dir_ / "ramp%d.png"});

    Picture full, first, middle, last;
    ASSERT_TRUE(readPicture(dir_ / "full.png", full));
    ASSERT_TRUE(readPicture(dir_ / "ramp1.png", first));
    ASSERT_TRUE(readPicture(dir_ / "ramp2.png", middle));
    ASSERT_TRUE(readPicture(dir_ / "ramp3.png", last));
    EXPECT_FALSE(fs::exists(dir_ / "ramp4.png")) << "more frames than asked for";
    EXPECT_FALSE(fs::exists(dir_ / "ramp0.png")) << "numbered output starts at 1";

    const Difference effect = compare(full, input, 3);
    ASSERT_GT(effect.worst, 40) << "the effect must change the picture for this test to mean anything";

    const Difference atStart = compare(first, input);
    EXPECT_LE(atStart.worst, 2) << "first frame (Mix 0): " << describe(atStart);
    const Difference atEnd = compare(last, full);
    EXPECT_LE(atEnd.worst, 2) << "last frame (Mix 1): " << describe(atEnd);

    Picture halfway = input;
    for (size_t i = 0; i < halfway.rgba.size(); ++i)
        halfway.rgba[i] = static_cast<uint8_t>(std::lround((input.rgba[i] + full.rgba[i]) / 2.0));
    const Difference inBetween = compare(middle, halfway);
    EXPECT_LE(inBetween.worst, 2) << "middle frame (Mix 0.5): " << describe(inBetween);
}

// The demo written to a video and read back: three frames go through ffmpeg both ways and
// come back close to the PNG frames of the same demo. mp4 has no alpha (frames are shown
// over black); webm keeps the alpha of the demo's half-transparent plate.
struct VideoCase {
    const char* extension;
    bool keepsAlpha;
};

std::ostream& operator<<(std::ostream& s, const VideoCase& c) { return s << c.extension; }

// The demo's three frames as PNGs are the same for every format: rendered once for the suite.
std::vector<std::string> demoArgs() {
    return {"--plugin", kProduct, "--size", "64x36", "--frames", "3", "--set", "Mix=0"};
}

class FxrenderVideo : public FxrenderCli, public ::testing::WithParamInterface<VideoCase> {
protected:
    static void SetUpTestSuite() {
        frames_ = new qktest::TempDir("fxrender-demo-");
        std::vector<std::string> toPngs = demoArgs();
        toPngs.insert(toPngs.end(), {"-o", *frames_ / "demo%d.png"});
        framesCode_ = runFxrender(toPngs, {}, frames_->path()).code;
    }
    static void TearDownTestSuite() {
        delete frames_;
        frames_ = nullptr;
    }
    static qktest::TempDir* frames_;
    static int framesCode_;
};
qktest::TempDir* FxrenderVideo::frames_ = nullptr;
int FxrenderVideo::framesCode_ = -1;

Picture premultiplied(Picture p, bool keepAlpha) {
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) p.rgba[i + c] = static_cast<uint8_t>(std::lround(p.rgba[i + c] * p.rgba[i + 3] / 255.0));
        if (!keepAlpha) p.rgba[i + 3] = 255;
    }
    return p;
}

TEST_P(FxrenderVideo, RoundTripThroughFfmpeg) {
    const VideoCase& v = GetParam();
    ASSERT_EQ(framesCode_, 0) << "the demo's PNG frames";
    const std::string clip = dir_ / (std::string("demo.") + v.extension);
    std::vector<std::string> toVideo = demoArgs();
    toVideo.insert(toVideo.end(), {"-o", clip, "--contact-sheet", dir_ / "sheet.png", "--sheet-grid", "3x1"});
    runOk(toVideo);
    ASSERT_TRUE(fs::exists(clip));

    const RunResult back = run({"--plugin", kProduct, clip, "--set", "Mix=0", "-o", dir_ / "back%d.png"});
    ASSERT_EQ(back.code, 0) << back.err;
    EXPECT_NE(back.err.find("3 frames"), std::string::npos) << back.err;
    EXPECT_FALSE(fs::exists(dir_ / "back4.png")) << "the clip has three frames";

    for (int i = 1; i <= 3; ++i) {
        Picture original, decoded;
        ASSERT_TRUE(readPicture(*frames_ / ("demo" + std::to_string(i) + ".png"), original));
        ASSERT_TRUE(readPicture(dir_ / ("back" + std::to_string(i) + ".png"), decoded)) << "frame " << i;
        ASSERT_EQ(decoded.width, 64);
        ASSERT_EQ(decoded.height, 36);
        const Difference d = compare(premultiplied(decoded, v.keepsAlpha), premultiplied(original, v.keepsAlpha),
                                     v.keepsAlpha ? 4 : 3);
        EXPECT_LE(d.mean, 6.0) << "frame " << i << ": " << describe(d);
    }

    // Three cells of 64x36 in one row with 4-pixel gaps around them.
    Picture sheet;
    ASSERT_TRUE(readPicture(dir_ / "sheet.png", sheet));
    EXPECT_EQ(sheet.width, 3 * 64 + 4 * 4);
    EXPECT_EQ(sheet.height, 36 + 2 * 4);
}

INSTANTIATE_TEST_SUITE_P(Formats, FxrenderVideo, ::testing::Values(VideoCase{"mp4", false}, VideoCase{"webm", true}),
                         [](const ::testing::TestParamInfo<VideoCase>& info) { return std::string(info.param.extension); });

// Keyframes at 0 s (Mix 0), 1 s (Mix 1) and 2 s (Mix 0) rendered at 2 frames per second:
// frames at 0, 0.5, 1, 1.5 and 2 s get Mix 0, 0.5, 1, 0.5 and 0, so (with Pulse 0 on a
// still) the input, halfway, the full effect, halfway and the input again.
TEST_F(FxrenderCli, KeyframesInterpolateBetweenTimes) {
    const Picture input = gradient(64, 36);
    ASSERT_TRUE(writePicture(dir_ / "in.png", input));
    runOk({"--plugin", kProduct, dir_ / "in.png", "--frames", "1", "--set", "Pulse=0", "--set", "Mix=1", "-o",
           dir_ / "full.png"});
    runOk({"--plugin", kProduct, dir_ / "in.png", "--fps", "2", "--frames", "5", "--set", "Pulse=0", "--set",
           "Mix=0s:0,1s:1,2s:0", "-o", dir_ / "key%d.png"});
    Picture full;
    ASSERT_TRUE(readPicture(dir_ / "full.png", full));
    ASSERT_GT(compare(full, input, 3).worst, 40) << "the effect must change the picture for this test to mean anything";
    Picture halfway = input;
    for (size_t i = 0; i < halfway.rgba.size(); ++i)
        halfway.rgba[i] = static_cast<uint8_t>(std::lround((input.rgba[i] + full.rgba[i]) / 2.0));
    const Picture* expected[] = {&input, &halfway, &full, &halfway, &input};
    for (int i = 0; i < 5; ++i) {
        Picture frame;
        ASSERT_TRUE(readPicture(dir_ / ("key" + std::to_string(i + 1) + ".png"), frame)) << "frame " << i;
        const Difference d = compare(frame, *expected[i]);
        EXPECT_LE(d.worst, 2) << "frame " << i << " at " << i * 0.5 << " s: " << describe(d);
    }
}

// What people expect of a command-line renderer: --version, -q (errors only), -v (where
// the time went), --start-number, --size with one side from the aspect ratio and a
// warning when a size stretches the picture, and JPEG output.
TEST_F(FxrenderCli, CommonConventions) {
    const RunResult version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("fxrender 1.0", 0), 0u) << version.out;

    ASSERT_TRUE(writePicture(dir_ / "in.png", gradient(64, 36)));
    const RunResult quiet = run({"--plugin", kStub, dir_ / "in.png", "-q", "--size", "32x32", "-o", dir_ / "q.mp4"});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.err, "") << "-q prints nothing but errors";
    const RunResult loud = run({"--plugin", kStub, dir_ / "in.png", "-v", "-o", dir_ / "v.mp4"});
    EXPECT_EQ(loud.code, 0);
    EXPECT_NE(loud.err.find("fxrender: split render thread: waiting for input"), std::string::npos) << loud.err;
    EXPECT_NE(loud.err.find("fxrender: split encode thread"), std::string::npos) << loud.err;

    runOk({"--plugin", kStub, dir_ / "in.png", "--frames", "2", "--start-number", "7", "-o", dir_ / "n%d.png"});
    EXPECT_TRUE(fs::exists(dir_ / "n7.png") && fs::exists(dir_ / "n8.png") && !fs::exists(dir_ / "n9.png"));

    struct SizeCase {
        const char* size;
        int width, height;
        bool warns;
    };
    // 64x36 is 16:9: 32 wide gives 18; 31 wide gives 17.4, 17 or (even) 18.
    for (const SizeCase& c : {SizeCase{"32x-1", 32, 18, false}, SizeCase{"31x-1", 31, 17, false},
                              SizeCase{"31x-2", 31, 18, false}, SizeCase{"-1x9", 16, 9, false},
                              SizeCase{"32x32", 32, 32, true}}) {
        const RunResult r = run({"--plugin", kStub, dir_ / "in.png", "--size", c.size, "-y", "-o", dir_ / "s.png"});
        ASSERT_EQ(r.code, 0) << c.size << ": " << r.err;
        Picture p;
        ASSERT_TRUE(readPicture(dir_ / "s.png", p));
        EXPECT_EQ(p.width, c.width) << c.size;
        EXPECT_EQ(p.height, c.height) << c.size;
        EXPECT_EQ(r.err.find("changes the aspect ratio") != std::string::npos, c.warns) << c.size << ": " << r.err;
    }

    runOk({"--plugin", kProduct, dir_ / "in.png", "--set", "Mix=0", "-o", dir_ / "out.jpg"});
    EXPECT_EQ(readFile(dir_ / "out.jpg").substr(0, 3), "\xff\xd8\xff") << "not a JPEG file";
    runFfmpeg({"-i", dir_ / "out.jpg", dir_ / "jpeg.png"}, dir_.path());
    Picture decoded, input;
    ASSERT_TRUE(readPicture(dir_ / "jpeg.png", decoded));
    ASSERT_TRUE(readPicture(dir_ / "in.png", input));
    const Difference d = compare(decoded, input, 3);
    EXPECT_LE(d.mean, 2.0) << describe(d);
}

// What an ffmpeg user types: -i for the input, -- before it, a parameter by the index
// --list-params shows (9 Mix, 20 Inertia: the picture comes back), and a numbered
// sequence with a gap is read up to the gap with a note of where it stopped.
TEST_F(FxrenderCli, FfmpegHabits) {
    const Picture input = gradient(32, 18);
    ASSERT_TRUE(writePicture(dir_ / "in.png", input));
    runOk({"--plugin", kProduct, "--set", "9=0", "--set", "20=0", "-i", dir_ / "in.png", "-o", dir_ / "i.png"});
    Picture back;
    ASSERT_TRUE(readPicture(dir_ / "i.png", back));
    const Difference d = compare(back, input);
    EXPECT_LE(d.worst, 2) << "--set by index: " << describe(d);
    runOk({"--plugin", kStub, "-o", dir_ / "dash.png", "--", dir_ / "in.png"});
    EXPECT_TRUE(fs::exists(dir_ / "dash.png"));

    fs::create_directory(dir_ / "seq");
    for (int n : {1, 2, 3, 5, 6}) ASSERT_TRUE(writePicture(dir_ / ("seq/f" + std::to_string(n) + ".png"), input));
    const RunResult gap = run({"--plugin", kStub, dir_ / "seq/f%d.png", "-o", dir_ / "g%d.png"});
    ASSERT_EQ(gap.code, 0) << gap.err;
    for (const std::string& part : {std::string("stops at '") + (dir_ / "seq/f3.png") + "' (3 frames found)",
                                    std::string("'") + (dir_ / "seq/f4.png") + "' is missing",
                                    std::string("2 numbered files after it")})
        EXPECT_NE(gap.err.find(part), std::string::npos) << "missing '" << part << "' in:\n" << gap.err;
    EXPECT_TRUE(fs::exists(dir_ / "g3.png") && !fs::exists(dir_ / "g4.png"));
    // -r sets the rate a sequence plays at.
    runOk({"--plugin", kStub, dir_ / "seq/f%d.png", "-r", "12", "-o", dir_ / "seq.mp4"});
    EXPECT_EQ(probe(dir_ / "seq.mp4", "v:0", "stream=r_frame_rate", dir_.path()), "12/1");
    EXPECT_EQ(probe(dir_ / "seq.mp4", "v:0", "stream=nb_frames", dir_.path()), "3");
}

// --background flattens every frame over a colour: premultiplied c x a + background x (1 - a),
// opaque. The contact sheet shows frames as the output does: over the background when one
// is given, over black for outputs without alpha, else over a checkerboard (90 and 140).
TEST_F(FxrenderCli, BackgroundFlattensOutputsAndTheContactSheet) {
    Picture input{16, 16, std::vector<uint8_t>(16 * 16 * 4)};
    for (size_t i = 0; i < input.rgba.size(); i += 4) {
        const bool clear = (i / 4) % 16 < 8;  // the left half is fully transparent
        const uint8_t pixel[4] = {200, 100, 50, static_cast<uint8_t>(clear ? 0 : 128)};
        std::copy(pixel, pixel + 4, input.rgba.begin() + static_cast<std::ptrdiff_t>(i));
    }
    ASSERT_TRUE(writePicture(dir_ / "in.png", input));
    runOk({"--plugin", kProduct, dir_ / "in.png", "--set", "Mix=0", "--background", "#204060", "-o", dir_ / "flat.png"});
    Picture flat;
    ASSERT_TRUE(readPicture(dir_ / "flat.png", flat));
    const double a = 128.0 / 255.0;
    const int background[3] = {0x20, 0x40, 0x60}, colour[3] = {200, 100, 50};
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(flat.at(12, 8)[c], colour[c] * a + background[c] * (1.0 - a), 1.0) << "channel " << c;
        EXPECT_EQ(flat.at(2, 8)[c], background[c]) << "channel " << c;
    }
    EXPECT_EQ(flat.at(12, 8)[3], 255);
    EXPECT_EQ(flat.at(2, 8)[3], 255);

    struct SheetCase {
        const char* output;
        std::vector<std::string> extra;
        int expected;  // grey level of a transparent pixel in the sheet; -1: the checkerboard
    };
    for (const SheetCase& c : {SheetCase{"o.mp4", {}, 0}, SheetCase{"o.png", {}, -1},
                               SheetCase{"w.png", {"--background", "white"}, 255}}) {
        std::vector<std::string> args = {"--plugin", kProduct, dir_ / "in.png", "--frames", "2", "--set", "Mix=0", "-o",
                                         dir_ / c.output, "--contact-sheet", dir_ / "sheet.png", "-y"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        runOk(args);
        Picture sheet;
        ASSERT_TRUE(readPicture(dir_ / "sheet.png", sheet));
        const uint8_t* p = sheet.at(4 + 3, 4 + 12);  // first cell, in the transparent half, below the label
        if (c.expected >= 0) {
            EXPECT_EQ(p[0], c.expected) << c.output;
        } else {
            EXPECT_TRUE(p[0] == 90 || p[0] == 140) << c.output << ": " << int(p[0]);
        }
    }
}

// ---- listing ------------------------------------------------------------------------------

// Every parameter of the product in host order with index, display name, range, default and
// options; the product is found without --plugin.
TEST_F(FxrenderCli, ListParamsShowsAllParametersOfTheProduct) {
    const RunResult r = run({"--list-params"});
    ASSERT_EQ(r.code, 0) << r.err;
    const char* names[] = {"Mode", "Desat", "Amount", "Center_X", "Center_Y", "Pulse", "Threshold",
                           "Levels", "Volume_3D", "Mix", "Motion_Mode", "Motion", "Motion_Sens",
                           "Motion_Decay", "Studio_3D", "Debris", "Collide", "Ground", "Material",
                           "Edge_Smooth", "Inertia", "Scope", "Mask_Source", "Luma_Key", "Render_Scale"};
    EXPECT_NE(r.out.find("25 parameters"), std::string::npos) << r.out;

    std::map<std::string, std::string> lines;  // name -> its line
    std::istringstream in(r.out);
    std::string line;
    int index = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        int i = -1;
        std::string name;
        if (!(words >> i >> name) || index >= 25) continue;
        EXPECT_EQ(i, index);
        EXPECT_EQ(name, names[index]);
        lines[name] = line;
        ++index;
    }
    EXPECT_EQ(index, 25) << r.out;

    auto has = [&](const std::string& name, const std::string& text) {
        EXPECT_NE(lines[name].find(text), std::string::npos) << "'" << text << "' missing for " << name << ":\n" << lines[name];
    };
    has("Motion_Sens", "Motion Sens");
    has("Motion_Sens", "0 to 1");
    has("Motion_Sens", "0.6");
    has("Levels", "2 to 10");
    has("Inertia", "0 to 2");
    has("Motion_Decay", "0 to 0.99");
    has("Material", "option");
    has("Material", "None, Auto, Fragment, Solid, Leaf Paper, Water, Viscous, Gas Fire, Light, Sparks, Sand Dust, Digital");
    has("Scope", "Full Frame");
    has("Render_Scale", "Auto, Full, 75%, 50%");
    has("Amount", "standard");

    // Mix 0 is no dry signal while Inertia moves the picture: the listing says so.
    EXPECT_NE(r.out.find("Mix: 0 mixes the effect's colour out, but while Inertia is above 0"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Mix=0 Inertia=0 is the dry signal"), std::string::npos) << r.out;

    // The same for programs: one JSON object per parameter.
    const RunResult json = run({"--list-params", "--json"});
    ASSERT_EQ(json.code, 0) << json.err;
    for (const char* text : {"\"plugin\": \"Qor Kandorvale\"",
                             "{\"index\": 12, \"name\": \"Motion_Sens\", \"displayName\": \"Motion Sens\", "
                             "\"type\": \"standard\", \"min\": 0, \"max\": 1, \"default\": 0.6}",
                             "{\"label\": \"Sand Dust\", \"value\": 10}"})
        EXPECT_NE(json.out.find(text), std::string::npos) << "missing " << text << " in:\n" << json.out;
}

}  // namespace
