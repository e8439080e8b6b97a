#include "beat_tracker.h"

#include "beat_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace fxrender {
namespace {

double percentile(std::vector<float> values, double p) {
    if (values.empty()) return 0.0;
    const size_t k = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1)));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

// Centred moving average over `width` frames.
std::vector<float> movingAverage(const std::vector<float>& x, size_t width) {
    std::vector<double> prefix(x.size() + 1, 0.0);
    for (size_t i = 0; i < x.size(); ++i) prefix[i + 1] = prefix[i] + x[i];
    std::vector<float> out(x.size());
    const size_t half = width / 2;
    for (size_t i = 0; i < x.size(); ++i) {
        const size_t lo = i >= half ? i - half : 0, hi = std::min(x.size(), i + half + 1);
        out[i] = static_cast<float>((prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo));
    }
    return out;
}



// The standard deviation the normalised autocorrelation of a signal without any period
// would have, averaged over the beat, half-bar and bar lags of `l` in a window of `len`
// frames: sqrt((1 + 2 sum r(j)^2) / products), the sum over the short lags where the
// envelope's own smoothing correlates neighbouring frames.
double chancePeriodicity(const std::vector<double>& r, size_t len, size_t l) {
    double spread = 1.0;
    for (size_t j = 1; j <= 8 && j < r.size(); ++j) spread += 2.0 * r[j] * r[j];
    double sum = 0.0;
    for (size_t lag : {l, 2 * l, 4 * l}) sum += lag + 1 < len ? std::sqrt(spread / static_cast<double>(len - lag)) : 1.0;
    return sum / 3.0;
}


// The start of a run laid again on the grid of the steady beats after it, where the beat
// path bent to reach hits off that grid while the local period stayed the same.
void relayStart(std::vector<size_t>& run, const std::vector<double>& period, const std::vector<float>& onset) {
    constexpr size_t kSteady = 8;
    if (run.size() < kSteady + 2) return;
    const size_t n = onset.size();
    auto stray = [&](size_t i) {
        const double p = period[run[i]], d = static_cast<double>(run[i + 1]) - static_cast<double>(run[i]);
        return p <= 0.0 || std::fabs(d - p) > 0.04 * p;
    };
    // The first beat from which kSteady intervals keep the period.
    size_t k = 0;
    for (; k + kSteady < run.size(); ++k) {
        bool ok = true;
        for (size_t i = k; i < k + kSteady && ok; ++i) ok = !stray(i);
        if (ok) break;
    }
    if (k == 0 || k + kSteady >= run.size()) return;
    // Not a tempo step: the period before is the same.
    const double p0 = period[run[k]];
    for (size_t i = 0; i < k; ++i)
        if (std::fabs(period[run[i]] - p0) > 0.04 * p0) return;
    std::vector<size_t> laid;
    const double from = std::max(0.0, static_cast<double>(run[0]) - 0.6 * period[run[0]]);
    double t = static_cast<double>(run[k]);
    while (t - p0 >= from) {
        t -= p0;
        const long c = std::lround(t);
        long best = c;
        for (long u = std::max(0L, c - 2); u <= std::min(static_cast<long>(n) - 1, c + 2); ++u)
            if (onset[static_cast<size_t>(u)] > onset[static_cast<size_t>(best)]) best = u;
        laid.push_back(static_cast<size_t>(best));
    }
    std::reverse(laid.begin(), laid.end());
    laid.insert(laid.end(), run.begin() + static_cast<std::ptrdiff_t>(k), run.end());
    run = laid;
}

// A run keeps one phase where its tempo is steady. Where the beat path bends at a run's
// start or end to reach hits off the grid (a syncopated intro with its hits on the "and"s,
// a last bar with one late hit), its intervals stray from the local period while the period
// itself stays: the beats there are laid again on the grid of the steady beats next to them,
// each on the strongest onset within two frames. The end is done as the start of the run
// reversed in time.
void keepPhase(std::vector<size_t>& run, const std::vector<double>& period, const std::vector<float>& onset) {
    if (run.empty()) return;
    relayStart(run, period, onset);
    const size_t n = onset.size();
    std::vector<double> periodBack(period.rbegin(), period.rend());
    std::vector<float> onsetBack(onset.rbegin(), onset.rend());
    std::vector<size_t> back;
    for (auto it = run.rbegin(); it != run.rend(); ++it) back.push_back(n - 1 - *it);
    relayStart(back, periodBack, onsetBack);
    run.clear();
    for (auto it = back.rbegin(); it != back.rend(); ++it) run.push_back(n - 1 - *it);
}

