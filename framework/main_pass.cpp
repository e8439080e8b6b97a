/*
 * Draws the effect's own program for one frame. It picks the general program or a variant with its
 * switches fixed, then binds the fields, inertia, reveal and memory textures that earlier stages
 * left in the frame, and sets their uniforms. The quad is drawn between the hooks' beforeMainDraw
 * and afterMainDraw. The variants are registered with owned_ at construction.
 */
#include "framework/main_pass.h"

#include <optional>

#include "passkit/draw_state.h"
#include "runtime/plugin.h"

using fxpass::bindEffectTexture;
using fxpass::EffectUnit;

MainPass::MainPass(const ffglqs::Plugin& effect, MainDrawHooks& hooks, ffglex::ShaderProgram& general)
    : effect_(effect), hooks_(hooks), general_(general) {
    owned_.add(variants_);
}

void MainPass::run(fxpass::Frame& frame) {
    // The runtime set the uniforms of the general program; a variant that draws instead gets
    // the same ones.
    inUse_ = variants_.pick(effect_, frame.fields.inputFills);
    if (inUse_) effect_.bindEffectProgram(*inUse_);
    ffglex::ShaderProgram& program = programInUse();
    const ffglex::RenderTarget* target = frame.mainOutput;
    // The target is cleared before its scope is entered. Without mainOutput, drawing goes to
    // whatever target is already bound.
    if (target) target->clear();
    std::optional<fxkit::TargetScope> scope;
    if (target) scope.emplace(*target);
    ffglex::ScopedShaderBinding bound(program.program());
    fxkit::TextureUnits units;
    bindEffectFields(units, program, frame.fields);
    if (target) program.setVec2("resolution", static_cast<float>(target->width()), static_cast<float>(target->height()));
    program.setFloat("beatClock", frame.beatClock);
    if (frame.genericInertia) {
        if (frame.inertia) bindEffectTexture(units, program, EffectUnit::InertiaField, frame.inertia);
        // Each flag tells the shader whether its texture was bound this frame, since the bind
        // itself is skipped when the texture is absent.
        program.setFloat("fxInertiaPre", frame.inertia ? 1.0f : 0.0f);
        if (frame.rest) {
            bindEffectTexture(units, program, EffectUnit::InertiaRest, frame.rest);
            program.setVec2("fxInertiaRestScale", frame.restScale[0], frame.restScale[1]);
        }
        program.setFloat("fxInertiaRestOn", frame.rest ? 1.0f : 0.0f);
    }
    if (frame.reveal) bindEffectTexture(units, program, EffectUnit::RevealField, frame.reveal);
    const fxpass::MemorySlots& memories = frame.memories;
    if (memories.echoCount > 0) {
        static constexpr EffectUnit kEcho[4] = {EffectUnit::EchoTex0, EffectUnit::EchoTex1, EffectUnit::EchoTex2,
                                                EffectUnit::EchoTex3};
        // All four echo units are bound whatever echoCount is, e.g. a count of 2 still binds
        // echo[2] and echo[3].
        for (int i = 0; i < 4; ++i) bindEffectTexture(units, program, kEcho[i], memories.echo[i]);
        program.setVec4("echoAge", memories.echoAge[0], memories.echoAge[1], memories.echoAge[2], memories.echoAge[3]);
        program.setInt("echoCount", memories.echoCount);
    }
    if (memories.state) {
        bindEffectTexture(units, program, EffectUnit::StateTex, memories.state);
        program.setVec2("stateTexel", memories.stateTexel[0], memories.stateTexel[1]);
        program.setFloat("stateDt", memories.stateDt);
    }
    if (memories.pre) {
        bindEffectTexture(units, program, EffectUnit::PreTex, memories.pre);
        program.setVec2("preTexel", memories.preTexel[0], memories.preTexel[1]);
    }
    // units.used() reflects every texture bound above, so this has to follow the last bind.
    // warmPending and workAhead use it together with frame.unitShapes.
    const MainVariants::FrameTextures textures{units.used(), frame.unitShapes};
    variants_.warmPending(program, *frame.quad, textures);
    variants_.workAhead(effect_, general_, program, *frame.quad, textures);
    // Uniforms a hook sets in beforeMainDraw on mainProgramInUse reach this draw, because the
    // program is still bound.
    hooks_.beforeMainDraw();
    frame.quad->draw();
    hooks_.afterMainDraw();
}

void MainPass::programTexts(const fxpass::StageSetup&, fxkit::ProgramTexts& out) {
    // The main program's vertex source, and its fragment composed from the effect's fragment body.
    out.push_back({"main", effect_.vertexSource(), ffglqs::composeFragmentSource(effect_, effect_.fragmentBody())});
}

void MainPass::release() {
    Stage::release();
    // Cleared so no variant chosen before release stays in use afterwards.
    inUse_ = nullptr;
}
