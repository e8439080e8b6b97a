// One frame of the framework: the input checked and described, the frame's settings and sizes
// read once, then the stages of steps_ prepared and run on the frame's slots.
#include <algorithm>
#include <string>

#include "debris/presets.h"
#include "framework/fxbase.h"
#include "pipeline/frame_sizes.h"

using ffgl::FF_SUCCESS;
using fxsizes::kFieldWidth;

bool FXBase::describeFrame(const ffgl::TextureDescription& host, fxpass::Frame& frame) {
    frame.quad = &quad_;
    frame.effect = this;
    frame.host = host;
    if (host.width == 0 || host.height == 0 || host.hardwareWidth == 0 || host.hardwareHeight == 0) {
        refuseFrame("input", "the input texture's size is " + std::to_string(host.width) + "x" +
                                 std::to_string(host.height) + " in a texture of " + std::to_string(host.hardwareWidth) +
                                 "x" + std::to_string(host.hardwareHeight) + " texels");
        return false;
    }
    // A viewport much taller than wide would ask for fields taller than the context can make;
    // the fields are sampled in uv, so a shorter one only has less detail.
    ffglex::maxTargetSize(frame.limit.width, frame.limit.height);
    frame.fieldHeight = std::min(fxsizes::fieldHeight(viewport_.width, viewport_.height),
                                 fxpass::PhysicsStage::largestFieldHeight(frame.limit.height));
    fxpass::EffectFields& fields = frame.fields;
    fields.input = host.handle;
    fields.maxUV[0] = static_cast<float>(host.width) / static_cast<float>(host.hardwareWidth);
    fields.maxUV[1] = static_cast<float>(host.height) / static_cast<float>(host.hardwareHeight);
    fields.inputSize[0] = static_cast<float>(host.hardwareWidth);
    fields.inputSize[1] = static_cast<float>(host.hardwareHeight);
    frame.hostFills = host.width == host.hardwareWidth && host.height == host.hardwareHeight;
    fields.inputFills = frame.hostFills && ffglex::clampsToEdgeTexels(host.handle);
    fields.fieldTexel[0] = 1.0f / static_cast<float>(kFieldWidth);
    fields.fieldTexel[1] = 1.0f / static_cast<float>(frame.fieldHeight);

    frame.set = fxpass::readFrameSettings(*this);
    frame.memory = memorySettings();
    frame.genericInertia = genericInertia_;
    frame.motionStage = motionStage_;
    frame.preset = fxdebris::materialPreset(frame.set.material, autoMaterial_);
    GLint hostViewport[4];
    glGetIntegerv(GL_VIEWPORT, hostViewport);
    frame.viewport[0] = hostViewport[2];
    frame.viewport[1] = hostViewport[3];
    frame.renderScale = fxsizes::renderScale(frame.set.renderScale, true, frame.viewport[0], frame.viewport[1]);
    frame.internal = fxsizes::internalSize(frame.viewport[0], frame.viewport[1], frame.renderScale);
    fxsizes::fitTarget(frame.internal.width, frame.internal.height, frame.limit);
    frame.bigFrame = fxsizes::bigFrame(genericInertia_, frame.internal.width, frame.internal.height);
    frame.hostTime = hostTime_;
    frame.barPhase = barPhase_;
    frame.interval = clock_.interval();
    return true;
}

ffgl::FFResult FXBase::draw(const ffgl::FrameInput* input) {
    const ffgl::TextureDescription* host = drawableInput(input);
    fxpass::Frame frame;
    if (!host || !describeFrame(*host, frame)) return ffgl::FF_FAIL;

    // Every stage prepares, the last one first, so that a stage knows where the stages after it
    // take their input from. A stage the frame cannot do without may refuse the frame.
    beginPassTimer(steps_.front().timer);
    for (size_t i = steps_.size(); i-- > 0;) {
        runs_[i] = steps_[i].stage->prepare(frame);
        if (!frame.refusal.empty()) return refuseFrame(frame.refusedPass, frame.refusal);
    }
    perf_.frameBegin();
    PassTimer timer = steps_.front().timer;
    for (size_t i = 0; i < steps_.size(); ++i) {
        const FrameStep& step = steps_[i];
        if (step.timer != timer) beginPassTimer(timer = step.timer);
        if (runs_[i]) step.stage->run(frame);
        if (step.after) (this->*step.after)();
    }

    passTimesReport();
    perf_.frameEnd(frame.viewport[0], frame.viewport[1], frame.renderScale);
    return FF_SUCCESS;
}
