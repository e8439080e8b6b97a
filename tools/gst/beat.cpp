#include "beat.h"

#include <cmath>

namespace qkgst {

void BeatClock::setTempo(double bpm) {
    tempo_ = bpm;
    tempoGiven_ = true;
}

bool BeatClock::takeTagTempo(double bpm) {
    if (!std::isfinite(bpm) || bpm < kMinTempo || bpm > kMaxTempo) return false;
    tagTempo_ = bpm;
    return true;
}

void BeatClock::tapBeat(double bpm, double seconds) {
    setTempo(bpm);
    if (!counting_) return;  // the count starts at the next position; nothing to align yet
    // The count at the tap at the tapped tempo, moved to the nearest whole beat.
    const double beats = beats_ + (seconds - position_) * bpm / 60.0 + nudge_ - offset_;
    nudge_ += std::round(beats) - beats;
    const double bars = (beats_ + nudge_ - offset_) / kBeatsPerBar;
    barPhase_ = bars - std::floor(bars);
}

void BeatClock::advanceTo(double seconds) {
    const double tempo = this->tempo();
    beats_ = counting_ ? beats_ + (seconds - position_) * tempo / 60.0 : seconds * tempo / 60.0;
    counting_ = true;
    position_ = seconds;
    positionTempo_ = tempo;
    const double bars = (beats_ + nudge_ - offset_) / kBeatsPerBar;
    barPhase_ = bars - std::floor(bars);
}

}  // namespace qkgst
