// The frame pipeline: every pass of a frame, in order, from the input check to the delivery
// into the host's framebuffer.
#include <algorithm>
#include <cmath>

#include "framework/fxbase.h"
#include "framework/shader_assembly.h"
#include "glsl/blit.h"
#include "pipeline/frame_sizes.h"
#include "pipeline/pass_util.h"

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;
using fxpass::TargetScope;
using fxpass::TextureUnits;

using fxsizes::kFieldWidth;

// Makes the mask, motion, physics, spring and inertia targets at kFieldWidth by fieldHeight. The
// early return checks only the size and the two mask targets. Any failure therefore releases those
// two and zeroes fieldSize_, which forces a full remake on the next call.
bool FXBase::ensureFieldTargets(int fieldHeight) {
    if (fieldSize_[0] == kFieldWidth && fieldSize_[1] == fieldHeight && maskA_.valid() && maskB_.valid())
        return true;
    const int w = kFieldWidth, h = fieldHeight;
    for (ffglex::RenderTarget* t : {&maskA_, &maskB_, &maskRing_.member[0], &maskRing_.member[1]}) t->release();
    bool ok = maskA_.create(w, h, GL_RGBA16F) && maskB_.create(w, h, GL_RGBA16F) &&
              maskRing_.member[0].create(w, h, GL_RGBA16F) && maskRing_.member[1].create(w, h, GL_RGBA16F);
    fieldSize_[0] = w;
    fieldSize_[1] = h;
    // Each remade history gets its warm counter set to 2, so warmFlag reads 0 for its next two
    // runs.
    warmMask_ = 2;
    if (ok && motionStage_) {
        motionRing_.release();
        ok = motionRing_.member[0].create(w, h, GL_RGBA16F) && motionRing_.member[1].create(w, h, GL_RGBA16F);
        if (ok) {
            motionRing_.member[0].clear();
            motionRing_.member[1].clear();
        }
        warmMotion_ = 2;
    }
    if (ok) {
        physRing_.member[0].release();
        springRing_.member[0].release();
        ok = physRing_.member[0].create(w, h, GL_RGBA16F) && springRing_.member[0].create(w, h, GL_RGBA16F);
        if (ok && genericInertia_) {
            inertiaTarget_.release();
            ok = inertiaTarget_.create(w, h, GL_RGBA16F);
        }
        if (ok) {
            physRing_.member[0].clear();
            springRing_.member[0].clear();
            physRing_.member[1].release();
            springRing_.member[1].release();
            ok = physRing_.member[1].create(w, h, GL_RGBA16F) && springRing_.member[1].create(w, h, GL_RGBA16F);
            if (ok) {
                physRing_.member[1].clear();
                springRing_.member[1].clear();
            }
        }
        warmPhys_ = 2;
        // -1 makes updateFrameInterval fall back to 1/60 on the next frame, because the remade
        // fields have no previous time.
        fieldClock_ = -1.0;
    }
    if (!ok) {
        // Leave nothing half made: the next frame starts over.
        maskA_.release();
        maskB_.release();
        fieldSize_[0] = fieldSize_[1] = 0;
    }
    return ok;
}

