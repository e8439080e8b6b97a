/*
 * Draws the effect's main pass and, at reduced internal size, stretches its result over the host
 * viewport. prepare picks the destination and stores it in target_ and blitting_. runMain and
 * runBlit read those fields, so prepare must run first in each frame. runMain binds the effect
 * fields, inertia, reveal and memory textures, sets their uniforms, then calls the caller's draw.
 */
#include "pipeline/output_stage.h"

#include <optional>

#include "glsl/blit.h"
#include "passkit/draw_state.h"

namespace fxpass {

bool OutputStage::ensureBlitProgram() {
    if (blit_.valid()) return true;
    // A build that failed is not retried until release resets blitFailed_.
    if (blitFailed_) return false;
    if (!blit_.build({glsl::blit})) blitFailed_ = true;
    return !blitFailed_;
}

void OutputStage::prepare(float renderScale, int internalWidth, int internalHeight,
                          const ffglex::RenderTarget* debrisInput) {
    blitting_ = false;
    target_ = debrisInput;
    // The debris input wins over everything. A render scale of 0.999 or more leaves target_ null,
    // so the main pass draws into the host framebuffer.
    if (debrisInput || renderScale >= 0.999f) return;
    // If the blit program or the pooled target cannot be had, blitting_ stays false and the pass
    // falls back to the host framebuffer.
    blitting_ = ensureBlitProgram() && acquirePooledTarget(blitSlot_, internalWidth, internalHeight);
    blitSize_[0] = blitting_ ? internalWidth : 0;
    blitSize_[1] = blitting_ ? internalHeight : 0;
    if (blitting_) target_ = &blitSlot_->target;
}

void OutputStage::runMain(ffglex::ShaderProgram& program, const MainInputs& in, MemoryStage& memories,
                          const MemorySettings& memorySettings, double hostTime,
                          const std::function<void()>& draw) {
    const ffglex::RenderTarget* target = target_;
    if (target) target->clear();
    std::optional<fxkit::TargetScope> scope;
    if (target) scope.emplace(*target);
    {
        ffglex::ScopedShaderBinding bound(program.program());
        fxkit::TextureUnits units;
        bindEffectFields(units, program, in.fields);
        // The resolution uniform is set only for our own targets; for the host framebuffer it
        // keeps whatever value the program held.
        if (target)
            program.setVec2("resolution", static_cast<float>(target->width()), static_cast<float>(target->height()));
        program.setFloat("beatClock", in.beatClock);
        if (in.genericInertia) {
            if (in.inertia) bindEffectTexture(units, program, EffectUnit::InertiaField, in.inertia);
            // The on/off flags are written even when their textures are absent, so the program
            // sees 0 instead of a value left from an earlier frame.
            program.setFloat("fxInertiaPre", in.inertia ? 1.0f : 0.0f);
            if (in.rest) {
                bindEffectTexture(units, program, EffectUnit::InertiaRest, in.rest);
                program.setVec2("fxInertiaRestScale", in.restScale[0], in.restScale[1]);
            }
            program.setFloat("fxInertiaRestOn", in.rest ? 1.0f : 0.0f);
        }
        if (in.reveal) bindEffectTexture(units, program, EffectUnit::RevealField, in.reveal);
        memories.bindInto(units, program, memorySettings, hostTime);
        draw();
    }
}

void OutputStage::runBlit(const ffglex::ScreenQuad& quad) {
    if (!blitting_) return;
    auto bound = blit_.bind({{"src", blitSlot_->target.texture()}}, {});
    quad.draw();
}

void OutputStage::release() {
    blit_.release();
    // Clearing the failure flag lets the next prepare try to build the blit program again.
    blitFailed_ = false;
    releasePooledTarget(blitSlot_);
    blitSize_[0] = blitSize_[1] = 0;
    blitting_ = false;
    target_ = nullptr;
}

}  // namespace fxpass
