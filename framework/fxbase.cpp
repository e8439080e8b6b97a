/*
 * Builds the framework around an effect's fragment shader. steps_ lists each stage of a frame
 * once, with its pass timer and optional after-hook. That same list drives building in onGLReady,
 * program listing in programTexts and release in onGLRelease. setupEffect must run after the
 * effect has declared its own parameters and changed the memory settings, because it reads both to
 * choose which framework rows to add and which program texts to assemble.
 */
#include "framework/fxbase.h"

#include <algorithm>
#include <cassert>

#include "debris/presets.h"
#include "framework/framework_params.h"
#include "framework/shader_assembly.h"
#include "passkit/work_ahead.h"

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;
using ffglqs::ParamOption;
using ffglqs::ParamRange;
using ffglqs::Range;

// clang-format off
FXBase::FXBase()
    : steps_{
          {kPassStab,   &stab_,    nullptr},              // the keyed input smoothed over time; the reveal trail
          {kPassFields, &mask_,    nullptr},              // the subject mask field,
          {kPassFields, &motion_,  nullptr},              //   the motion field,
          {kPassFields, &clock_,   nullptr},              //   this frame's interval,
          {kPassFields, &physics_, &FXBase::afterFields}, //   the physics field
          {kPassHist,   &echo_,    nullptr},              // the effect's memories: past frames,
          {kPassPre,    &pre_,     nullptr},              //   its pre picture,
          {kPassState,  &state_,   nullptr},              //   its state
          {kPassMain,   &main_,    nullptr},              // the effect's program
          {kPassBlit,   &blit_,    nullptr},              // a reduced picture stretched over the viewport
          {kPassDebris, &debris_,  nullptr},              // the pieces around the effect's picture
      },
      runs_(steps_.size()) {
#ifndef NDEBUG
    // Debug builds only: stageOrderFault reports any slot a stage reads before an earlier stage
    // writes it, in steps_ order.
    std::vector<const fxpass::Stage*> stages;
    for (const FrameStep& step : steps_) stages.push_back(step.stage);
    assert(fxpass::stageOrderFault(stages).empty() && "every slot a stage reads is written before it");
#endif
    setInputCounts(1, 1);
    // FX_WARM_AHEAD=0: every first use paid on its own frame; read once per instance.
    const bool workAhead = fxkit::workAheadEnabled();
    // The work-ahead setting is read once per instance here. Debris always builds ahead, but it
    // warms before drawing only when work ahead is on.
    stab_.setWorkAhead(workAhead);
    debris_.setBuildAhead(true);
    debris_.setWarmBeforeDrawing(workAhead);
    main_.variants().setWorkAhead(workAhead);
}
// clang-format on

namespace {

std::shared_ptr<ParamOption> option(const char* name, const std::vector<const char*>& labels, size_t initial) {
    std::vector<ParamOption::Element> elements;
    // Each element gets the value 0.0f; `initial` is an index into `labels`.
    for (const char* l : labels) elements.push_back({l, 0.0f});
    return std::make_shared<ParamOption>(name, std::move(elements), initial);
}

std::shared_ptr<ParamRange> range(const char* name, float value, float lo, float hi) {
    return std::make_shared<ParamRange>(name, value, Range{lo, hi});
}

}  // namespace

void FXBase::setupEffect(const char* shaderText, int make3D, int autoMaterial, int defaultScope) {
    const std::string effect = shaderText ? shaderText : "";
    // Out-of-range indices are pulled to a valid material, e.g. -1 becomes 0 and anything at or
    // above kMaterialCount becomes the last one.
    autoMaterial_ = std::clamp(autoMaterial, 0, fxdebris::kMaterialCount - 1);

    // The motion parameters unless the effect declared its own.
    motionStage_ = revealStage_ = !paramByName("Motion_Sens");
    // Any occurrence of either word anywhere in the shader text counts, and then the framework's
    // generic inertia is not used.
    genericInertia_ = effect.find("bodyVel") == std::string::npos && effect.find("inertia") == std::string::npos;
    make3D_ = make3D != 0;
    for (const fxparams::FrameworkParam& p : fxparams::kFrameworkParams) {
        // Motion rows are skipped when the effect declared its own Motion_Sens, and Studio_3D is
        // skipped for a flat effect. The beat streak keeps all fifteen rows.
        if ((p.group == fxparams::Group::Motion && !motionStage_) || (p.group == fxparams::Group::Make3D && !make3D_))
            continue;
        if (!p.choices) {
            declareParam(range(p.name, p.value, p.lo, p.hi));
            continue;
        }
        std::vector<const char*> labels;
        for (int i = 0; i < p.choiceCount; ++i) labels.push_back(p.choices[i].label);
        // Material lists None and Auto first, then every preset name in kMaterials order.
        if (p.materialsFollow)
            for (const fxdebris::MaterialPreset& m : fxdebris::kMaterials) labels.push_back(m.name);
        // A row with defaultEntry derives its entry from defaultScope; the others use `value` as
        // the index, e.g. Render_Scale 0 gives Auto.
        const int entry = p.defaultEntry ? p.defaultEntry(defaultScope) : static_cast<int>(p.value);
        declareParam(option(p.name, labels, static_cast<size_t>(entry)));
    }

    // records_ also holds the effect's own parameters, so every name is shown with spaces, e.g.
    // "Center_X" becomes "Center X".
    for (const auto& r : records_) {
        std::string shown = r.name;
        std::replace(shown.begin(), shown.end(), '_', ' ');
        setDisplayName(r.id, shown, false);
    }

    // Uses the flags set above, so they must be settled before this call.
    setFragmentBody(fxassembly::assembleMainText(effect, genericInertia_, make3D_, revealStage_));
    // preEnabled and stateEnabled are read here, so a derived effect must set them before
    // setupEffect.
    if (preEnabled) preText_ = fxassembly::assemblePreText(effect);
    if (stateEnabled) stateText_ = fxassembly::assembleStateText(effect);
}

fxpass::MemorySettings FXBase::memorySettings() const {
    // Positional aggregate initialisation: the order must match MemorySettings' field order.
    return {echoCount,  echoScale,   echoDelayDefault,
            preEnabled, preScale,    preMaxPixels,
            {preFixedSize[0], preFixedSize[1]},
            stateEnabled, stateScale, statePasses};
}

fxpass::StageSetup FXBase::stageSetup() const {
    return {this, memorySettings(), preText_, stateText_, genericInertia_, motionStage_};
}

ffgl::FFResult FXBase::onGLReady() {
    const fxpass::StageSetup setup = stageSetup();
    // Stages are built in steps_ order. The first failure returns FF_FAIL and leaves the later
    // stages unbuilt.
    for (const FrameStep& step : steps_)
        if (!step.stage->build(setup)) return FF_FAIL;
    return FF_SUCCESS;
}

fxkit::ProgramTexts FXBase::programTexts() {
    const fxpass::StageSetup setup = stageSetup();
    fxkit::ProgramTexts texts;
    for (const FrameStep& step : steps_) step.stage->programTexts(setup, texts);
    return texts;
}

void FXBase::onGLRelease() {
    // Every stage is released, with no check of whether it was built.
    for (const FrameStep& step : steps_) step.stage->release();
    perf_.release();
}
