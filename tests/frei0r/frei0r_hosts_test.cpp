// The frei0r filter in the hosts others wrote, run as programs on tiny clips: ffmpeg's frei0r
// filter (the input back with the effect mixed out, with and without alpha; fxrender's picture
// with the defaults), melt with a parameter set by name, GStreamer's frei0r bridge with a
// property set.
#include <dlfcn.h>
extern "C" {
#include <frei0r.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cli_support.h"

#include <fstream>
#include <sstream>

namespace {

using fxtest::Picture;
namespace fs = std::filesystem;

const int kWidth = 160, kHeight = 90, kFrames = 4;
const char kRate[] = "30";

// Where the hosts look for frei0r plug-ins: the folder of the built filter.
std::string filterFolder() { return fs::path(QK_FREI0R_FILTER).parent_path().string(); }

// The frei0r parameters as ffmpeg's filter_params takes them: every value in order, separated by
// '|', with the filter's defaults except where `values` (by name) says otherwise.
std::string ffmpegParams(const std::map<std::string, std::string>& values) {
    void* library = dlopen(QK_FREI0R_FILTER, RTLD_NOW | RTLD_LOCAL);
    if (!library) return "";
    auto init = reinterpret_cast<int (*)()>(dlsym(library, "f0r_init"));
    auto deinit = reinterpret_cast<void (*)()>(dlsym(library, "f0r_deinit"));
    auto pluginInfo = reinterpret_cast<void (*)(f0r_plugin_info_t*)>(dlsym(library, "f0r_get_plugin_info"));
    auto paramInfo = reinterpret_cast<void (*)(f0r_param_info_t*, int)>(dlsym(library, "f0r_get_param_info"));
    auto construct = reinterpret_cast<f0r_instance_t (*)(unsigned, unsigned)>(dlsym(library, "f0r_construct"));
    auto destruct = reinterpret_cast<void (*)(f0r_instance_t)>(dlsym(library, "f0r_destruct"));
    auto getParam = reinterpret_cast<void (*)(f0r_instance_t, f0r_param_t, int)>(dlsym(library, "f0r_get_param_value"));
    init();
    f0r_plugin_info_t info{};
    pluginInfo(&info);
    f0r_instance_t instance = construct(8, 8);
    std::string text;
    for (int i = 0; i < info.num_params; ++i) {
        f0r_param_info_t p{};
        paramInfo(&p, i);
        std::string value;
        if (auto it = values.find(p.name); it != values.end()) {
            value = it->second;
        } else if (p.type == F0R_PARAM_STRING) {
            const char* s = nullptr;
            getParam(instance, &s, i);
            value = s ? s : "";
        } else {
            double d = 0.0;
            getParam(instance, &d, i);
            char number[32];
            std::snprintf(number, sizeof number, "%.9g", d);
            value = number;
        }
        text += (i ? "|" : "") + value;
    }
    destruct(instance);
    deinit();
    dlclose(library);
    return text;
}

// Straight-alpha frames with colour along x and y and alpha over every value; opaque frames
// are those of the renderer's tests.
Picture frame(int index, bool alpha) {
    Picture p = fxtest::gradient(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* c = &p.rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
            c[2] = static_cast<uint8_t>(c[2] + index * 20);
            if (alpha) c[3] = static_cast<uint8_t>((x * 7 + y * 3 + index) % 256);
        }
    return p;
}

// What a straight-alpha picture is after premultiplication and back: transparent black where
// alpha is 0.
Picture dry(Picture p) {
    for (size_t i = 0; i < p.rgba.size(); i += 4)
        if (p.rgba[i + 3] == 0) p.rgba[i] = p.rgba[i + 1] = p.rgba[i + 2] = 0;
    return p;
}

std::string numbered(const char* pattern, int i) {
    char name[64];
    std::snprintf(name, sizeof name, pattern, i);
    return name;
}

// The share of pixels (all four channels) within `tolerance` of each other.
double shareWithin(const Picture& a, const Picture& b, int tolerance) {
    size_t within = 0, count = static_cast<size_t>(a.width) * a.height;
    for (size_t i = 0; i < count; ++i) {
        bool ok = true;
        for (int c = 0; c < 4; ++c) ok = ok && std::abs(int(a.rgba[i * 4 + c]) - int(b.rgba[i * 4 + c])) <= tolerance;
        within += ok;
    }
    return count ? static_cast<double>(within) / count : 0.0;
}

// Sepia: warm tones, red over green over blue, on nearly every pixel.
double sepiaShare(const Picture& p) {
    size_t warm = 0, count = static_cast<size_t>(p.width) * p.height;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* c = &p.rgba[i * 4];
        warm += c[0] + 2 >= c[1] && c[1] + 2 >= c[2];
    }
    return count ? static_cast<double>(warm) / count : 0.0;
}

class Frei0rHosts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        options_.env = {{"FREI0R_PATH", filterFolder()},
                        {"LIBGL_ALWAYS_SOFTWARE", "1"},
                        // A registry of GStreamer's own for this test, scanned afresh.
                        {"GST_REGISTRY", dir_ / "gst-registry.bin"},
                        {"XDG_CACHE_HOME", dir_ / "cache"}};
    }
    std::string path(const std::string& name) const { return dir_ / name; }

    void writeFrames(const char* pattern, bool alpha) {
        for (int i = 1; i <= kFrames; ++i) ASSERT_TRUE(fxtest::writePicture(path(numbered(pattern, i)), frame(i - 1, alpha)));
    }
    fxtest::RunResult run(const std::vector<std::string>& argv) { return fxtest::runProgram(argv, options_, dir_.path()); }
    // ffmpeg on the numbered PNGs at 10 frames a second, to numbered RGBA PNGs.
    void ffmpeg(const std::string& in, const std::string& filter, const std::string& out) {
        const fxtest::RunResult r = run({QK_FFMPEG, "-nostdin", "-v", "error", "-y", "-framerate", kRate, "-i", path(in),
                                         "-vf", filter, "-pix_fmt", "rgba", path(out)});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    Picture read(const std::string& name) {
        Picture p;
        EXPECT_TRUE(fxtest::readPicture(path(name), p)) << name;
        return p;
    }

    qktest::TempDir dir_{"frei0r-hosts-"};
    fxtest::RunOptions options_;
};

