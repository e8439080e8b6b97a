// Time, range and depth of video through fxrender with the effect switched off (Mix 0,
// Inertia 0), against clips made by ffmpeg: a variable frame rate keeps every frame, its
// duration, its sound and the picture of each moment (--vfr: its own frame times); --fps converts like ffmpeg's -r; full-range
// black and white stay 0 and 255; 10-bit video stays 10-bit where the output can hold it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using namespace fxtest;

const std::vector<std::string> kPassThrough = {"--plugin", kProduct, "--set", "Mix=0", "--set", "Inertia=0"};

// The clips' luma tells the time each frame was made for: Y = 16 + 100 t (limited range).
const char kClock[] = "format=yuv420p,geq=lum='16+100*T':cb=128:cr=128";

class FxrenderVideoTime : public FxrenderCli {
protected:
    RunResult render(const std::vector<std::string>& args) {
        std::vector<std::string> all = kPassThrough;
        all.insert(all.end(), args.begin(), args.end());
        return run(all);
    }
    double seconds(const std::string& file, const std::string& stream) {
        return std::atof(probe(file, stream, "stream=duration", dir_.path()).c_str());
    }
    // The samples of one plane of every frame, as stored (no range or format conversion).
    std::vector<uint8_t> plane(const std::string& file, char which, const std::string& format = "") {
        const std::string raw = dir_ / "plane.raw";
        // Every frame of the file once, whatever its time (no rate conversion on the way out).
        std::vector<std::string> args = {"-i", file, "-fps_mode", "passthrough", "-vf",
                                         std::string("extractplanes=") + which};
        if (!format.empty()) args.insert(args.end(), {"-pix_fmt", format});
        args.insert(args.end(), {"-f", "rawvideo", raw});
        runFfmpeg(args, dir_.path());
        const std::string bytes = readFile(raw);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    // The time each frame of a clock clip shows, from its mean luma.
    std::vector<double> shownTimes(const std::string& file, int w, int h) {
        const std::vector<uint8_t> y = plane(file, 'y');
        const size_t n = static_cast<size_t>(w) * h;
        std::vector<double> times;
        for (size_t at = 0; at + n <= y.size(); at += n) {
            double sum = 0.0;
            for (size_t i = 0; i < n; ++i) sum += y[at + i];
            times.push_back((sum / n - 16.0) / 100.0);
        }
        return times;
    }
    // Checks that output frame k, at time k / rate, shows the input frame current at that
    // time: made at most `hold` seconds before it (the input's longest frame interval, plus
    // half an output frame for the rounding to the nearest slot) and never after it by more
    // than half an output frame; and that time never runs backwards.
    void expectFramesFollowTime(const std::vector<double>& shown, double rate, double hold) {
        const double slot = 1.0 / rate, level = 0.012;  // one luma level and a little coding noise
        double previous = -1.0;
        for (size_t k = 0; k < shown.size(); ++k) {
            const double t = static_cast<double>(k) / rate;
            EXPECT_GE(shown[k], t - hold - slot / 2 - level) << "frame " << k << " at " << t << " s is too old";
            EXPECT_LE(shown[k], t + slot / 2 + level) << "frame " << k << " at " << t << " s is from its future";
            EXPECT_GE(shown[k], previous - level) << "frame " << k << ": time ran backwards";
            previous = shown[k];
        }
    }
};

// A phone-style clip: 0.5 s at 30 fps, then 0.5 s at 10 fps, with sound. By default it is
// rendered at its top rate, 30 fps, as ffmpeg does: no frame is lost, each output frame shows
// the picture of its moment (the 10 fps part three times each), and the clip keeps its
// length (within one frame, beside the last frame's own length) and its sound. With --vfr
// every input frame comes once, at its own time.
TEST_F(FxrenderVideoTime, VariableRateKeepsEveryFrameDurationAndSound) {
    const std::string clip = dir_ / "vfr.mp4";
    runFfmpeg({"-f", "lavfi", "-i", std::string("nullsrc=s=32x18:r=30,") + kClock, "-f", "lavfi", "-i",
               "sine=f=440:r=44100", "-t", "1", "-vf", "select='lt(t,0.5)+not(mod(n,3))'", "-fps_mode", "vfr",
               "-c:v", "libx264", "-crf", "10", "-c:a", "aac", clip},
              dir_.path());
    ASSERT_EQ(probe(clip, "v:0", "stream=nb_frames", dir_.path()), "20");

    const std::string out = dir_ / "out.mp4";
    const RunResult r = render({clip, "-o", out});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("variable frame rate"), std::string::npos) << r.err;
    EXPECT_EQ(probe(out, "v:0", "stream=r_frame_rate", dir_.path()), "30/1");
    const double rate = 30.0;
    const double video = seconds(out, "v:0"), audio = seconds(out, "a:0");
    // mp4 stores the last frame's own length as the first rate's: up to 0.1 s short.
    EXPECT_NEAR(video, 1.0, 0.1 + 0.001) << "the picture's length";
    EXPECT_EQ(probe(out, "a:0", "stream=codec_name", dir_.path()), "aac") << "the sound is lost";
    EXPECT_NEAR(audio, video, 2.0 / rate) << "sound and picture differ in length";
    const std::vector<double> shown = shownTimes(out, 32, 18);
    expectFramesFollowTime(shown, rate, 0.1);
    // Every frame of the 30 fps part is there, once each.
    for (int k = 0; k < 15 && k < static_cast<int>(shown.size()); ++k)
        EXPECT_NEAR(shown[k], k / 30.0, 0.012) << "frame " << k << " of the 30 fps half second";

