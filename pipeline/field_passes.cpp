// The analysis passes: input stabilisation, motion reveal, mask field, motion field, physics
// and the inertia prefilter. Their GLSL sits next to this file.
#include <algorithm>
#include <cmath>

#include "framework/fxbase.h"
#include "framework/shader_assembly.h"
#include "glsl/reveal.h"
#include "pipeline/pass_util.h"

using fxpass::clampf;
using fxpass::perFrame;
using fxpass::TargetScope;
using fxpass::TextureUnits;

namespace {
// Returns 1 only once the counter has run down to 0. Counters are set to 2 when a history is
// remade, so the flag reads 0, 0, then 1: 2 gives 0 and counts to 1, 1 gives 0 and counts to 0,
// and 0 gives 1.
float warmFlag(int counter) { return counter < 1 ? 1.0f : 0.0f; }
// Stops at zero, so a warmed history stays warm on every later run.
void countDown(int& counter) {
    if (counter > 0) --counter;
}
}  // namespace

// Every field pass below draws its full-screen quad through this, with the target held bound by
// the scope for the draw.
void FXBase::drawQuadInto(const ffglex::RenderTarget& target) {
    TargetScope scope(target);
    quad_.draw();
}

// Stabilises the host input against the previous stabilised frame in a two-member ring and, when
// asked, runs the motion reveal on the result. The stabilised texture replaces inputTex_ for the
// later passes. When the ring cannot be made, the method returns early and inputTex_ stays the
// host handle that draw set.
void FXBase::runStab(const ffgl::TextureDescription& input, float renderScale, int iw, int ih, bool revealRequested) {
    int sw = std::max<int>(1, static_cast<int>(input.hardwareWidth));
    int sh = std::max<int>(1, static_cast<int>(input.hardwareHeight));
    // Under a reduced render scale the ring is held to the internal size. For example, a 1920x1080
    // texture with a 960x540 internal size gives 960x540.
    if (renderScale < 0.999f) {
        sw = std::min(sw, iw);
        sh = std::min(sh, ih);
    }
    // A size change or an unmade ring remakes both members. The reveal ring is dropped with them
    // because runReveal samples both rings at stabSize_, and both warm counters restart.
    if (sw != stabSize_[0] || sh != stabSize_[1] || !stabRing_.member[0].valid()) {
        stabRing_.release();
        bool ok = stabRing_.member[0].create(sw, sh, GL_RGBA8) && stabRing_.member[1].create(sw, sh, GL_RGBA8);
        // Cleared so that the colour of nearly transparent pixels never comes from old memory.
        if (ok) {
            stabRing_.member[0].clear();
            stabRing_.member[1].clear();
        }
        revealRing_.release();
        stabSize_[0] = sw;
        stabSize_[1] = sh;
        warmStab_ = warmReveal_ = 2;
    }
    // Catches a failed create above: the pass is skipped this frame and retried on the next, since
    // member[0] stays invalid.
    if (!stabRing_.member[0].valid() || !stabRing_.member[1].valid()) {
        stabRing_.release();
        return;
    }
    bool revealReady = false;
    if (revealRequested) {
        // revealFailed_ keeps a program that failed to build from being rebuilt every frame.
        if (!revealProgram_.valid() && !revealFailed_) {
            if (!revealProgram_.build(fxassembly::fieldVertexShader(), glsl::reveal)) revealFailed_ = true;
        }
        // The reveal ring is made lazily, at the stab size, the first time reveal is wanted after
        // a remake.
        if (revealProgram_.valid() && !revealRing_.member[0].valid()) {
            bool ok = revealRing_.member[0].create(sw, sh, GL_RGBA8) && revealRing_.member[1].create(sw, sh, GL_RGBA8);
            if (ok) {
                revealRing_.member[0].clear();
                revealRing_.member[1].clear();
                warmReveal_ = 2;
            } else {
                revealRing_.release();
            }
        }
        revealReady = revealProgram_.valid() && revealRing_.member[0].valid();
    }

    const double t = frameInterval_;
    const float edge = paramOr("Edge_Smooth", 0.8f);
    {
        ffglex::ScopedShaderBinding program(inputStabProgram_.program());
        TextureUnits units;
        units.bind(0, input.handle);
        units.bind(1, stabRing_.current().texture());
        inputStabProgram_.setInt("inputTexture", 0);
        inputStabProgram_.setInt("prevTex", 1);
        inputStabProgram_.setFloat("amin", 1.0f - perFrame(0.9 * edge, t));
        inputStabProgram_.setFloat("warm", warmFlag(warmStab_));
        // Draws into next() while current() holds last frame's result, so the texture read and the
        // texture written are never the same. The flip below makes the new frame current.
        drawQuadInto(stabRing_.next());
    }
    stabRing_.flip();
    countDown(warmStab_);
    inputTex_ = stabRing_.current().texture();

    // Runs only after the flip, so runReveal finds this frame in current() and the previous one in
    // next().
    if (revealReady) runReveal();
}

