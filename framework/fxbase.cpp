#include "framework/fxbase.h"

#include <algorithm>

#include "debris/presets.h"
#include "framework/shader_assembly.h"
#include "passkit/warm_ahead.h"

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;
using ffglqs::ParamOption;
using ffglqs::ParamRange;
using ffglqs::Range;

// clang-format off
FXBase::FXBase()
    : steps_{{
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
      }} {
    setInputCounts(1, 1);
    // FX_WARM_AHEAD=0: every first use paid on its own frame; read once per instance.
    const bool warmAhead = fxkit::warmAheadEnabled();
    stab_.setWorkAhead(warmAhead);
    debris_.setBuildAhead(true);
    debris_.setWarmBeforeDrawing(warmAhead);
    main_.variants().setWorkAhead(warmAhead);
}
// clang-format on

namespace {

std::shared_ptr<ParamOption> option(const char* name, const std::vector<const char*>& labels, size_t initial) {
    std::vector<ParamOption::Element> elements;
    for (const char* l : labels) elements.push_back({l, 0.0f});
    return std::make_shared<ParamOption>(name, std::move(elements), initial);
}

std::shared_ptr<ParamRange> range(const char* name, float value, float lo, float hi) {
    return std::make_shared<ParamRange>(name, value, Range{lo, hi});
}

}  // namespace

void FXBase::setupEffect(const char* shaderText, int make3D, int autoMaterial, int defaultScope) {
    const std::string effect = shaderText ? shaderText : "";
    autoMaterial_ = std::clamp(autoMaterial, 0, 9);

    if (!paramByName("Motion_Sens")) {
        declareParam(option("Motion_Mode", {"No Motion", "Motion"}, 0));
        declareParam(range("Motion", 1.0f, 0.0f, 1.0f));
        declareParam(range("Motion_Sens", 0.6f, 0.0f, 1.0f));
        declareParam(range("Motion_Decay", 0.92f, 0.0f, 0.99f));
        motionStage_ = true;
        revealStage_ = true;
    }
    genericInertia_ = effect.find("bodyVel") == std::string::npos && effect.find("inertia") == std::string::npos;
    make3D_ = make3D != 0;
    if (make3D_) declareParam(range("Studio_3D", 0.0f, 0.0f, 1.0f));

    declareParam(range("Debris", 0.35f, 0.0f, 1.0f));
    declareParam(range("Collide", 1.0f, 0.0f, 1.0f));
    declareParam(range("Ground", 1.0f, 0.0f, 1.0f));
    declareParam(option("Material", fxdebris::materialLabels(), 0));
    declareParam(range("Edge_Smooth", 0.8f, 0.0f, 1.0f));
    declareParam(range("Inertia", 1.0f, 0.0f, 2.0f));
    declareParam(option("Scope", {"Full Frame", "Person"}, defaultScope == 2 ? 0 : 1));
    declareParam(option("Mask_Source", {"Alpha (QorAlpha)", "Luma Key"}, defaultScope == 1 ? 1 : 0));
    declareParam(range("Luma_Key", 0.12f, 0.0f, 1.0f));
    declareParam(option("Render_Scale", {"Auto", "Full", "75%", "50%"}, 0));

    for (const auto& r : records_) {
        std::string shown = r.name;
        std::replace(shown.begin(), shown.end(), '_', ' ');
        setDisplayName(r.id, shown, false);
    }

    setFragmentBody(fxassembly::assembleMainText(effect, genericInertia_, make3D_, revealStage_));
    if (preEnabled) preText_ = fxassembly::assemblePreText(effect);
    if (stateEnabled) stateText_ = fxassembly::assembleStateText(effect);
}

fxpass::MemorySettings FXBase::memorySettings() const {
    return {echoCount,  echoScale,   echoDelayDefault,
            preEnabled, preScale,    preMaxPixels,
            {preFixedSize[0], preFixedSize[1]},
            stateEnabled, stateScale, statePasses};
}

ffgl::FFResult FXBase::onGLReady() {
    const fxpass::MemorySettings memory = memorySettings();
    if (!mask_.build()) return FF_FAIL;
    if (motionStage_ && !motion_.build()) return FF_FAIL;
    if (!state_.build(*this, memory, stateText_) || !pre_.build(*this, memory, preText_) || !echo_.build(memory))
        return FF_FAIL;
    if (!physics_.build(genericInertia_)) return FF_FAIL;
    if (!stab_.build()) return FF_FAIL;
    return FF_SUCCESS;
}

void FXBase::onGLRelease() {
    for (const FrameStep& step : steps_) step.stage->release();
    perf_.release();
}