    // --vfr: the 20 frames at the input's own times.
    const std::string kept = dir_ / "kept.mp4";
    const RunResult v = render({clip, "--vfr", "-o", kept});
    ASSERT_EQ(v.code, 0) << v.err;
    EXPECT_EQ(probe(kept, "v:0", "stream=nb_frames", dir_.path()), "20");
    const std::vector<double> times = shownTimes(kept, 32, 18);
    ASSERT_EQ(times.size(), 20u);
    auto packetTimes = [&](const std::string& file) {
        const RunResult r = runProgram({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "packet=pts_time", "-of", "csv=p=0", file},
                                       {}, dir_.path());
        std::vector<double> t;
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line))
            if (!line.empty()) t.push_back(std::atof(line.c_str()));
        std::sort(t.begin(), t.end());
        return t;
    };
    const std::vector<double> in = packetTimes(clip), outTimes = packetTimes(kept);
    ASSERT_EQ(in.size(), 20u);
    ASSERT_EQ(outTimes.size(), 20u);
    for (size_t k = 0; k < 20; ++k) {
        EXPECT_NEAR(outTimes[k] - outTimes[0], in[k] - in[0], 0.002) << "frame " << k << "'s time";
        EXPECT_NEAR(times[k], in[k] - in[0], 0.012) << "frame " << k << " shows another moment";
    }
}

// --fps (or -r) on a 30 fps clip of 0.6 s converts it: the same 0.6 s, 15 or 36 frames of
// it, each showing its moment, and the sound of all of it.
TEST_F(FxrenderVideoTime, FpsConvertsTheRateLikeFfmpeg) {
    const std::string clip = dir_ / "thirty.mp4";
    runFfmpeg({"-f", "lavfi", "-i", std::string("nullsrc=s=32x18:r=30,") + kClock, "-f", "lavfi", "-i",
               "sine=f=440:r=44100", "-t", "0.6", "-c:v", "libx264", "-crf", "10", "-c:a", "aac", clip},
              dir_.path());
    struct Case {
        const char* option;
        const char* rate;
        int frames;
    };
    for (const Case& c : {Case{"--fps", "25", 15}, Case{"-r", "60", 36}}) {
        const std::string out = dir_ / (std::string("at") + c.rate + ".mp4");
        const RunResult r = render({clip, c.option, c.rate, "-o", out});
        ASSERT_EQ(r.code, 0) << c.rate << ": " << r.err;
        const double rate = std::atof(c.rate);
        EXPECT_EQ(probe(out, "v:0", "stream=r_frame_rate", dir_.path()), std::string(c.rate) + "/1");
        EXPECT_EQ(probe(out, "v:0", "stream=nb_frames", dir_.path()), std::to_string(c.frames)) << c.rate;
        EXPECT_NEAR(seconds(out, "v:0"), 0.6, 1.0 / rate) << c.rate;
        EXPECT_NEAR(seconds(out, "a:0"), 0.6, 1.0 / rate) << c.rate << ": the sound must last as long";
        expectFramesFollowTime(shownTimes(out, 32, 18), rate, 1.0 / 30.0);
    }
}

