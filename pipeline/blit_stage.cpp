/*
 * prepare claims the main output for a pooled blit target; run samples that target through the
 * blit program into the current framebuffer. release returns the slot and clears the failure flag.
 */
#include "pipeline/blit_stage.h"

#include "glsl/blit.h"

namespace fxpass {

std::vector<fxkit::PassSource> BlitStage::passes() { return {{&blit_, "blit", nullptr, {glsl::blit}}}; }

void BlitStage::programTexts(const StageSetup&, fxkit::ProgramTexts& out) { fxkit::appendProgramTexts(passes(), out); }

bool BlitStage::ensureBlitProgram() {
    if (blit_.valid()) return true;
    if (blitFailed_) return false;
    // A failed build is remembered, so later frames do not retry it until release.
    if (!fxkit::buildPasses(passes())) blitFailed_ = true;
    return !blitFailed_;
}

bool BlitStage::prepare(Frame& frame) {
    // Skipped when a later stage already took the output or the scale is effectively full.
    if (frame.mainOutput || frame.renderScale >= 0.999f) return false;
    if (!ensureBlitProgram() || !acquirePooledTarget(blitSlot_, frame.internal.width, frame.internal.height))
        return false;
    frame.claimMainOutput(&blitSlot_->target);
    return true;
}

void BlitStage::run(Frame& frame) {
    auto bound = blit_.bind({{"src", blitSlot_->target.texture()}}, {});
    frame.quad->draw();
}

void BlitStage::release() {
    Stage::release();
    blitFailed_ = false;
    releasePooledTarget(blitSlot_);
}

}  // namespace fxpass