void FXBase::runReveal() {
    const double t = frameInterval_;
    const float sens = paramOr("Motion_Sens", 0.6f);
    const float decay = clampf(paramOr("Motion_Decay", 0.92f), 0.0f, 0.999f);
    ffglex::ScopedShaderBinding program(revealProgram_.program());
    TextureUnits units;
    units.bind(0, stabRing_.current().texture());
    units.bind(1, stabRing_.next().texture());
    units.bind(2, revealRing_.current().texture());
    revealProgram_.setInt("curTex", 0);
    revealProgram_.setInt("prevTex", 1);
    revealProgram_.setInt("histTex", 2);
    revealProgram_.setVec2("texel", 1.0f / static_cast<float>(stabSize_[0]), 1.0f / static_cast<float>(stabSize_[1]));
    revealProgram_.setVec2("maxUV", maxUV_[0], maxUV_[1]);
    // Higher sensitivity lowers the threshold: sens 0.6 gives 0.14 - 0.066 = 0.074, and sens 1
    // gives 0.03.
    revealProgram_.setFloat("thr", 0.14f - 0.11f * sens);
    revealProgram_.setFloat("decay", perFrame(decay, t));
    // The trail's history counts as warm only when the reveal ring and the stabilised pair it
    // compares are both warm.
    revealProgram_.setFloat("warm", (warmReveal_ < 1 && warmStab_ < 1) ? 1.0f : 0.0f);
    drawQuadInto(revealRing_.next());
    revealRing_.flip();
    countDown(warmReveal_);
}

// Builds the mask field from inputTex_ in three steps. First the raw mask goes into maskA_. Then a
// separable blur runs horizontally into maskB_ and vertically back into maskA_. Last, temporal
// smoothing runs against the mask ring's previous frame.
void FXBase::runMask(float maskMode, float lumaKey) {
    {
        ffglex::ScopedShaderBinding program(maskProgram_.program());
        TextureUnits units;
        units.bind(0, inputTex_);
        maskProgram_.setInt("inputTexture", 0);
        maskProgram_.setVec2("maxUV", maxUV_[0], maxUV_[1]);
        maskProgram_.setVec2("fieldTexel", fieldTexel_[0], fieldTexel_[1]);
        maskProgram_.setFloat("maskMode", maskMode);
        maskProgram_.setFloat("lumaKey", lumaKey);
        drawQuadInto(maskA_);
    }
    {
        ffglex::ScopedShaderBinding program(maskBlurProgram_.program());
        TextureUnits units;
        // One program and one unit serve both blur directions; only the source texture, dir and
        // passIndex change between the two draws.
        maskBlurProgram_.setInt("src", 0);
        units.bind(0, maskA_.texture());
        maskBlurProgram_.setVec2("dir", fieldTexel_[0], 0.0f);
        maskBlurProgram_.setFloat("passIndex", 0.0f);
        drawQuadInto(maskB_);
        units.bind(0, maskB_.texture());
        maskBlurProgram_.setVec2("dir", 0.0f, fieldTexel_[1]);
        maskBlurProgram_.setFloat("passIndex", 1.0f);
        drawQuadInto(maskA_);
    }
    const float edge = paramOr("Edge_Smooth", 0.8f);
    {
        ffglex::ScopedShaderBinding program(maskStabProgram_.program());
        TextureUnits units;
        units.bind(0, maskA_.texture());
        units.bind(1, maskRing_.current().texture());
        maskStabProgram_.setInt("curTex", 0);
        maskStabProgram_.setInt("prevTex", 1);
        // With Edge_Smooth at or near zero, amin is 1 without going through perFrame.
        maskStabProgram_.setFloat("amin", edge > 0.001f ? 1.0f - perFrame(0.9 * edge, frameInterval_) : 1.0f);
        maskStabProgram_.setFloat("warm", warmFlag(warmMask_));
        drawQuadInto(maskRing_.next());
    }
    maskRing_.flip();
    countDown(warmMask_);
}

