// The subject mask field: the input's mask (alpha matte, luma key or full frame) and luma at
// field size, a soft and a wide blur of the mask, smoothed over time.
//
//   reads   the input texture, the stabilised mask ring (previous frame)
//   writes  mask targets A and B (scratch), the stabilised mask ring (-> the mask field)
#pragma once

#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "passkit/pass.h"
#include "passkit/ring.h"
#include "pipeline/frame.h"

namespace fxpass {

class MaskStage : public Stage {
public:
    MaskStage() { owned_.add(mask_, blurAcross_, blurUp_, smooth_, a_, b_, ring_); }
    StageIO io() const override { return {kSlotInput | kSlotClock, kSlotMask}; }
    bool build();
    bool build(const StageSetup&) override { return build(); }
    void programTexts(const StageSetup&, fxkit::ProgramTexts& out) override { fxkit::appendProgramTexts(passes(), out); }
    // Remakes every target at the frame's field height when it changed, and restarts the history.
    bool prepare(Frame& frame) override;
    void run(Frame& frame) override;
    void release() override;

private:
    std::vector<fxkit::PassSource> passes();
    fxkit::Pass mask_;
    fxkit::Pass blurAcross_;
    fxkit::Pass blurUp_;
    fxkit::Pass smooth_;  // over time, into the ring
    ffglex::RenderTarget a_;
    ffglex::RenderTarget b_;
    fxkit::Ring ring_;
    fxkit::HistoryRestart history_{2};
    int height_ = 0;  // of the targets; 0 while they are not made
};

}  // namespace fxpass
