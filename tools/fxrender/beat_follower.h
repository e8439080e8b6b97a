// A live beat follower: reads sound as it comes, in blocks of any size, and tells the tempo
// and the bar phase of the moment the last sample was heard. It shares its onset analysis and
// its tempo salience with the offline tracker (beat_analysis.h), but looks at the past only:
// the analysis window reaches `latency()` seconds behind the newest sample, and the phase
// between confirmed beats is extrapolated at the followed tempo.
// Through a break or silence it holds the last tempo and does not pulse (the position stands
// still just before a whole beat); it picks the beat up again when the drums come back.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "beat_analysis.h"

namespace fxrender {

struct BeatFollowerSettings {
    double minBpm = 60.0, maxBpm = 200.0;  // tempi considered
    double priorBpm = 120.0, priorOctaves = 0.9;
    double windowSeconds = 5.0;   // the past the tempo is read from
    double updateSeconds = 0.2;   // how often the tempo is read again
    double minPeriodicity = 0.12;  // as the offline tracker's
    double silenceDb = 50.0;      // under the loud parts: silence
};

struct BeatNow {
    bool pulsing = false;   // a steady beat is followed now
    double bpm = 0.0;       // the tempo followed (held through breaks); 0 before the first
    double position = 0.0;  // beats counted, a multiple of 4 starting a bar; stands still
                            // while not pulsing
    double barPhase = 0.0;  // fract(position / 4), in [0, 1)
};

class BeatFollower {
public:
    explicit BeatFollower(unsigned sampleRate, const BeatFollowerSettings& settings = BeatFollowerSettings());

    // Mono samples in [-1, 1], in order.
    void feed(const float* samples, size_t count);
    // The beat at the moment of the last sample fed.
    BeatNow now() const { return now_; }
    // Seconds from a sound to the first analysis frame that holds all of it (the analysis
    // window's half and a frame): the follower's reaction time to a new hit. Beats it has
    // locked onto are told on time, extrapolated.
    double latency() const;
    double seconds() const { return static_cast<double>(fed_) / rate_; }
    // Starts afresh (a seek, a new stream).
    void reset();

private:
    void frame(const float* window);
    void readTempo();
    void acquirePhase();
    long bestCombPhase(const double* held, double* scores) const;
    void confirmBeat();
    void metre(double from, double to);
    void barCues(double from, double to);
    void anchorBar();
    void resetMetre();
    void updateNow();

    unsigned rate_;
    BeatFollowerSettings settings_;
    BandAnalyser analyser_;
    size_t hop_, win_;
    double fr_;
    size_t fed_ = 0;
    std::vector<float> pending_;  // samples not yet in a frame (the window's overlap and more)
    size_t frames_ = 0;           // frames analysed
    std::vector<float> energy_, previousLog_;
    double reference_ = 0.0, loud_ = -120.0;
    // Onset history (frame-indexed ring): onset strength, bass energy, the top band's onsets,
    // the low and middle bands' onsets (kicks; snares and claps), the log band levels,
    // silent flag.
    std::vector<float> onset_, bass_, high_, low_, mid_, levels_;
    std::vector<bool> silent_;
    double meanFlux_ = 0.0, spread_ = 1.0, meanHigh_ = 0.0, meanLow_ = 0.0, meanMid_ = 0.0;
    size_t capacity_;
    size_t nextUpdate_ = 0;
    // The beat.
    double period_ = 0.0;        // frames
    double salienceHeld_ = 0.0;
    size_t pendingLag_ = 0;
    int pendingVotes_ = 0;
    bool phased_ = false;
    double nextBeat_ = 0.0;      // frame of the next beat expected
    double lastBeat_ = 0.0;      // frame of the last beat
    long count_ = 0;             // beats counted at lastBeat_
    int misses_ = 0, hits_ = 0;
    bool pulsing_ = false;
    double periodicity_ = 0.0;
    double beatLevel_ = 0.0;
    size_t silentRun_ = 0;       // silent frames in a row
    int phaseVotes_ = 0;         // tempo readings in a row that found a stronger phase
    // The metre at the tempo held: where onsets fall between the beats (slow means of phase
    // profiles), the part of a period the beats were moved by (off the swung "a"s) and
    // whether the tempo was doubled (a fast swing or a backbeat heard at half tempo).
    std::vector<double> profile_, midProfile_, lowProfile_;
    std::deque<float> midOnBeats_;
    int profiled_ = 0;
    double metreShift_ = 0.0;
    bool doubled_ = false;
    // The bar: where the sound started after silence or a break (frame; < 0 none), and the
    // cues of each of the four places in the bar (slow means): bass just after the beat,
    // the top bands ringing on (crashes), the change of the bar's spectrum.
    double anchor_ = -1.0;
    bool anchorPending_ = true;
    double lastPulseEnd_ = -1.0;  // frame the pulse last stopped at; < 0 never
    double cue_[3][4] = {}, cueCount_[3][4] = {};
    int cued_ = 0;
    std::deque<std::pair<double, long>> cuePending_;                // beats whose ring is not heard yet
    std::deque<std::pair<long, std::vector<float>>> barSpectra_;  // mean log bands of each interval
    int barStart_ = 0;           // count_ % 4 of bar starts
    double heldPosition_ = 0.0;
    BeatNow now_;
};

// Tap tempo: the tempo of the last taps (the median of up to eight intervals; a pause of more
// than two seconds starts again), and the time of the last tap, where a beat falls.
class TapTempo {
public:
    // Returns true when there is a tempo (two taps or more).
    bool tap(double seconds);
    double bpm() const { return bpm_; }
    double lastTap() const { return taps_.empty() ? 0.0 : taps_.back(); }
    size_t taps() const { return taps_.size(); }

private:
    std::deque<double> taps_;
    double bpm_ = 0.0;
};

}  // namespace fxrender
