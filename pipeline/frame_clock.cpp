/*
 * Turns host time into a frame interval clamped to [1/240, 1/15] seconds, and counts bars from the
 * host's bar phase.
 */
#include "pipeline/frame_clock.h"

namespace fxpass {

float clampFrameInterval(double seconds) {
    if (seconds < 1.0 / 240.0) return 0.004166667f;
    if (seconds > 1.0 / 15.0) return 0.06666667f;
    return static_cast<float>(seconds);
}

void FrameClock::update(double hostTime) {
    interval_ = (last_ >= 0.0 && last_ < hostTime) ? clampFrameInterval(hostTime - last_) : 0.016666668f;
    last_ = hostTime;
}

float FrameClock::advanceBeat(float barPhase) {
    // For example, a phase of 0.95 followed by 0.02 counts a bar, while 0.3 followed by 0.1 does
    // not.
    if (barPhase < lastPhase_ - 0.5f) bars_ += 1.0f;
    lastPhase_ = barPhase;
    return beat(barPhase);
}

}  // namespace fxpass