TEST_F(Frei0rHosts, FfmpegWithTheEffectMixedOutGivesTheInputBack) {
    const std::string params = ffmpegParams({{"Mix", "0"}, {"Inertia", "0"}});
    ASSERT_FALSE(params.empty());
    for (const bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        writeFrames(alpha ? "a%02d.png" : "o%02d.png", alpha);
        ffmpeg(alpha ? "a%02d.png" : "o%02d.png", "frei0r=filter_name=qorkandorvale:filter_params=" + params,
               alpha ? "adry%02d.png" : "odry%02d.png");
        for (int i = 1; i <= kFrames; ++i) {
            const Picture out = read(numbered(alpha ? "adry%02d.png" : "odry%02d.png", i));
            const fxtest::Difference d = fxtest::compare(out, dry(frame(i - 1, alpha)));
            EXPECT_LE(d.worst, 1) << "frame " << i << ": " << fxtest::describe(d);
        }
    }
}

TEST_F(Frei0rHosts, FfmpegWithTheDefaultsDrawsWhatFxrenderDraws) {
    // RGBA pictures reach the filter with their time; RGB ones ffmpeg converts first, and those
    // come without one (counted at "Frame Rate", 30 by default, the clip's rate). The moving
    // test picture shows any difference in the effect's memory of earlier frames.
    writeFrames("rgba%02d.png", false);
    const fxtest::RunResult made = run({QK_FFMPEG, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        std::string("testsrc2=size=160x90:rate=") + kRate, "-frames:v",
                                        std::to_string(kFrames), "-start_number", "1", path("rgb%02d.png")});
    ASSERT_EQ(made.code, 0) << made.err;
    for (const char* clip : {"rgba", "rgb"}) {
        SCOPED_TRACE(clip);
        const std::string in = std::string(clip) + "%02d.png";
        ffmpeg(in, "frei0r=filter_name=qorkandorvale", std::string(clip) + "-ff%02d.png");
        // The same clip, rate and tempo through the renderer.
        const fxtest::RunResult r = fxtest::runFxrender(
            {path(in), "-o", path(std::string(clip) + "-fx%02d.png"), "-r", kRate, "--bpm", "120", "-q"}, options_,
            dir_.path());
        ASSERT_EQ(r.code, 0) << r.err;
        for (int i = 1; i <= kFrames; ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            const Picture ours = read(numbered((std::string(clip) + "-ff%02d.png").c_str(), i));
            const Picture theirs = read(numbered((std::string(clip) + "-fx%02d.png").c_str(), i));
            Picture input = read(numbered((std::string(clip) + "%02d.png").c_str(), i));
            EXPECT_GE(shareWithin(ours, theirs, 2), 0.99) << fxtest::describe(fxtest::compare(ours, theirs));
            // The effect is there: not the input.
            EXPECT_GT(fxtest::compare(ours, input, 3).mean, 5.0);
        }
    }
}

