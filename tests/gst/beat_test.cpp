// The beat an element follows, without GStreamer: the tempo in force (given, from tags, the
// default), the count of beats along the timeline at the tempo of each moment, and the bar
// phase with its offset. Expected values are worked out here from the beats per minute.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "beat.h"

namespace {

using qkgst::BeatClock;

// The phase of `beats` in a bar of four, the bar starting `offset` beats in.
double barPhase(double beats, double offset) {
    const double bars = (beats - offset) / 4.0;
    return bars - std::floor(bars);
}

TEST(GstBeatClock, TheTempoInForceIsTheGivenOneElseTheTagsElseTheDefault) {
    BeatClock beat;
    EXPECT_EQ(beat.tempo(), 120.0);
    EXPECT_FALSE(beat.tempoGiven());
    struct Tag {
        double bpm;
        bool taken;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Tag tags[] = {{96.0, true}, {0.5, false}, {1001.0, false}, {nan, false}, {inf, false}, {1.0, true}, {1000.0, true}};
    double inForce = 120.0;
    for (const Tag& t : tags) {
        EXPECT_EQ(beat.takeTagTempo(t.bpm), t.taken) << t.bpm;
        if (t.taken) inForce = t.bpm;
        EXPECT_EQ(beat.tempo(), inForce) << "after a tag of " << t.bpm;
    }
    beat.setTempo(140.0);
    EXPECT_TRUE(beat.tempoGiven());
    EXPECT_EQ(beat.tempo(), 140.0);
    EXPECT_TRUE(beat.takeTagTempo(90.0));  // kept, but the given tempo stays in force
    EXPECT_EQ(beat.tempo(), 140.0);
}

TEST(GstBeatClock, TheCountFollowsTheTempoOfEachMomentAndTheOffsetMovesTheBar) {
    // 600 bpm for the first half second, then 150: the count bends (5 beats, then 1.25 more a
    // half second) where beats from time x tempo would jump back.
    struct Step {
        double seconds;
        double tempo;  // set before the step (0: unchanged)
        double beats;  // expected
    };
    const Step steps[] = {{0.0, 600.0, 0.0}, {0.25, 0.0, 2.5}, {0.5, 0.0, 5.0},
                          {0.5, 150.0, 5.0}, {1.0, 0.0, 6.25}, {2.0, 0.0, 8.75}};
    for (const double offset : {0.0, 1.5, -0.5}) {
        BeatClock beat;
        beat.setOffset(offset);
        EXPECT_EQ(beat.offset(), offset);
        for (const Step& s : steps) {
            if (s.tempo > 0.0) beat.setTempo(s.tempo);
            beat.advanceTo(s.seconds);
            EXPECT_NEAR(beat.beats(), s.beats, 1e-9) << s.seconds << " s, offset " << offset;
            EXPECT_EQ(beat.positionTempo(), beat.tempo());
            EXPECT_NEAR(beat.barPhase(), barPhase(s.beats, offset), 1e-9) << s.seconds << " s, offset " << offset;
            EXPECT_GE(beat.barPhase(), 0.0);
            EXPECT_LT(beat.barPhase(), 1.0);
        }
    }
}

TEST(GstBeatClock, ARestartTakesTheCountFromThePositionItself) {
    // 90 bpm, counted to 2 s at 90 and then at 180; restarted, 0.2 s has the phase a count from
    // the start at 180 bpm gives it, and goes on from there.
    BeatClock beat;
    beat.setTempo(90.0);
    beat.advanceTo(1.0);
    beat.setTempo(180.0);
    beat.advanceTo(2.0);
    EXPECT_NEAR(beat.beats(), 1.5 + 3.0, 1e-9);
    beat.restart();
    beat.advanceTo(0.2);
    EXPECT_NEAR(beat.beats(), 0.2 * 3.0, 1e-9);
    EXPECT_NEAR(beat.barPhase(), barPhase(0.6, 0.0), 1e-9);
    beat.advanceTo(0.5);
    EXPECT_NEAR(beat.beats(), 1.5, 1e-9);
    // Before any position: the default tempo and the bar's start.
    const BeatClock fresh;
    EXPECT_EQ(fresh.positionTempo(), 120.0);
    EXPECT_EQ(fresh.barPhase(), 0.0);
}

TEST(GstBeatClock, ATapPutsAWholeBeatOnItAndANudgeMovesTheBeatThroughRestarts) {
    // Counted at 120 bpm to 1.1 s (2.2 beats); a tap at 1.0 s at 100 bpm puts a whole beat at
    // 1.0 s: from there the count runs at 100 bpm with its beats at 1.0 + 0.6 k s.
    BeatClock beat;
    beat.setOffset(0.5);
    beat.advanceTo(1.1);
    beat.tapBeat(100.0, 1.0);
    EXPECT_TRUE(beat.tempoGiven());
    EXPECT_EQ(beat.tempo(), 100.0);
    for (double t : {1.6, 2.2, 3.4}) {
        beat.advanceTo(t);
        const double four = 4.0 * beat.barPhase();
        EXPECT_NEAR(four - std::round(four), 0.0, 1e-9) << "a beat at " << t << " s";
    }
    // A quarter of a beat on: the beats come a quarter of a beat earlier.
    beat.nudge(0.25);
    beat.advanceTo(3.4 + 0.45);
    double four = 4.0 * beat.barPhase();
    EXPECT_NEAR(four - std::round(four), 0.0, 1e-9);
    // After a seek the count is taken afresh from the position, the nudge still in it.
    BeatClock plain = beat;
    plain.nudge(-0.25);
    beat.restart();
    plain.restart();
    beat.advanceTo(0.3);
    plain.advanceTo(0.3);
    EXPECT_NEAR(beat.barPhase() - plain.barPhase(), 0.25 / 4.0, 1e-9);
}

}  // namespace
