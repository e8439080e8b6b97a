// The sound of a video input: copied to video outputs (trimmed with the picture, dropped
// with -an), and its beat followed with --bpm auto so the effect pulses on the clicks of a
// click track, at a steady tempo and across a tempo change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using namespace fxtest;

// Clicks every `period` seconds from `first` until `end`.
struct ClickSection {
    double first, period, end;
};

std::vector<double> clickTimes(const std::vector<ClickSection>& sections) {
    std::vector<double> times;
    for (const ClickSection& s : sections)
        for (double t = s.first; t < s.end - 1e-9; t += s.period) times.push_back(t);
    return times;
}

// A short decaying 1.5 kHz burst at every click of the sections.
std::string clickExpression(const std::vector<ClickSection>& sections) {
    std::ostringstream e;
    for (size_t i = 0; i < sections.size(); ++i) {
        const ClickSection& s = sections[i];
        if (i) e << "+";
        e << "between(t," << s.first << "," << s.end << ")*lt(mod(t-" << s.first << "," << s.period
          << "),0.015)*sin(2*PI*1500*t)*exp(-300*mod(t-" << s.first << "," << s.period << "))";
    }
    return e.str();
}

class FxrenderSound : public FxrenderCli {
protected:
    // A clip of `seconds` showing `picture` (a still) with the click track as FLAC in
    // Matroska, both lossless.
    std::string clickClip(const std::string& name, const std::vector<ClickSection>& sections, double seconds,
                          const Picture& picture, int fps) {
        EXPECT_TRUE(writePicture(dir_.path() / "still.png", picture));
        const std::string path = dir_ / name;
        runFfmpeg({"-loop", "1", "-framerate", std::to_string(fps), "-i", dir_ / "still.png", "-f", "lavfi", "-i",
                   "aevalsrc='" + clickExpression(sections) + "':s=44100:d=" + std::to_string(seconds), "-t",
                   std::to_string(seconds), "-c:v", "ffv1", "-c:a", "flac", path},
                  dir_.path());
        return path;
    }
};

// ---- the sound kept ------------------------------------------------------------------------

// A 4 s clip with music (a chord in AAC): mp4 keeps it as it is, webm needs Opus, -an
// drops it, and -ss/-t trim sound and picture alike.
TEST_F(FxrenderSound, SoundIsCopiedTrimmedOrDropped) {
    const std::string clip = dir_ / "music.mp4";
    runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x18:rate=10", "-f", "lavfi", "-i",
               "aevalsrc=0.3*sin(2*PI*220*t)+0.2*sin(2*PI*277*t)+0.2*sin(2*PI*330*t):s=44100:d=4", "-t", "4", "-c:v",
               "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", clip},
              dir_.path());
    auto duration = [&](const std::string& file, const std::string& stream) {
        return std::atof(probe(file, stream, "stream=duration", dir_.path()).c_str());
    };

    struct Case {
        const char* output;
        std::vector<std::string> extra;
        const char* audioCodec;  // "" = no sound expected
        double seconds;
    };
    const Case cases[] = {
        {"whole.mp4", {}, "aac", 4.0},
        {"whole.webm", {}, "opus", 4.0},
        {"silent.mp4", {"-an"}, "", 4.0},
        {"trimmed.mp4", {"-ss", "1", "-t", "2"}, "aac", 2.0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--plugin", kStub, clip, "-o", dir_ / c.output};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = run(args);
        ASSERT_EQ(r.code, 0) << c.output << ": " << r.err;
        const std::string out = dir_ / c.output;
        EXPECT_EQ(probe(out, "a:0", "stream=codec_name", dir_.path()), c.audioCodec) << c.output;
        EXPECT_EQ(probe(out, "v:0", "stream=nb_frames", dir_.path()).empty() ? 0 : 1, 1);
        if (std::string(c.output).find(".mp4") != std::string::npos) {
            EXPECT_NEAR(duration(out, "v:0"), c.seconds, 0.01) << c.output;
            if (*c.audioCodec) {
                EXPECT_NEAR(duration(out, "a:0"), c.seconds, 0.05) << c.output;
            }
        }
    }
}