ffgl::FFResult FXBase::draw(const ffgl::FrameInput* input) {
    // 1. Input.
    if (!input || input->inputTextureCount < 1 || !input->inputTextures || !input->inputTextures[0])
        return FF_FAIL;
    const ffgl::TextureDescription host = *input->inputTextures[0];
    if (host.width == 0 || host.height == 0 || host.hardwareWidth == 0 || host.hardwareHeight == 0 ||
        host.handle == 0)
        return FF_FAIL;

    // 2. Field targets.
    const int fieldHeight = fxsizes::fieldHeight(viewport_.width, viewport_.height);
    if (!ensureFieldTargets(fieldHeight)) return FF_FAIL;
    fieldTexel_[0] = 1.0f / static_cast<float>(kFieldWidth);
    fieldTexel_[1] = 1.0f / static_cast<float>(fieldHeight);
    // maxUV_ is the used part of the hardware texture; for example, a width of 1280 in a 2048
    // texture gives 0.625.
    maxUV_[0] = static_cast<float>(host.width) / static_cast<float>(host.hardwareWidth);
    maxUV_[1] = static_cast<float>(host.height) / static_cast<float>(host.hardwareHeight);
    // The host texture is the default input; runStab replaces it when stabilisation runs.
    inputTex_ = host.handle;

    // 3. Frame parameters and sizes.
    float maskMode = paramOr("Mask_Source", 0.0f);
    const auto scope = paramByName("Scope");
    // A Scope below 0.5 overrides Mask_Source with mode 2.
    if (scope && scope->get() < 0.5f) maskMode = 2.0f;
    const float lumaKey = paramOr("Luma_Key", 0.12f);
    glGetIntegerv(GL_VIEWPORT, hostViewport_);
    const int vw = hostViewport_[2], vh = hostViewport_[3];
    perf_.frameBegin();
    const auto scaleParam = paramByName("Render_Scale");
    const float renderScale =
        fxsizes::renderScale(scaleParam ? scaleParam->get() : 0.0f, scaleParam != nullptr, vw, vh);
    const fxsizes::InternalSize internal = fxsizes::internalSize(vw, vh, renderScale);
    const int iw = internal.width, ih = internal.height, rawIh = internal.rawHeight;
    const bool bigFrame = fxsizes::bigFrame(genericInertia_, iw, ih);

    // 4-6. Input stabilisation and motion reveal.
    beginPassTimer(kPassStab);
    const float edge = paramOr("Edge_Smooth", 0.8f);
    const bool revealRequested =
        revealStage_ && paramOr("Motion_Mode", 0.0f) > 0.5f && paramOr("Motion", 1.0f) > 0.001f;
    const bool personScope = !scope || scope->get() >= 0.5f;
    bool stabRuns = false;
    // Stabilisation runs for the person scope with edge smoothing on, or whenever reveal is
    // wanted. Turning either on after a frame without it restarts the matching warm counters.
    if ((personScope && edge > 0.001f) || revealRequested) {
        if (!stabLastFrame_) warmStab_ = warmReveal_ = 2;
        stabRuns = true;
        if (revealRequested && !revealLastFrame_) warmReveal_ = 2;
        stabLastFrame_ = true;
        revealLastFrame_ = revealRequested;
    } else {
        stabLastFrame_ = false;
        revealLastFrame_ = false;
    }
    if (stabRuns) runStab(host, renderScale, iw, ih, revealRequested);

    // Fields.
    beginPassTimer(kPassFields);
    runMask(maskMode, lumaKey);
    if (motionStage_) runMotion();
    // Taken after mask and motion, so those passes smooth over the previous frame's interval and
    // physics smooths over this frame's.
    updateFrameInterval();
    runPhysics();
    if (bigFrame && paramOr("Inertia", 1.0f) > 0.0f && inertiaTarget_.valid()) runInertiaPrefilter(vw);
    // runPhysics leaves the viewport at the field size, so the host's viewport is restored before
    // the memory and main passes.
    glViewport(hostViewport_[0], hostViewport_[1], vw, vh);
    afterFields();

    // Effect memories.
    beginPassTimer(kPassHist);
    if (echoCount > 0) runEcho(vw, vh);
    beginPassTimer(kPassPre);
    if (preEnabled) runPre(iw, ih, rawIh);
    beginPassTimer(kPassState);
    if (stateEnabled) runState(vw, vh);

    // Main pass and its routing.
    beginPassTimer(kPassMain);
    // Without debris resources the main pass never routes to a debris target.
    bool blit = false;
    // Below full render scale, the main pass draws into a pooled iw by ih target, and the blit
    // pass then draws that target onto the host viewport. If the program or the target is
    // unavailable, blitSize_ is zeroed and the main pass draws straight into the host framebuffer.
    if (renderScale < 0.999f) {
        if (ensureBlitProgram() && acquirePooledTarget(blitSlot_, iw, ih)) {
            blit = true;
            blitSize_[0] = iw;
            blitSize_[1] = ih;
        } else {
            blitSize_[0] = blitSize_[1] = 0;
        }
    }
    if (blit) {
        const ffglex::RenderTarget& target = blitSlot_->target;
        // Cleared every frame, so the main pass starts from an empty target whatever the pooled
        // target held before.
        target.clear();
        TargetScope scope(target);
        runMain(true, iw, ih, bigFrame);
    } else {
        runMain(false, iw, ih, bigFrame);
    }

    beginPassTimer(kPassBlit);
    if (blit) {
        glViewport(hostViewport_[0], hostViewport_[1], vw, vh);
        ffglex::ScopedShaderBinding program(blitProgram_.program());
        TextureUnits units;
        units.bind(0, blitSlot_->target.texture());
        blitProgram_.setInt("src", 0);
        quad_.draw();
    }
    beginPassTimer(kPassDebris);

    passTimesReport();
    perf_.frameEnd(vw, vh, renderScale);
    return FF_SUCCESS;
}

// Builds the blit program on first use; blitFailed_ keeps a failed build from being retried each
// frame.
bool FXBase::ensureBlitProgram() {
    if (blitProgram_.valid()) return true;
    if (blitFailed_) return false;
    if (!blitProgram_.build(fxassembly::fieldVertexShader(), glsl::blit)) {
        blitFailed_ = true;
        return false;
    }
    return true;
}

// Applies the same clamp as clampFrameInterval, timed from fieldClock_. A gap of 0.1 s gives 1/15
// and a gap of 0.002 s gives 1/240. A first frame, or a host time that did not advance, gives
// 1/60.
void FXBase::updateFrameInterval() {
    const double now = hostTime_;
    const double last = fieldClock_;
    if (last >= 0.0 && last < now) {
        const double d = now - last;
        if (d < 1.0 / 240.0)
            frameInterval_ = 0.004166667f;
        else if (d > 1.0 / 15.0)
            frameInterval_ = 0.06666667f;
        else
            frameInterval_ = static_cast<float>(d);
    } else {
        frameInterval_ = 0.016666668f;
    }
    fieldClock_ = now;
}