// Accumulates the motion field against its own previous frame in the motion ring. It is only
// called when motionStage_ is set, which is also when ensureFieldTargets makes that ring.
void FXBase::runMotion() {
    const float decay = clampf(paramOr("Motion_Decay", 0.9f), 0.0f, 0.999f);
    {
        ffglex::ScopedShaderBinding program(motionProgram_.program());
        TextureUnits units;
        units.bind(0, inputTex_);
        units.bind(1, motionRing_.current().texture());
        motionProgram_.setInt("inputTexture", 0);
        motionProgram_.setInt("prevTex", 1);
        motionProgram_.setVec2("maxUV", maxUV_[0], maxUV_[1]);
        motionProgram_.setVec2("fieldTexel", fieldTexel_[0], fieldTexel_[1]);
        motionProgram_.setFloat("sens", paramOr("Motion_Sens", 0.5f));
        motionProgram_.setFloat("decay", perFrame(decay, frameInterval_));
        motionProgram_.setFloat("warm", warmFlag(warmMotion_));
        drawQuadInto(motionRing_.next());
    }
    motionRing_.flip();
    countDown(warmMotion_);
}

// Writes the next spring and physics members from the current mask and the current members of both
// rings, then flips both rings.
void FXBase::runPhysics() {
    // The spring and the body velocity come out of one evaluation, so both members are
    // written by a single draw with two colour attachments.
    if (!physicsFbo_) glGenFramebuffers(1, &physicsFbo_);
    // The framebuffer object is made once and kept; if glGenFramebuffers leaves it at 0, the pass
    // is skipped.
    if (!physicsFbo_) return;
    ffglex::ScopedFBOBinding fbo(physicsFbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, springRing_.next().texture(), 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, physRing_.next().texture(), 0);
    static const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, buffers);
    // An incomplete framebuffer skips the draw, so neither ring flips and warmPhys_ keeps its
    // count.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return;
    // drawQuadInto is not used here, so the viewport is set to the field size directly; draw
    // restores the host viewport afterwards.
    glViewport(0, 0, fieldSize_[0], fieldSize_[1]);
    {
        ffglex::ScopedShaderBinding program(physicsProgram_.program());
        TextureUnits units;
        units.bind(0, maskRing_.current().texture());
        units.bind(1, physRing_.current().texture());
        units.bind(2, springRing_.current().texture());
        physicsProgram_.setInt("fieldTex", 0);
        physicsProgram_.setInt("physTex", 1);
        physicsProgram_.setInt("physVTex", 2);
        physicsProgram_.setVec2("fieldTexel", fieldTexel_[0], fieldTexel_[1]);
        physicsProgram_.setFloat("dt", frameInterval_);
        physicsProgram_.setFloat("warm", warmFlag(warmPhys_));
        physicsProgram_.setFloat("inertia", paramOr("Inertia", 1.0f));
        quad_.draw();
    }
    fbo.end();
    physRing_.flip();
    springRing_.flip();
    countDown(warmPhys_);
}

void FXBase::runInertiaPrefilter(int vw) {
    ffglex::ScopedShaderBinding program(inertiaPrefilterProgram_.program());
    TextureUnits units;
    units.bind(0, physRing_.current().texture());
    inertiaPrefilterProgram_.setInt("physTex", 0);
    // Height over width of the host viewport, for example 1080 / 1920 = 0.5625. vw is held to at
    // least 1, so a zero width cannot divide by zero.
    inertiaPrefilterProgram_.setFloat("aspYX", static_cast<float>(hostViewport_[3]) / static_cast<float>(std::max(1, vw)));
    drawQuadInto(inertiaTarget_);
}
