// One frame of the framework: the input checked and described, the frame's settings and sizes
// read once, then the steps of kFrameSteps in order. Each step runs one stage on the frame's
// slots and fills the slots later steps read.
#include <algorithm>
#include <string>

#include "debris/presets.h"
#include "framework/fxbase.h"
#include "pipeline/effect_inputs.h"
#include "pipeline/frame_settings.h"
#include "pipeline/frame_sizes.h"

using ffgl::FF_SUCCESS;
using fxsizes::kFieldWidth;

// What the steps of one frame hand on to each other.
struct FXBase::Frame {
    // The host's input and what the context can make.
    ffgl::TextureDescription host{};
    fxsizes::TargetLimit limit{};
    bool hostFills = false;  // the visible picture fills the host's texture
    // Settings and sizes, read once.
    fxpass::FrameSettings set{};
    int viewport[2] = {0, 0};
    float renderScale = 1.0f;
    fxsizes::InternalSize internal{};
    bool bigFrame = false;
    fxpass::MemorySettings memory{};
    // The input (stabilised or the host's) and the analysis fields.
    fxpass::EffectFields fields;
    bool prefiltered = false;  // the displacement's low-pass was drawn
    bool restMap = false;      // the displacement's rest map was drawn
    // Where the main pass draws: debris takes its picture when it runs.
    bool debris = false;
    int preset = -1;
};

// clang-format off
const FXBase::FrameStep FXBase::kFrameSteps[] = {
    {kPassStab,   &FXBase::stabilise},      // the keyed input smoothed over time; the reveal trail
    {kPassFields, &FXBase::analyse},        // mask, motion and physics fields
    {kPassHist,   &FXBase::captureEchoes},  // the effect's memories: past frames,
    {kPassPre,    &FXBase::drawPre},        //   its pre picture,
    {kPassState,  &FXBase::drawState},      //   its state
    {kPassMain,   &FXBase::drawMain},       // the effect's program
    {kPassBlit,   &FXBase::stretchOutput},  // a reduced picture stretched over the viewport
    {kPassDebris, &FXBase::drawDebris},     // the pieces around the effect's picture
};
// clang-format on

bool FXBase::prepareFields(int fieldHeight) {
    if (fieldHeight_ == fieldHeight) return true;
    const bool ok = mask_.resize(kFieldWidth, fieldHeight) &&
                    (!motionStage_ || motion_.resize(kFieldWidth, fieldHeight)) &&
                    physics_.resize(kFieldWidth, fieldHeight, genericInertia_);
    clock_.restart();
    // Nothing half made is used: the next frame makes them all again.
    fieldHeight_ = ok ? fieldHeight : 0;
    return ok;
}

