#include "pipeline/stab_stage.h"

#include <algorithm>

#include "framework/shader_assembly.h"
#include "glsl/input_stab.h"
#include "glsl/reveal.h"

namespace fxpass {

bool StabStage::build() { return fxassembly::buildPassProgram(stabProgram_, glsl::input_stab); }

bool StabStage::decide(bool personScope, float edgeSmooth, bool revealRequested) {
    if (!((personScope && edgeSmooth > 0.001f) || revealRequested)) {
        ranLastFrame_ = false;
        revealLastFrame_ = false;
        return false;
    }
    if (!ranLastFrame_) {
        warmStab_.restart();
        warmReveal_.restart();
    }
    if (revealRequested && !revealLastFrame_) warmReveal_.restart();
    ranLastFrame_ = true;
    revealLastFrame_ = revealRequested;
    return true;
}

bool StabStage::prepare(const ffgl::TextureDescription& input, float renderScale, int internalWidth,
                        int internalHeight, bool revealRequested, const fxsizes::TargetLimit& limit) {
    // The host's hardware size is a u32; beyond the limit it is cut before it can turn negative.
    int sw = static_cast<int>(std::min<uint32_t>(input.hardwareWidth, static_cast<uint32_t>(limit.width)));
    int sh = static_cast<int>(std::min<uint32_t>(input.hardwareHeight, static_cast<uint32_t>(limit.height)));
    if (renderScale < 0.999f) {
        sw = std::min(sw, internalWidth);
        sh = std::min(sh, internalHeight);
    }
    fxsizes::fitTarget(sw, sh, limit);
    if (sw != size_[0] || sh != size_[1] || !stab_.member[0].valid()) {
        // Cleared so that the colour of nearly transparent pixels never comes from old memory.
        if (stab_.create(sw, sh, GL_RGBA8)) stab_.clear();
        reveal_.release();
        size_[0] = sw;
        size_[1] = sh;
        warmStab_.restart();
        warmReveal_.restart();
    }
    if (!stab_.valid()) return false;

    revealReady_ = false;
    if (revealRequested) {
        if (!revealProgram_.valid() && !revealFailed_ &&
            !fxassembly::buildPassProgram(revealProgram_, glsl::reveal))
            revealFailed_ = true;
        if (revealProgram_.valid() && !reveal_.member[0].valid()) {
            if (reveal_.create(sw, sh, GL_RGBA8)) {
                reveal_.clear();
                warmReveal_.restart();
            }
        }
        revealReady_ = revealProgram_.valid() && reveal_.member[0].valid();
    }
    return true;
}

void StabStage::run(const ffglex::ScreenQuad& quad, GLuint input, const float maxUV[2], float edgeSmooth,
                    float revealSens, float revealDecay, float interval) {
    {
        ffglex::ScopedShaderBinding program(stabProgram_.program());
        TextureUnits units;
        units.bind(stabProgram_, "inputTexture", input);
        units.bind(stabProgram_, "prevTex", stab_.current().texture());
        stabProgram_.setFloat("amin", 1.0f - perFrame(0.9 * edgeSmooth, interval));
        stabProgram_.setFloat("warm", warmStab_.flag());
        drawInto(stab_.next(), quad);
    }
    stab_.flip();
    warmStab_.ran();
    if (revealReady_) runReveal(quad, maxUV, revealSens, revealDecay, interval);
}

void StabStage::runReveal(const ffglex::ScreenQuad& quad, const float maxUV[2], float sens, float decay,
                          float interval) {
    ffglex::ScopedShaderBinding program(revealProgram_.program());
    TextureUnits units;
    units.bind(revealProgram_, "curTex", stab_.current().texture());
    units.bind(revealProgram_, "prevTex", stab_.next().texture());
    units.bind(revealProgram_, "histTex", reveal_.current().texture());
    revealProgram_.setVec2("texel", 1.0f / static_cast<float>(size_[0]), 1.0f / static_cast<float>(size_[1]));
    revealProgram_.setVec2("maxUV", maxUV[0], maxUV[1]);
    revealProgram_.setFloat("thr", 0.14f - 0.11f * sens);
    revealProgram_.setFloat("decay", perFrame(clampf(decay, 0.0f, 0.999f), interval));
    // Warm only once both histories are.
    revealProgram_.setFloat("warm", (warmReveal_.warm() && warmStab_.warm()) ? 1.0f : 0.0f);
    drawInto(reveal_.next(), quad);
    reveal_.flip();
    warmReveal_.ran();
}

void StabStage::release() {
    stabProgram_.release();
    revealProgram_.release();
    stab_.release();
    reveal_.release();
    size_[0] = size_[1] = 0;
    revealFailed_ = false;
    revealReady_ = false;
}

}  // namespace fxpass
