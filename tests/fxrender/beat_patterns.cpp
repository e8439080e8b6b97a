/*
 * Builds synthetic drum clips with known beat and bar times, for the beat follower tests and for a
 * wider evaluation. synthesise first lays out every section's beat times, with a tempo that may
 * ramp. It then makes one sound per drum and mixes each bar's pattern hits at places interpolated
 * between neighbouring beats, adding crashes, bass, chords, fades and noise before scaling the
 * peak down to 0.9. The true beats, downbeats and stretches without a beat are recorded with the
 * samples. Every random draw comes from generators seeded by spec.seed, so a spec always gives the
 * same clip; evaluationSet gives each spec its own seed, and writeWav stores a clip as mono 16-bit
 * PCM.
 */
#include "beat_patterns.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

namespace beatgen {
namespace {

// The order matters: synthesise indexes its sounds vector by a Drum value, and it fills that
// vector in this same order (Kick to Ghost, then Ride, Crash, Pedal).
enum Drum { Kick, Snare, Clap, Hat, OpenHat, Ghost, Ride, Crash, Pedal };

// A hit: its place in the bar in sixteenths (fractions allowed: 8/3 is a triplet's last
// third, the swung "a"), its drum and loudness, and how much before its place it is played.
struct Hit {
    double step;
    Drum drum;
    float gain;
    double early = 0.0;  // seconds
};

// A beat spans four sixteenths, so this lands two thirds of the way into the beat. For example,
// step 4 + kA = 6.667 falls in beat 1 at fraction 0.667.
constexpr double kA = 8.0 / 3.0;  // the swung "a" of a beat, in sixteenths from the beat

// Returns one bar's hits, with every step below 16. synthesise reads beats[beat + 1] for each hit,
// so a step of 16 or more would reach past the bar.
std::vector<Hit> hitsOf(Pattern p) {
    std::vector<Hit> h;
    // Adds hits from `from` in steps of `stride` up to, but not including, 16. For example,
    // every(2, 4, ...) gives steps 2, 6, 10 and 14; the 1e-9 margin keeps 16.0 itself out.
    auto every = [&](double from, double stride, Drum d, float g) {
        for (double s = from; s < 16.0 - 1e-9; s += stride) h.push_back({s, d, g});
    };
    switch (p) {
        case Pattern::FourOnTheFloor:
            every(0, 4, Kick, 1.0f);
            break;
        case Pattern::OffbeatHat:
            every(0, 4, Kick, 1.0f);
            every(2, 4, OpenHat, 0.5f);
            h.push_back({4, Clap, 0.6f});
            h.push_back({12, Clap, 0.6f});
            break;
        case Pattern::House:
            every(0, 4, Kick, 1.0f);
            every(0, 1, Hat, 0.2f);
            every(2, 4, OpenHat, 0.45f);
            h.push_back({4, Clap, 0.6f});
            h.push_back({12, Clap, 0.6f});
            break;
        case Pattern::Backbeat:
            for (double s : {0.0, 8.0}) h.push_back({s, Kick, 1.0f});
            for (double s : {4.0, 12.0}) h.push_back({s, Snare, 0.8f});
            every(0, 2, Hat, 0.3f);
            break;
        case Pattern::KickClap:
            for (double s : {0.0, 8.0, 10.0}) h.push_back({s, Kick, 1.0f});
            for (double s : {4.0, 12.0}) h.push_back({s, Clap, 0.8f});
            break;
        case Pattern::Breakbeat:
            for (double s : {0.0, 2.0, 10.0, 11.0}) h.push_back({s, Kick, 1.0f});
            for (double s : {4.0, 12.0}) h.push_back({s, Snare, 0.85f});
            for (double s : {7.0, 9.0, 15.0}) h.push_back({s, Ghost, 0.3f});
            every(0, 2, Hat, 0.3f);
            break;
        case Pattern::DrumAndBass:
            for (double s : {0.0, 10.0}) h.push_back({s, Kick, 1.0f});
            for (double s : {4.0, 12.0}) h.push_back({s, Snare, 0.9f});
            every(0, 1, Hat, 0.18f);
            break;
        case Pattern::Swing:
            for (double s : {0.0, 6.0, 10.0}) h.push_back({s, Kick, 1.0f});
            for (double s : {4.0, 12.0}) h.push_back({s, Snare, 0.85f});
            every(0, 2, Hat, 0.3f);  // the off-beat ones are swung when the clip is made
            break;
        case Pattern::Syncopated:
            every(0, 4, Kick, 1.0f);
            for (double s : {3.0, 6.0, 11.0, 14.0}) h.push_back({s, Snare, 0.7f});
            every(0, 2, Hat, 0.2f);
            break;
        case Pattern::JazzRide:
            every(0, 4, Ride, 0.5f);
            // 4 + kA and 12 + kA are the swung "a"s of beats 2 and 4, at about 6.67 and 14.67
            // sixteenths.
            for (double s : {4.0, 12.0}) h.push_back({s + kA, Ride, 0.4f});
            for (double s : {4.0, 12.0}) h.push_back({s, Pedal, 0.35f});
            // Comping on the swung "a"s, loud and ahead of the ride.
            h.push_back({kA, Snare, 0.7f, 0.02});
            // early = 0.02 makes synthesise place the hit 20 ms before its grid time.
            h.push_back({8.0 + kA, Kick, 0.9f, 0.02});
            h.push_back({12.0 + kA, Kick, 0.6f, 0.02});
            break;
        case Pattern::Shuffle:
            // The second kick falls on the swung "a" of beat 3.
            for (double s : {0.0, 8.0, 8.0 + kA}) h.push_back({s, Kick, 1.0f});
            for (double s : {4.0, 12.0}) h.push_back({s, Snare, 0.85f});
            // Each beat gets a hat on the beat and a softer one on its swung "a".
            for (double s = 0.0; s < 16.0; s += 4.0) {
                h.push_back({s, Hat, 0.3f});
                h.push_back({s + kA, Hat, 0.25f});
            }
            break;
        case Pattern::PushIntro:
            // Nothing plays on a beat's start: the kick and clap land together on off-beat steps,
            // over off-beat open hats.
            for (double s : {2.0, 6.0, 11.0, 14.0}) {
                h.push_back({s, Kick, 1.0f});
                h.push_back({s, Clap, 0.7f});
            }
            every(2, 4, OpenHat, 0.5f);
            break;
        case Pattern::KickOnThree:
            // The kick on one is softer than the kicks around beat 3 (steps 7, 8 and 10).
            h.push_back({0.0, Kick, 0.75f});
            for (double s : {7.0, 8.0, 10.0}) h.push_back({s, Kick, 1.0f});
            for (double s : {4.0, 12.0}) h.push_back({s, Snare, 0.8f});
            every(0, 2, Hat, 0.25f);
            break;
        case Pattern::DrumAndBassEighths:
            for (double s : {0.0, 10.0}) h.push_back({s, Kick, 1.0f});
            for (double s : {4.0, 12.0}) h.push_back({s, Snare, 0.9f});
            every(0, 2, Hat, 0.25f);
            break;
    }
    return h;
}

// The sound of one hit, `rate` samples a second.
std::vector<float> drumSound(Drum d, unsigned rate, std::mt19937& rng) {
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    // The length depends on the drum, and the buffer holds seconds * rate samples, truncated. For
    // example, a kick at 22050 Hz gives 7717 samples.
    const double seconds = d == Crash ? 1.6 : d == Ride ? 0.6 : d == Kick ? 0.35 : d == OpenHat ? 0.25 : d == Snare ? 0.2 : 0.12;
    std::vector<float> s(static_cast<size_t>(seconds * rate));
    double phase = 0.0;
    float previous = 0.0f, lp = 0.0f;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const float noise = gauss(rng);
        const float high = noise - previous;  // a first difference: noise tilted to the top
        previous = noise;
        lp += 0.15f * (noise - lp);  // a mellow noise for claps and snares
        switch (d) {
            case Kick: {
                // The pitch falls from 158 Hz at t = 0 towards 48 Hz. The phase is accumulated
                // rather than computed from f * t, so the sweep stays continuous.
                const double f = 48.0 + 110.0 * std::exp(-t * 30.0);
                phase += 2.0 * M_PI * f / rate;
                // The amplitude decays as exp(-9t), down to about 0.04 by the kick's end at 0.35
                // s.
                s[i] = static_cast<float>(std::sin(phase) * std::exp(-t * 9.0));
                break;
            }
            case Snare:
            case Ghost:
                // Snare and Ghost share one sound; in hitsOf they differ only in gain.
                phase += 2.0 * M_PI * 185.0 / rate;
                s[i] = static_cast<float>(0.5 * std::sin(phase) * std::exp(-t * 25.0) + 0.45 * lp * std::exp(-t * 18.0));
                break;
            case Clap: {
                // Three quick bursts and a tail.
                double env = std::exp(-t * 22.0);
                // Three bursts start at 0, 11 and 22 ms and last 8 ms each. Within a burst the
                // envelope takes whichever is larger, the burst's fast decay or the slower tail.
                for (double b : {0.0, 0.011, 0.022})
                    if (t >= b && t < b + 0.008) env = std::max(env, std::exp(-(t - b) * 200.0));
                s[i] = static_cast<float>(0.5 * (lp + 0.5 * high) * env);
                break;
            }
            case Hat:
                s[i] = static_cast<float>(0.25 * high * std::exp(-t * 60.0));
                break;
            case OpenHat:
                s[i] = static_cast<float>(0.25 * high * std::exp(-t * 12.0));
                break;
            case Ride: {
                // A bell-like ping over a long, bright wash.
                phase += 2.0 * M_PI * 3150.0 / rate;
                s[i] = static_cast<float>((0.18 * high + 0.25 * std::sin(phase) * std::exp(-t * 25.0)) * std::exp(-t * 5.0));
                break;
            }
            case Crash:
                // Broadband: noise with its low part too, a sharp attack and a long tail.
                s[i] = static_cast<float>((0.3 * high + 0.5 * lp) * std::exp(-t * 2.5));
                break;
            case Pedal:
                // The same bright noise as the hats, with the fastest decay, exp(-80t).
                s[i] = static_cast<float>(0.25 * high * std::exp(-t * 80.0));
                break;
        }
    }
    return s;
}

// Adds gain * sound starting at sample round(at * rate). Samples falling before 0 or past the end
// are dropped, so a hit at at = -0.02 s (rate 22050) loses its first 441 samples.
void mix(std::vector<float>& out, const std::vector<float>& sound, double at, float gain, unsigned rate) {
    const long start = std::lround(at * rate);
    for (size_t i = 0; i < sound.size(); ++i) {
        const long k = start + static_cast<long>(i);
        if (k >= 0 && static_cast<size_t>(k) < out.size()) out[static_cast<size_t>(k)] += gain * sound[i];
    }
}

// Bars of about 16 seconds, at least six.
int barsFor(double bpm) { return std::max(6, static_cast<int>(std::ceil(16.0 * bpm / 240.0))); }

}  // namespace