// The first click after -ss is heard at its moment in the output, to the sample, whether the
// sound is copied (AAC into mp4: the packets that start before -ss are kept and cut by the
// file's edit list) or encoded (FLAC into mp4 becomes AAC).
TEST_F(FxrenderSound, TrimmedSoundStartsWithThePicture) {
    const std::vector<ClickSection> sections = {{0.25, 0.5, 2.5}};
    const std::string flac = clickClip("clicks.mkv", sections, 2.5, gradient(16, 8), 10);
    const std::string aac = dir_ / "clicks.mp4";
    runFfmpeg({"-i", flac, "-c:v", "libx264", "-c:a", "aac", aac}, dir_.path());
    for (const std::string& input : {aac, flac}) {
        const std::string out = dir_ / "out.mp4", raw = dir_ / "sound.raw";
        runOk({"--plugin", kStub, input, "-ss", "1.1", "-t", "1", "-y", "-o", out});
        EXPECT_EQ(probe(out, "a:0", "stream=start_time", dir_.path()), "0.000000") << input;
        EXPECT_EQ(probe(out, "v:0", "stream=start_time", dir_.path()), "0.000000") << input;
        runFfmpeg({"-y", "-i", out, "-map", "0:a:0", "-ac", "1", "-ar", "44100", "-f", "f32le", raw}, dir_.path());
        const std::string bytes = readFile(raw);
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        size_t onset = 0;
        while (onset < samples.size() && std::fabs(samples[onset]) < 0.2f) ++onset;
        // The click at 1.25 s of the input, 0.15 s into the output.
        EXPECT_NEAR(static_cast<double>(onset) / 44100.0, 0.15, 0.002) << input;
    }
}

// ---- the beat followed -----------------------------------------------------------------------

struct BeatCase {
    const char* name;
    std::vector<ClickSection> sections;
    double seconds;
    double beatOffset;
    double tempo;  // the tempo fxrender should report (the most common one)
};

std::ostream& operator<<(std::ostream& s, const BeatCase& c) { return s << c.name; }

class FxrenderBeat : public FxrenderSound, public ::testing::WithParamInterface<BeatCase> {};