// Full-range video (yuvj420p from MJPEG, and H.264 tagged pc) is read as full range: black
// 0 and white 255 come back within one level and the output is tagged full range again;
// --color-range tv converts them to 16 and 235.
TEST_F(FxrenderVideoTime, FullRangeBlackAndWhiteSurvive) {
    // Left half Y 0, right half Y 255, no colour; written losslessly as H.264 tagged pc.
    const std::string tagged = dir_ / "pc.mp4";
    runFfmpeg({"-f", "lavfi", "-i",
               "nullsrc=s=64x32:r=10,format=yuv420p,geq=lum='if(lt(X,32),0,255)':cb=128:cr=128,setparams=range=pc",
               "-t", "0.3", "-color_range", "pc", "-c:v", "libx264", "-qp", "0", tagged},
              dir_.path());
    const std::string jpeg = dir_ / "mjpeg.avi";
    runFfmpeg({"-i", tagged, "-c:v", "mjpeg", "-q:v", "1", "-pix_fmt", "yuvj420p", jpeg}, dir_.path());
    ASSERT_EQ(probe(jpeg, "v:0", "stream=pix_fmt", dir_.path()), "yuvj420p");

    struct Case {
        std::string input;
        const char* range;  // --color-range, or nullptr
        int black, white;
        const char* tag;
    };
    for (const Case& c : {Case{tagged, nullptr, 0, 255, "pc"}, Case{jpeg, nullptr, 0, 255, "pc"},
                          Case{tagged, "tv", 16, 235, "tv"}}) {
        const std::string out = dir_ / "out.mp4";
        std::vector<std::string> args = {c.input, "-y", "-o", out};
        if (c.range) args.insert(args.end(), {"--color-range", c.range});
        const RunResult r = render(args);
        ASSERT_EQ(r.code, 0) << c.input << ": " << r.err;
        EXPECT_EQ(probe(out, "v:0", "stream=color_range", dir_.path()), c.tag) << c.input;
        const std::vector<uint8_t> y = plane(out, 'y');
        ASSERT_GE(y.size(), 64u * 32u);
        int worstBlack = 0, worstWhite = 0;
        for (int row = 4; row < 28; ++row) {
            for (int x = 4; x < 24; ++x) worstBlack = std::max(worstBlack, std::abs(y[row * 64 + x] - c.black));
            for (int x = 40; x < 60; ++x) worstWhite = std::max(worstWhite, std::abs(y[row * 64 + x] - c.white));
        }
        EXPECT_LE(worstBlack, 1) << c.input << " " << (c.range ? c.range : "") << ": black should be " << c.black;
        EXPECT_LE(worstWhite, 1) << c.input << " " << (c.range ? c.range : "") << ": white should be " << c.white;
    }
}

// A 10-bit H.264 ramp of 320 luma levels over 320 columns comes out as 10-bit H.264 with
// (nearly) every level; 8 bits could hold at most 220 of them. webm cannot, and says so.
TEST_F(FxrenderVideoTime, TenBitInputGivesTenBitOutput) {
    const std::string clip = dir_ / "ramp10.mp4";
    runFfmpeg({"-f", "lavfi", "-i",
               "nullsrc=s=320x16:r=10,format=yuv420p10le,geq=lum='64+X*876/319':cb=512:cr=512", "-t", "0.2", "-c:v",
               "libx264", "-crf", "10", clip},
              dir_.path());
    ASSERT_EQ(probe(clip, "v:0", "stream=pix_fmt", dir_.path()), "yuv420p10le");
    auto levels = [&](const std::string& file) {
        const std::vector<uint8_t> y = plane(file, 'y', "gray10le");
        std::set<int> seen;
        for (int x = 0; x < 320 && y.size() >= 2 * 320 * 16; ++x) seen.insert(y[2 * (8 * 320 + x)] | (y[2 * (8 * 320 + x) + 1] << 8));
        return seen.size();
    };
    const size_t input = levels(clip);
    ASSERT_GT(input, 300u) << "the input ramp itself";

    const std::string out = dir_ / "out.mp4";
    const RunResult r = render({clip, "-o", out});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(probe(out, "v:0", "stream=pix_fmt", dir_.path()), "yuv420p10le");
    const size_t kept = levels(out);
    EXPECT_GE(kept, input * 95 / 100) << "levels of the ramp row: " << kept << " of " << input;

    const RunResult webm = render({clip, "-o", dir_ / "out.webm"});
    ASSERT_EQ(webm.code, 0) << webm.err;
    EXPECT_NE(webm.err.find("has 10 bits per channel; '" + (dir_ / "out.webm") + "' keeps 8"), std::string::npos)
        << webm.err;
}

}  // namespace
