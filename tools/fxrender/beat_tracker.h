// A beat tracker for mono sound: an onset-strength envelope (spectral flux of the
// log-magnitude spectrum), a local tempo from the envelope's autocorrelation in sliding
// windows weighted by a prior over musical tempi, beat times from dynamic programming that
// trades onset strength against a steady period, and the downbeat from the beats' low band.
// Sound that is silent or has no steady beat gets no beats.
#pragma once

#include <cstddef>
#include <vector>

namespace fxrender {

// The onset-strength envelope of a sound, one value a frame of `hop` samples.
struct OnsetEnvelope {
    double frameRate = 0.0;      // frames a second
    double latency = 0.0;        // seconds from a frame's start to the onset its flux peaks on
    std::vector<float> flux;     // spectral flux of the log-magnitude spectrum, whole band
    std::vector<float> low;      // the same below ~170 Hz (kick drums, bass notes)
    std::vector<float> high;     // the same above ~4 kHz (hi-hats, cymbals)
    std::vector<float> bass;     // energy below ~170 Hz (linear)
    std::vector<float> level;    // loudness of the frame in dB (full scale 0)
    size_t bandCount = 0;        // bands a third of an octave wide
    size_t topBand = 0;          // the first of them above ~4 kHz
    std::vector<float> bands;    // their log energies, bandCount a frame (timbre and harmony)
    double seconds(size_t frame) const { return static_cast<double>(frame) / frameRate + latency; }
};

OnsetEnvelope onsetEnvelope(const std::vector<float>& samples, unsigned sampleRate);

struct BeatTrackerSettings {
    double minBpm = 50.0, maxBpm = 220.0;  // tempi considered
    double priorBpm = 120.0;               // centre of the tempo prior (log-normal)
    double priorOctaves = 0.9;             // its width, in octaves (one standard deviation)
    double windowSeconds = 8.0;            // the sliding window of the local tempo
    double windowHop = 0.5;                // seconds between windows
    double tempoChangeCost = 2.0;          // cost of a tempo change of one octave between windows
    double tightness = 300.0;              // weight of the steady-period penalty in the beat path
    double minPeriodicity = 0.12;          // mean normalised autocorrelation (beat, half bar, bar)
                                           // a window needs to have a beat
    double minSignificance = 3.0;          // ... and in chance levels of sound without a period
    double silenceSeconds = 1.0;           // silence at least this long has no beat
    double minProminence = 3.0;            // median onset on the beats / mean onset of a run
};

// What the tracker found.
struct BeatTrack {
    std::vector<double> times;  // beat times in seconds, ascending
    // Bar count of every beat: consecutive within a steady run, a jump of two or more between
    // runs (a pause, silence or sound without a beat); a multiple of 4 is a downbeat.
    std::vector<long> numbers;
    bool sound = false;         // the sound was above the silence floor somewhere
};

// The local beat period in envelope frames for every frame (0 where no window has a beat),
// and the normalised periodicity of the window nearest each frame. `high`, the onsets of the
// top band (or empty), tells the fastest pulse, of which a beat holds at most four.
void localTempo(const std::vector<float>& onset, const std::vector<float>& high, double frameRate,
                const BeatTrackerSettings& settings, std::vector<double>& period, std::vector<float>& periodicity);

// Beat frames by dynamic programming over `onset` with the local `period` (frames) per frame.
std::vector<size_t> beatPath(const std::vector<float>& onset, const std::vector<double>& period, double tightness);

BeatTrack trackBeatsIn(const std::vector<float>& samples, unsigned sampleRate,
                       const BeatTrackerSettings& settings = BeatTrackerSettings());

}  // namespace fxrender
