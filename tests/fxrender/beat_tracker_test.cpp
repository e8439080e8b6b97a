// The beat tracker on synthesised drum patterns with known beats (beat_patterns.h), without
// GL or subprocesses: tempo and beat times of steady patterns, an off-beat hat pattern not
// taken at double tempo, silence, a breakdown and sound without a beat giving no beats, a tempo step
// followed, the downbeat found on the kick-heavy beat rather than on the first one, swing
// beaten on its beats, a syncopated intro in phase, and the bar started on crashes and changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "beat.h"
#include "beat_patterns.h"
#include "beat_tracker.h"

namespace {

using beatgen::Pattern;

constexpr unsigned kRate = 22050;

// The share of true beats with a found beat within 70 ms, and of found beats with a true one.
struct Match {
    double recall = 0.0, precision = 0.0;
    double f() const { return recall + precision > 0.0 ? 2.0 * recall * precision / (recall + precision) : 0.0; }
};

bool near(const std::vector<double>& times, double t, double window = 0.07) {
    return std::any_of(times.begin(), times.end(), [&](double x) { return std::fabs(x - t) <= window; });
}

Match match(const std::vector<double>& truth, const std::vector<double>& found) {
    Match m;
    if (truth.empty() || found.empty()) return m;
    size_t hit = 0, right = 0;
    for (double t : truth) hit += near(found, t);
    for (double t : found) right += near(truth, t);
    m.recall = static_cast<double>(hit) / truth.size();
    m.precision = static_cast<double>(right) / found.size();
    return m;
}

struct SteadyCase {
    const char* name;
    Pattern pattern;
    double bpm;
    bool chords;
    double noise;
};

std::ostream& operator<<(std::ostream& s, const SteadyCase& c) { return s << c.name; }

class BeatTrackerSteady : public ::testing::TestWithParam<SteadyCase> {};

// Eight bars: the tempo within 2 % (an off-beat hat at 128 is not 256, a swung 90 is not
// 180 or 60), and nearly every beat found where it is.
TEST_P(BeatTrackerSteady, TempoAndBeatsOfASteadyPattern) {
    const SteadyCase& c = GetParam();
    beatgen::ClipSpec spec;
    spec.name = c.name;
    spec.sections = {{c.pattern, c.bpm, 0.0, 8, 0.3}};
    spec.chords = c.chords;
    spec.noise = c.noise;
    const beatgen::Clip clip = beatgen::synthesise(spec, kRate);
    const fxrender::BeatGrid grid = fxrender::trackBeats(clip.samples, kRate);
    ASSERT_TRUE(grid.usable());
    EXPECT_NEAR(grid.medianBpm(), c.bpm, 0.02 * c.bpm);
    const Match m = match(clip.beats, grid.beats());
    EXPECT_GE(m.f(), 0.9) << "recall " << m.recall << " precision " << m.precision;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, BeatTrackerSteady,
    ::testing::Values(SteadyCase{"FourOnTheFloor128", Pattern::FourOnTheFloor, 128, false, 0.0},
                      SteadyCase{"OffbeatHat128", Pattern::OffbeatHat, 128, false, 0.0},
                      SteadyCase{"OffbeatHat124WithChordsAndNoise", Pattern::OffbeatHat, 124, true, 0.03},
                      SteadyCase{"Swing90", Pattern::Swing, 90, false, 0.0},
                      SteadyCase{"KickClap100WithChords", Pattern::KickClap, 100, true, 0.0},
                      SteadyCase{"DrumAndBass174", Pattern::DrumAndBass, 174, false, 0.0},
                      // A jazz ride in triplet swing with its comping on the swung "a"s ahead of
                      // the beat: beaten on the ride's quarters, not between them, at the
                      // musician's count (up-tempo too).
                      SteadyCase{"JazzRide140", Pattern::JazzRide, 140, false, 0.0},
                      SteadyCase{"JazzRide200", Pattern::JazzRide, 200, false, 0.0},
                      SteadyCase{"Shuffle112WithNoise", Pattern::Shuffle, 112, false, 0.03},
                      // Eighth hats: the snare on 2 and 4 tells 174 from 87.
                      SteadyCase{"DrumAndBassEighths174", Pattern::DrumAndBassEighths, 174, false, 0.0}),
    [](const ::testing::TestParamInfo<SteadyCase>& info) { return std::string(info.param.name); });

// Four seconds of silence, eight bars, four seconds of silence: no beat in the silence, the
// first beat on the first kick, and outside the drums the grid does not pulse.
TEST(BeatTracker, NoBeatsInSilence) {
    beatgen::ClipSpec spec;
    spec.sections = {{Pattern::OffbeatHat, 128, 0.0, 8, 4.0}};
    spec.tail = 4.0;
    const beatgen::Clip clip = beatgen::synthesise(spec, kRate);
    const fxrender::BeatGrid grid = fxrender::trackBeats(clip.samples, kRate);
    ASSERT_TRUE(grid.usable());
    const double first = clip.beats.front(), last = clip.beats.back();
    for (double t : grid.beats()) EXPECT_TRUE(t > first - 0.07 && t < last + 0.07) << "a beat at " << t << " s";
    EXPECT_NEAR(grid.beats().front(), first, 0.07);
    EXPECT_GE(match(clip.beats, grid.beats()).f(), 0.9);
    for (double t : {0.5, 2.0, 3.9, last + 1.0, last + 3.0}) EXPECT_FALSE(grid.pulsing(t)) << t << " s";
    EXPECT_NEAR(grid.barPhase(1.0, 0.0), grid.barPhase(3.5, 0.0), 1e-12);
}

// Drums, a breakdown of held chords changing every bar without drums, drums again: no beat
// (so no pulse) in the breakdown, the beat found again when the drums come back.
TEST(BeatTracker, NoBeatsInABreakdown) {
    beatgen::ClipSpec spec;
    beatgen::Section breakdown{Pattern::House, 124, 0.0, 5, 0.0};
    breakdown.drums = false;
    spec.sections = {{Pattern::House, 124, 0.0, 5, 0.3}, breakdown, {Pattern::House, 124, 0.0, 5, 0.0}};
    spec.chords = true;
    const beatgen::Clip clip = beatgen::synthesise(spec, kRate);
    ASSERT_FALSE(clip.noBeat.empty());
    const double from = clip.noBeat.front().first, to = clip.noBeat.front().second;
    const fxrender::BeatGrid grid = fxrender::trackBeats(clip.samples, kRate);
    ASSERT_TRUE(grid.usable());
    for (double t : grid.beats()) EXPECT_FALSE(t > from + 0.5 && t < to - 0.5) << "a beat at " << t << " s, in the breakdown";
    EXPECT_FALSE(grid.pulsing(0.5 * (from + to)));
    EXPECT_GE(match(clip.beats, grid.beats()).f(), 0.9);
}

// A sound that is silent throughout, one of steady noise, and one of a held chord: no beat,
// and the tracker says whether there was sound.
TEST(BeatTracker, NoBeatInSilenceNoiseOrAChord) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        bool sound;
    };
    const size_t n = 10 * kRate;
    std::vector<float> noise(n), chord(n);
    std::mt19937 rng(7);
    std::normal_distribution<float> gauss(0.0f, 0.2f);
    for (size_t i = 0; i < n; ++i) {
        noise[i] = gauss(rng);
        const double t = static_cast<double>(i) / kRate;
        chord[i] = static_cast<float>(0.2 * (std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277 * t) + std::sin(2 * M_PI * 330 * t)));
    }
    for (const Case& c : {Case{"silence", std::vector<float>(n, 0.0f), false}, Case{"noise", noise, true},
                          Case{"chord", chord, true}}) {
        bool sound = !c.sound;
        const fxrender::BeatGrid grid = fxrender::trackBeats(c.samples, kRate, &sound);
        EXPECT_FALSE(grid.usable()) << c.name << ": " << grid.beats().size() << " beats";
        EXPECT_EQ(sound, c.sound) << c.name;
        EXPECT_EQ(fxrender::describeBeat(grid, 0.0), "no steady beat") << c.name;
    }
}

