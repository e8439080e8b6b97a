#include "beat_follower.h"

#include <algorithm>
#include <cmath>

namespace fxrender {
namespace {

// The onset of a frame is heard this long before the frame's centre (as the offline tracker
// measured on drum hits).
constexpr double kOnsetLead = 0.0135;
// Steps of a beat interval in the phase profiles (twice the offline tracker's, so that the
// profile of the doubled beat is the interval's two halves laid over each other).
constexpr size_t kProfileBins = 48;
// The cues of the bar's first beat: bass, crash, change of the bar's spectrum.
enum { kCueBass, kCueCrash, kCueChange };

// A profile of kProfileBins steps as the tracker's of half as many (each step the largest of
// its three neighbours), with its least value taken off; with `folded`, the profile of the
// beat at twice the tempo (the interval's two halves, averaged).
std::vector<double> profileSteps(const std::vector<double>& p, bool folded) {
    const size_t n = p.size() / 2;
    std::vector<double> out(n);
    for (size_t b = 0; b < n; ++b)
        out[b] = folded ? 0.5 * (p[b] + p[b + n]) : std::max({p[(2 * b + p.size() - 1) % p.size()], p[2 * b], p[2 * b + 1]});
    const double least = *std::min_element(out.begin(), out.end());
    for (double& v : out) v -= least;
    return out;
}

}  // namespace

BeatFollower::BeatFollower(unsigned sampleRate, const BeatFollowerSettings& settings)
    : rate_(sampleRate), settings_(settings), analyser_(sampleRate) {
    hop_ = analyser_.hop();
    win_ = analyser_.window();
    fr_ = analyser_.frameRate();
    capacity_ = static_cast<size_t>(std::ceil((settings_.windowSeconds + 1.0) * fr_));
    reset();
}

double BeatFollower::latency() const { return static_cast<double>(win_ / 2 + hop_) / rate_; }

void BeatFollower::reset() {
    fed_ = 0;
    frames_ = 0;
    pending_.assign(win_ / 2, 0.0f);  // frame 0 is centred on the first sample
    energy_.assign(analyser_.bands(), 0.0f);
    previousLog_.assign(analyser_.bands(), 0.0f);
    reference_ = 0.0;
    loud_ = -120.0;
    onset_.assign(capacity_, 0.0f);
    bass_.assign(capacity_, 0.0f);
    high_.assign(capacity_, 0.0f);
    low_.assign(capacity_, 0.0f);
    mid_.assign(capacity_, 0.0f);
    levels_.assign(capacity_ * analyser_.bands(), 0.0f);
    silent_.assign(capacity_, true);
    meanFlux_ = meanHigh_ = meanLow_ = meanMid_ = 0.0;
    spread_ = 0.0;
    nextUpdate_ = 0;
    period_ = 0.0;
    salienceHeld_ = 0.0;
    pendingLag_ = 0;
    pendingVotes_ = 0;
    phased_ = false;
    nextBeat_ = lastBeat_ = 0.0;
    count_ = 0;
    misses_ = hits_ = 0;
    pulsing_ = false;
    periodicity_ = 0.0;
    beatLevel_ = 0.0;
    silentRun_ = 0;
    phaseVotes_ = 0;
    metreShift_ = 0.0;
    doubled_ = false;
    resetMetre();
    anchor_ = -1.0;
    anchorPending_ = true;
    lastPulseEnd_ = -1.0;
    barStart_ = 0;
    // Before the first beat the position stands still just before a whole beat (no pulse).
    heldPosition_ = 0.999;
    now_ = BeatNow();
    now_.position = heldPosition_;
}

void BeatFollower::feed(const float* samples, size_t count) {
    if (!analyser_.ok()) return;
    pending_.insert(pending_.end(), samples, samples + count);
    fed_ += count;
    size_t used = 0;
    while (pending_.size() - used >= win_) {
        frame(pending_.data() + used);
        used += hop_;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    updateNow();
}

void BeatFollower::frame(const float* window) {
    const size_t t = frames_++;
    const size_t slot = t % capacity_;
    const double power = analyser_.analyse(window, energy_.data());
    const double level = 10.0 * std::log10(power + 1e-12);
    // The loud parts of the sound, followed with a slow fall (50 dB in about 20 s).
    loud_ = std::max(level, loud_ - 50.0 / (20.0 * fr_));
    const bool silent = level < std::max(-70.0, loud_ - settings_.silenceDb);
    // The log scale's floor follows the loudest band the same way (the offline tracker takes
    // it from the whole sound).
    float peak = 0.0f, bass = 0.0f;
    for (size_t b = 0; b < energy_.size(); ++b) peak = std::max(peak, energy_[b]);
    for (size_t b = 0; b < analyser_.lowBands(); ++b) bass += energy_[b];
    const bool first = reference_ <= 0.0;
    reference_ = std::max(static_cast<double>(peak) * 0.3, reference_ * std::exp(-1.0 / (20.0 * fr_)));
    const double gain = 100000.0 / std::max(1e-10, reference_);
    double flux = 0.0, low = 0.0, high = 0.0;
    float* levels = &levels_[slot * energy_.size()];
    for (size_t b = 0; b < energy_.size(); ++b) {
        const float l = static_cast<float>(std::log1p(gain * energy_[b]));
        levels[b] = l;
        const float rise = t > 0 && !first ? l - previousLog_[b] : 0.0f;
        previousLog_[b] = l;
        if (rise > 0.0f) {
            flux += rise;
            if (b < analyser_.lowBands()) low += rise;
            if (b >= analyser_.topBand()) high += rise;
        }
    }
    // Bass counted twice; above its recent mean (a quarter-second mean, looking back);
    // in units of its spread over the last seconds.
    const double raw = flux + low;
    const double a = 1.0 / (0.25 * fr_);
    const double o = std::max(0.0, raw - meanFlux_);
    meanFlux_ += a * (raw - meanFlux_);
    const double h = std::max(0.0, high - meanHigh_);
    meanHigh_ += a * (high - meanHigh_);
    const double lo = std::max(0.0, low - meanLow_), middle = flux - low - high;
    meanLow_ += a * (low - meanLow_);
    const double mi = std::max(0.0, middle - meanMid_);
    meanMid_ += a * (middle - meanMid_);
    // In units of the largest onset of the last seconds (falling to a tenth in four seconds).
    if (!silent) spread_ = std::max(o, spread_ * std::exp(-std::log(10.0) / (4.0 * fr_)));
    onset_[slot] = silent || spread_ <= 1e-12 ? 0.0f : static_cast<float>(o / spread_);
    high_[slot] = silent ? 0.0f : static_cast<float>(h);
    low_[slot] = silent ? 0.0f : static_cast<float>(lo);
    mid_[slot] = silent ? 0.0f : static_cast<float>(mi);
    bass_[slot] = bass;
    silent_[slot] = silent;
    // Silence for longer than a beat stops the pulse at once.
    silentRun_ = silent ? silentRun_ + 1 : 0;
    // Where the sound starts again after a second of silence (or at the start): the first
    // clear onset, which a bar starts on.
    if (static_cast<double>(silentRun_) >= fr_) anchorPending_ = true;
    if (anchorPending_ && onset_[slot] >= 0.3f) {
        anchor_ = static_cast<double>(t);
        anchorPending_ = false;
    }
    if (pulsing_ && static_cast<double>(silentRun_) >= std::max(0.25 * fr_, 1.1 * period_)) {
        pulsing_ = false;
        lastPulseEnd_ = static_cast<double>(t);
        heldPosition_ = std::floor(now_.position) + 0.999;
        hits_ = 0;
    }

    if (t >= nextUpdate_) {
        nextUpdate_ = t + std::max<size_t>(1, static_cast<size_t>(settings_.updateSeconds * fr_));
        readTempo();
    }
    if (phased_) confirmBeat();
}

void BeatFollower::readTempo() {
    size_t window = std::min(frames_, static_cast<size_t>(settings_.windowSeconds * fr_));
    const size_t minLag = std::max<size_t>(2, static_cast<size_t>(std::floor(60.0 * fr_ / settings_.maxBpm)));
    const size_t maxLag = static_cast<size_t>(std::ceil(60.0 * fr_ / settings_.minBpm));
    // The window since the last second of silence (sparse hits with digital silence between
    // them are sound); at least two and a half seconds of it.
    size_t start = 0, silentRun = 0;
    for (size_t i = 0; i < window; ++i) {
        silentRun = silent_[(frames_ - window + i) % capacity_] ? silentRun + 1 : 0;
        if (static_cast<double>(silentRun) >= fr_) start = i + 1;
    }
    // A pulse lost (a tempo step, a break) is sought in the sound from a second before it was
    // lost, or the last three and a half seconds: the old tempo no longer outweighs the new one.
    if (!pulsing_ && lastPulseEnd_ >= 0.0 && static_cast<double>(window) > 3.5 * fr_) {
        const double from = std::min(lastPulseEnd_ - fr_ - static_cast<double>(frames_ - window), static_cast<double>(window) - 3.5 * fr_);
        if (from > static_cast<double>(start)) start = static_cast<size_t>(from);
    }
    if (static_cast<double>(window - start) < 2.5 * fr_) {
        periodicity_ = 0.0;
        return;
    }
    std::vector<float> x(window - start), hx(window - start);
    for (size_t i = start; i < window; ++i) {
        const size_t slot = (frames_ - window + i) % capacity_;
        x[i - start] = onset_[slot];
        hx[i - start] = high_[slot];
    }
    window -= start;
    std::vector<double> r = autocorrelation(x.data(), window, std::min(4 * maxLag + 1, window - 1));
    r.resize(4 * maxLag + 2, 0.0);
    const size_t tatum = tatumOf(autocorrelation(hx.data(), window, std::min(static_cast<size_t>(0.3 * fr_) + 1, window - 1)), fr_);
    auto salience = [&](size_t l) {
        return tempoPrior(60.0 * fr_ / static_cast<double>(l), settings_.priorBpm, settings_.priorOctaves) * lagSalience(r, l, tatum);
    };
    size_t best = minLag;
    for (size_t l = minLag; l <= maxLag; ++l)
        if (salience(l) > salience(best)) best = l;
    auto refined = [&](size_t l) {
        const double p = r[l - 1], q = r[l], s = r[l + 1], d = p - 2.0 * q + s;
        return static_cast<double>(l) + (d < 0.0 ? std::clamp(0.5 * (p - s) / d, -0.5, 0.5) : 0.0);
    };
    auto periodicityAt = [&](size_t l) {
        const double v = (std::max(0.0, maxAround(r, l)) + std::max(0.0, maxAround(r, 2 * l)) + std::max(0.0, maxAround(r, 4 * l))) / 3.0;
        return maxAround(r, l) < 0.5 * settings_.minPeriodicity ? 0.0 : v;
    };
    if (period_ <= 0.0) {
        periodicity_ = periodicityAt(best);
        if (periodicity_ < settings_.minPeriodicity) return;
        period_ = refined(best);
        acquirePhase();
        return;
    }
    const size_t held = static_cast<size_t>(std::lround(period_));
    size_t near = held;
    for (size_t l = std::max(minLag, held - std::min(held, size_t{2})); l <= std::min(maxLag, held + 2); ++l)
        if (salience(l) > salience(near)) near = l;
    periodicity_ = periodicityAt(near);
    // A tempo doubled by the metre is heard at its half too.
    const bool halfHeard = doubled_ && std::fabs(static_cast<double>(best) - 2.0 * period_) <= 0.06 * period_;
    if (halfHeard) periodicity_ = std::max(periodicity_, periodicityAt(best));
    if (halfHeard || std::fabs(static_cast<double>(best) - period_) <= 0.03 * period_ || salience(best) <= 1.1 * salience(near)) {
        // The same tempo: follow its small drift.
        if (near > minLag && near < maxLag) period_ += 0.3 * (refined(near) - period_);
        pendingVotes_ = 0;
        // The phase held against the one the recent onsets give (a syncopated start may have
        // put it on the off-beats): another, clearly stronger, twice in a row, is taken.
        // Beats moved off the onsets' strongest comb by the metre (the swung "a"s) stay.
        if (phased_ && metreShift_ == 0.0) {
            double scores[2] = {0.0, 0.0};
            const long best = bestCombPhase(&lastBeat_, scores);
            const double ago = std::fmod(static_cast<double>(frames_ - 1) - lastBeat_, period_);
            double d = std::fabs(static_cast<double>(best) - ago);
            d = std::min(d, period_ - d);
            if (d > 0.15 * period_ && scores[1] > 1.2 * scores[0]) {
                if (++phaseVotes_ >= 2) {
                    phaseVotes_ = 0;
                    acquirePhase();
                }
            } else {
                phaseVotes_ = 0;
            }
        }
        return;
    }
    // Another tempo, clearly stronger twice in a row: follow it.
    if (pendingVotes_ > 0 && std::fabs(static_cast<double>(best) - static_cast<double>(pendingLag_)) <= 0.03 * static_cast<double>(best))
        ++pendingVotes_;
    else
        pendingVotes_ = 1, pendingLag_ = best;
    if (pendingVotes_ >= 2 && periodicityAt(best) >= settings_.minPeriodicity) {
        period_ = refined(best);
        periodicity_ = periodicityAt(best);
        pendingVotes_ = 0;
        doubled_ = false;
        acquirePhase();
        // A tempo corrected soon after the sound started: its bar counted again from there.
        if (anchor_ >= 0.0 && lastBeat_ - anchor_ < 8.0 * fr_) anchorBar();
    }
}

// The comb of beats at the period over the last eight periods that gathers the most onset
// (the latest beats counting most): how long ago its latest beat was, in frames. With
// `held`, also the score of the comb through the beat expected at that frame, and the best
// score.
long BeatFollower::bestCombPhase(const double* held, double* scores) const {
    const double p = period_;
    const size_t history = std::min(frames_, capacity_);
    const int combs = std::max(1, std::min(8, static_cast<int>(static_cast<double>(history) / p) - 1));
    const long latest = static_cast<long>(frames_) - 1;
    auto at = [&](long f) {
        if (f < 0 || f <= latest - static_cast<long>(history) || f > latest) return 0.0f;
        return onset_[static_cast<size_t>(f) % capacity_];
    };
    auto score = [&](long phi) {
        double v = 0.0;
        for (int k = 0; k < combs; ++k) {
            const long c = latest - phi - std::lround(k * p);
            v += (1.0 - 0.5 * k / combs) * std::max({at(c - 1), at(c), at(c + 1)});
        }
        return v;
    };
    double bestScore = -1.0;
    long bestPhase = 0;
    for (long phi = 0; phi < static_cast<long>(std::ceil(p)); ++phi) {
        const double v = score(phi);
        if (v > bestScore) {
            bestScore = v;
            bestPhase = phi;
        }
    }
    if (held && scores) {
        const double ago = std::fmod(static_cast<double>(latest) - *held, p);
        scores[0] = score(std::lround(ago < 0.0 ? ago + p : ago) % std::max(1L, static_cast<long>(std::ceil(p))));
        scores[1] = bestScore;
    }
    return bestPhase;
}

// The phase of the beat from the last few periods of onsets.
void BeatFollower::acquirePhase() {
    const double p = period_;
    const long latest = static_cast<long>(frames_) - 1;
    const long bestPhase = bestCombPhase(nullptr, nullptr);
    const double beat = static_cast<double>(latest - bestPhase);
    // The metre is heard again from this phase.
    metreShift_ = 0.0;
    resetMetre();
    // Keep the count: the new last beat takes the count nearest the position told so far.
    if (phased_) {
        const double position = static_cast<double>(count_) + (beat - lastBeat_) / p;
        count_ = std::max(count_, static_cast<long>(std::lround(position)));
    }
    lastBeat_ = beat;
    nextBeat_ = beat + p;
    // A beat confirmed at once if its onset is already heard.
    if (!phased_) {
        phased_ = true;
        hits_ = 1;
        misses_ = 0;
    }
}

// Once the sound around the expected beat has been heard: a beat there, pulled halfway to
// the strongest onset near it (weighted towards where it was expected).
void BeatFollower::confirmBeat() {
    const double p = period_;
    const double t = static_cast<double>(frames_ - 1);
    if (t < nextBeat_ + 0.2 * p) return;
    const double previous = lastBeat_;
    const long lo = std::lround(nextBeat_ - 0.2 * p), hi = std::lround(nextBeat_ + 0.2 * p);
    double best = 0.0;
    long at = -1;
    for (long f = std::max(0L, lo); f <= hi; ++f) {
        const double d = (static_cast<double>(f) - nextBeat_) / (0.1 * p);
        const double v = onset_[static_cast<size_t>(f) % capacity_] * std::exp(-0.5 * d * d);
        if (v > best) {
            best = v;
            at = f;
        }
    }
    double beat = nextBeat_;
    // A hit: an onset well above the mean, and near the size of the beats' hits so far.
    // Held, the beat comes back on hits near the beats' own level (not on a held chord's
    // changes); nothing at all where a beat was due stops the pulse at once.
    const bool hit = at >= 0 && best >= 0.1 && best >= (pulsing_ ? 0.3 : 0.5) * beatLevel_;
    const bool nothing = best < 0.03;
    if (hit) beatLevel_ += 0.2 * (best - beatLevel_);
    if (hit) {
        beat += 0.5 * (static_cast<double>(at) - nextBeat_);
        ++hits_;
        misses_ = 0;
    } else {
        ++misses_;
        hits_ = 0;
    }
    ++count_;
    lastBeat_ = beat;
    nextBeat_ = beat + p;
    barCues(previous, beat);
    if (hit) metre(previous, beat);
    const bool steady = periodicity_ >= settings_.minPeriodicity;
    if (pulsing_ && (misses_ >= 2 || (misses_ >= 1 && nothing) || !steady)) {
        pulsing_ = false;
        lastPulseEnd_ = t;
        heldPosition_ = std::floor(now_.position) + 0.999;
    } else if (!pulsing_ && hits_ >= 2 && steady) {
        // The count goes on from where it stood.
        pulsing_ = true;
        count_ = std::max(count_, static_cast<long>(std::ceil(heldPosition_)));
        // After a break of a bar or more (or at the start) the bar starts where the sound
        // started after silence, else on the first hit heard again.
        if (lastPulseEnd_ < 0.0 || lastBeat_ - lastPulseEnd_ >= 4.0 * p) {
            if (anchor_ < lastPulseEnd_ || anchor_ < 0.0) anchor_ = previous;
            anchorBar();
        }
    }
    // Lost for a bar: look for the phase again from the onsets.
    if (!pulsing_ && misses_ >= 4 && misses_ % 4 == 0) acquirePhase();
}

// Where the onsets fall in the interval just confirmed, added to the slow means; from them,
// as the offline tracker does for a run: beats on the swung "a"s move onto the beats, a fast
// swing heard at half its tempo or a backbeat heard on the snares (drum and bass with eighth
// hats at 87) is doubled.
void BeatFollower::metre(double from, double to) {
    const double span = to - from;
    if (span <= 0.0 || span >= static_cast<double>(capacity_) / 2.0) return;
    const long latest = static_cast<long>(frames_) - 1, oldest = latest - static_cast<long>(capacity_) + 1;
    const double rate = 1.0 / std::min(profiled_ + 1, 10);
    auto add = [&](const std::vector<float>& x, std::vector<double>& acc) {
        const double half = 0.5 * span / kProfileBins;
        for (size_t b = 0; b < kProfileBins; ++b) {
            const double c = from + span * static_cast<double>(b) / kProfileBins;
            float m = 0.0f;
            for (long f = std::max(oldest, std::lround(c - half)); f <= std::min(latest, std::lround(c + half)); ++f)
                if (f >= 0) m = std::max(m, x[static_cast<size_t>(f) % capacity_]);
            acc[b] += rate * (m - acc[b]);
        }
    };
    add(onset_, profile_);
    add(mid_, midProfile_);
    add(low_, lowProfile_);
    float onBeat = 0.0f;
    for (long f = std::max({0L, oldest, std::lround(to) - 2}); f <= std::min(latest, std::lround(to) + 2); ++f)
        onBeat = std::max(onBeat, mid_[static_cast<size_t>(f) % capacity_]);
    midOnBeats_.push_back(onBeat);
    if (midOnBeats_.size() > 8) midOnBeats_.pop_front();
    if (++profiled_ < 8) return;

    const double interval = period_ / fr_;
    const std::vector<double> p = profileSteps(profile_, false);
    double shift = metreShift_ == 0.0 ? swungShift(p) : 0.0;
    bool twice = false;
    if (shift == 0.0 && !doubled_ && interval > 0.52) {
        // Beats on every other swung "a" of a fast swing: its hits halfway between the beats,
        // few at two thirds. At twice the tempo the swing shows.
        if (profileAt(p, 0.46, 0.54) > 2.0 * profileAt(p, 0.62, 0.72)) {
            shift = swungShift(profileSteps(profile_, true));
            twice = shift > 0.0;
        }
        // The snare on every beat and the kick between, or the snare halfway and nowhere else
        // with the kick on the beat: the beats are the backbeats. Heard over fewer beats than
        // the tracker's runs, the snare on every beat must stand out more clearly.
        if (!twice && interval < 1.2) {
            const std::vector<double> m = profileSteps(midProfile_, false), l = profileSteps(lowProfile_, false);
            const double midOff = profileAt(m, 0.45, 0.55);
            const double midElse = std::max({profileAt(m, -0.05, 0.05), profileAt(m, 0.2, 0.3), profileAt(m, 0.7, 0.8)});
            const double lowOn = profileAt(l, -0.05, 0.05), lowOff = profileAt(l, 0.45, 0.55);
            std::vector<float> sorted(midOnBeats_.begin(), midOnBeats_.end());
            std::sort(sorted.begin(), sorted.end());
            const double q25 = sorted[sorted.size() / 4], q75 = sorted[(3 * sorted.size()) / 4];
            const bool snareOnEvery = q75 > 0.0 && q25 >= 0.7 * q75 && profileAt(m, -0.05, 0.05) > 2.0 * midOff && lowOff > 1.2 * lowOn;
            const bool snareBetween = midOff > 2.0 * midElse && lowOn >= lowOff;
            twice = snareOnEvery || snareBetween;
        }
    }
    if (shift == 0.0 && !twice) return;
    if (twice) {
        period_ *= 0.5;
        doubled_ = true;
    }
    lastBeat_ += shift * period_;
    nextBeat_ = lastBeat_ + period_;
    metreShift_ = shift > 0.0 ? shift : metreShift_;
    // The hits on the new beats are learnt afresh (the swung "a"s may be louder).
    beatLevel_ = 0.0;
    misses_ = 0;
    resetMetre();
    anchorBar();
}

// The cues of the bar's first beat, each added to the place in the bar of its beat once it
// has been heard: the bass in the 60 ms after a beat, the top bands 150 to 350 ms after it
// against the 50 ms before it (a crash rings on; hats and claps die away at once), and the
// change of the mean log spectrum from the bar before a beat to the bar after it (a chord
// changing every bar; drums that repeat every bar are the same on both sides). Then the place
// the cues tell apart best, as the offline tracker weighs them, starts the bar when it leads
// clearly.
void BeatFollower::barCues(double from, double to) {
    const long latest = static_cast<long>(frames_) - 1, oldest = latest - static_cast<long>(capacity_) + 1;
    const size_t nb = energy_.size();
    auto decay = [&](int cue, long count, double v) {
        const int k = static_cast<int>(((count % 4) + 4) % 4);
        cue_[cue][k] = 0.9 * cue_[cue][k] + v;
        cueCount_[cue][k] = 0.9 * cueCount_[cue][k] + 1.0;
    };
    cuePending_.emplace_back(to, count_);
    const long after = static_cast<long>(0.06 * fr_), ringFrom = static_cast<long>(0.15 * fr_),
               ringTo = static_cast<long>(0.35 * fr_), ringBefore = static_cast<long>(0.05 * fr_);
    while (!cuePending_.empty() && std::lround(cuePending_.front().first) + ringTo <= latest) {
        const long b = std::lround(cuePending_.front().first);
        const long count = cuePending_.front().second;
        cuePending_.pop_front();
        if (b - ringBefore < std::max(0L, oldest)) continue;
        float bass = 0.0f;
        for (long f = b; f <= b + after; ++f) bass = std::max(bass, bass_[static_cast<size_t>(f) % capacity_]);
        auto topMean = [&](long lo, long hi) {
            double v = 0.0;
            for (long f = lo; f < hi; ++f)
                for (size_t k = analyser_.topBand(); k < nb; ++k) v += levels_[(static_cast<size_t>(f) % capacity_) * nb + k];
            return v / static_cast<double>(hi - lo);
        };
        decay(kCueBass, count, bass);
        decay(kCueCrash, count, std::max(0.0, topMean(b + ringFrom, b + ringTo) - topMean(b - ringBefore, b)));
        ++cued_;
    }
    // The mean log spectrum of the interval just heard; with eight in a row, the change at the
    // bar line four beats ago.
    const long a = std::lround(from), e = std::lround(to);
    if (e > a && a >= std::max(0L, oldest)) {
        std::vector<float> mean(nb, 0.0f);
        for (long f = a; f < e; ++f)
            for (size_t k = 0; k < nb; ++k) mean[k] += levels_[(static_cast<size_t>(f) % capacity_) * nb + k];
        for (float& v : mean) v /= static_cast<float>(e - a);
        barSpectra_.emplace_back(count_ - 1, std::move(mean));
    } else {
        barSpectra_.clear();
    }
    if (barSpectra_.size() > 8) barSpectra_.pop_front();
    if (barSpectra_.size() == 8 && barSpectra_.back().first - barSpectra_.front().first == 7) {
        double d = 0.0;
        for (size_t k = 0; k < nb; ++k) {
            double before = 0.0, next = 0.0;
            for (size_t i = 0; i < 4; ++i) {
                before += barSpectra_[i].second[k];
                next += barSpectra_[i + 4].second[k];
            }
            d += std::fabs(next - before) / 4.0;
        }
        decay(kCueChange, barSpectra_[4].first, d);
    }
    if (cued_ < 16) return;
    double x[3][4];
    const int ones[4] = {1, 1, 1, 1};
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 4; ++k) x[c][k] = cueCount_[c][k] > 0.0 ? cue_[c][k] / cueCount_[c][k] : 0.0;
        barCueContrast(x[c], ones, c == kCueBass ? 0.0 : c == kCueCrash ? 6.0 : 2.0);
    }
    double score[4];
    int best = 0;
    for (int k = 0; k < 4; ++k) {
        score[k] = 2.0 * x[kCueChange][k] + 2.0 * x[kCueCrash][k] + x[kCueBass][k];
        if (score[k] > score[best]) best = k;
    }
    if (score[best] > score[barStart_] + 0.3) barStart_ = best;
}