// Where a signal's energy falls between consecutive beats of a run: the mean, over the
// run's intervals, of the signal's largest value near each of `bins` equal steps of the
// interval (step 0 is the beat). Its smallest value is taken off, so a steady floor (a
// constant hat, noise) does not count.
std::vector<double> phaseProfile(const std::vector<float>& x, const std::vector<size_t>& run, size_t bins) {
    std::vector<double> p(bins, 0.0);
    if (run.size() < 2 || x.empty()) return p;
    for (size_t i = 0; i + 1 < run.size(); ++i) {
        const double a = static_cast<double>(run[i]), span = static_cast<double>(run[i + 1] - run[i]);
        const double half = 0.5 * span / static_cast<double>(bins);
        for (size_t b = 0; b < bins; ++b) {
            const double c = a + span * static_cast<double>(b) / static_cast<double>(bins);
            const long lo = std::max(0L, std::lround(c - half)), hi = std::min(static_cast<long>(x.size()) - 1, std::lround(c + half));
            float m = 0.0f;
            for (long t = lo; t <= hi; ++t) m = std::max(m, x[static_cast<size_t>(t)]);
            p[b] += m;
        }
    }
    const double least = *std::min_element(p.begin(), p.end());
    for (double& v : p) v = (v - least) / static_cast<double>(run.size() - 1);
    return p;
}

// Moves each beat of a run by `shift` of its interval (the last by its previous interval) and
// onto the strongest onset within two frames; a beat that fits before the first is added.
void shiftRun(std::vector<size_t>& run, double shift, const std::vector<float>& onset, const std::vector<bool>& pause) {
    const size_t n = onset.size();
    auto snap = [&](double f) {
        long best = std::clamp(std::lround(f), 0L, static_cast<long>(n) - 1);
        for (long t = std::max(0L, best - 2); t <= std::min(static_cast<long>(n) - 1, std::lround(f) + 2); ++t)
            if (onset[static_cast<size_t>(t)] > onset[static_cast<size_t>(best)]) best = t;
        return static_cast<size_t>(best);
    };
    std::vector<size_t> out;
    const double first = static_cast<double>(run[0]) - (1.0 - shift) * static_cast<double>(run[1] - run[0]);
    if (first >= 0.0 && !pause[static_cast<size_t>(std::lround(first))]) out.push_back(snap(first));
    for (size_t i = 0; i < run.size(); ++i) {
        const double span = static_cast<double>(i + 1 < run.size() ? run[i + 1] - run[i] : run[i] - run[i - 1]);
        const double f = static_cast<double>(run[i]) + shift * span;
        if (f >= static_cast<double>(n) || pause[std::min(n - 1, static_cast<size_t>(std::lround(f)))]) break;
        const size_t g = snap(f);
        if (out.empty() || g > out.back()) out.push_back(g);
    }
    run = out;
}

