/*
 * Keeps the times of the current count's latest taps and derives their tempo.
 */
#include "tap_tempo.h"

#include <cmath>

namespace qkobs {

bool TapTempo::tap(double seconds) {
    if (!std::isfinite(seconds)) return false;
    const bool fresh = times_.empty() || seconds <= times_.back() || seconds - times_.back() > kMaxInterval;
    if (fresh) times_.clear();
    times_.push_back(seconds);
    while (times_.size() > kIntervals + 1) times_.pop_front();
    return fresh;
}

double TapTempo::bpm() const {
    if (times_.size() < 2) return 0.0;
    const double span = times_.back() - times_.front();
    // Taps at 0, 0.5 and 1 s give 60 * 2 / 1 = 120 BPM.
    return 60.0 * static_cast<double>(times_.size() - 1) / span;
}

}  // namespace qkobs
