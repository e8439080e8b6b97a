// The beat of a clip's own sound: the sound decoded by ffmpeg, the beats found by the beat
// tracker (beat_tracker.h) or read from a file, and a grid of beat times from which every
// frame gets its tempo and bar phase.
#pragma once

#include <string>
#include <vector>

namespace fxrender {

// Beat times in seconds, ascending, each with its bar count (a multiple of 4 starts a bar).
// Consecutive counts make a run: a stretch of steady beat. Inside a run, from its first beat
// to one interval after its last, the position runs linearly from beat to beat. Outside the
// runs (silence, sound without a beat) it is held just before the next whole beat, so the
// bar phase does not move and the beat envelope of the effect rests: no pulse.
class BeatGrid {
public:
    BeatGrid() = default;
    // One run, its first beat starting a bar.
    explicit BeatGrid(std::vector<double> beats);
    BeatGrid(std::vector<double> beats, std::vector<long> numbers);

    bool usable() const { return !runs_.empty(); }
    const std::vector<double>& beats() const { return beats_; }
    const std::vector<long>& numbers() const { return numbers_; }
    size_t runCount() const { return runs_.size(); }

    // True inside a run (from its first beat to one interval after its last).
    bool pulsing(double t) const;
    // The bar count at time t (held outside the runs).
    double position(double t) const;
    // The tempo at time t: 60 / the mean interval of up to five beats around t in its run;
    // outside the runs the tempo of the run before (or, before the first, after). 0 without runs.
    double bpmAt(double t) const;
    // Bar phase at time t with four beats a bar, moved by `offset` beats: fract((position(t) -
    // offset) / 4), in [0, 1).
    double barPhase(double t, double offset) const;

    // The tempo over the whole grid (median interval inside runs), in beats per minute.
    double medianBpm() const;

    // Steady sections: where the tempo of the bars changes by more than 4 % a new section
    // starts. A ramp gives many short sections.
    struct Section {
        double start;  // the time of its first beat
        double bpm;    // its tempo (median interval)
        size_t beats;
    };
    std::vector<Section> sections() const;

private:
    struct Run {
        size_t first, last;  // beat indices, last > first
    };
    const Run* runAt(double t) const;  // the run whose span holds t, or null
    double interval(size_t i) const;   // beats[i + 1] - beats[i] inside a run
    std::vector<double> beats_;
    std::vector<long> numbers_;
    std::vector<Run> runs_;
};

// Tracks the beat of mono samples (beat_tracker.h). `sound` is false when every sample is
// below the silence floor.
BeatGrid trackBeats(const std::vector<float>& samples, unsigned sampleRate, bool* sound = nullptr);

// What fxrender prints about a grid: the tempo (one decimal; a changing tempo with its range
// and where it changes), the number of beats and where they start, or a note that there is
// no steady beat.
std::string describeBeat(const BeatGrid& grid, double beatOffset);

// A beats file: one time in seconds a line, ascending; empty lines and lines starting with
// '#' are skipped. Reading splits runs where an interval is more than 1.8 times the one
// before and after it; the first beat of each run starts a bar. Times in the file count
// from the start of the clip, times in the grid from `start` seconds into it.
bool readBeatsFile(const std::string& path, double start, BeatGrid& grid, std::string& error);
bool writeBeatsFile(const std::string& path, double start, const BeatGrid& grid, std::string& error);

}  // namespace fxrender