// The beat level and phase of a run from where its onsets fall between the beats, as a
// listener hears them:
// - swung eighths fall at two thirds of a beat, never at one third: beats with a cluster of
//   onsets a third of a beat after them and nothing at a half or two thirds are on the swung
//   "a"s, and move onto that cluster (a jazz ride's "ding, ding-a ding");
// - snares and claps sit on the beats (2 and 4), kicks on them too, and the snare on every
//   other beat: beats whose middle band hits halfway between them and nowhere else with the
//   kick on the beat, or that have the snare on every one of them and the kick halfway, are
//   half the tempo (drum and bass with eighth hats), and get a beat halfway.
void metreOfRun(std::vector<size_t>& run, const std::vector<float>& onset, const std::vector<float>& low,
                const std::vector<float>& mid, const std::vector<bool>& pause, double frameRate) {
    if (run.size() < 8) return;
    constexpr size_t kBins = 24;
    std::vector<size_t> intervals;
    for (size_t i = 0; i + 1 < run.size(); ++i) intervals.push_back(run[i + 1] - run[i]);
    std::nth_element(intervals.begin(), intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2), intervals.end());
    const double interval = static_cast<double>(intervals[intervals.size() / 2]) / frameRate;
    // A beat halfway between every two, on the strongest onset within two frames.
    auto doubled = [&](const std::vector<size_t>& r) {
        std::vector<size_t> out;
        for (size_t i = 0; i < r.size(); ++i) {
            out.push_back(r[i]);
            if (i + 1 == r.size()) break;
            size_t best = (r[i] + r[i + 1]) / 2;
            for (size_t t = best - 2; t <= best + 2; ++t)
                if (t > r[i] && t < r[i + 1] && onset[t] > onset[best]) best = t;
            out.push_back(best);
        }
        return out;
    };
    {
        const std::vector<double> p = phaseProfile(onset, run, kBins);
        const double shift = swungShift(p);
        if (shift > 0.0) {
            shiftRun(run, shift, onset, pause);
            return;
        }
        // Beats on every other swung "a" of a fast swing: its hits halfway between the beats,
        // few at two thirds. At twice the tempo the swing shows.
        if (interval > 0.52 && profileAt(p, 0.46, 0.54) > 2.0 * profileAt(p, 0.62, 0.72)) {
            std::vector<size_t> twice = doubled(run);
            const double s2 = swungShift(phaseProfile(onset, twice, kBins));
            if (s2 > 0.0) {
                shiftRun(twice, s2, onset, pause);
                run = twice;
                return;
            }
        }
    }
    if (interval > 0.52 && interval < 1.2) {
        const std::vector<double> m = phaseProfile(mid, run, kBins), l = phaseProfile(low, run, kBins);
        const double midOff = profileAt(m, 0.45, 0.55);
        const double midElse = std::max({profileAt(m, -0.05, 0.05), profileAt(m, 0.2, 0.3), profileAt(m, 0.7, 0.8)});
        const double lowOn = profileAt(l, -0.05, 0.05), lowOff = profileAt(l, 0.45, 0.55);
        // The snare on every beat and the kick between: the beats are the backbeats.
        std::vector<float> onBeats;
        for (size_t f : run) {
            float v = 0.0f;
            for (size_t t = f >= 2 ? f - 2 : 0; t <= std::min(mid.size() - 1, f + 2); ++t) v = std::max(v, mid[t]);
            onBeats.push_back(v);
        }
        const double q25 = percentile(onBeats, 0.25), q75 = percentile(onBeats, 0.75);
        const bool snareOnEvery = q75 > 0.0 && q25 >= 0.5 * q75 && profileAt(m, -0.05, 0.05) > 1.5 * midOff && lowOff > 1.2 * lowOn;
        const bool snareBetween = midOff > 2.0 * midElse && lowOn >= lowOff;
        if (snareOnEvery || snareBetween) run = doubled(run);
    }
}

}  // namespace

OnsetEnvelope onsetEnvelope(const std::vector<float>& samples, unsigned sampleRate) {
    OnsetEnvelope env;
    BandAnalyser analyser(sampleRate);
    if (!analyser.ok()) return env;
    const size_t hop = analyser.hop(), win = analyser.window();
    env.frameRate = analyser.frameRate();
    // Frame t is centred on sample t * hop. The flux of an onset peaks when the onset is a
    // little after the window's start, 15 ms before the centre (measured on drum hits).
    env.latency = 0.0135;
    const size_t frames = samples.size() / hop + 1;
    const size_t lowBands = analyser.lowBands(), highBand = analyser.topBand();
    // First the band energies of every frame, then their flux on a log scale that is
    // linear below a floor 30 dB under the loudest bands of the sound: loud hits count more
    // than ghost notes, and a quiet recording counts like a loud one.
    const size_t nb = analyser.bands();
    std::vector<float> energy(frames * nb, 0.0f);
    env.flux.resize(frames);
    env.low.resize(frames);
    env.high.resize(frames);
    env.bass.resize(frames);
    env.level.resize(frames);
    std::vector<float> frame(win);
    for (size_t t = 0; t < frames; ++t) {
        const long start = static_cast<long>(t * hop) - static_cast<long>(win / 2);
        for (size_t i = 0; i < win; ++i) {
            const long s = start + static_cast<long>(i);
            frame[i] = s >= 0 && static_cast<size_t>(s) < samples.size() ? samples[static_cast<size_t>(s)] : 0.0f;
        }
        float* e = &energy[t * nb];
        const double power = analyser.analyse(frame.data(), e);
        env.level[t] = static_cast<float>(10.0 * std::log10(power + 1e-12));
        float bass = 0.0f;
        for (size_t b = 0; b < lowBands; ++b) bass += e[b];
        env.bass[t] = bass;
    }
    std::vector<float> sample;
    for (size_t i = 0; i < energy.size(); i += 7) sample.push_back(energy[i]);
    const double reference = std::max(1e-10, percentile(sample, 0.99));
    const float gain = static_cast<float>(100000.0 / reference);
    env.bandCount = nb;
    env.topBand = highBand;
    env.bands.resize(energy.size());
    for (size_t i = 0; i < energy.size(); ++i) env.bands[i] = std::log1p(gain * energy[i]);
    for (size_t t = 1; t < frames; ++t) {
        double flux = 0.0, low = 0.0, high = 0.0;
        for (size_t b = 0; b < nb; ++b) {
            const float rise = env.bands[t * nb + b] - env.bands[(t - 1) * nb + b];
            if (rise > 0.0f) {
                flux += rise;
                if (b < lowBands) low += rise;
                if (b >= highBand) high += rise;
            }
        }
        env.flux[t] = static_cast<float>(flux);
        env.low[t] = static_cast<float>(low);
        env.high[t] = static_cast<float>(high);
    }
    return env;
}

