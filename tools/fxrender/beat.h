// The beat of a clip's own sound: the sound decoded by ffmpeg, onsets and beats found by
// aubio, and a grid of beat times from which every frame gets its tempo and bar phase.
#pragma once

#include <string>
#include <vector>

namespace fxrender {

// Beat times in seconds, ascending. Between two beats the position runs linearly; before
// the first and after the last it goes on at the nearest interval.
class BeatGrid {
public:
    BeatGrid() = default;
    explicit BeatGrid(std::vector<double> beats) : beats_(std::move(beats)) {}

    bool usable() const { return beats_.size() >= 2; }
    const std::vector<double>& beats() const { return beats_; }

    // Beats since the first beat at time t (0 on the first beat, negative before it).
    double position(double t) const;
    // The tempo at time t: 60 / the mean interval of the beats around t.
    double bpmAt(double t) const;
    // Bar phase at time t with four beats a bar, the first beat (shifted by `offset`
    // beats) starting a bar: fract((position(t) - offset) / 4), in [0, 1).
    double barPhase(double t, double offset) const;

    // The tempo over the whole grid (median interval), and the slowest and fastest
    // tempo of its bars (medians over four beats), in beats per minute.
    double medianBpm() const;
    void bpmRange(double& slowest, double& fastest) const;

private:
    size_t segment(double t) const;  // index i of the interval [beats[i], beats[i + 1]] used for t
    std::vector<double> beats_;
};

// Builds the grid from beats tracked by aubio (`tracked`, with the tempo aubio had at each,
// `periods` in seconds) and the onsets found in the same sound. From each tracked beat the
// grid walks to the next one, and backwards from the first to the start and forwards from
// the last to `end`, one period at a time; an onset near the expected beat (within a
// quarter period) is taken as the beat and sets the period, so the grid follows tempo
// changes and fills beats the tracker skipped.
BeatGrid buildBeatGrid(const std::vector<double>& tracked, const std::vector<double>& periods,
                       const std::vector<double>& onsets, double end);

// Tracks beats and onsets in mono samples with aubio and builds the grid.
BeatGrid trackBeats(const std::vector<float>& samples, unsigned sampleRate);

// Decodes the first audio stream of `path` through ffmpeg as mono 32-bit float samples at
// `sampleRate`, from `start` seconds for at most `duration` seconds (0: to the end).
bool decodeAudio(const std::string& path, double start, double duration, unsigned sampleRate,
                 std::vector<float>& samples, std::string& error);

}  // namespace fxrender