TEST_F(Frei0rHosts, MeltRendersWithAParameterSetByName) {
    writeFrames("in%02d.png", false);
    ffmpeg("in%02d.png", "null", "plain%02d.png");
    const std::string clip = path("clip.mkv");
    const fxtest::RunResult made = run({QK_FFMPEG, "-nostdin", "-v", "error", "-y", "-framerate", kRate, "-i",
                                        path("in%02d.png"), "-c:v", "ffv1", "-pix_fmt", "bgr0", clip});
    ASSERT_EQ(made.code, 0) << made.err;
    for (const bool filtered : {false, true}) {
        std::vector<std::string> argv = {QK_MELT, "-silent", clip};
        if (filtered) argv.insert(argv.end(), {"-filter", "frei0r.qorkandorvale", "Mode=Sepia Poster", "Center X=0.2"});
        argv.insert(argv.end(), {"-consumer", "avformat:" + path(filtered ? "melt%02d.png" : "meltplain%02d.png"),
                                 "vcodec=png"});
        const fxtest::RunResult r = run(argv);
        ASSERT_EQ(r.code, 0) << r.err;
    }
    for (int i = 1; i <= kFrames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const Picture plain = read(numbered("meltplain%02d.png", i)), effect = read(numbered("melt%02d.png", i));
        EXPECT_GT(fxtest::compare(effect, plain, 3).mean, 20.0);
        EXPECT_GE(sepiaShare(effect), 0.97);
        EXPECT_LT(sepiaShare(plain), 0.9);
    }
}

TEST_F(Frei0rHosts, GstreamerBridgeRunsItWithAPropertySet) {
    for (const bool filtered : {false, true}) {
        std::vector<std::string> argv = {QK_GST_LAUNCH, "-q", "videotestsrc", "num-buffers=" + std::to_string(kFrames),
                                         "!", "video/x-raw,format=RGBA,width=160,height=90,framerate=10/1", "!"};
        if (filtered) argv.insert(argv.end(), {"frei0r-filter-qor-kandorvale", "mode=Sepia Poster", "bpm=128", "!"});
        argv.insert(argv.end(), {"pngenc", "!", "multifilesink",
                                 "location=" + path(filtered ? "gst%02d.png" : "gstplain%02d.png")});
        const fxtest::RunResult r = run(argv);
        ASSERT_EQ(r.code, 0) << r.err;
    }
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const Picture plain = read(numbered("gstplain%02d.png", i)), effect = read(numbered("gst%02d.png", i));
        EXPECT_GT(fxtest::compare(effect, plain, 3).mean, 20.0);
        EXPECT_GE(sepiaShare(effect), 0.97);
        EXPECT_LT(sepiaShare(plain), 0.9);
    }
}