// The stub plug-in logs the tempo and bar phase it gets on every frame. A new beat starts
// on the frame where fract(4 x phase) falls back, which must be the first frame at or
// after each click (frame ceil(click x fps)), within one frame; beat k (from the first
// click, moved by --beat-offset) is quarter k mod 4 of its bar; the tempo sent is the
// section's own, within 1 bpm.
TEST_P(FxrenderBeat, PulsesLandOnTheClicks) {
    const BeatCase& c = GetParam();
    const int fps = 30;
    const std::string clip = clickClip("clicks.mkv", c.sections, c.seconds, gradient(16, 8), fps);
    const std::string log = dir_ / "beat.log";
    RunOptions options;
    options.env = {{"FXRENDER_STUB_BEAT_LOG", log}};
    const RunResult r = runFxrender({"--plugin", kStub, clip, "--bpm", "auto", "--beat-offset",
                                     std::to_string(c.beatOffset), "-o", dir_ / "out.mp4"},
                                    options, dir_.path());
    ASSERT_EQ(r.code, 0) << r.err;
    const size_t at = r.err.find("tempo ");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NEAR(std::atof(r.err.c_str() + at + 6), c.tempo, 1.0) << r.err;

    std::vector<double> bpm, phase;
    {
        std::istringstream lines(readFile(log));
        long frame;
        double b, p;
        while (lines >> frame >> b >> p) {
            ASSERT_EQ(frame, static_cast<long>(bpm.size()));
            bpm.push_back(b);
            phase.push_back(p);
        }
    }
    ASSERT_EQ(bpm.size(), static_cast<size_t>(c.seconds * fps));

    std::vector<long> starts;  // frames where a beat starts
    for (size_t i = 1; i < phase.size(); ++i) {
        const double before = std::fmod(phase[i - 1] * 4.0, 1.0), now = std::fmod(phase[i] * 4.0, 1.0);
        if (now < before) starts.push_back(static_cast<long>(i));
    }
    const std::vector<double> clicks = clickTimes(c.sections);
    ASSERT_EQ(starts.size(), clicks.size()) << "one beat per click";
    const long shift = std::lround(c.beatOffset);
    for (size_t k = 0; k < clicks.size(); ++k) {
        const long expected = static_cast<long>(std::ceil(clicks[k] * fps - 1e-9));
        EXPECT_LE(std::labs(starts[k] - expected), 1) << "click " << k << " at " << clicks[k] << " s";
        const long quarter = static_cast<long>(std::floor(phase[static_cast<size_t>(starts[k])] * 4.0));
        EXPECT_EQ(quarter, (((static_cast<long>(k) - shift) % 4) + 4) % 4) << "click " << k;
    }
    for (const ClickSection& s : c.sections) {
        // The tempo is measured over the beats around a frame: frames three beats away from
        // the section's edges get the section's own.
        for (long i = std::lround((s.first + 3 * s.period) * fps); i < std::lround((s.end - 3 * s.period) * fps); ++i)
            EXPECT_NEAR(bpm[static_cast<size_t>(i)], 60.0 / s.period, 1.0) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FxrenderBeat,
    ::testing::Values(BeatCase{"Steady128", {{0.25, 60.0 / 128.0, 10.0}}, 10.0, 0.0, 128.0},
                      BeatCase{"Steady128BarOneBeatLater", {{0.25, 60.0 / 128.0, 10.0}}, 10.0, 1.0, 128.0},
                      BeatCase{"From120To150", {{0.25, 0.5, 6.0}, {6.25, 0.4, 12.0}}, 12.0, 0.0, 150.0},
                      BeatCase{"AfterAndBeforeSilence", {{3.0, 0.5, 8.0}}, 11.0, 0.0, 120.0}),
    [](const ::testing::TestParamInfo<BeatCase>& info) { return std::string(info.param.name); });

// The times of a beats file (--beats-out), one a line.
std::vector<double> readBeatTimes(const std::string& path) {
    std::vector<double> times;
    std::istringstream lines(readFile(path));
    double t;
    while (lines >> t) times.push_back(t);
    return times;
}

// The stub's log: tempo and bar phase of every frame.
struct BeatLog {
    std::vector<double> bpm, phase;
};

BeatLog readBeatLog(const std::string& path) {
    BeatLog log;
    std::istringstream lines(readFile(path));
    long frame;
    double b, p;
    while (lines >> frame >> b >> p) {
        log.bpm.push_back(b);
        log.phase.push_back(p);
    }
    return log;
}

// Frames on which a beat starts: fract(4 x phase) falls back.
std::vector<long> beatStarts(const BeatLog& log) {
    std::vector<long> starts;
    for (size_t i = 1; i < log.phase.size(); ++i)
        if (std::fmod(log.phase[i] * 4.0, 1.0) < std::fmod(log.phase[i - 1] * 4.0, 1.0))
            starts.push_back(static_cast<long>(i));
    return starts;
}

// Sound without a beat (silence, noise): the render goes on with a note saying so, the
// host tempo stays at --bpm's default and the bar phase never moves, so nothing pulses.
TEST_F(FxrenderSound, NoSteadyBeatNoPulse) {
    struct Case {
        const char* name;
        const char* source;
        const char* note;
    };
    for (const Case& c : {Case{"silence", "anullsrc=r=44100:cl=mono", "it is silent"},
                          Case{"noise", "anoisesrc=r=44100:c=white:a=0.3:seed=5", "no beat that repeats"}}) {
        const std::string clip = dir_ / (std::string(c.name) + ".mkv");
        runFfmpeg({"-f", "lavfi", "-i", "color=c=gray:s=16x8:r=30", "-f", "lavfi", "-i", c.source, "-t", "6", "-c:v",
                   "ffv1", "-c:a", "flac", clip},
                  dir_.path());
        const std::string log = dir_ / (std::string(c.name) + ".log");
        RunOptions options;
        options.env = {{"FXRENDER_STUB_BEAT_LOG", log}};
        const RunResult r =
            runFxrender({"--plugin", kStub, clip, "--bpm", "auto", "-o", dir_ / (std::string(c.name) + ".mp4")},
                        options, dir_.path());
        ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find("no steady beat"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        const BeatLog beat = readBeatLog(log);
        ASSERT_EQ(beat.phase.size(), 180u) << c.name;
        for (size_t i = 0; i < beat.phase.size(); ++i) {
            ASSERT_DOUBLE_EQ(beat.phase[i], beat.phase[0]) << c.name << " frame " << i;
            ASSERT_DOUBLE_EQ(beat.bpm[i], 120.0) << c.name << " frame " << i;
        }
    }
}

// --beats-out writes the beats found, one time a line from the start of the clip; --beats
// reads such a file instead of tracking (here for a still picture, which has no sound at
// all): beats start on the frames of the file's times, and nothing pulses outside them.
// Sound that starts after the picture (an offset in the container): the beats found are the
// file's own times, not counted from the sound's first sample.
TEST_F(FxrenderSound, BeatsOfLateSoundKeepTheFilesTimes) {
    const std::vector<ClickSection> sections = {{0.25, 60.0 / 128.0, 4.0}};
    const std::string clip = clickClip("clicks.mkv", sections, 4.0, gradient(16, 8), 10);
    const std::string late = dir_ / "late.mkv";
    runFfmpeg(
        {"-i", clip, "-itsoffset", "0.5", "-i", clip, "-map", "0:v", "-map", "1:a", "-c", "copy", "-shortest", late},
        dir_.path());
    const std::string found = dir_ / "found.txt";
    const RunResult r = run({"--plugin", kStub, late, "--bpm", "auto", "--beats-out", found, "-o", dir_ / "out.mkv"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<double> times = readBeatTimes(found);
    std::vector<double> clicks;
    for (double t : clickTimes(sections))
        if (t + 0.5 < 4.5) clicks.push_back(t + 0.5);
    ASSERT_GE(times.size(), clicks.size() - 1) << readFile(found);
    ASSERT_LE(times.size(), clicks.size()) << readFile(found);
    for (size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(times[k], clicks[k], 0.015) << "beat " << k;
}

TEST_F(FxrenderSound, BeatsFileOutAndIn) {
    const std::vector<ClickSection> sections = {{0.25, 60.0 / 128.0, 6.0}};
    const std::string clip = clickClip("clicks.mkv", sections, 6.0, gradient(16, 8), 30);
    const std::string found = dir_ / "found.txt";
    // From 2 s into the clip: the times written are the clip's own, to the sample (FLAC is
    // read in packets of 93 ms, which a seek in the input would land on).
    RunResult r =
        run({"--plugin", kStub, clip, "-ss", "2", "--bpm", "auto", "--beats-out", found, "-o", dir_ / "out.mp4"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<double> times = readBeatTimes(found);
    std::vector<double> clicks;
    for (double t : clickTimes(sections))
        if (t >= 2.0) clicks.push_back(t);
    ASSERT_EQ(times.size(), clicks.size()) << readFile(found);
    for (size_t k = 0; k < clicks.size(); ++k) EXPECT_NEAR(times[k], clicks[k], 0.015) << "beat " << k;

    const std::string given = dir_ / "given.txt";
    {
        std::ofstream out(given);
        out << "# four beats at 120 bpm\n1.0\n1.5\n2.0\n2.5\n";
    }
    ASSERT_TRUE(writePicture(dir_ / "still.png", gradient(16, 8)));
    const std::string log = dir_ / "beat.log";
    RunOptions options;
    options.env = {{"FXRENDER_STUB_BEAT_LOG", log}};
    r = runFxrender({"--plugin", kStub, dir_ / "still.png", "--frames", "120", "--beats", given, "-o", dir_ / "f.png"},
                    options, dir_.path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("tempo 120.0 bpm; 4 beats from 1.00 s"), std::string::npos) << r.err;
    const BeatLog beat = readBeatLog(log);
    ASSERT_EQ(beat.phase.size(), 120u);
    EXPECT_EQ(beatStarts(beat), (std::vector<long>{30, 45, 60, 75}));
    for (size_t i = 90; i < beat.phase.size(); ++i) EXPECT_DOUBLE_EQ(beat.phase[i], beat.phase[90]) << "frame " << i;

    // A wrong file is refused before anything is rendered.
    {
        std::ofstream out(given);
        out << "1.0\n0.5\n";
    }
    r = run({"--plugin", kStub, dir_ / "still.png", "--beats", given, "-o", dir_ / "g.png"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_.path() / "g.png"));
}

// The product itself: with Pulse 1 the streak is longest on each beat and shrinks until
// the next one. On a picture bright at the left and dark at the right, a pixel near the
// right edge gathers brighter taps the longer the streak, so its brightness jumps up on
// exactly the frames where beats start and falls on all others.
TEST_F(FxrenderSound, StreakJumpsOnTheClicks) {
    const int fps = 30, frames = 60;
    Picture ramp{48, 28, std::vector<uint8_t>(48 * 28 * 4)};
    for (int y = 0; y < ramp.height; ++y)
        for (int x = 0; x < ramp.width; ++x) {
            uint8_t* p = &ramp.rgba[(static_cast<size_t>(y) * ramp.width + x) * 4];
            p[0] = p[1] = p[2] = static_cast<uint8_t>(255 - x * 255 / (ramp.width - 1));
            p[3] = 255;
        }
    const std::vector<ClickSection> sections = {{0.25, 60.0 / 128.0, 10.0}};
    const std::string clip = clickClip("clicks.mkv", sections, 10.0, ramp, fps);
    const RunResult r = run({"--plugin", kProduct, clip, "--bpm", "auto", "--frames", std::to_string(frames), "--set",
                             "Pulse=1", "--set", "Amount=1", "--set", "Desat=0", "--set", "Threshold=0", "--set",
                             "Inertia=0", "-o", dir_ / "f%d.png"});
    ASSERT_EQ(r.code, 0) << r.err;

    std::vector<int> level;  // red at (44, 14) on each frame
    for (int i = 1; i <= frames; ++i) {
        Picture p;
        ASSERT_TRUE(readPicture(dir_ / ("f" + std::to_string(i) + ".png"), p)) << "frame " << i;
        level.push_back(p.at(44, 14)[0]);
    }
    std::vector<long> jumps;
    for (size_t i = 1; i < level.size(); ++i)
        if (level[i] > level[i - 1] + 2) jumps.push_back(static_cast<long>(i));
    std::vector<long> expected;
    for (double click : clickTimes(sections))
        if (click * fps < frames - 1) expected.push_back(static_cast<long>(std::ceil(click * fps - 1e-9)));
    ASSERT_EQ(jumps.size(), expected.size()) << "the streak should jump once per click";
    for (size_t k = 0; k < jumps.size(); ++k)
        EXPECT_LE(std::labs(jumps[k] - expected[k]), 1) << "click " << k << ": jump on frame " << jumps[k];
}

}  // namespace
