// The stretch of a reduced picture: at a reduced internal size (and without debris, which takes
// the main picture itself), the main pass draws into a pooled blit target that this stage then
// stretches over the host viewport.
//
//   reads   the blit target (pooled)
//   writes  the host framebuffer
#pragma once

#include "passkit/pass.h"
#include "passkit/target_pool.h"
#include "pipeline/frame.h"

namespace fxpass {

class BlitStage : public Stage {
public:
    BlitStage() { owned_.add(blit_); }
    StageIO io() const override { return {kSlotMainPicture, kSlotOutput}; }
    void programTexts(const StageSetup&, fxkit::ProgramTexts& out) override;
    // Claims the main pass's output when the internal size is reduced, no later stage claimed it
    // and the blit program and target can be had.
    bool prepare(Frame& frame) override;
    void run(Frame& frame) override;
    void release() override;

private:
    std::vector<fxkit::PassSource> passes();
    bool ensureBlitProgram();
    fxkit::Pass blit_;
    bool blitFailed_ = false;
    PoolSlot blitSlot_ = nullptr;
};

}  // namespace fxpass