// The beat the plug-in receives, read from the stub plug-in's log: the tempo and bar phase of
// "BPM" and "Beat Offset" at each frame's time (ffmpeg's milliseconds and melt's seconds alike;
// frames ffmpeg converts from YUV come without a time and are counted at "Frame Rate"), and a
// frame the plug-in fails comes through unchanged.
TEST_F(Frei0rHosts, HostsSendTheBeatOfBpmAndBeatOffsetAtTheFramesTime) {
    writeFrames("in%02d.png", false);
    const double bpm = 90.0, offset = 1.0;
    struct Host {
        const char* name;
        std::vector<std::string> argv;
    };
    const std::string clip = path("clip.mkv");
    const fxtest::RunResult made = run({QK_FFMPEG, "-nostdin", "-v", "error", "-y", "-framerate", kRate, "-i",
                                        path("in%02d.png"), "-c:v", "ffv1", "-pix_fmt", "bgr0", clip});
    ASSERT_EQ(made.code, 0) << made.err;
    // melt at the clip's own rate, so that frame i is at i / rate seconds.
    {
        std::ofstream profile(path("profile"));
        profile << "description=" << kWidth << "x" << kHeight << " at " << kRate << " fps\nframe_rate_num=" << kRate
                << "\nframe_rate_den=1\nwidth=" << kWidth << "\nheight=" << kHeight
                << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=16\n"
                   "display_aspect_den=9\ncolorspace=601\n";
    }
    const Host hosts[] = {
        {"ffmpeg",
         {QK_FFMPEG, "-nostdin", "-v", "error", "-y", "-framerate", kRate, "-i", path("in%02d.png"), "-vf",
          "frei0r=filter_name=qorkandorvale:filter_params=0.25|90|1", "-pix_fmt", "rgba", path("stub%02d.png")}},
        {"ffmpeg from YUV",
         {QK_FFMPEG, "-nostdin", "-v", "error", "-y", "-i", clip, "-vf",
          std::string("format=yuv420p,frei0r=filter_name=qorkandorvale:filter_params=0.25|90|1|") + kRate, "-f", "null",
          "-"}},
        {"melt",
         {QK_MELT, "-silent", "-profile", path("profile"), clip, "-filter", "frei0r.qorkandorvale", "BPM=90", "Beat Offset=1", "-consumer",
          "avformat:" + path("meltstub%02d.png"), "vcodec=png"}},
    };
    for (const Host& host : hosts) {
        SCOPED_TRACE(host.name);
        const std::string log = path(std::string(host.name) + "-beat.log");
        fxtest::RunOptions options = options_;
        options.env["FX_FREI0R_PLUGIN"] = QK_PLUGIN_FXRENDER_STUB;
        options.env["FXRENDER_STUB_BEAT_LOG"] = log;
        options.env["FXRENDER_STUB_FAIL_FRAME"] = "1";
        const fxtest::RunResult r = fxtest::runProgram(host.argv, options, dir_.path());
        ASSERT_EQ(r.code, 0) << r.err;
        // Each call's phase is that of one frame's time, and every frame's time comes (a host may
        // call again for a frame it repeats: melt does past the end of a clip).
        auto phaseOf = [&](int i) {
            const double bars = (i / std::atof(kRate) * bpm / 60.0 - offset) / 4.0;
            return bars - std::floor(bars);
        };
        std::istringstream lines(fxtest::readFile(log));
        long call = 0;
        double sentBpm = 0.0, sentPhase = 0.0;
        std::vector<bool> seen(kFrames, false);
        while (lines >> call >> sentBpm >> sentPhase) {
            EXPECT_NEAR(sentBpm, bpm, 1e-4) << "call " << call;
            int match = -1;
            for (int i = 0; i < kFrames; ++i)
                if (std::fabs(sentPhase - phaseOf(i)) < 1e-5) match = i;
            EXPECT_GE(match, 0) << "call " << call << " sent the phase " << sentPhase;
            if (match >= 0) seen[static_cast<size_t>(match)] = true;
        }
        for (int i = 0; i < kFrames; ++i) EXPECT_TRUE(seen[static_cast<size_t>(i)]) << "frame " << i << "'s phase";
    }
    // ffmpeg's second frame, which the plug-in failed, is the input; the others are what the
    // stub drew (nothing: transparent black).
    const fxtest::Difference failed = fxtest::compare(read("stub02.png"), frame(1, false));
    EXPECT_LE(failed.worst, 0) << fxtest::describe(failed);
    EXPECT_EQ(read("stub03.png").rgba, std::vector<uint8_t>(kWidth * kHeight * 4, 0));
}

}  // namespace
