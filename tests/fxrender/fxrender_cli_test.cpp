// fxrender as its users run it: the built program started as a subprocess, writing into a
// temporary folder. Pictures are written and read here with libpng directly, so the
// program's own image code is checked from outside.
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// ---- helpers ------------------------------------------------------------------------------

struct RunResult {
    int code = -1;  // exit code; 128 + signal when killed
    std::string out, err;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs fxrender with `args`; `env` entries replace or add environment variables.
RunResult runFxrender(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                      const fs::path& dir) {
    std::vector<std::string> argv = {FXRENDER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (!env.count(key)) envStrings.push_back(entry);
    }
    for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
    std::vector<char*> cenv;
    for (auto& e : envStrings) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);

    const std::string outPath = (dir / "run.stdout").string(), errPath = (dir / "run.stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    RunResult result;
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.err = std::string("cannot start fxrender: ") + std::strerror(spawned);
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // straight, rows top to bottom
    const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

bool writePicture(const fs::path& path, const Picture& p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(p.width);
    image.height = static_cast<png_uint_32>(p.height);
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, p.rgba.data(), 0, nullptr) != 0;
}

bool readPicture(const fs::path& path, Picture& p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    p.rgba.assign(PNG_IMAGE_SIZE(image), 0);
    return png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr) != 0;
}

// An opaque picture that differs along x and y and in every channel, so flips, channel
// swaps and shifts all show.
Picture gradient(int w, int h) {
    Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* c = &p.rgba[(static_cast<size_t>(y) * w + x) * 4];
            c[0] = static_cast<uint8_t>(20 + x * 3);
            c[1] = static_cast<uint8_t>(30 + y * 5);
            c[2] = static_cast<uint8_t>(230 - x * 2 - y);
            c[3] = 255;
        }
    return p;
}

// Largest difference of any channel, with where it is.
struct Difference {
    int worst = 0;
    int x = -1, y = -1;
    double mean = 0.0;  // mean absolute difference over all colour channels
};

Difference compare(const Picture& a, const Picture& b, int channels = 4) {
    Difference d;
    if (a.width != b.width || a.height != b.height) {
        d.worst = 256;
        return d;
    }
    double sum = 0.0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < channels; ++c) {
                const int diff = std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c]));
                sum += diff;
                if (diff > d.worst) d = Difference{diff, x, y, 0.0};
            }
    d.mean = sum / (static_cast<double>(a.width) * a.height * channels);
    return d;
}

std::string describe(const Difference& d) {
    std::ostringstream s;
    s << "worst difference " << d.worst << "/255 at (" << d.x << ", " << d.y << "), mean " << d.mean;
    return s.str();
}

class FxrenderCli : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()) << "no temporary folder"; }

    RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
        return runFxrender(args, env, dir_.path());
    }
    // Runs and expects success, with the messages shown on failure.
    void runOk(const std::vector<std::string>& args) {
        const RunResult r = run(args);
        ASSERT_EQ(r.code, 0) << "stderr:\n" << r.err;
    }

    qktest::TempDir dir_{"fxrender-test-"};
};

// ---- bad invocations ------------------------------------------------------------------------

struct BadCase {
    const char* name;
    std::vector<std::string> args;  // {TMP} stands for the temporary folder, {OUT} for the output
    std::map<std::string, std::string> env;
    std::vector<std::string> expected;  // substrings of the message
};

std::ostream& operator<<(std::ostream& s, const BadCase& c) { return s << c.name; }

const std::string kProduct = QK_PLUGIN_QORKANDORVALE;
const std::string kStub = QK_PLUGIN_FXRENDER_STUB;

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
    {"FfmpegMissingForInput", {"{TMP}/clip.mp4", "-o", "{OUT}"}, {{"PATH", "/nonexistent"}},
     {"ffmpeg", "apt-get install ffmpeg"}},
    {"FfmpegMissingForOutput", {"--size", "16x16", "-o", "{TMP}/out.mp4"}, {{"PATH", "/nonexistent"}},
     {"ffmpeg", "apt-get install ffmpeg"}},
    {"OutputFolderMissing", {"-o", "{TMP}/no/such/out.png"}, {}, {"cannot write output", "does not exist"}},
    {"NoGLContext", {"--size", "16x16", "-o", "{OUT}"}, {{"__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json"}},
     {"no OpenGL context", "apt-get install"}},
    {"FrameFails", {"--plugin", kStub, "--size", "16x16", "--frames", "4", "-o", "{OUT}"},
     {{"FXRENDER_STUB_FAIL_FRAME", "2"}}, {"failed to render frame 2", "FF_FAIL"}},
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
    ASSERT_TRUE(readPicture(dir_ / "ramp0.png", first));
    ASSERT_TRUE(readPicture(dir_ / "ramp1.png", middle));
    ASSERT_TRUE(readPicture(dir_ / "ramp2.png", last));
    EXPECT_FALSE(fs::exists(dir_ / "ramp3.png")) << "more frames than asked for";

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

class FxrenderVideo : public FxrenderCli, public ::testing::WithParamInterface<VideoCase> {};

Picture premultiplied(Picture p, bool keepAlpha) {
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c) p.rgba[i + c] = static_cast<uint8_t>(std::lround(p.rgba[i + c] * p.rgba[i + 3] / 255.0));
        if (!keepAlpha) p.rgba[i + 3] = 255;
    }
    return p;
}

TEST_P(FxrenderVideo, RoundTripThroughFfmpeg) {
    const VideoCase& v = GetParam();
    const std::string clip = dir_ / (std::string("demo.") + v.extension);
    const std::vector<std::string> demo = {"--plugin", kProduct, "--size", "64x36", "--frames", "3", "--set", "Mix=0"};
    std::vector<std::string> toPngs = demo, toVideo = demo;
    toPngs.insert(toPngs.end(), {"-o", dir_ / "demo%d.png"});
    toVideo.insert(toVideo.end(), {"-o", clip, "--contact-sheet", dir_ / "sheet.png", "--sheet-grid", "3x1"});
    runOk(toPngs);
    runOk(toVideo);
    ASSERT_TRUE(fs::exists(clip));

    const RunResult back = run({"--plugin", kProduct, clip, "--set", "Mix=0", "-o", dir_ / "back%d.png"});
    ASSERT_EQ(back.code, 0) << back.err;
    EXPECT_NE(back.err.find("3 frames"), std::string::npos) << back.err;
    EXPECT_FALSE(fs::exists(dir_ / "back3.png")) << "the clip has three frames";

    for (int i = 0; i < 3; ++i) {
        Picture original, decoded;
        ASSERT_TRUE(readPicture(dir_ / ("demo" + std::to_string(i) + ".png"), original));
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
}

}  // namespace
