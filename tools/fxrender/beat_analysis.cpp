/*
 * Splits Hann-windowed frames into third-octave band energies with aubio's FFT, and supplies the
 * stateless helpers that tempo and metre detection apply to onset curves: normalised
 * autocorrelation, beat-period salience, tatum search, phase-profile peaks, swing shift, bar-cue
 * contrast and a tempo prior. A BandAnalyser fixes hop, window and the bin-to-band map once in its
 * constructor. Each analyse call then refills the same aubio input and spectrum buffers, so
 * results depend only on the samples passed in. The free functions read only their arguments.
 */
#include "beat_analysis.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>

namespace fxrender {

// Owns the aubio buffers; the destructor frees only those that were created, so a failed
// allocation leaves ok() false without a crash.
struct BandAnalyser::Fft {
    aubio_fft_t* fft = nullptr;
    fvec_t* in = nullptr;
    cvec_t* spectrum = nullptr;
    ~Fft() {
        if (spectrum) del_cvec(spectrum);
        if (in) del_fvec(in);
        if (fft) del_aubio_fft(fft);
    }
};

BandAnalyser::BandAnalyser(unsigned sampleRate) : fft_(new Fft) {
    // About 5.8 ms a frame and a 46 ms window at any rate.
    uint_t hop = 128;
    while (hop * 2 <= sampleRate / 172) hop *= 2;
    // hop is the largest power of two from 128 with hop <= rate / 172 (integer division). At 44100
    // Hz, 44100 / 172 = 256, so hop is 256 and the window 2048; at 22050 Hz they are 128 and 1024.
    const uint_t win = hop * 8;
    hop_ = hop;
    window_ = win;
    frameRate_ = static_cast<double>(sampleRate) / hop;
    fft_->fft = new_aubio_fft(win);
    fft_->in = new_fvec(win);
    fft_->spectrum = new_cvec(win);
    hann_.resize(win);
    // Divides by win rather than win - 1, a periodic Hann window.
    for (uint_t i = 0; i < win; ++i) hann_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / win));
    const uint_t bins = win / 2 + 1;
    const double binHz = static_cast<double>(sampleRate) / win;
    // Bins left at -1 (DC, below 40 Hz, above the top) are skipped by analyse.
    bandOf_.assign(bins, -1);
    size_t bands = 0, lowBands = 0, highBand = 0;
    // The first bin at or above 40 Hz, never bin 0: at 22050 / 1024 = 21.5 Hz a bin, ceil(1.86) =
    // 2.
    uint_t k = std::max<uint_t>(1, static_cast<uint_t>(std::ceil(40.0 / binHz)));
    const uint_t top = std::min<uint_t>(bins - 1, static_cast<uint_t>(std::min(10000.0, 0.45 * sampleRate) / binHz));
    while (k <= top) {
        // binHz cancels, so end = ceil(k * 2^(1/3)), at least k + 1: k = 2 gives a one-bin band, k
        // = 10 gives bins 10 to 12.
        const uint_t end = std::max(k + 1, static_cast<uint_t>(std::ceil(k * binHz * std::pow(2.0, 1.0 / 3.0) / binHz)));
        // Both bounds test a band's first bin, so topBand ends as the index of the first band
        // starting at or above 4 kHz.
        if (k * binHz < 170.0) lowBands = bands + 1;
        if (k * binHz < 4000.0) highBand = bands + 1;
        for (uint_t j = k; j < end && j <= top; ++j) bandOf_[j] = static_cast<int>(bands);
        ++bands;
        k = end;
    }
    bands_ = bands;
    lowBands_ = lowBands;
    topBand_ = highBand;
}

BandAnalyser::~BandAnalyser() = default;

bool BandAnalyser::ok() const { return fft_->fft && fft_->in && fft_->spectrum; }

double BandAnalyser::analyse(const float* samples, float* energy) {
    double power = 0.0;
    for (size_t i = 0; i < window_; ++i) {
        const float v = samples[i];
        power += static_cast<double>(v) * v;
        fft_->in->data[i] = v * hann_[i];
    }
    aubio_fft_do(fft_->fft, fft_->in, fft_->spectrum);
    std::fill(energy, energy + bands_, 0.0f);
    // A sine of amplitude A under a Hann window has a DFT magnitude near A * window / 4, so this
    // scale makes it about A.
    const float scale = 4.0f / static_cast<float>(window_);
    for (size_t k = 1; k < bandOf_.size(); ++k)
        if (bandOf_[k] >= 0) {
            const float m = scale * fft_->spectrum->norm[k];
            energy[bandOf_[k]] += m * m;
        }
    return power / static_cast<double>(window_);
}