void localTempo(const std::vector<float>& onset, const std::vector<float>& high, double frameRate,
                const BeatTrackerSettings& settings, std::vector<double>& period, std::vector<float>& periodicity) {
    const size_t n = onset.size();
    period.assign(n, 0.0);
    periodicity.assign(n, 0.0f);
    if (n == 0) return;
    const size_t minLag = std::max<size_t>(2, static_cast<size_t>(std::floor(60.0 * frameRate / settings.maxBpm)));
    const size_t maxLag = static_cast<size_t>(std::ceil(60.0 * frameRate / settings.minBpm));
    const size_t states = maxLag - minLag + 1;
    const size_t width = static_cast<size_t>(settings.windowSeconds * frameRate);
    const double hop = settings.windowHop * frameRate;
    const size_t windows = static_cast<size_t>(std::ceil(static_cast<double>(n) / hop)) + 1;

    std::vector<double> prior(states);
    const double priorLag = 60.0 * frameRate / settings.priorBpm;
    for (size_t s = 0; s < states; ++s) {
        const double octaves = std::log2(static_cast<double>(minLag + s) / priorLag) / settings.priorOctaves;
        prior[s] = std::exp(-0.5 * octaves * octaves);
    }

    // The salience of every lag in every window: the normalised autocorrelation at the lag
    // and, at half weight, at twice the lag (the bar level supports the beat level), under
    // the prior.
    std::vector<std::vector<double>> salience(windows, std::vector<double>(states, 0.0));
    std::vector<std::vector<double>> acf(windows);
    std::vector<size_t> windowLength(windows, 0);
    std::vector<double> centre(windows);
    for (size_t w = 0; w < windows; ++w) {
        centre[w] = std::min(static_cast<double>(n - 1), static_cast<double>(w) * hop);
        const long c = static_cast<long>(centre[w]);
        const size_t lo = static_cast<size_t>(std::max(0L, c - static_cast<long>(width / 2)));
        const size_t hi = std::min(n, lo + width);
        const size_t len = hi - lo;
        windowLength[w] = len;
        acf[w] = autocorrelation(onset.data() + lo, len, std::min(4 * maxLag + 1, len > 1 ? len - 1 : 0));
        acf[w].resize(4 * maxLag + 2, 0.0);
        const std::vector<double>& r = acf[w];
        // The tatum: the shortest clear pulse of the top band (hi-hats in sixteenths, say). A
        // beat holds at most four of them, so a drum and bass groove with sixteenth hats is
        // not taken at half its tempo.
        size_t tatum = 0;
        if (high.size() == n)
            tatum = tatumOf(autocorrelation(high.data() + lo, len, std::min(static_cast<size_t>(0.3 * frameRate) + 1, len > 1 ? len - 1 : 0)),
                            frameRate);
        for (size_t s = 0; s < states; ++s) salience[w][s] = prior[s] * lagSalience(r, minLag + s, tatum);
    }

    // The tempo path through the windows (Viterbi): the sum of the saliences minus a cost
    // for every change of tempo, in octaves.
    std::vector<double> score(salience[0]), next(states);
    std::vector<std::vector<uint16_t>> from(windows, std::vector<uint16_t>(states, 0));
    std::vector<double> logLag(states);
    for (size_t s = 0; s < states; ++s) logLag[s] = std::log2(static_cast<double>(minLag + s));
    for (size_t w = 1; w < windows; ++w) {
        for (size_t s = 0; s < states; ++s) {
            double best = -std::numeric_limits<double>::infinity();
            size_t arg = s;
            for (size_t q = 0; q < states; ++q) {
                const double v = score[q] - settings.tempoChangeCost * std::fabs(logLag[s] - logLag[q]);
                if (v > best) {
                    best = v;
                    arg = q;
                }
            }
            next[s] = best + salience[w][s];
            from[w][s] = static_cast<uint16_t>(arg);
        }
        std::swap(score, next);
    }
    std::vector<size_t> state(windows);
    state[windows - 1] = static_cast<size_t>(std::max_element(score.begin(), score.end()) - score.begin());
    for (size_t w = windows - 1; w > 0; --w) state[w - 1] = from[w][state[w]];

    // The lag of each window to a fraction of a frame (parabola through the neighbours), and
    // how periodic the window is at it.
    std::vector<double> lag(windows);
    std::vector<float> strength(windows);
    for (size_t w = 0; w < windows; ++w) {
        const size_t l = minLag + state[w];
        const std::vector<double>& r = acf[w];
        double frac = 0.0;
        if (l > 0 && l + 1 < r.size()) {
            const double a = r[l - 1], b = r[l], c = r[l + 1], d = a - 2.0 * b + c;
            if (d < 0.0) frac = std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
        }
        lag[w] = static_cast<double>(l) + frac;
        // How periodic: the autocorrelation at the beat, the half bar and the bar, averaged
        // (noise and held sounds reach one of them by chance, a beat all three).
        strength[w] = static_cast<float>(
            (std::max(0.0, maxAround(r, l)) + std::max(0.0, maxAround(r, 2 * l)) + std::max(0.0, maxAround(r, 4 * l))) / 3.0);
        // Held chords that change every bar repeat at the bar alone: without a pulse at the
        // beat itself there is no beat.
        if (maxAround(r, l) < 0.5 * settings.minPeriodicity) strength[w] = 0.0f;
        // Noise correlates with itself by chance, the more the fewer products a lag has (short
        // windows at the sound's ends, long lags): the strength must stand above that chance
        // level, which Bartlett's formula gives from the envelope's own short-lag correlation.
        if (strength[w] < settings.minSignificance * chancePeriodicity(r, windowLength[w], l)) strength[w] = 0.0f;
    }
    // Windows without a beat take the lag of the nearest window with one.
    std::vector<bool> steady(windows);
    bool any = false;
    for (size_t w = 0; w < windows; ++w) any |= (steady[w] = strength[w] >= settings.minPeriodicity);
    if (!any) return;
    for (size_t w = 0; w < windows; ++w) {
        if (steady[w]) continue;
        size_t best = w;
        for (size_t d = 1; d < windows; ++d) {
            if (w >= d && steady[w - d]) { best = w - d; break; }
            if (w + d < windows && steady[w + d]) { best = w + d; break; }
        }
        lag[w] = lag[best];
    }
    for (size_t t = 0; t < n; ++t) {
        const double x = static_cast<double>(t) / hop;
        const size_t w = std::min(windows - 1, static_cast<size_t>(x));
        const size_t w2 = std::min(windows - 1, w + 1);
        const double f = std::clamp(x - static_cast<double>(w), 0.0, 1.0);
        period[t] = lag[w] + f * (lag[w2] - lag[w]);
        periodicity[t] = strength[f < 0.5 ? w : w2];
    }
}

