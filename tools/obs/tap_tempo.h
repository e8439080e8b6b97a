// Tap tempo: the tempo of a few taps on the beat, as a DJ taps it. No OBS here: tested alone.
#pragma once

#include <cstddef>
#include <deque>

namespace qkobs {

class TapTempo {
public:
    // Taps further apart than this start a new count.
    static constexpr double kMaxInterval = 2.0;  // seconds (30 BPM)
    // The tempo is the mean of at most this many of the latest intervals.
    static constexpr size_t kIntervals = 8;

    // A tap at `seconds` (any steady clock). Answers true when it starts a new count (the first
    // tap, or one after a pause longer than kMaxInterval, or one that goes back in time).
    bool tap(double seconds);
    // The tempo of the taps of the current count in beats per minute; 0 before its second tap.
    double bpm() const;
    size_t taps() const { return times_.size(); }

private:
    std::deque<double> times_;
};

}  // namespace qkobs
