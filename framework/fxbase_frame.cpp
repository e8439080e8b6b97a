// The frame pipeline: every stage of a frame, in order, from the input check to the delivery
// into the host's framebuffer. Each stage owns its programs, targets and histories; what one
// stage writes and the next reads is passed along here.
#include <algorithm>
#include <string>

#include "debris/presets.h"
#include "framework/fxbase.h"
#include "pipeline/effect_inputs.h"
#include "pipeline/frame_settings.h"
#include "pipeline/frame_sizes.h"

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;
using fxsizes::kFieldWidth;

bool FXBase::prepareFields(int fieldHeight) {
    if (mask_.hasSize(kFieldWidth, fieldHeight)) return true;
    const bool ok = mask_.resize(kFieldWidth, fieldHeight) &&
                    (!motionStage_ || motion_.resize(kFieldWidth, fieldHeight)) &&
                    physics_.resize(kFieldWidth, fieldHeight, genericInertia_);
    clock_.restart();
    // Leave nothing half made: the next frame starts over.
    if (!ok) mask_.invalidate();
    return ok;
}

ffgl::FFResult FXBase::draw(const ffgl::FrameInput* input) {
    // Input.
    if (!input || input->inputTextureCount < 1)
        return refuseFrame("input", "the host passed no input texture (input count 0)");
    if (!input->inputTextures || !input->inputTextures[0])
        return refuseFrame("input", "the host's entry for the input texture is null");
    const ffgl::TextureDescription host = *input->inputTextures[0];
    if (host.width == 0 || host.height == 0 || host.hardwareWidth == 0 || host.hardwareHeight == 0)
        return refuseFrame("input", "the input texture's size is " + std::to_string(host.width) + "x" +
                                        std::to_string(host.height) + " in a texture of " +
                                        std::to_string(host.hardwareWidth) + "x" +
                                        std::to_string(host.hardwareHeight) + " texels");
    if (!ffglex::isTexture2D(host.handle))
        return refuseFrame("input", "the input texture " + std::to_string(host.handle) +
                                        " is not a 2D texture of this context");

    // Field targets. A viewport much taller than wide would ask for fields taller than the
    // context can make; the fields are sampled in uv, so a shorter one only has less detail.
    fxsizes::TargetLimit limit{};
    ffglex::maxTargetSize(limit.width, limit.height);
    const int fieldHeight = std::min(fxsizes::fieldHeight(viewport_.width, viewport_.height),
                                     limit.height - 2 * fxpass::PhysicsStage::kGradPad);
    if (!prepareFields(fieldHeight))
        return refuseFrame("fields", "the analysis field targets of " + std::to_string(kFieldWidth) + "x" +
                                         std::to_string(fieldHeight) + " texels could not be made");
    fxpass::EffectFields fields;
    fields.input = host.handle;
    fields.maxUV[0] = static_cast<float>(host.width) / static_cast<float>(host.hardwareWidth);
    fields.maxUV[1] = static_cast<float>(host.height) / static_cast<float>(host.hardwareHeight);
    fields.inputSize[0] = static_cast<float>(host.hardwareWidth);
    fields.inputSize[1] = static_cast<float>(host.hardwareHeight);
    const bool hostFills = host.width == host.hardwareWidth && host.height == host.hardwareHeight;
    fields.inputFills = hostFills && ffglex::clampsToEdgeTexels(host.handle);
    fields.fieldTexel[0] = 1.0f / static_cast<float>(kFieldWidth);
    fields.fieldTexel[1] = 1.0f / static_cast<float>(fieldHeight);

    // Frame parameters and sizes.
    const fxpass::FrameSettings set = fxpass::readFrameSettings(*this);
    GLint hostViewport[4];
    glGetIntegerv(GL_VIEWPORT, hostViewport);
    const int vw = hostViewport[2], vh = hostViewport[3];
    perf_.frameBegin();
    const float renderScale = fxsizes::renderScale(set.renderScale, true, vw, vh);
    fxsizes::InternalSize internal = fxsizes::internalSize(vw, vh, renderScale);
    fxsizes::fitTarget(internal.width, internal.height, limit);
    const int iw = internal.width, ih = internal.height;
    const bool bigFrame = fxsizes::bigFrame(genericInertia_, iw, ih);
    const fxpass::MemorySettings memory = memorySettings();

    // Input stabilisation and motion reveal.
    beginPassTimer(kPassStab);
    const bool revealRequested = revealStage_ && set.motionMode > 0.5f && set.motion > 0.001f;
    if (stab_.decide(set.personScope(), set.edgeSmooth, revealRequested) &&
        stab_.prepare(host, renderScale, iw, ih, revealRequested, limit)) {
        stab_.run(quad_, fields.input, fields.maxUV, set.edgeSmooth, set.revealSens, set.revealDecay,
                  clock_.interval());
        fields.input = stab_.input();
        fields.inputSize[0] = static_cast<float>(stab_.inputWidth());
        fields.inputSize[1] = static_cast<float>(stab_.inputHeight());
        fields.inputFills = hostFills;  // the copy is a target of ours, read clamped and filtered alike
    }

    // Fields.
    beginPassTimer(kPassFields);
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
    const bool prefiltered = bigFrame && set.inertia > 0.0f && physics_.inertiaField().valid();
    if (prefiltered) physics_.prefilter(quad_, static_cast<float>(vh) / static_cast<float>(std::max(1, vw)));
    const bool restMap = genericInertia_ && !prefiltered && set.inertia > 0.0f &&
                         physics_.restMap(quad_, static_cast<float>(ih) / static_cast<float>(std::max(1, iw)));
    afterFields();

    // Effect memories.
    beginPassTimer(kPassHist);
    if (memory.echoCount > 0) memories_.runEcho(quad_, memory, fields, vw, vh, hostTime_, set.delay, limit);
    beginPassTimer(kPassPre);
    if (memory.preEnabled)
        memories_.runPre(quad_, *this, memory, fields, iw, ih, internal.rawHeight, clock_.beat(barPhase_),
                          limit);
    beginPassTimer(kPassState);
    if (memory.stateEnabled) memories_.runState(quad_, *this, memory, fields, vw, vh, hostTime_, clock_.beat(barPhase_), limit);

    // Main pass, into the debris input target, the blit target or the host framebuffer.
    beginPassTimer(kPassMain);
    const int preset = fxdebris::materialPreset(set.material, autoMaterial_);
    const bool debris = preset >= 0 && set.debris > 0.001f && debris_.prepare(iw, ih, vw, vh, preset);
    output_.prepare(renderScale, iw, ih, debris ? &debris_.inputTarget() : nullptr);
    fxpass::MainInputs main;
    main.fields = fields;
    main.reveal = revealStage_ ? stab_.revealField() : 0;
    main.genericInertia = genericInertia_;
    main.inertia = (genericInertia_ && bigFrame) ? physics_.inertiaField().texture() : 0;
    if (restMap) {
        main.rest = physics_.restField().texture();
        main.restScale[0] = static_cast<float>(kFieldWidth) / fxpass::PhysicsStage::kRestTile;
        main.restScale[1] = static_cast<float>(fieldHeight) / fxpass::PhysicsStage::kRestTile;
    }
    main.beatClock = clock_.advanceBeat(barPhase_);
    mainInUse_ = mainVariants_.pick(*this, fields.inputFills);
    if (mainInUse_) {
        glUseProgram(mainInUse_->program());
        uploadAutoUniforms(*mainInUse_);
        uploadParamUniforms(*mainInUse_);
    }
    output_.runMain(mainProgramInUse(), main, memories_, memory, hostTime_, [this] {
        mainVariants_.warmPending(mainProgramInUse(), quad_);
        beforeMainDraw();
        quad_.draw();
        afterMainDraw();
    });

    beginPassTimer(kPassBlit);
    output_.runBlit(quad_);
    beginPassTimer(kPassDebris);
    if (debris) {
        fxdebris::DebrisFrame pieces;
        pieces.phys = fields.phys;
        pieces.mask = fields.mask;
        pieces.motion = motionStage_ ? fields.motion : fields.mask;
        pieces.useMotion = motionStage_;
        pieces.interval = clock_.interval();
        pieces.amount = set.debris;
        pieces.inertia = set.inertia;
        pieces.collide = set.collide;
        pieces.ground = set.ground;
        pieces.preset = preset;
        debris_.run(quad_, pieces);
    }

    passTimesReport();
    perf_.frameEnd(vw, vh, renderScale);
    return FF_SUCCESS;
}