std::vector<size_t> beatPath(const std::vector<float>& onset, const std::vector<double>& period, double tightness) {
    const size_t n = onset.size();
    std::vector<double> score(n, 0.0);
    std::vector<long> back(n, -1);
    for (size_t t = 0; t < n; ++t) {
        const double tau = period[t];
        double best = 0.0;
        long arg = -1;
        if (tau > 0.0) {
            const long lo = std::max(0L, static_cast<long>(t) - static_cast<long>(std::lround(2.0 * tau)));
            const long hi = static_cast<long>(t) - std::max(1L, static_cast<long>(std::lround(0.5 * tau)));
            for (long p = lo; p <= hi; ++p) {
                const double d = std::log(static_cast<double>(static_cast<long>(t) - p) / tau);
                const double v = score[static_cast<size_t>(p)] - tightness * d * d;
                if (v > best) {
                    best = v;
                    arg = p;
                }
            }
        }
        score[t] = onset[t] + best;
        back[t] = arg;
    }
    std::vector<size_t> beats;
    if (n == 0) return beats;
    // The path ends on the best score within the last period.
    const double tail = period[n - 1] > 0.0 ? period[n - 1] : 1.0;
    size_t end = n - 1;
    for (size_t t = n - std::min(n, static_cast<size_t>(std::ceil(tail))); t < n; ++t)
        if (score[t] > score[end]) end = t;
    for (long t = static_cast<long>(end); t >= 0; t = back[static_cast<size_t>(t)]) beats.push_back(static_cast<size_t>(t));
    std::reverse(beats.begin(), beats.end());
    return beats;
}