std::vector<double> autocorrelation(const float* x, size_t n, size_t maxLag) {
    std::vector<double> r(maxLag + 1, 0.0);
    // Under two samples, or a constant input (r[0] near zero), every lag is 0 instead of a
    // division by zero.
    if (n < 2) return r;
    double mean = 0.0;
    for (size_t i = 0; i < n; ++i) mean += x[i];
    mean /= static_cast<double>(n);
    std::vector<double> c(n);
    for (size_t i = 0; i < n; ++i) c[i] = x[i] - mean;
    for (size_t l = 0; l <= maxLag && l < n; ++l) {
        double s = 0.0;
        for (size_t i = 0; i + l < n; ++i) s += c[i] * c[i + l];
        r[l] = s / static_cast<double>(n - l);
    }
    if (r[0] <= 1e-12) return std::vector<double>(maxLag + 1, 0.0);
    const double r0 = r[0];
    for (double& v : r) v /= r0;
    return r;
}

double maxAround(const std::vector<double>& r, size_t l) {
    // Lags past the end read the last value; lagSalience asks for 2l and 4l.
    double m = r[std::min(l, r.size() - 1)];
    if (l > 0 && l - 1 < r.size()) m = std::max(m, r[l - 1]);
    if (l + 1 < r.size()) m = std::max(m, r[l + 1]);
    return m;
}

double lagSalience(const std::vector<double>& r, size_t l, size_t tatum) {
    double v = std::max(0.0, r[l]) + 0.5 * std::max(0.0, maxAround(r, 2 * l)) + 0.5 * std::max(0.0, maxAround(r, 4 * l));
    // With a tatum of 20 frames, lag 91 exceeds 90 and weighs a quarter.
    if (tatum && static_cast<double>(l) > 4.5 * static_cast<double>(tatum)) v *= 0.25;
    return v;
}

size_t tatumOf(const std::vector<double>& h, double frameRate) {
    // At 172 frames a second the search starts at lag 12; its upper end is the length the caller
    // computed.
    const size_t lo = static_cast<size_t>(0.075 * frameRate);
    for (size_t l = std::max<size_t>(1, lo); l + 1 < h.size(); ++l)
        if (h[l] >= 0.2 && h[l] >= h[l - 1] && h[l] >= h[l + 1]) return l;
    return 0;
}

double profileAt(const std::vector<double>& p, double from, double to) {
    const long n = static_cast<long>(p.size());
    const double bins = static_cast<double>(n);
    double m = 0.0;
    // Takes the bins inside [from, to] modulo the size: with 24 bins, [0.48, 0.72] is bins 12 to
    // 17, [-0.03, 0.03] only bin 0.
    for (long b = std::lround(std::ceil(from * bins - 1e-9)); b <= std::lround(std::floor(to * bins + 1e-9)); ++b)
        m = std::max(m, p[static_cast<size_t>(((b % n) + n) % n)]);
    return m;
}

double swungShift(const std::vector<double>& p) {
    auto score = [&](double s) {
        return profileAt(p, s - 0.03, s + 0.03) + profileAt(p, s + 0.48, s + 0.72) - profileAt(p, s + 0.29, s + 0.40);
    };
    // The cluster a third of a beat on: its strongest step from 7/24 to 11/24 of the interval.
    const double bins = static_cast<double>(p.size());
    double at = 0.0, best = -1.0;
    for (size_t b = static_cast<size_t>(std::lround(7.0 * bins / 24.0)); b <= static_cast<size_t>(std::lround(11.0 * bins / 24.0)); ++b)
        if (p[b] > best) {
            best = p[b];
            at = static_cast<double>(b) / bins;
        }
    const double here = score(0.0), there = score(at);
    // Taken only if the cluster exceeds a tenth of step 0 and, scored as the beat, beats the
    // current phase by 30 %.
    return best > 0.1 * p[0] && there > 0.0 && there > 1.3 * std::max(0.0, here) ? at : 0.0;
}

void barCueContrast(double* x, const int* c, double floor) {
    double v[4], mean = 0.0;
    for (int k = 0; k < 4; ++k) {
        x[k] = c[k] ? x[k] / c[k] : 0.0;
        v[k] = x[k];
        mean += 0.25 * x[k];
    }
    std::sort(v, v + 4);
    const double hi = v[3], lo = v[0], next = v[2];
    // For means {4, 1, 1, 0}: weight (4 - 1) / (4 - 0) = 0.75, and place 0 becomes 0.75 * (4 -
    // 1.5) / 4 ≈ 0.47.
    const double weight = hi > floor && hi - lo > 0.15 * hi ? (hi - next) / (hi - lo) : 0.0;
    for (int k = 0; k < 4; ++k) x[k] = weight > 0.0 ? weight * (x[k] - mean) / (hi - lo) : 0.0;
}

double tempoPrior(double bpm, double centre, double octaves) {
    // A tempo `octaves` octaves from centre gets exp(-0.5) ≈ 0.61.
    const double o = std::log2(bpm / centre) / octaves;
    return std::exp(-0.5 * o * o);
}

}  // namespace fxrender
