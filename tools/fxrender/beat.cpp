#include "beat.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "interrupt.h"
#include "params.h"
#include "process.h"
#include "video.h"

namespace fxrender {
namespace {

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The onset nearest to `t` within `tolerance`, or a negative number.
double nearestOnset(const std::vector<double>& onsets, double t, double tolerance) {
    const auto it = std::lower_bound(onsets.begin(), onsets.end(), t);
    double best = -1.0, bestDistance = tolerance;
    for (auto candidate : {it, it == onsets.begin() ? it : it - 1}) {
        if (candidate == onsets.end()) continue;
        const double d = std::fabs(*candidate - t);
        if (d <= bestDistance) {
            best = *candidate;
            bestDistance = d;
        }
    }
    return best;
}

// One step of the walk: the expected beat `from + period` (or `from - period`), moved to a
// nearby onset if there is one; the period follows the step actually taken, within 30 %.
double step(const std::vector<double>& onsets, double from, double& period, int direction) {
    const double expected = from + direction * period;
    const double onset = nearestOnset(onsets, expected, 0.25 * period);
    if (onset < 0.0) return expected;
    period = std::clamp(std::fabs(onset - from), 0.7 * period, 1.3 * period);
    return onset;
}

}  // namespace

size_t BeatGrid::segment(double t) const {
    if (beats_.size() < 2) return 0;
    const auto it = std::upper_bound(beats_.begin(), beats_.end(), t);
    const size_t after = static_cast<size_t>(it - beats_.begin());
    if (after == 0) return 0;
    return std::min(after - 1, beats_.size() - 2);
}

double BeatGrid::position(double t) const {
    if (beats_.size() < 2) return 0.0;
    const size_t i = segment(t);
    const double span = beats_[i + 1] - beats_[i];
    return static_cast<double>(i) + (t - beats_[i]) / span;
}

double BeatGrid::bpmAt(double t) const {
    if (beats_.size() < 2) return 0.0;
    // Over up to five intervals around t: onset times are only known to a few
    // milliseconds, which would make the tempo of a single interval jitter by several bpm.
    const size_t i = segment(t);
    const size_t lo = i >= 2 ? i - 2 : 0, hi = std::min(beats_.size() - 1, i + 3);
    return 60.0 * static_cast<double>(hi - lo) / (beats_[hi] - beats_[lo]);
}

double BeatGrid::barPhase(double t, double offset) const {
    const double bars = (position(t) - offset) / 4.0;
    const double phase = bars - std::floor(bars);
    return phase < 1.0 ? phase : 0.0;
}

double BeatGrid::medianBpm() const {
    std::vector<double> intervals;
    for (size_t i = 1; i < beats_.size(); ++i) intervals.push_back(beats_[i] - beats_[i - 1]);
    const double m = median(intervals);
    return m > 0.0 ? 60.0 / m : 0.0;
}

void BeatGrid::bpmRange(double& slowest, double& fastest) const {
    slowest = fastest = medianBpm();
    for (size_t i = 0; i + 4 < beats_.size(); i += 4) {
        std::vector<double> intervals;
        for (size_t k = i + 1; k <= i + 4; ++k) intervals.push_back(beats_[k] - beats_[k - 1]);
        const double bpm = 60.0 / median(intervals);
        slowest = std::min(slowest, bpm);
        fastest = std::max(fastest, bpm);
    }
}

BeatGrid buildBeatGrid(const std::vector<double>& tracked, const std::vector<double>& periods,
                       const std::vector<double>& onsets, double end) {
    // Tracked beats closer than half a period to the one before are doubles.
    std::vector<double> anchors, anchorPeriods;
    for (size_t i = 0; i < tracked.size(); ++i) {
        const double period = i < periods.size() && periods[i] > 0.0 ? periods[i] : 0.5;
        if (!anchors.empty() && tracked[i] - anchors.back() < 0.5 * period) continue;
        anchors.push_back(tracked[i]);
        anchorPeriods.push_back(period);
    }
    if (anchors.empty()) return BeatGrid();

    // Backwards from the first tracked beat to the start of the sound.
    std::vector<double> grid;
    double period = anchorPeriods[0];
    for (double t = anchors[0];;) {
        const double previous = step(onsets, t, period, -1);
        if (previous < -0.25 * period) break;
        grid.push_back(previous);
        t = previous;
    }
    std::reverse(grid.begin(), grid.end());

    // Forwards from each tracked beat to the next, and from the last one to the end.
    period = anchorPeriods[0];
    for (size_t a = 0; a < anchors.size(); ++a) {
        if (!grid.empty() && anchors[a] <= grid.back()) continue;
        grid.push_back(anchors[a]);
        const bool last = a + 1 == anchors.size();
        for (double t = anchors[a];;) {
            double trial = period;
            const double next = step(onsets, t, trial, +1);
            if (!last && next > anchors[a + 1] - 0.5 * trial) break;
            if (last && next > end) break;
            grid.push_back(next);
            period = trial;
            t = next;
        }
        if (!last) {
            // The period the grid arrived with, unless the tracker's own is nearer the gap.
            const double gap = anchors[a + 1] - grid.back();
            if (std::fabs(anchorPeriods[a + 1] - gap) < std::fabs(period - gap)) period = anchorPeriods[a + 1];
        }
    }
    return BeatGrid(std::move(grid));
}

BeatGrid trackBeats(const std::vector<float>& samples, unsigned sampleRate) {
    const uint_t hop = 256, window = 1024;
    aubio_tempo_t* tempo = new_aubio_tempo("default", window, hop, sampleRate);
    aubio_onset_t* onset = new_aubio_onset("specflux", window, hop, sampleRate);
    fvec_t* in = new_fvec(hop);
    fvec_t* beatOut = new_fvec(1);
    fvec_t* onsetOut = new_fvec(1);
    std::vector<double> tracked, periods, onsets;
    if (tempo && onset && in && beatOut && onsetOut) {
        aubio_onset_set_minioi_ms(onset, 50);
        for (size_t i = 0; i + hop <= samples.size(); i += hop) {
            std::copy(samples.begin() + static_cast<std::ptrdiff_t>(i),
                      samples.begin() + static_cast<std::ptrdiff_t>(i + hop), in->data);
            aubio_tempo_do(tempo, in, beatOut);
            if (beatOut->data[0] != 0) {
                tracked.push_back(aubio_tempo_get_last_s(tempo));
                periods.push_back(aubio_tempo_get_period_s(tempo));
            }
            aubio_onset_do(onset, in, onsetOut);
            if (onsetOut->data[0] != 0) onsets.push_back(aubio_onset_get_last_s(onset));
        }
    }
    if (onsetOut) del_fvec(onsetOut);
    if (beatOut) del_fvec(beatOut);
    if (in) del_fvec(in);
    if (onset) del_aubio_onset(onset);
    if (tempo) del_aubio_tempo(tempo);
    std::sort(onsets.begin(), onsets.end());
    return buildBeatGrid(tracked, periods, onsets, static_cast<double>(samples.size()) / sampleRate);
}

bool decodeAudio(const std::string& path, double start, double duration, unsigned sampleRate,
                 std::vector<float>& samples, std::string& error) {
    const std::string ffmpeg = findExecutable("ffmpeg");
    if (ffmpeg.empty()) {
        error = ffmpegMissingMessage("ffmpeg", "to read the sound of '" + path + "'");
        return false;
    }
    std::vector<std::string> args = {ffmpeg, "-nostdin", "-v", "error"};
    if (start > 0.0) args.insert(args.end(), {"-ss", formatNumber(start)});
    if (duration > 0.0) args.insert(args.end(), {"-t", formatNumber(duration)});
    args.insert(args.end(), {"-i", "file:" + path, "-map", "0:a:0", "-ac", "1", "-ar", std::to_string(sampleRate),
                             "-f", "f32le", "-"});
    ChildProcess child;
    if (!child.start(args, ChildProcess::Pipe::Stdout, error)) return false;
    samples.clear();
    std::vector<uint8_t> buffer(1 << 16);
    size_t n;
    while ((n = child.read(buffer.data(), buffer.size())) > 0) {
        const size_t count = n / sizeof(float);
        const size_t at = samples.size();
        samples.resize(at + count);
        std::memcpy(samples.data() + at, buffer.data(), count * sizeof(float));
        if (n < buffer.size()) break;
    }
    if (interruptSignal()) {
        child.terminate();
        error = "interrupted";
        return false;
    }
    const int code = child.finish();
    if (code != 0 || samples.empty()) {
        error = "cannot read the sound of '" + path + "' for --bpm auto: " +
                (samples.empty() && code == 0 ? std::string("it decodes to no samples") : messageTail(child.errorText()));
        return false;
    }
    return true;
}

}  // namespace fxrender
