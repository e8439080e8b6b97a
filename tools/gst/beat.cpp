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

void BeatClock::advanceTo(double seconds) {
    const double tempo = this->tempo();
    beats_ = counting_ ? beats_ + (seconds - position_) * tempo / 60.0 : seconds * tempo / 60.0;
    counting_ = true;
    position_ = seconds;
    positionTempo_ = tempo;
    const double bars = (beats_ - offset_) / kBeatsPerBar;
    barPhase_ = bars - std::floor(bars);
}

}  // namespace qkgst
