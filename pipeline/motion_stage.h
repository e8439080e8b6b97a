// The motion field: where the picture's luma changes from frame to frame, with a fading,
// slowly spreading trail. Exists only when the framework declared the motion parameters.
//
//   reads   the input texture, the motion ring (previous frame)
//   writes  the motion ring (-> the motion field)
#pragma once

#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "passkit/pass.h"
#include "passkit/ring.h"
#include "pipeline/frame.h"

namespace fxpass {

class MotionStage : public Stage {
public:
    MotionStage() { owned_.add(motion_, ring_); }
    StageIO io() const override { return {kSlotInput | kSlotClock, kSlotMotion}; }
    bool build();
    // Only for an effect with the motion parameters.
    bool build(const StageSetup& setup) override { return !setup.motionStage || build(); }
    void programTexts(const StageSetup&, fxkit::ProgramTexts& out) override { fxkit::appendProgramTexts(passes(), out); }
    // Runs when the framework declared the motion parameters; remakes and clears the ring at the
    // frame's field height when it changed, and restarts the history.
    bool prepare(Frame& frame) override;
    void run(Frame& frame) override;
    void release() override;

private:
    std::vector<fxkit::PassSource> passes();
    fxkit::Pass motion_;
    fxkit::Ring ring_;
    fxkit::HistoryRestart history_{0};
    int height_ = 0;  // of the ring; 0 while it is not made
};

}  // namespace fxpass