// Gives the name used at the start of evaluation clip names; "?" is returned only for a value
// outside the enum.
const char* patternName(Pattern p) {
    switch (p) {
        case Pattern::FourOnTheFloor: return "four-on-the-floor";
        case Pattern::OffbeatHat: return "offbeat-hat";
        case Pattern::House: return "house";
        case Pattern::Backbeat: return "backbeat";
        case Pattern::KickClap: return "kick-clap";
        case Pattern::Breakbeat: return "breakbeat";
        case Pattern::DrumAndBass: return "dnb";
        case Pattern::Swing: return "swing";
        case Pattern::Syncopated: return "syncopated";
        case Pattern::JazzRide: return "jazz";
        case Pattern::Shuffle: return "shuffle";
        case Pattern::PushIntro: return "push-intro";
        case Pattern::KickOnThree: return "kick-on-three";
        case Pattern::DrumAndBassEighths: return "dnb-eighths";
    }
    return "?";
}

Clip synthesise(const ClipSpec& spec, unsigned rate) {
    Clip clip;
    clip.spec = spec;
    clip.sampleRate = rate;
    // The main generator. It is drawn in a fixed order (drum sounds, then per-hit jitter and gain,
    // then noise), so reordering these steps changes every clip.
    std::mt19937 rng(spec.seed);

    // Beat times first: within a section the tempo runs linearly in time from bpm to bpmEnd.
    struct Placed {
        double start, end;
        std::vector<double> beats;  // bars * 4 + 1 (the end of the last bar)
        const Section* section;
    };
    std::vector<Placed> placed;
    double t = 0.0;
    for (const Section& s : spec.sections) {
        // Each section's pauseBefore pushes its start later than the previous section's end.
        t += s.pauseBefore;
        Placed p{t, t, {}, &s};
        // A bpmEnd of 0 or less means a steady tempo.
        const double end = s.bpmEnd > 0.0 ? s.bpmEnd : s.bpm;
        // Beats of a ramp: the tempo at each beat moves linearly with the beat count.
        const int count = s.bars * 4;
        for (int k = 0; k <= count; ++k) {
            p.beats.push_back(t);
            // The tempo of each beat interval is taken at its middle. For a 110→130 ramp over 16
            // bars (count 64), the first interval uses 110 + 20 * 0.5 / 64 ≈ 110.16 bpm.
            const double bpm = s.bpm + (end - s.bpm) * (static_cast<double>(k) + 0.5) / count;
            t += 60.0 / bpm;
        }
        // The loop advanced t once more after pushing the closing beat. Resetting t here drops
        // that extra step, so the next section starts at the last bar's end plus its own pause.
        t = p.beats.back();
        p.end = t;
        placed.push_back(p);
    }
    const double total = t + spec.tail;
    // The extra sample keeps index total * rate inside the buffer.
    clip.samples.assign(static_cast<size_t>(total * rate) + 1, 0.0f);
    // Only the first section's starting tempo is recorded.
    clip.bpm = spec.sections.empty() ? 0.0 : spec.sections.front().bpm;

    // These are enum values 0 to 5, so sounds[d] matches d for them.
    const Drum drums[] = {Kick, Snare, Clap, Hat, OpenHat, Ghost};
    std::vector<std::vector<float>> sounds;
    for (Drum d : drums) sounds.push_back(drumSound(d, rate, rng));
    {
        // The cymbals from a generator of their own: the clips without them stay as they were.
        std::mt19937 cymbals(spec.seed + 1000);
        // These fill indices 6 to 8, matching Ride, Crash and Pedal.
        for (Drum d : {Ride, Crash, Pedal}) sounds.push_back(drumSound(d, rate, cymbals));
    }
    // True when something other than the drums marks where the bar starts; the metre test checks
    // downbeats only then.
    clip.barCue = spec.chords || spec.bassOnOne || spec.crashEvery > 0;
    // Each hit's gain is scaled by a random factor between 0.85 and 1.
    std::uniform_real_distribution<float> vary(0.85f, 1.0f);

    std::normal_distribution<double> late(0.0, spec.jitter > 0.0 ? spec.jitter : 1e-9);
    double previousEnd = 0.0;
    for (const Placed& p : placed) {
        // A section without drums counts as no-beat from the last drummed section's end through
        // its own end. previousEnd is left unchanged, so the following stretch still starts after
        // the last drums.
        if (!p.section->drums) {
            clip.noBeat.push_back({previousEnd, p.end});
            continue;
        }
        if (p.start - previousEnd > 0.5) clip.noBeat.push_back({previousEnd, p.start});
        previousEnd = p.end;
    }
    if (total - previousEnd > 0.5) clip.noBeat.push_back({previousEnd, total});
    // Merge stretches without a beat that touch.
    std::sort(clip.noBeat.begin(), clip.noBeat.end());
    // Sorted stretches that touch or overlap are merged into the earlier one. i stays put after an
    // erase, so a chain of three stretches collapses into one.
    for (size_t i = 1; i < clip.noBeat.size();) {
        if (clip.noBeat[i].first <= clip.noBeat[i - 1].second + 1e-9) {
            clip.noBeat[i - 1].second = std::max(clip.noBeat[i - 1].second, clip.noBeat[i].second);
            clip.noBeat.erase(clip.noBeat.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    for (const Placed& p : placed) {
        const bool drums = p.section->drums;
        // A section without drums has no hits, but the bar loop below still runs, so its chords
        // still play. Crashes and bass are skipped there by their own drums checks.
        const std::vector<Hit> hits = drums ? hitsOf(p.section->pattern) : std::vector<Hit>();
        // Leaves out the closing entry, so this is bars * 4.
        const size_t beats = p.beats.size() - 1;
        for (size_t k = 0; drums && k < beats; ++k) {
            clip.beats.push_back(p.beats[k]);
            // Every fourth beat, counted from the section's first beat, starts a bar.
            if (k % 4 == 0) clip.downbeats.push_back(p.beats[k]);
        }
        for (size_t bar = 0; bar * 4 < beats; ++bar) {
            for (const Hit& h : hits) {
                double step = h.step;
                // A step maps to a beat and a fraction within it. For example, step 14.667 gives
                // beat 3 and fraction 0.667, and the hit is interpolated between that beat and the
                // next so that ramps stretch it too.
                const size_t beat = bar * 4 + static_cast<size_t>(step / 4.0);
                double within = std::fmod(step, 4.0) / 4.0;
                // In Swing, only hits exactly halfway through a beat (the off-beat eighths) move
                // to spec.swing of the beat.
                if (p.section->pattern == Pattern::Swing && std::fabs(within - 0.5) < 1e-9) within = spec.swing;
                const double at = p.beats[beat] + within * (p.beats[beat + 1] - p.beats[beat]);
                mix(clip.samples, sounds[h.drum], at - h.early + (spec.jitter > 0.0 ? late(rng) : 0.0), h.gain * vary(rng), rate);
            }
            // With crashEvery = 2, crashes land on the downbeats of bars 0, 2, 4 and so on, at
            // gain 0.8.
            if (spec.crashEvery > 0 && drums && bar % static_cast<size_t>(spec.crashEvery) == 0)
                mix(clip.samples, sounds[Crash], p.beats[bar * 4], 0.8f, rate);
            if (spec.bassOnOne && drums) {
                // On each downbeat, adds a 0.4 s, 55 Hz sine with a 5 ms attack and an exp(-6u)
                // decay, cut off at the clip's end.
                const size_t a = static_cast<size_t>(p.beats[bar * 4] * rate);
                for (size_t i = 0; i < static_cast<size_t>(0.4 * rate) && a + i < clip.samples.size(); ++i) {
                    const double u = static_cast<double>(i) / rate;
                    clip.samples[a + i] += static_cast<float>(0.6 * std::sin(2 * M_PI * 55.0 * u) * std::min(1.0, u / 0.005) * std::exp(-u * 6.0));
                }
            }
            // A chord for the bar: three sines with a soft attack, changing root every bar.
            if (spec.chords) {
                // The chord's root cycles through four values, changing every bar and repeating
                // every four bars.
                static const double roots[] = {110.0, 146.83, 130.81, 98.0};
                const double f0 = roots[bar % 4];
                // The bar's end is capped at the closing beat, so the last bar's chord stops at
                // the section's end.
                const double from = p.beats[bar * 4], to = p.beats[std::min(beats, bar * 4 + 4)];
                const size_t a = static_cast<size_t>(from * rate), b = std::min(clip.samples.size(), static_cast<size_t>(to * rate));
                for (size_t i = a; i < b; ++i) {
                    const double u = static_cast<double>(i - a) / rate;
                    // The envelope rises over 50 ms and then decays slowly, as exp(-0.3u), from
                    // the bar's start.
                    const double env = 0.12 * std::min(1.0, u / 0.05) * std::exp(-u * 0.3);
                    const double x = static_cast<double>(i) / rate;
                    // The sines at f0, 1.26 * f0 and 1.5 * f0 use absolute time x, so their phase
                    // does not restart with each bar.
                    clip.samples[i] += static_cast<float>(env * (std::sin(2 * M_PI * f0 * x) + std::sin(2 * M_PI * f0 * 1.26 * x) +
                                                                 std::sin(2 * M_PI * f0 * 1.5 * x)));
                }
            }
        }
        // Fades over the section's drums.
        for (size_t i = static_cast<size_t>(p.start * rate); i < std::min(clip.samples.size(), static_cast<size_t>(p.end * rate)); ++i) {
            const double x = static_cast<double>(i) / rate;
            double g = 1.0;
            // For example, with fadeIn = 4 the gain is 0.25 one second into the section. The clamp
            // keeps the gain in 0 to 1, and the fades apply to each section separately.
            if (spec.fadeIn > 0.0) g = std::min(g, (x - p.start) / spec.fadeIn);
            if (spec.fadeOut > 0.0) g = std::min(g, (p.end - x) / spec.fadeOut);
            clip.samples[i] *= static_cast<float>(std::clamp(g, 0.0, 1.0));
        }
    }
    // Noise covers the whole clip, silences included, after the fades.
    if (spec.noise > 0.0) {
        std::normal_distribution<float> gauss(0.0f, static_cast<float>(spec.noise));
        for (float& v : clip.samples) v += gauss(rng);
    }
    float peak = 0.0f;
    for (float v : clip.samples) peak = std::max(peak, std::fabs(v));
    // Only clips peaking above 0.9 are scaled, and then down to exactly 0.9. Quieter clips are
    // left unchanged.
    if (peak > 0.9f)
        for (float& v : clip.samples) v *= 0.9f / peak;
    return clip;
}

std::vector<ClipSpec> evaluationSet() {
    std::vector<ClipSpec> set;
    // Seeds start at 1 and increase with each clip added, so every clip's random draws are fixed
    // by its place in the list.
    unsigned seed = 1;
    auto steady = [&](Pattern p, double bpm, bool chords, double noise, bool aac, bool ambiguous, double jitter) {
        ClipSpec c;
        char name[96];
        std::snprintf(name, sizeof name, "%s-%g%s%s%s%s", patternName(p), bpm, chords ? "-chords" : "",
                      noise > 0 ? "-noise" : "", jitter > 0 ? "-loose" : "", aac ? "-aac" : "");
        c.jitter = jitter;
        c.name = name;
        // A clip lasts about 20 s but at least six bars. For example, 128 bpm gives ceil(10.67) =
        // 11 bars after a 0.5 s lead-in.
        c.sections = {{p, bpm, 0.0, std::max(6, static_cast<int>(std::ceil(20.0 * bpm / 240.0))), 0.5}};
        c.chords = chords;
        c.noise = noise;
        c.aac = aac;
        c.ambiguous = ambiguous;
        c.seed = seed++;
        set.push_back(c);
    };
    // Steady patterns over the tempi each style lives at. Below 90 and above 160 a listener
    // may count twice or half as fast (a 70 bpm groove with eighth hats is also 140).
    struct Style {
        Pattern p;
        std::vector<double> tempi;
    };
    const Style styles[] = {
        {Pattern::FourOnTheFloor, {100, 120, 128, 140}},
        {Pattern::OffbeatHat, {118, 124, 128, 132, 138}},
        {Pattern::House, {120, 125, 128}},
        {Pattern::Backbeat, {80, 96, 110, 150}},
        {Pattern::KickClap, {90, 100, 105}},
        {Pattern::Breakbeat, {95, 110, 135, 170}},
        {Pattern::DrumAndBass, {165, 174, 180}},
        {Pattern::Swing, {70, 85, 90, 96}},
        {Pattern::Syncopated, {92, 98, 105}},
    };
    int i = 0;
    for (const Style& s : styles)
        for (double bpm : s.tempi) {
            // i counts across all styles. chords (i % 3 == 1) and aac (i % 3 == 2) never coincide;
            // for example, i = 5 gives aac and loose with no chords or noise.
            const bool chords = i % 3 == 1, noise = i % 4 == 2, aac = i % 3 == 2;
            // Every other one played loosely: each hit off the grid by 8 ms (one deviation).
            steady(s.p, bpm, chords, noise ? 0.03 : 0.0, aac, bpm < 90 || bpm > 160, i % 2 == 1 ? 0.008 : 0.0);
            ++i;
        }

    // Silence before and after, fades, tempo steps and ramps, drums ending in noise.
    auto add = [&](const std::string& name, std::vector<Section> sections, double tail) -> ClipSpec& {
        ClipSpec c;
        c.name = name;
        c.sections = std::move(sections);
        c.tail = tail;
        c.seed = seed++;
        set.push_back(c);
        return set.back();
    };
    add("offbeat-hat-128-silence", {{Pattern::OffbeatHat, 128, 0, 8, 4.0}}, 4.0);
    add("house-124-silence-aac", {{Pattern::House, 124, 0, 8, 3.0}}, 3.0).aac = true;
    // The second section's 4 s pause becomes a no-beat stretch in the middle of the clip.
    add("backbeat-100-pause", {{Pattern::Backbeat, 100, 0, 4, 1.0}, {Pattern::Backbeat, 100, 0, 4, 4.0}}, 2.0);
    {
        ClipSpec& c = add("four-128-fades-chords", {{Pattern::FourOnTheFloor, 128, 0, 10, 1.0}}, 1.0);
        c.fadeIn = c.fadeOut = 4.0;
        c.chords = true;
    }
    add("step-120-140", {{Pattern::OffbeatHat, 120, 0, 6, 0.5}, {Pattern::OffbeatHat, 140, 0, 7, 0.0}}, 1.0);
    add("step-128-100", {{Pattern::House, 128, 0, 6, 0.5}, {Pattern::Backbeat, 100, 0, 5, 0.0}}, 1.0).aac = true;
    add("step-100-125", {{Pattern::KickClap, 100, 0, 5, 0.5}, {Pattern::FourOnTheFloor, 125, 0, 6, 0.0}}, 1.0).chords =
        true;
    {
        Section breakdown{Pattern::House, 124, 0, 6, 0.0};
        // The drumless section adds a no-beat stretch between two drummed ones; its chords still
        // play.
        breakdown.drums = false;
        add("house-124-breakdown-chords", {{Pattern::House, 124, 0, 8, 0.5}, breakdown, {Pattern::House, 124, 0, 8, 0.0}},
            1.0)
            .chords = true;
    }
    // The tempo ramps from 110 to 130 bpm over 16 bars.
    add("ramp-110-130", {{Pattern::House, 110, 130, 16, 0.5}}, 1.0);
    add("ramp-140-120", {{Pattern::Backbeat, 140, 120, 14, 0.5}}, 1.0);
    {
        ClipSpec& c = add("breakbeat-110-chords-noise-aac", {{Pattern::Breakbeat, 110, 0, 10, 0.5}}, 1.0);
        c.chords = true;
        c.noise = 0.02;
        c.aac = true;
    }

    // Swing, shuffle, syncopated intros, crashes on one, drum and bass with eighth hats, each
    // also loose, under noise, over chords and as AAC. Every tempo is the musician's count.
    struct Version {
        double bpm;
        bool chords, noise, loose, aac;
    };
    // `sections` is a plain function pointer, which the captureless lambdas below convert to.
    auto versions = [&](const char* base, std::vector<Section> (*sections)(double), std::vector<Version> list,
                        int crashEvery) {
        for (const Version& v : list) {
            char name[96];
            std::snprintf(name, sizeof name, "%s-%g%s%s%s%s", base, v.bpm, v.chords ? "-chords" : "", v.noise ? "-noise" : "",
                          v.loose ? "-loose" : "", v.aac ? "-aac" : "");
            ClipSpec& c = add(name, sections(v.bpm), 1.0);
            c.chords = v.chords;
            c.noise = v.noise ? 0.03 : 0.0;
            c.jitter = v.loose ? 0.008 : 0.0;
            c.aac = v.aac;
            c.crashEvery = crashEvery;
        }
    };
    // Names are built as base-bpm plus the chosen suffixes, for example "jazz-200-aac".
    versions("jazz", [](double bpm) { return std::vector<Section>{{Pattern::JazzRide, bpm, 0, barsFor(bpm), 0.3}}; },
             {{140, false, false, false, false}, {160, false, false, true, false}, {180, false, true, false, false},
              {200, false, false, false, true}, {150, true, false, true, false}},
             0);
    versions("shuffle", [](double bpm) { return std::vector<Section>{{Pattern::Shuffle, bpm, 0, barsFor(bpm), 0.3}}; },
             {{100, false, false, false, false}, {112, false, true, true, false}, {124, true, false, false, true}}, 0);
    versions("push-intro",
             [](double bpm) {
                 return std::vector<Section>{{Pattern::PushIntro, bpm, 0, 2, 0.3}, {Pattern::House, bpm, 0, barsFor(bpm), 0.0}};
             },
             {{124, false, false, false, false}, {118, false, false, true, true}, {128, true, true, false, false}}, 0);
    // crashEvery = 2 puts a crash on every other bar's first beat, to mark the bar against kicks
    // around beat 3.
    versions("crash-one", [](double bpm) { return std::vector<Section>{{Pattern::KickOnThree, bpm, 0, barsFor(bpm), 0.3}}; },
             {{120, false, false, false, false}, {132, false, true, true, false}, {100, false, false, false, true}}, 2);
    versions("dnb-eighths",
             [](double bpm) { return std::vector<Section>{{Pattern::DrumAndBassEighths, bpm, 0, barsFor(bpm), 0.3}}; },
             {{174, false, false, false, false}, {172, false, true, true, false}, {176, true, false, false, true}}, 0);
    return set;
}

// Writes a 44-byte header followed by one 16-bit sample per value.
bool writeWav(const std::string& path, const std::vector<float>& samples, unsigned rate) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    // Two bytes per sample in the data chunk.
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size counts everything after this field: the 36 header bytes that follow plus the
    // data.
    u32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    // The fmt chunk is 16 bytes: format 1 (PCM), one channel, the sample rate, the byte rate (rate
    // * 2), block align 2, and 16 bits.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(bytes);
    for (float v : samples) {
        // Values are clamped to [-1, 1] and scaled by 32767. For example, 0.5 becomes
        // lround(16383.5) = 16384.
        const int16_t s = static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
        std::fwrite(&s, 2, 1, f);
    }
    // Success is judged by fclose alone.
    return std::fclose(f) == 0;
}

}  // namespace beatgen