ffgl::FFResult FXBase::draw(const ffgl::FrameInput* input) {
    // Input.
    const ffgl::TextureDescription* drawable = drawableInput(input);
    if (!drawable) return ffgl::FF_FAIL;
    Frame frame;
    const ffgl::TextureDescription& host = frame.host = *drawable;
    if (host.width == 0 || host.height == 0 || host.hardwareWidth == 0 || host.hardwareHeight == 0)
        return refuseFrame("input", "the input texture's size is " + std::to_string(host.width) + "x" +
                                        std::to_string(host.height) + " in a texture of " +
                                        std::to_string(host.hardwareWidth) + "x" +
                                        std::to_string(host.hardwareHeight) + " texels");

    // Field targets. A viewport much taller than wide would ask for fields taller than the
    // context can make; the fields are sampled in uv, so a shorter one only has less detail.
    ffglex::maxTargetSize(frame.limit.width, frame.limit.height);
    const int fieldHeight = std::min(fxsizes::fieldHeight(viewport_.width, viewport_.height),
                                     fxpass::PhysicsStage::largestFieldHeight(frame.limit.height));
    if (!prepareFields(fieldHeight))
        return refuseFrame("fields", "the analysis field targets of " + std::to_string(kFieldWidth) + "x" +
                                         std::to_string(fieldHeight) + " texels could not be made");
    fxpass::EffectFields& fields = frame.fields;
    fields.input = host.handle;
    fields.maxUV[0] = static_cast<float>(host.width) / static_cast<float>(host.hardwareWidth);
    fields.maxUV[1] = static_cast<float>(host.height) / static_cast<float>(host.hardwareHeight);
    fields.inputSize[0] = static_cast<float>(host.hardwareWidth);
    fields.inputSize[1] = static_cast<float>(host.hardwareHeight);
    frame.hostFills = host.width == host.hardwareWidth && host.height == host.hardwareHeight;
    fields.inputFills = frame.hostFills && ffglex::clampsToEdgeTexels(host.handle);
    fields.fieldTexel[0] = 1.0f / static_cast<float>(kFieldWidth);
    fields.fieldTexel[1] = 1.0f / static_cast<float>(fieldHeight);

    // Frame parameters and sizes.
    frame.set = fxpass::readFrameSettings(*this);
    GLint hostViewport[4];
    glGetIntegerv(GL_VIEWPORT, hostViewport);
    frame.viewport[0] = hostViewport[2];
    frame.viewport[1] = hostViewport[3];
    perf_.frameBegin();
    frame.renderScale = fxsizes::renderScale(frame.set.renderScale, true, frame.viewport[0], frame.viewport[1]);
    frame.internal = fxsizes::internalSize(frame.viewport[0], frame.viewport[1], frame.renderScale);
    fxsizes::fitTarget(frame.internal.width, frame.internal.height, frame.limit);
    frame.bigFrame = fxsizes::bigFrame(genericInertia_, frame.internal.width, frame.internal.height);
    frame.memory = memorySettings();

    for (const FrameStep& step : kFrameSteps) {
        beginPassTimer(step.timer);
        (this->*step.run)(frame);
    }

    passTimesReport();
    perf_.frameEnd(frame.viewport[0], frame.viewport[1], frame.renderScale);
    return FF_SUCCESS;
}

// Keyed input has its alpha smoothed over time, and the smoothed copy stands in for the input;
// motion reveal keeps its trail beside it.
void FXBase::stabilise(Frame& frame) {
    const fxpass::FrameSettings& set = frame.set;
    fxpass::EffectFields& fields = frame.fields;
    const bool revealRequested = revealStage_ && set.motionMode > 0.5f && set.motion > 0.001f;
    if (!stab_.decide(set.personScope(), set.edgeSmooth, revealRequested)) {
        stab_.ahead(quad_, frame.host, revealStage_);
        return;
    }
    if (!stab_.prepare(frame.host, frame.renderScale, frame.internal.width, frame.internal.height, revealRequested,
                       frame.limit))
        return;
    stab_.run(quad_, fields.input, fields.maxUV, set.edgeSmooth, set.revealSens, set.revealDecay, clock_.interval());
    fields.input = stab_.input();
    fields.inputSize[0] = static_cast<float>(stab_.inputWidth());
    fields.inputSize[1] = static_cast<float>(stab_.inputHeight());
    fields.inputFills = frame.hostFills;  // the copy is a target of ours, read clamped and filtered alike
}

// The mask, motion and physics fields, and what the displacement needs at this size.
void FXBase::analyse(Frame& frame) {
    const fxpass::FrameSettings& set = frame.set;
    fxpass::EffectFields& fields = frame.fields;
    mask_.run(quad_, fields.input, fields.maxUV, fields.fieldTexel, set.maskMode(), set.lumaKey, set.edgeSmooth,
              clock_.interval());
    fields.mask = mask_.field().texture();
    if (motionStage_) {
        motion_.run(quad_, fields.input, fields.maxUV, fields.fieldTexel, set.motionSens, set.motionDecay,
                    clock_.interval());
        fields.motion = motion_.field().texture();
    }
    clock_.update(hostTime_);
    physics_.run(quad_, mask_.field(), fields.fieldTexel, clock_.interval(), set.inertia);
    fields.phys = physics_.field().texture();
    const int vw = frame.viewport[0], vh = frame.viewport[1];
    const int iw = frame.internal.width, ih = frame.internal.height;
    frame.prefiltered = frame.bigFrame && set.inertia > 0.0f && physics_.inertiaField().valid();
    if (frame.prefiltered) physics_.prefilter(quad_, static_cast<float>(vh) / static_cast<float>(std::max(1, vw)));
    frame.restMap = genericInertia_ && !frame.prefiltered && set.inertia > 0.0f &&
                    physics_.restMap(quad_, static_cast<float>(ih) / static_cast<float>(std::max(1, iw)));
    afterFields();
}

