// The live beat follower on synthesised drum patterns (beat_patterns.h) fed in blocks as a
// sound card gives them: it locks onto a steady beat within four bars and stays on it, tells
// no beat in silence and stands still there, follows a tempo step within two bars; and tap
// tempo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "beat_follower.h"
#include "beat_patterns.h"

namespace {

using beatgen::Pattern;

constexpr unsigned kRate = 22050;

struct Told {
    std::vector<double> beats;       // where the position passed a whole beat while pulsing
    std::vector<double> bars;        // those of them where a bar starts
    std::vector<double> pulsingAt;   // block end times while pulsing
    std::vector<std::pair<double, double>> still;  // (time, position) while not pulsing
    double latency = 0.0;
};

// Feeds the clip in blocks of `block` samples; a beat is told where the position passes a
// whole beat (a jump of the count tells none).
Told follow(const beatgen::Clip& clip, size_t block) {
    Told told;
    fxrender::BeatFollower follower(kRate);
    told.latency = follower.latency();
    double previous = follower.now().position, previousTime = 0.0;
    for (size_t at = 0; at < clip.samples.size(); at += block) {
        follower.feed(clip.samples.data() + at, std::min(block, clip.samples.size() - at));
        const fxrender::BeatNow now = follower.now();
        const double time = follower.seconds();
        EXPECT_GE(now.position, previous - 1e-9) << "the position goes back at " << time << " s";
        EXPECT_GE(now.barPhase, 0.0);
        EXPECT_LT(now.barPhase, 1.0);
        if (now.pulsing) {
            told.pulsingAt.push_back(time);
            if (now.position - previous < 0.5)
                for (double k = std::floor(previous) + 1.0; k <= now.position; k += 1.0) {
                    told.beats.push_back(previousTime + (k - previous) / (now.position - previous) * (time - previousTime));
                    const double phase = now.barPhase - (now.position - k) / 4.0;
                    if (std::fabs(phase - std::round(phase)) < 1e-6) told.bars.push_back(told.beats.back());
                }
        } else {
            told.still.push_back({time, now.position});
        }
        previous = now.position;
        previousTime = time;
    }
    return told;
}

bool near(const std::vector<double>& times, double t, double window = 0.07) {
    return std::any_of(times.begin(), times.end(), [&](double x) { return std::fabs(x - t) <= window; });
}

// F-measure of the beats told against the true ones from `from` seconds to `to`.
double fFrom(const std::vector<double>& truth, const std::vector<double>& told, double from, double to = 1e9) {
    std::vector<double> t, e;
    for (double x : truth) if (x >= from && x < to) t.push_back(x);
    for (double x : told) if (x >= from - 0.07 && x < to - 0.07) e.push_back(x);
    if (t.empty() || e.empty()) return 0.0;
    size_t hit = 0, right = 0;
    for (double x : t) hit += near(e, x);
    for (double x : e) right += near(t, x);
    const double r = static_cast<double>(hit) / t.size(), p = static_cast<double>(right) / e.size();
    return r + p > 0.0 ? 2.0 * r * p / (r + p) : 0.0;
}

struct SteadyCase {
    const char* name;
    Pattern pattern;
    double bpm;
    double noise;
    size_t block;
};

class BeatFollowerSteady : public ::testing::TestWithParam<SteadyCase> {};

// Ten bars: pulsing by the end of the fourth, the beats told from there on where they are,
// the tempo within 2 %, and the reported latency within 60 ms.
TEST_P(BeatFollowerSteady, LocksWithinFourBarsAndStays) {
    const SteadyCase& c = GetParam();
    beatgen::ClipSpec spec;
    spec.sections = {{c.pattern, c.bpm, 0.0, 10, 0.3}};
    spec.noise = c.noise;
    const beatgen::Clip clip = beatgen::synthesise(spec, kRate);
    const Told told = follow(clip, c.block);
    EXPECT_LE(told.latency, 0.06);
    const double fourBars = clip.beats[16];
    ASSERT_FALSE(told.pulsingAt.empty());
    EXPECT_LE(told.pulsingAt.front(), fourBars) << "pulsing from " << told.pulsingAt.front() << " s";
    EXPECT_GT(fFrom(clip.beats, told.beats, fourBars), 0.85);
    std::vector<double> intervals;
    for (size_t i = 1; i < told.beats.size(); ++i) intervals.push_back(told.beats[i] - told.beats[i - 1]);
    ASSERT_FALSE(intervals.empty());
    std::nth_element(intervals.begin(), intervals.begin() + static_cast<long>(intervals.size() / 2), intervals.end());
    EXPECT_NEAR(60.0 / intervals[intervals.size() / 2], c.bpm, 0.02 * c.bpm);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, BeatFollowerSteady,
    ::testing::Values(SteadyCase{"House124Blocks512", Pattern::House, 124, 0.0, 512},
                      SteadyCase{"Backbeat110WithNoiseBlocks1024", Pattern::Backbeat, 110, 0.03, 1024},
                      SteadyCase{"OffbeatHat132Blocks256", Pattern::OffbeatHat, 132, 0.0, 256}),
    [](const ::testing::TestParamInfo<SteadyCase>& info) { return std::string(info.param.name); });

struct MetreCase {
    const char* name;
    Pattern pattern;
    double bpm;
    bool chords;
    int crashEvery;
};

class BeatFollowerMetre : public ::testing::TestWithParam<MetreCase> {};

// Patterns whose strongest comb of onsets is not the beat a musician counts: a fast jazz swing
// (its comping on the swung "a"s, its ride heard at half the tempo); and a bar told by a crash
// on one with the kicks around beat 3, or by chords changing every bar. From the eighth bar on,
// the beats told are the true ones, and where the bar is heard so are the bars' first beats.
TEST_P(BeatFollowerMetre, CountsTheBeatAndTheBarAsAMusician) {
    const MetreCase& c = GetParam();
    beatgen::ClipSpec spec;
    spec.sections = {{c.pattern, c.bpm, 0.0, 14, 0.3}};
    spec.chords = c.chords;
    spec.crashEvery = c.crashEvery;
    const beatgen::Clip clip = beatgen::synthesise(spec, kRate);
    const Told told = follow(clip, 512);
    const double from = clip.beats[28];
    EXPECT_GT(fFrom(clip.beats, told.beats, from), 0.85);
    if (clip.barCue) {
        EXPECT_GT(fFrom(clip.downbeats, told.bars, from), 0.8);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, BeatFollowerMetre,
    ::testing::Values(MetreCase{"Jazz200", Pattern::JazzRide, 200, false, 0},
                      MetreCase{"Backbeat100OverChords", Pattern::Backbeat, 100, true, 0},
                      MetreCase{"CrashOnOne120", Pattern::KickOnThree, 120, false, 2}),
    [](const ::testing::TestParamInfo<MetreCase>& info) { return std::string(info.param.name); });

// Three seconds of silence, eight bars, four seconds of silence: no beat told in the
// silence, and there the position stands still.
TEST(BeatFollower, NoPulseInSilence) {
    beatgen::ClipSpec spec;
    spec.sections = {{Pattern::OffbeatHat, 128, 0.0, 8, 3.0}};
    spec.tail = 4.0;
    const beatgen::Clip clip = beatgen::synthesise(spec, kRate);
    const Told told = follow(clip, 512);
    const double first = clip.beats.front(), last = clip.beats.back() + 60.0 / 128;
    for (double t : told.beats) EXPECT_TRUE(t > first - 0.07 && t < last + 0.5) << "a beat told at " << t << " s";
    EXPECT_GE(told.beats.size(), 16u);
    // Silence stops the pulse once it is longer than a beat (the gaps of sparse hits are not
    // silence): within three quarters of a second.
    for (double t : told.pulsingAt) EXPECT_LT(t, last + 0.75) << "pulsing at " << t << " s";
    double before = -1.0;
    for (const auto& [t, position] : told.still)
        if (t > last + 0.75) {
            if (before >= 0.0) {
                EXPECT_EQ(position, before) << "the position moves in silence at " << t << " s";
            }
            before = position;
            EXPECT_NEAR(position - std::floor(position), 0.999, 1e-9) << "held just before a whole beat";
        }
}

// 120 bpm for six bars, then 140 for seven: within two bars of the step the beats told are
// on the new tempo's beats.
TEST(BeatFollower, FollowsATempoStepWithinTwoBars) {
    beatgen::ClipSpec spec;
    spec.sections = {{Pattern::OffbeatHat, 120, 0.0, 6, 0.3}, {Pattern::OffbeatHat, 140, 0.0, 7, 0.0}};
    const beatgen::Clip clip = beatgen::synthesise(spec, kRate);
    const Told told = follow(clip, 512);
    const double step = clip.beats[24], twoBars = clip.beats[24 + 8];
    EXPECT_GT(fFrom(clip.beats, told.beats, clip.beats[16], step), 0.85) << "before the step";
    EXPECT_GT(fFrom(clip.beats, told.beats, twoBars), 0.85) << "two bars after the step";
}

// Taps half a second apart: 120 bpm; a pause of more than two seconds starts again; a
// single tap tells no tempo.
TEST(TapTempo, TempoOfTheLastTaps) {
    fxrender::TapTempo tap;
    EXPECT_FALSE(tap.tap(10.0));
    for (double t : {10.5, 11.0, 11.52, 12.0}) EXPECT_TRUE(tap.tap(t));
    EXPECT_NEAR(tap.bpm(), 120.0, 0.5);
    EXPECT_DOUBLE_EQ(tap.lastTap(), 12.0);
    EXPECT_FALSE(tap.tap(20.0)) << "after a pause the taps start again";
    EXPECT_EQ(tap.taps(), 1u);
    EXPECT_TRUE(tap.tap(20.4));
    EXPECT_NEAR(tap.bpm(), 150.0, 0.5);
}

}  // namespace