BeatTrack trackBeatsIn(const std::vector<float>& samples, unsigned sampleRate, const BeatTrackerSettings& settings) {
    BeatTrack track;
    const OnsetEnvelope env = onsetEnvelope(samples, sampleRate);
    const size_t n = env.flux.size();
    if (n == 0) return track;
    const double fr = env.frameRate;

    // Silence: frames 50 dB below the loud parts of the sound, or below -70 dBFS. Stretches
    // of silence longer than `silenceSeconds` have no beat.
    const double floor = std::max(-70.0, percentile(env.level, 0.95) - 50.0);
    std::vector<bool> silent(n), pause(n, false);
    for (size_t t = 0; t < n; ++t) {
        silent[t] = env.level[t] < floor;
        track.sound |= !silent[t];
    }
    if (!track.sound) return track;
    for (size_t t = 0; t < n;) {
        if (!silent[t]) { ++t; continue; }
        size_t e = t;
        while (e < n && silent[e]) ++e;
        if (static_cast<double>(e - t) >= settings.silenceSeconds * fr) std::fill(pause.begin() + static_cast<std::ptrdiff_t>(t), pause.begin() + static_cast<std::ptrdiff_t>(e), true);
        t = e;
    }

    // The onset strength: flux above its local mean (steady noise and sustained sound give a
    // flux of their own), lightly smoothed, in units of its spread over the sounding frames.
    // The bass counts twice: the kick drum marks the beat more than the hats between.
    std::vector<float> flux(n);
    for (size_t t = 0; t < n; ++t) flux[t] = env.flux[t] + env.low[t];
    const std::vector<float> mean = movingAverage(flux, static_cast<size_t>(0.5 * fr) | 1);
    std::vector<float> rectified(n);
    for (size_t t = 0; t < n; ++t) rectified[t] = silent[t] ? 0.0f : std::max(0.0f, flux[t] - mean[t]);
    // A Gaussian of 1.5 frames (9 ms): removes the fast flicker of held sounds (partials
    // beating against each other), keeps the onsets sharp.
    std::vector<float> onset(n, 0.0f);
    {
        const int radius = 4;
        float kernel[2 * radius + 1], total = 0.0f;
        for (int k = -radius; k <= radius; ++k) total += kernel[k + radius] = std::exp(-0.5f * k * k / (1.5f * 1.5f));
        for (size_t t = 0; t < n; ++t) {
            float v = 0.0f;
            for (int k = -radius; k <= radius; ++k) {
                const long i = static_cast<long>(t) + k;
                if (i >= 0 && static_cast<size_t>(i) < n) v += kernel[k + radius] * rectified[static_cast<size_t>(i)];
            }
            onset[t] = v / total;
        }
    }
    double sum = 0.0, sum2 = 0.0;
    size_t count = 0;
    for (size_t t = 0; t < n; ++t)
        if (!silent[t]) {
            sum += onset[t];
            sum2 += static_cast<double>(onset[t]) * onset[t];
            ++count;
        }
    const double spread = count > 1 ? std::sqrt(std::max(0.0, sum2 / count - (sum / count) * (sum / count))) : 0.0;
    if (spread <= 1e-9) return track;
    for (float& v : onset) v = static_cast<float>(v / spread);

    std::vector<double> period;
    std::vector<float> periodicity;
    // The top band alone, for the tatum.
    const std::vector<float> highMean = movingAverage(env.high, static_cast<size_t>(0.5 * fr) | 1);
    std::vector<float> high(n);
    for (size_t t = 0; t < n; ++t) high[t] = silent[t] ? 0.0f : std::max(0.0f, env.high[t] - highMean[t]);
    localTempo(onset, high, fr, settings, period, periodicity);
    // The low band (kicks) and the middle band (snares, claps) alone, for the metre.
    std::vector<float> lowBand(n), midBand(n);
    for (size_t t = 0; t < n; ++t) midBand[t] = std::max(0.0f, env.flux[t] - env.low[t] - env.high[t]);
    const std::vector<float> lowMean = movingAverage(env.low, static_cast<size_t>(0.5 * fr) | 1);
    const std::vector<float> midMean = movingAverage(midBand, static_cast<size_t>(0.5 * fr) | 1);
    for (size_t t = 0; t < n; ++t) {
        lowBand[t] = silent[t] ? 0.0f : std::max(0.0f, env.low[t] - lowMean[t]);
        midBand[t] = silent[t] ? 0.0f : std::max(0.0f, midBand[t] - midMean[t]);
    }
    const std::vector<size_t> path = beatPath(onset, period, settings.tightness);
    // Runs of beats that stand in sounding, periodic sound.
    auto strengthAt = [&](size_t f) {
        float m = 0.0f;
        for (size_t t = f >= 2 ? f - 2 : 0; t <= std::min(n - 1, f + 2); ++t) m = std::max(m, onset[t]);
        return m;
    };
    std::vector<std::vector<size_t>> runs;
    std::vector<size_t> run;
    for (size_t i = 0; i < path.size(); ++i) {
        const size_t f = path[i];
        const bool ok = !pause[f] && period[f] > 0.0 && periodicity[f] >= settings.minPeriodicity;
        const bool joined = !run.empty() && static_cast<double>(f - run.back()) <= 1.6 * period[f];
        if (!ok || (!run.empty() && !joined)) {
            if (!run.empty()) runs.push_back(run);
            run.clear();
        }
        if (ok) run.push_back(f);
    }
    if (!run.empty()) runs.push_back(run);

    // Ends of a run where nothing sounds on the beats (sound without a beat after the music,
    // a fade into noise) are cut off.
    for (std::vector<size_t>& r : runs) {
        if (r.size() < 4) continue;
        std::vector<float> s;
        for (size_t f : r) s.push_back(strengthAt(f));
        const double m = percentile(s, 0.5);
        // First whole bars that are weak (a held chord changing every bar after the drums
        // stopped), then single beats with nothing on them.
        auto weakBar = [&](size_t from) { return (s[from] + s[from + 1] + s[from + 2] + s[from + 3]) < 4 * 0.3 * m; };
        auto weak = [&](size_t k) { return s[k] < 0.15 * m; };
        size_t first = 0, last = r.size();
        while (last - first >= 4 && weakBar(first)) ++first;
        while (last - first >= 4 && weakBar(last - 4)) --last;
        while (first < last && weak(first)) ++first;
        while (last > first && weak(last - 1)) --last;
        r = std::vector<size_t>(r.begin() + static_cast<std::ptrdiff_t>(first), r.begin() + static_cast<std::ptrdiff_t>(last));
        // Beats stand out of the sound around them: the onsets on the beats are several times
        // the mean onset strength between them. A held sound whose partials beat against
        // each other can repeat its flicker exactly, but it never stands out like a drum.
        if (r.size() >= 4) {
            double mean = 0.0;
            for (size_t t = r.front(); t <= r.back(); ++t) mean += onset[t];
            mean /= static_cast<double>(r.back() - r.front() + 1);
            if (m < settings.minProminence * mean) r.clear();
        }
        keepPhase(r, period, onset);
        metreOfRun(r, onset, lowBand, midBand, pause, fr);
    }

    // For the downbeat: the running sums of the band energies.
    std::vector<double> bandSum((n + 1) * env.bandCount, 0.0);
    for (size_t t = 0; t < n; ++t)
        for (size_t b = 0; b < env.bandCount; ++b)
            bandSum[(t + 1) * env.bandCount + b] = bandSum[t * env.bandCount + b] + env.bands[t * env.bandCount + b];
    long number = 0;
    bool firstRun = true;
    for (const std::vector<size_t>& r : runs) {
        if (r.size() < 4) continue;
        // The downbeat: the beat of four where bars begin, from what marks a bar's start:
        // - a change of timbre and harmony at the bar line: the mean spectrum of the bar after
        //   the beat against the bar before it (a chord changing every bar; drums that repeat
        //   every bar are the same on both sides, wherever the line is drawn);
        // - crashes: the top bands louder for a few hundred milliseconds after the beat than
        //   just before it (hats and claps die away at once);
        // - the bass in the 60 ms after the beat (kick drums, the bass note on the one),
        //   which counts least: extra kicks around beat 3 are common.
        // Each cue counts by how much it tells the four beats apart; near-ties go to the
        // earliest beat of the run.
        double bassOf[4] = {0, 0, 0, 0}, broadOf[4] = {0, 0, 0, 0}, changeOf[4] = {0, 0, 0, 0};
        int counts[4] = {0, 0, 0, 0}, changeCounts[4] = {0, 0, 0, 0};
        const size_t after = static_cast<size_t>(0.06 * fr);
        const size_t nb = env.bandCount;
        const size_t ringFrom = static_cast<size_t>(0.15 * fr), ringTo = static_cast<size_t>(0.35 * fr), ringBefore = static_cast<size_t>(0.05 * fr);
        for (size_t i = 0; i < r.size(); ++i) {
            float bass = 0.0f;
            for (size_t t = r[i]; t <= std::min(n - 1, r[i] + after); ++t) bass = std::max(bass, env.bass[t]);
            double broad = 0.0;
            if (nb > env.topBand && r[i] >= ringBefore && r[i] + ringTo < n) {
                for (size_t b = env.topBand; b < nb; ++b)
                    broad += (bandSum[(r[i] + ringTo) * nb + b] - bandSum[(r[i] + ringFrom) * nb + b]) / static_cast<double>(ringTo - ringFrom) -
                             (bandSum[r[i] * nb + b] - bandSum[(r[i] - ringBefore) * nb + b]) / static_cast<double>(ringBefore);
                broad = std::max(0.0, broad);
            }
            bassOf[i % 4] += bass;
            broadOf[i % 4] += broad;
            ++counts[i % 4];
            if (i >= 4 && i + 4 < r.size() && nb > 0) {
                double d = 0.0;
                for (size_t b = 0; b < nb; ++b) {
                    const double before = (bandSum[r[i] * nb + b] - bandSum[r[i - 4] * nb + b]) / static_cast<double>(r[i] - r[i - 4]);
                    const double next = (bandSum[r[i + 4] * nb + b] - bandSum[r[i] * nb + b]) / static_cast<double>(r[i + 4] - r[i]);
                    d += std::fabs(next - before);
                }
                changeOf[i % 4] += d;
                ++changeCounts[i % 4];
            }
        }
        barCueContrast(bassOf, counts, 0.0);
        // A crash lifts the top bands by several times e for a while; a chord change moves the
        // bands' mean by more than the drums' flicker does.
        barCueContrast(broadOf, counts, 6.0);
        barCueContrast(changeOf, changeCounts, 2.0);
        double score[4], best = -1e300;
        for (int k = 0; k < 4; ++k) {
            score[k] = 2.0 * changeOf[k] + 2.0 * broadOf[k] + bassOf[k];
            best = std::max(best, score[k]);
        }
        int down = 0;
        while (down < 3 && score[down] < best - 0.03) ++down;
        long base = firstRun ? 0 : number + 2;
        while (((base + down) % 4 + 4) % 4 != 0) ++base;
        firstRun = false;
        for (size_t i = 0; i < r.size(); ++i) {
            const size_t f = r[i];
            double frac = 0.0;
            if (f > 0 && f + 1 < n) {
                const double a = onset[f - 1], b = onset[f], c = onset[f + 1], d = a - 2.0 * b + c;
                if (b >= a && b >= c && d < 0.0) frac = std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
            }
            track.times.push_back(env.seconds(f) + frac / fr);
            track.numbers.push_back(base + static_cast<long>(i));
        }
        number = track.numbers.back();
    }
    return track;
}

}  // namespace fxrender
