// The clocks of the frame pipeline: the frame interval that drives the temporal passes, and the
// beat clock (completed host bars plus the bar phase) handed to the effect programs.
#pragma once

#include "pipeline/frame.h"

namespace fxpass {

// A time step between frames in seconds, held to [1/240, 1/15].
float clampFrameInterval(double seconds);

// As a stage it runs between the motion field and the physics: the passes before it smooth
// over the previous interval, those after it over this frame's; the histories start again with
// remade fields.
class FrameClock : public Stage {
public:
    StageIO io() const override { return {0, kSlotClock}; }
    bool prepare(Frame&) override { return true; }
    void run(Frame& frame) override {
        if (frame.fieldsRemade) restart();
        update(frame.hostTime);
        frame.interval = interval();
        frame.beat = beat(frame.barPhase);
        frame.beatClock = advanceBeat(frame.barPhase);
    }

    // The interval of this frame from the host time; 1/60 when there is no earlier frame or
    // time did not move forward.
    void update(double hostTime);
    // Forgets the previous frame (the field histories were remade).
    void restart() { last_ = -1.0; }
    float interval() const { return interval_; }

    // Bars completed so far plus the bar phase; a phase that falls back by more than half a
    // bar starts a new bar. Only the main pass advances the count.
    float advanceBeat(float barPhase);
    float beat(float barPhase) const { return bars_ + barPhase; }

private:
    float interval_ = 1.0f / 60.0f;
    double last_ = -1.0;
    float bars_ = 0.0f;
    float lastPhase_ = 0.0f;
};

}  // namespace fxpass
