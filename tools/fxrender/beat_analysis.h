// What the offline beat tracker (beat_tracker.h) and the live beat follower (beat_follower.h)
// share: the spectrum of a frame in bands a third of an octave wide, the normalised
// autocorrelation, and the salience of a beat period.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace fxrender {

// Band energies of windowed frames: a 1024-sample Hann window (at 22050 Hz; in proportion at
// other rates) every `hop` samples, about 5.8 ms; bands a third of an octave wide from 40 Hz to
// 10 kHz, none narrower than one bin, so the bass (kick drums) has as many bands as the top.
class BandAnalyser {
public:
    explicit BandAnalyser(unsigned sampleRate);
    ~BandAnalyser();
    BandAnalyser(const BandAnalyser&) = delete;
    BandAnalyser& operator=(const BandAnalyser&) = delete;

    bool ok() const;
    size_t hop() const { return hop_; }
    size_t window() const { return window_; }
    double frameRate() const { return frameRate_; }
    size_t bands() const { return bands_; }
    size_t lowBands() const { return lowBands_; }  // bands under ~170 Hz
    size_t topBand() const { return topBand_; }    // the first band above ~4 kHz
    // The band energies of the `window()` samples at `samples` (magnitude of a sine of
    // amplitude 1 is 1) into `energy` (bands() values); returns the mean power of the samples.
    double analyse(const float* samples, float* energy);

private:
    struct Fft;
    std::unique_ptr<Fft> fft_;
    size_t hop_ = 0, window_ = 0, bands_ = 0, lowBands_ = 0, topBand_ = 0;
    double frameRate_ = 0.0;
    std::vector<int> bandOf_;
    std::vector<float> hann_;
};

// The normalised autocorrelation of x (mean removed) at lags 0..maxLag, each lag averaged
// over the products it has, so long lags are not penalised by the window's end.
std::vector<double> autocorrelation(const float* x, size_t n, size_t maxLag);

// The largest of r at l - 1, l, l + 1.
double maxAround(const std::vector<double>& r, size_t l);

// How much a beat period of `lag` frames is heard in an autocorrelation: the beat, the half
// bar and the bar all repeat at a true beat period (r(l) + r(2l)/2 + r(4l)/2); a period of more
// than 4.5 tatums (the fastest clear pulse of the top band, 0 if none) weighs a quarter.
double lagSalience(const std::vector<double>& r, size_t lag, size_t tatum);

// The tatum in frames from the autocorrelation of the top band's onsets: its first clear
// peak between 75 and 300 ms; 0 if none.
size_t tatumOf(const std::vector<double>& high, double frameRate);

// The largest value of a phase profile (`p.size()` equal steps of a beat interval, step 0 on
// the beat) over phases [from, to] of the interval, wrapping round.
double profileAt(const std::vector<double>& p, double from, double to);

// Swung eighths fall at two thirds of a beat, never at one third: from where onsets fall
// between beats (a phase profile), the shift in parts of an interval that puts beats standing
// on the swung "a"s back on the beats (a cluster a third of a beat after them and nothing at a
// half or two thirds; a jazz ride's "ding, ding-a ding"); 0 when they are right.
double swungShift(const std::vector<double>& p);

// A cue for the bar's first beat (its mean `x[k]` over `c[k]` beats at each of the four places
// in the bar) in parts of its spread over the four places, weighed by how far its largest
// stands above the next (a cue marking 1 and 3 alike tells the half bar, not the bar); all 0
// when its largest is under `floor` or the spread is under 15 % of it (a bass note that is
// the same every bar tells no bar).
void barCueContrast(double* x, const int* c, double floor);

// A log-normal prior over tempi: exp(-(log2(bpm / centre) / octaves)^2 / 2).
double tempoPrior(double bpm, double centre, double octaves);

}  // namespace fxrender
