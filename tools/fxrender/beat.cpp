/*
 * Turns beat times into a grid of numbered beats split into runs, stretches where each number is
 * one more than the last and the times rise. The grid maps any time to a beat position, tempo and
 * bar phase, and holds the position steady between and around runs. trackBeats builds the grid
 * from audio, while readBeatsFile builds it from a text file of times, inferring the numbers from
 * pauses. writeBeatsFile writes the times back out. sections() splits each run where the tempo of
 * a bar shifts, and describeBeat sums this up in one line.
 */
#include "beat.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "beat_tracker.h"
#include "interrupt.h"
#include "params.h"
#include "process.h"
#include "video.h"

namespace fxrender {
namespace {

// Takes a copy, so sorting leaves the caller's order; e.g. {3, 1, 2} gives 2 and {1, 2, 3, 4}
// gives 2.5; empty gives 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Held positions sit this far (in beats) before a whole beat: the beat envelope of the
// effect, 1 - fract(4 x bar phase), is then all but zero and does not move.
constexpr double kRest = 1e-3;

std::string fixed1(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string seconds2(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", v);
    return text;
}

}  // namespace

// Numbers the beats 0, 1, 2 and so on, making the whole list one run when there are at least two
// beats; with fewer there is no run.
BeatGrid::BeatGrid(std::vector<double> beats) : beats_(std::move(beats)) {
    numbers_.resize(beats_.size());
    for (size_t i = 0; i < beats_.size(); ++i) numbers_[i] = static_cast<long>(i);
    if (beats_.size() >= 2) runs_.push_back({0, beats_.size() - 1});
}

BeatGrid::BeatGrid(std::vector<double> beats, std::vector<long> numbers)
    : beats_(std::move(beats)), numbers_(std::move(numbers)) {
    // numbers_ is padded with 0 or cut to the beat count. A run grows while the next number is one
    // more and the next time is later; e.g. numbers 0, 1, 2, 8, 9 give runs 0 to 2 and 3 to 4.
    numbers_.resize(beats_.size(), 0);
    for (size_t i = 0; i < beats_.size();) {
        size_t j = i;
        while (j + 1 < beats_.size() && numbers_[j + 1] == numbers_[j] + 1 && beats_[j + 1] > beats_[j]) ++j;
        if (j > i) runs_.push_back({i, j});
        i = j + 1;
    }
}

// Needs i + 1 < beats_.size(); callers pass only intervals inside a run of at least two beats.
double BeatGrid::interval(size_t i) const { return beats_[i + 1] - beats_[i]; }

const BeatGrid::Run* BeatGrid::runAt(double t) const {
    for (const Run& r : runs_)
        if (t >= beats_[r.first] && t < beats_[r.last] + interval(r.last - 1)) return &r;
    return nullptr;
}

bool BeatGrid::pulsing(double t) const { return runAt(t) != nullptr; }

double BeatGrid::position(double t) const {
    if (runs_.empty()) return 1.0 - kRest;
    if (const Run* r = runAt(t)) {
        const auto begin = beats_.begin() + static_cast<std::ptrdiff_t>(r->first);
        const auto end = beats_.begin() + static_cast<std::ptrdiff_t>(r->last + 1);
        // One before the first beat after t is the beat t falls in, clamped to the last beat for
        // the extra beat past it. E.g. beats 1.0, 1.5, 2.0 numbered 0 to 2 and t = 1.6 give i = 1
        // and position 1 + 0.1 / 0.5 = 1.2.
        const size_t i = std::min(r->last, static_cast<size_t>(std::upper_bound(begin, end, t) - beats_.begin()) - 1);
        const double span = i < r->last ? interval(i) : interval(r->last - 1);
        return static_cast<double>(numbers_[i]) + std::min(1.0 - kRest, (t - beats_[i]) / span);
    }
    // Held: after a run, at the rest of its last beat; before the first run, at the rest
    // before its first beat.
    const Run* before = nullptr;
    for (const Run& r : runs_)
        if (beats_[r.last] <= t) before = &r;
    if (before) return static_cast<double>(numbers_[before->last]) + 1.0 - kRest;
    return static_cast<double>(numbers_[runs_.front().first]) - kRest;
}

double BeatGrid::bpmAt(double t) const {
    if (runs_.empty()) return 0.0;
    const Run* r = runAt(t);
    size_t i;
    if (r) {
        const auto begin = beats_.begin() + static_cast<std::ptrdiff_t>(r->first);
        const auto end = beats_.begin() + static_cast<std::ptrdiff_t>(r->last + 1);
        // i is the interval t falls in, clamped to the run's last interval.
        i = std::min(r->last - 1, static_cast<size_t>(std::upper_bound(begin, end, t) - beats_.begin()) - 1);
    } else {
        r = &runs_.front();
        for (const Run& run : runs_)
            if (beats_[run.last] <= t) r = &run;
        // Outside every run, uses the last interval of the run that ended before t, or else the
        // first interval of the first run.
        i = beats_[r->last] <= t ? r->last - 1 : r->first;
    }
    // Over up to five intervals around t: beat times are only known to a few
    // milliseconds, which would make the tempo of a single interval jitter by several bpm.
    const size_t lo = i >= r->first + 2 ? i - 2 : r->first, hi = std::min(r->last, i + 3);
    // Intervals per minute: five intervals over 2.5 s give 120 bpm.
    return 60.0 * static_cast<double>(hi - lo) / (beats_[hi] - beats_[lo]);
}

double BeatGrid::barPhase(double t, double offset) const {
    // Four beats a bar: position 6.5 with offset 0 is 1.625 bars, so the phase is 0.625.
    const double bars = (position(t) - offset) / 4.0;
    const double phase = bars - std::floor(bars);
    // Guards against rounding making bars - floor(bars) come out as exactly 1.
    return phase < 1.0 ? phase : 0.0;
}

double BeatGrid::medianBpm() const {
    std::vector<double> intervals;
    for (const Run& r : runs_)
        for (size_t i = r.first; i < r.last; ++i) intervals.push_back(interval(i));
    // The median of all intervals in runs, so a few stray beats barely move it; a median of 0.5 s
    // gives 120 bpm.
    const double m = median(intervals);
    return m > 0.0 ? 60.0 / m : 0.0;
}

std::vector<BeatGrid::Section> BeatGrid::sections() const {
    std::vector<Section> out;
    for (const Run& r : runs_) {
        // The tempo of each bar (median of its four intervals); a bar more than 4 % from the
        // section's tempo starts a new section.
        std::vector<double> sectionIntervals;
        size_t sectionFirst = r.first;
        auto close = [&](size_t last) {
            if (sectionIntervals.empty()) return;
            // The count includes both ends, so neighbouring sections share the beat where one ends
            // and the next starts.
            out.push_back({beats_[sectionFirst], 60.0 / median(sectionIntervals), last - sectionFirst + 1});
            sectionIntervals.clear();
        };
        // Steps one bar of four intervals at a time; a run's last bar may be shorter.
        for (size_t i = r.first; i < r.last; i += 4) {
            std::vector<double> bar;
            for (size_t k = i; k < std::min(r.last, i + 4); ++k) bar.push_back(interval(k));
            const double barBpm = 60.0 / median(bar);
            if (!sectionIntervals.empty()) {
                const double sectionBpm = 60.0 / median(sectionIntervals);
                // E.g. with the section at 120 bpm, a bar at 125 bpm differs by 5, which is more
                // than 4.8, and starts a new section at beat i.
                if (std::fabs(barBpm - sectionBpm) > 0.04 * sectionBpm) {
                    close(i);
                    sectionFirst = i;
                }
            }
            sectionIntervals.insert(sectionIntervals.end(), bar.begin(), bar.end());
        }
        close(r.last);
    }
    return out;
}

BeatGrid trackBeats(const std::vector<float>& samples, unsigned sampleRate, bool* sound) {
    BeatTrack track = trackBeatsIn(samples, sampleRate);
    if (sound) *sound = track.sound;
    return BeatGrid(std::move(track.times), std::move(track.numbers));
}

std::string describeBeat(const BeatGrid& grid, double beatOffset) {
    if (!grid.usable()) return "no steady beat";
    const std::vector<BeatGrid::Section> sections = grid.sections();
    // The tempo most of the beats have.
    const BeatGrid::Section* main = &sections.front();
    // The section with the most beats is the main one; on a tie the earlier one stays.
    for (const BeatGrid::Section& s : sections)
        if (s.beats > main->beats) main = &s;
    double slowest = main->bpm, fastest = main->bpm;
    for (const BeatGrid::Section& s : sections) {
        slowest = std::min(slowest, s.bpm);
        fastest = std::max(fastest, s.bpm);
    }
    std::string text = "tempo " + fixed1(main->bpm) + " bpm";
    // Spreads within 2 % of the main tempo are not reported as changes.
    if (sections.size() > 1 && fastest - slowest > 0.02 * main->bpm) {
        text += " (changing from " + fixed1(slowest) + " to " + fixed1(fastest) + " bpm: ";
        // Up to five sections are listed, each with its tempo and start; more are summed up by
        // count and time span.
        if (sections.size() <= 5) {
            for (size_t i = 0; i < sections.size(); ++i)
                text += (i ? ", " : "") + fixed1(sections[i].bpm) + " from " + seconds2(sections[i].start);
        } else {
            text += std::to_string(sections.size() - 1) + " changes between " + seconds2(sections[1].start) +
                    " and " + seconds2(sections.back().start);
        }
        text += ")";
    }
    const std::vector<double>& beats = grid.beats();
    text += "; " + std::to_string(beats.size()) + " beats from " + seconds2(beats.front()) + " to " +
            seconds2(beats.back());
    if (grid.runCount() > 1) text += " in " + std::to_string(grid.runCount()) + " stretches, no pulse between them";
    // The first downbeat (moved by the offset).
    const std::vector<long>& numbers = grid.numbers();
    for (size_t i = 0; i < beats.size(); ++i) {
        const double shifted = static_cast<double>(numbers[i]) - beatOffset;
        // A beat starts a bar when its number minus the offset is a multiple of four; e.g. offset
        // 1 picks the first beat numbered 1, 5, 9 and so on.
        if (std::fabs(shifted / 4.0 - std::round(shifted / 4.0)) < 1e-9) {
            text += "; the first bar starts at " + seconds2(beats[i]);
            break;
        }
    }
    if (beatOffset != 0.0) text += " (moved by " + formatNumber(beatOffset) + " beats)";
    return text;
}

bool readBeatsFile(const std::string& path, double start, BeatGrid& grid, std::string& error) {
    // Only a regular file is opened (a pipe or device could block or never end).
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    // why holds stat's error or the wrong file kind; empty means a regular file that can be
    // opened.
    const std::string why = !exists ? std::strerror(errno) : !S_ISREG(st.st_mode) ? "not a regular file" : "";
    std::ifstream in;
    if (why.empty()) in.open(path);
    if (!why.empty() || !in) {
        // When the open itself failed, errno from that attempt gives the reason.
        error = "cannot read the beats file '" + path + "': " + (why.empty() ? std::string(std::strerror(errno)) : why) +
                " (give a text file with one beat time in seconds a line)";
        return false;
    }
    std::vector<double> beats;
    std::string line;
    size_t lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        const size_t first = line.find_first_not_of(" \t\r");
        // Blank lines and lines starting with # are skipped but still counted, so messages give
        // the right line.
        if (first == std::string::npos || line[first] == '#') continue;
        const size_t last = line.find_last_not_of(" \t\r");
        const std::string field = line.substr(first, last - first + 1);
        char* end = nullptr;
        errno = 0;
        const double t = std::strtod(field.c_str(), &end);
        // The whole trimmed field must be a number: "1.25s" stops strtod at 's' and fails, as do
        // negative, overflowing and non-finite times.
        if (!end || *end != '\0' || errno != 0 || !std::isfinite(t) || t < 0.0) {
            error = "beats file '" + path + "', line " + std::to_string(lineNumber) + ": '" + field +
                    "' is not a time in seconds (one time a line, e.g. 1.250)";
            return false;
        }
        // Equal or falling times are rejected, so runs and upper_bound can rely on ascending
        // times.
        if (!beats.empty() && t <= beats.back()) {
            error = "beats file '" + path + "', line " + std::to_string(lineNumber) + ": " + field +
                    " s is not after the beat before it (the times must ascend)";
            return false;
        }
        beats.push_back(t);
    }
    if (beats.size() < 2) {
        error = "beats file '" + path + "' has " + std::to_string(beats.size()) +
                " beat times: it needs at least two, one a line";
        return false;
    }
    std::vector<long> numbers(beats.size(), 0);
    for (size_t i = 1; i < beats.size(); ++i) {
        const double gap = beats[i] - beats[i - 1];
        const double before = i >= 2 ? beats[i - 1] - beats[i - 2] : 1e9;
        const double after = i + 1 < beats.size() ? beats[i + 1] - beats[i] : 1e9;
        // A gap more than 1.8 times both neighbours is a pause, e.g. gaps 0.5, 2.0, 0.5 make the
        // middle one a pause. At either end the missing neighbour counts as 1e9, so the first and
        // last gaps are never pauses.
        const bool pause = gap > 1.8 * before && gap > 1.8 * after;
        if (!pause) {
            numbers[i] = numbers[i - 1] + 1;
        } else {
            // After a pause the number skips at least one beat and moves up to the next multiple
            // of 4, e.g. from 5 it becomes 8, so a new run starts on a bar.
            long next = numbers[i - 1] + 2;
            while (next % 4 != 0) ++next;
            numbers[i] = next;
        }
    }
    // Times are shifted so that start becomes zero; writeBeatsFile adds it back.
    for (double& t : beats) t -= start;
    grid = BeatGrid(std::move(beats), std::move(numbers));
    if (!grid.usable()) {
        error = "beats file '" + path + "' has no two beats in a row: nothing to follow";
        return false;
    }
    return true;
}

bool writeBeatsFile(const std::string& path, double start, const BeatGrid& grid, std::string& error) {
    std::ofstream out(path, std::ios::trunc);
    if (out) {
        char text[32];
        for (double t : grid.beats()) {
            // Four decimals keep each time to a tenth of a millisecond.
            std::snprintf(text, sizeof text, "%.4f\n", t + start);
            out << text;
        }
        out.flush();
    }
    // Checked after the flush, so a failed open and a failed write both come out as errors here,
    // with errno giving the reason.
    if (!out) {
        error = "cannot write the beats file '" + path + "': " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace fxrender
