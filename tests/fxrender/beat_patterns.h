// Drum patterns with known beat times, synthesised: the material of the beat tracker's tests
// and of its benchmark (bench/beat_eval.cpp). Kick, snare, clap and hi-hats from noise and
// swept sines, with sustained chords, noise, silence, fades, and tempo ramps and steps.
#pragma once

#include <string>
#include <vector>

namespace beatgen {

enum class Pattern {
    FourOnTheFloor,  // kick on every beat
    OffbeatHat,      // kick on every beat, open hat on every off-beat, clap on 2 and 4
    House,           // kick on every beat, sixteenth hats, off-beat open hats, clap on 2 and 4
    Backbeat,        // kick on 1 and 3, snare on 2 and 4, eighth hats
    KickClap,        // kick on 1 and 3 (and the "and" of 3), clap on 2 and 4, no hats
    Breakbeat,       // syncopated kicks, snares on 2 and 4 with ghost notes, eighth hats
    DrumAndBass,     // kick on 1 and the "and" of 3, snare on 2 and 4, sixteenth hats
    Swing,           // hip-hop: swung eighth hats, kick on 1 and the "and" of 2, snare 2 and 4
    Syncopated,      // dembow: kick on every beat, snare on the "a" of 1 and the "and" of 2
    JazzRide,        // jazz swing: ride "ding, ding-a ding, ding-a" in triplet swing, hi-hat pedal on 2
                     // and 4, snare and kick comping on the swung "a"s, played early
    Shuffle,         // triplet shuffle: hats on the beats and their swung "a"s, kick 1, 3 and the
                     // "a" of 3, snare on 2 and 4
    PushIntro,       // a syncopated intro: stabs on the "and"s, off-beat open hats, nothing on the beats
    KickOnThree,     // rock with extra kicks around beat 3 (the "a" of 2, 3, the "and" of 3), snare
                     // 2 and 4, eighth hats, the kick on 1 softer
    DrumAndBassEighths,  // drum and bass with eighth hats: kick 1 and the "and" of 3, snare 2 and 4
};

const char* patternName(Pattern p);

// One stretch of drumming: `bars` bars of `pattern` from `bpm` (ramping linearly in time to
// `bpmEnd` when it differs), after `pauseBefore` seconds of no drums.
struct Section {
    Pattern pattern;
    double bpm;
    double bpmEnd = 0.0;  // 0: the same as bpm
    int bars = 8;
    double pauseBefore = 0.0;
    bool drums = true;  // false: only the clip's chords play (a breakdown without a beat)
};

struct ClipSpec {
    std::string name;
    std::vector<Section> sections;
    double tail = 1.0;        // seconds after the last section
    bool chords = false;      // a sustained chord changing every bar, over the sections
    bool bassOnOne = false;   // a low bass note on the first beat of every bar
    double noise = 0.0;       // white noise over the whole clip, amplitude (0: none)
    double fadeIn = 0.0, fadeOut = 0.0;  // seconds of fade at the drums' start and end
    double swing = 0.6;       // Swing: where the off-beat eighth falls in the beat (0.5 straight)
    int crashEvery = 0;       // a crash cymbal on the first beat of every Nth bar (0: none)
    double jitter = 0.0;      // standard deviation of every hit's timing, seconds (a drummer's)
    bool aac = false;         // to be encoded as AAC in mp4 (the benchmark does it)
    bool ambiguous = false;   // half or double the tempo is an equally fair count
    unsigned seed = 1;
};

struct Clip {
    ClipSpec spec;
    unsigned sampleRate = 0;
    std::vector<float> samples;
    std::vector<double> beats;      // the true beat times
    std::vector<double> downbeats;  // the first beat of every bar
    // True where something a listener hears marks the bar's first beat: a chord changing every
    // bar, a bass note or a crash on one. Without it the bar start is a matter of convention.
    bool barCue = false;
    // Stretches with sound but no drums, or silence, where no beat should be found.
    std::vector<std::pair<double, double>> noBeat;
    double bpm = 0.0;  // the tempo of the first section
};

Clip synthesise(const ClipSpec& spec, unsigned sampleRate);

// The evaluation set: steady patterns at tempi from 70 to 180, with chords, noise, silence,
// fades, ramps, steps and lossy encoding.
std::vector<ClipSpec> evaluationSet();

// Writes 16-bit mono WAV.
bool writeWav(const std::string& path, const std::vector<float>& samples, unsigned sampleRate);

}  // namespace beatgen