// Short clips of noise, where the tracker's windows at the ends hold only a few seconds and
// chance correlations are largest: no beat in any of them.
TEST(BeatTracker, NoBeatInShortNoise) {
    size_t found = 0;
    std::string which;
    for (unsigned seed = 1; seed <= 12; ++seed)
        for (double seconds : {4.0, 6.0}) {
            std::mt19937 rng(seed);
            std::normal_distribution<float> gauss(0.0f, 0.2f);
            std::vector<float> noise(static_cast<size_t>(seconds * kRate));
            // Every other clip a little darker (one-pole low-pass), as recorded room noise is.
            float last = 0.0f;
            for (float& v : noise) v = last = (seed % 2 ? 0.0f : 0.7f * last) + gauss(rng);
            const fxrender::BeatGrid grid = fxrender::trackBeats(noise, kRate);
            if (grid.usable()) {
                ++found;
                which += " seed " + std::to_string(seed) + " (" + std::to_string(static_cast<int>(seconds)) + " s): " + fxrender::describeBeat(grid, 0.0) + ";";
            }
        }
    EXPECT_EQ(found, 0u) << which;
}

// 120 bpm for six bars, then 140: within two bars of the step the beats are on the new
// tempo's beats again, and the tempo sections report both tempi.
TEST(BeatTracker, FollowsATempoStep) {
    beatgen::ClipSpec spec;
    spec.sections = {{Pattern::OffbeatHat, 120, 0.0, 6, 0.3}, {Pattern::House, 140, 0.0, 7, 0.0}};
    const beatgen::Clip clip = beatgen::synthesise(spec, kRate);
    const fxrender::BeatGrid grid = fxrender::trackBeats(clip.samples, kRate);
    ASSERT_TRUE(grid.usable());
    const double step = clip.beats[24];
    // After the first two bars of the new tempo, every true beat has a found one.
    for (size_t i = 24 + 8; i < clip.beats.size(); ++i) EXPECT_TRUE(near(grid.beats(), clip.beats[i])) << "beat " << i;
    EXPECT_GE(match(clip.beats, grid.beats()).f(), 0.9);
    EXPECT_NEAR(grid.bpmAt(step - 4.0), 120.0, 1.5);
    EXPECT_NEAR(grid.bpmAt(step + 5.0), 140.0, 1.5);
    const std::vector<fxrender::BeatGrid::Section> sections = grid.sections();
    ASSERT_EQ(sections.size(), 2u) << fxrender::describeBeat(grid, 0.0);
    EXPECT_NEAR(sections[0].bpm, 120.0, 1.5);
    EXPECT_NEAR(sections[1].bpm, 140.0, 1.5);
    EXPECT_NEAR(sections[1].start, step, 0.5 * 4 * 60.0 / 140.0) << "the new tempo reported from the step on";
    EXPECT_NE(fxrender::describeBeat(grid, 0.0).find("changing from 120.0 to "), std::string::npos);
}