void FXBase::captureEchoes(Frame& frame) {
    if (frame.memory.echoCount <= 0) return;
    memories_.runEcho(quad_, frame.memory, frame.fields, frame.viewport[0], frame.viewport[1], hostTime_,
                      frame.set.delay, frame.limit);
}

void FXBase::drawPre(Frame& frame) {
    if (!frame.memory.preEnabled) return;
    memories_.runPre(quad_, *this, frame.memory, frame.fields, frame.internal.width, frame.internal.height,
                     frame.internal.rawHeight, clock_.beat(barPhase_), frame.limit);
}

void FXBase::drawState(Frame& frame) {
    if (!frame.memory.stateEnabled) return;
    memories_.runState(quad_, *this, frame.memory, frame.fields, frame.viewport[0], frame.viewport[1], hostTime_,
                       clock_.beat(barPhase_), frame.limit);
}

// The effect's program, into the debris input target, the blit target or the host framebuffer.
void FXBase::drawMain(Frame& frame) {
    const int iw = frame.internal.width, ih = frame.internal.height;
    frame.preset = fxdebris::materialPreset(frame.set.material, autoMaterial_);
    frame.debris = frame.preset >= 0 && frame.set.debris > 0.001f &&
                   debris_.prepare(iw, ih, frame.viewport[0], frame.viewport[1], frame.preset);
    output_.prepare(frame.renderScale, iw, ih, frame.debris ? &debris_.inputTarget() : nullptr);
    fxpass::MainInputs main;
    main.fields = frame.fields;
    main.reveal = revealStage_ ? stab_.revealField() : 0;
    main.genericInertia = genericInertia_;
    main.inertia = (genericInertia_ && frame.bigFrame) ? physics_.inertiaField().texture() : 0;
    if (frame.restMap) {
        main.rest = physics_.restField().texture();
        physics_.restScale(main.restScale);
    }
    main.beatClock = clock_.advanceBeat(barPhase_);
    mainInUse_ = mainVariants_.pick(*this, frame.fields.inputFills);
    if (mainInUse_) {
        glUseProgram(mainInUse_->program());
        uploadAutoUniforms(*mainInUse_);
        uploadParamUniforms(*mainInUse_);
    }
    output_.runMain(mainProgramInUse(), main, memories_, frame.memory, hostTime_, [this] {
        mainVariants_.warmPending(mainProgramInUse(), quad_);
        beforeMainDraw();
        quad_.draw();
        afterMainDraw();
    });
}

void FXBase::stretchOutput(Frame&) { output_.runBlit(quad_); }

void FXBase::drawDebris(Frame& frame) {
    if (!frame.debris) return;
    const fxpass::FrameSettings& set = frame.set;
    fxdebris::DebrisFrame pieces;
    pieces.phys = frame.fields.phys;
    pieces.mask = frame.fields.mask;
    pieces.motion = motionStage_ ? frame.fields.motion : frame.fields.mask;
    pieces.useMotion = motionStage_;
    pieces.interval = clock_.interval();
    pieces.amount = set.debris;
    pieces.inertia = set.inertia;
    pieces.collide = set.collide;
    pieces.ground = set.ground;
    pieces.preset = frame.preset;
    debris_.run(quad_, pieces);
}
