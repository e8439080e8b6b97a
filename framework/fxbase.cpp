#include "framework/fxbase.h"

#include <algorithm>

#include "framework/shader_assembly.h"
#include "glsl/echo_copy.h"
#include "glsl/inertia_prefilter.h"
#include "glsl/input_stab.h"
#include "glsl/mask.h"
#include "glsl/mask_blur.h"
#include "glsl/mask_stab.h"
#include "glsl/motion.h"
#include "glsl/physics.h"

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;
using ffglqs::ParamOption;
using ffglqs::ParamRange;
using ffglqs::Range;

FXBase::FXBase() { setInputCounts(1, 1); }

namespace {

std::shared_ptr<ParamOption> option(const char* name, std::initializer_list<const char*> labels, size_t initial) {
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
    declareParam(option("Material",
                        {"None", "Auto", "Fragment", "Solid", "Leaf Paper", "Water", "Viscous", "Gas Fire", "Light",
                         "Sparks", "Sand Dust", "Digital"},
                        0));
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

float FXBase::paramOr(const char* name, float fallback) const {
    const auto p = paramByName(name);
    return p ? p->get() : fallback;
}

bool FXBase::hasParam(const char* name) const { return paramByName(name) != nullptr; }

ffgl::FFResult FXBase::onGLReady() {
    const char* vs = fxassembly::fieldVertexShader();
    if (!maskProgram_.build(vs, glsl::mask)) return FF_FAIL;
    if (!maskBlurProgram_.build(vs, glsl::mask_blur)) return FF_FAIL;
    if (motionStage_ && !motionProgram_.build(vs, glsl::motion)) return FF_FAIL;
    if (stateEnabled && !stateProgram_.build(vertexSource_, ffglqs::composeFragmentSource(*this, stateText_)))
        return FF_FAIL;
    if (preEnabled && !preProgram_.build(vertexSource_, ffglqs::composeFragmentSource(*this, preText_)))
        return FF_FAIL;
    if (echoCount > 0 && !echoCopyProgram_.build(vs, glsl::echo_copy)) return FF_FAIL;
    if (!physicsProgram_.build(vs, glsl::physics)) return FF_FAIL;
    if (!inputStabProgram_.build(vs, glsl::input_stab)) return FF_FAIL;
    if (!maskStabProgram_.build(vs, glsl::mask_stab)) return FF_FAIL;
    if (genericInertia_ && !inertiaPrefilterProgram_.build(vs, glsl::inertia_prefilter)) return FF_FAIL;
    return FF_SUCCESS;
}

void FXBase::onGLRelease() {
    for (ffglex::ShaderProgram* p :
         {&maskProgram_, &maskBlurProgram_, &motionProgram_, &stateProgram_, &preProgram_, &echoCopyProgram_,
          &physicsProgram_, &inputStabProgram_, &maskStabProgram_, &inertiaPrefilterProgram_, &revealProgram_,
          &blitProgram_})
        p->release();
    for (ffglex::RenderTarget* t : {&maskA_, &maskB_, &inertiaTarget_, &preTarget_}) t->release();
    for (Ring* r : {&maskRing_, &motionRing_, &physRing_, &springRing_, &stabRing_, &revealRing_, &stateRing_})
        r->release();
    for (auto& t : echoRing_) t.release();
    if (physicsFbo_) {
        glDeleteFramebuffers(1, &physicsFbo_);
        physicsFbo_ = 0;
    }
    releasePooledTarget(blitSlot_);
    perf_.release();

    fieldSize_[0] = fieldSize_[1] = 0;
    stabSize_[0] = stabSize_[1] = 0;
    echoSize_[0] = echoSize_[1] = 0;
    preSize_[0] = preSize_[1] = 0;
    stateSize_[0] = stateSize_[1] = 0;
    blitSize_[0] = blitSize_[1] = 0;
    lastCapture_ = -1.0;
    lastStateTime_ = -1.0;
    revealFailed_ = blitFailed_ = false;
}