// The bar starts on the beat nearest where the sound started (a hit half a beat after a beat,
// a syncopated start, belongs to the bar of the beat before); the cues are heard afresh.
void BeatFollower::anchorBar() {
    if (anchor_ >= 0.0 && period_ > 0.0 && lastBeat_ - anchor_ < 30.0 * fr_) {
        const long k = static_cast<long>(std::floor((lastBeat_ - anchor_) / period_ + 0.75));
        barStart_ = static_cast<int>((((count_ - k) % 4) + 4) % 4);
    }
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 4; ++k) cue_[c][k] = cueCount_[c][k] = 0.0;
    cued_ = 0;
    cuePending_.clear();
    barSpectra_.clear();
}

void BeatFollower::resetMetre() {
    profile_.assign(kProfileBins, 0.0);
    midProfile_.assign(kProfileBins, 0.0);
    lowProfile_.assign(kProfileBins, 0.0);
    midOnBeats_.clear();
    profiled_ = 0;
}

void BeatFollower::updateNow() {
    BeatNow n;
    n.bpm = period_ > 0.0 ? 60.0 * fr_ / period_ : 0.0;
    n.pulsing = pulsing_;
    if (pulsing_) {
        const double nowFrame = (static_cast<double>(fed_) / rate_ - kOnsetLead) * fr_;
        const double frac = std::clamp((nowFrame - lastBeat_) / period_, 0.0, 1.999);
        n.position = std::max(now_.position, static_cast<double>(count_) + frac);
    } else {
        n.position = heldPosition_;
    }
    const double bars = (n.position - barStart_) / 4.0;
    n.barPhase = bars - std::floor(bars);
    now_ = n;
}

bool TapTempo::tap(double seconds) {
    if (!taps_.empty() && (seconds - taps_.back() > 2.0 || seconds <= taps_.back())) taps_.clear();
    taps_.push_back(seconds);
    while (taps_.size() > 9) taps_.pop_front();
    if (taps_.size() < 2) return false;
    std::vector<double> intervals;
    for (size_t i = 1; i < taps_.size(); ++i) intervals.push_back(taps_[i] - taps_[i - 1]);
    std::nth_element(intervals.begin(), intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2), intervals.end());
    bpm_ = 60.0 / intervals[intervals.size() / 2];
    return true;
}

}  // namespace fxrender