// Kick on 1 and 3, snare on 2 and 4, a bass note on 1 only, the sound starting on beat 3
// of a bar: the bar starts on the bass note, not on the first beat heard.
TEST(BeatTracker, DownbeatOnTheStrongestBeatOfFour) {
    beatgen::ClipSpec spec;
    spec.sections = {{Pattern::Backbeat, 110, 0.0, 9, 0.3}};
    spec.bassOnOne = true;
    beatgen::Clip clip = beatgen::synthesise(spec, kRate);
    // Cut the first bar and a half: the sound starts 20 ms before beat 3 of the second bar.
    const double cut = clip.beats[6] - 0.02;
    clip.samples.erase(clip.samples.begin(), clip.samples.begin() + static_cast<long>(cut * kRate));
    std::vector<double> downbeats;
    for (double t : clip.downbeats)
        if (t > cut) downbeats.push_back(t - cut);
    const fxrender::BeatGrid grid = fxrender::trackBeats(clip.samples, kRate);
    ASSERT_TRUE(grid.usable());
    size_t checked = 0;
    for (size_t i = 0; i < grid.beats().size(); ++i) {
        if (grid.numbers()[i] % 4 != 0) continue;
        EXPECT_TRUE(near(downbeats, grid.beats()[i])) << "a bar starts at " << grid.beats()[i] << " s";
        ++checked;
    }
    EXPECT_GE(checked, 6u);
    // --beat-offset 2 moves the bar start onto the first beat heard.
    EXPECT_NEAR(grid.barPhase(grid.beats().front() + 1e-6, 2.0), 0.0, 1e-3);
}

// Two bars of a syncopated intro (stabs on the "and"s, nothing on the beats) before six bars
// of house at 124: the intro's beats are on the grid of the groove after it, not half a beat
// early, and there is one tempo throughout.
TEST(BeatTracker, SyncopatedIntroKeepsThePhase) {
    beatgen::ClipSpec spec;
    spec.sections = {{Pattern::PushIntro, 124, 0.0, 2, 0.3}, {Pattern::House, 124, 0.0, 6, 0.0}};
    const beatgen::Clip clip = beatgen::synthesise(spec, kRate);
    const fxrender::BeatGrid grid = fxrender::trackBeats(clip.samples, kRate);
    ASSERT_TRUE(grid.usable());
    for (size_t i = 1; i < 8; ++i) EXPECT_TRUE(near(grid.beats(), clip.beats[i])) << "intro beat " << i << " at " << clip.beats[i] << " s";
    EXPECT_GE(match(clip.beats, grid.beats()).f(), 0.95);
    const std::vector<fxrender::BeatGrid::Section> sections = grid.sections();
    ASSERT_EQ(sections.size(), 1u) << fxrender::describeBeat(grid, 0.0);
    EXPECT_NEAR(sections[0].bpm, 124.0, 1.0);
}

// Rock with more kicks around beat 3 than on 1, a crash on 1 every other bar: the bars start
// on the crashes; and a chord changing every bar over a pattern with the kick loudest on 3
// starts them at the change.
TEST(BeatTracker, DownbeatOnTheCrashOrTheChange) {
    struct Case {
        const char* name;
        int crashEvery;
        bool chords;
    };
    for (const Case& c : {Case{"crash", 2, false}, Case{"chords", 0, true}}) {
        beatgen::ClipSpec spec;
        spec.sections = {{Pattern::KickOnThree, 120, 0.0, 8, 0.3}};
        spec.crashEvery = c.crashEvery;
        spec.chords = c.chords;
        const beatgen::Clip clip = beatgen::synthesise(spec, kRate);
        const fxrender::BeatGrid grid = fxrender::trackBeats(clip.samples, kRate);
        ASSERT_TRUE(grid.usable()) << c.name;
        size_t checked = 0, right = 0;
        for (size_t i = 0; i < grid.beats().size(); ++i) {
            if (grid.numbers()[i] % 4 != 0) continue;
            right += near(clip.downbeats, grid.beats()[i]);
            ++checked;
        }
        EXPECT_GE(checked, 6u) << c.name;
        EXPECT_EQ(right, checked) << c.name << ": " << right << " of " << checked << " bars start on a first beat";
    }
}

}  // namespace
