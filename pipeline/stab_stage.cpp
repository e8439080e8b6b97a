#include "pipeline/stab_stage.h"

#include <algorithm>

#include "glsl/input_stab.h"
#include "glsl/reveal.h"
#include "passkit/work_ahead.h"

namespace fxpass {

std::vector<fxkit::PassSource> StabStage::passes() {
    return {{&stab_, "input_stab", nullptr, {glsl::input_stab}}, {&reveal_, "reveal", nullptr, {glsl::reveal}}};
}

bool StabStage::build() { return fxkit::buildPasses({passes().front()}); }

void StabStage::programTexts(const StageSetup&, fxkit::ProgramTexts& out) { fxkit::appendProgramTexts(passes(), out); }

bool StabStage::decide(bool personScope, float edgeSmooth, bool revealRequested) {
    if (!((personScope && edgeSmooth > 0.001f) || revealRequested)) {
        ranLastFrame_ = false;
        revealLastFrame_ = false;
        return false;
    }
    if (!ranLastFrame_) {
        stabHistory_.restart();
        revealHistory_.restart();
    }
    if (revealRequested && !revealLastFrame_) revealHistory_.restart();
    ranLastFrame_ = true;
    revealLastFrame_ = revealRequested;
    return true;
}

void StabStage::ringSize(const ffgl::TextureDescription& input, float renderScale, int internalWidth,
                         int internalHeight, const fxsizes::TargetLimit& limit, int& sw, int& sh) {
    // The host's hardware size is a u32; beyond the limit it is cut before it can turn negative.
    sw = static_cast<int>(std::min<uint32_t>(input.hardwareWidth, static_cast<uint32_t>(limit.width)));
    sh = static_cast<int>(std::min<uint32_t>(input.hardwareHeight, static_cast<uint32_t>(limit.height)));
    if (renderScale < 0.999f) {
        sw = std::min(sw, internalWidth);
        sh = std::min(sh, internalHeight);
    }
    fxsizes::fitTarget(sw, sh, limit);
}

bool StabStage::prepare(Frame& frame) {
    TextureShape& reveal = frame.unitShapes[static_cast<int>(EffectUnit::RevealField)];
    reveal.format = GL_RGBA8;
    reveal.replacesInput = true;  // the stabilised copy, a target like the trail's
    ringSize(frame.host, frame.renderScale, frame.internal.width, frame.internal.height, frame.limit, reveal.width,
             reveal.height);
    // Without a run this frame the trail of an earlier one is still what the main pass reads.
    frame.reveal = revealField();
    const FrameSettings& set = frame.set;
    const bool revealRequested = frame.motionStage && set.motionMode > 0.5f && set.motion > 0.001f;
    if (!decide(set.personScope(), set.edgeSmooth, revealRequested)) {
        ahead(*frame.quad, frame.host, frame.motionStage);
        return false;
    }
    return prepareRings(reveal.width, reveal.height, revealRequested);
}

bool StabStage::prepareRings(int sw, int sh, bool revealRequested) {
    if (sw != size_[0] || sh != size_[1] || !stabRing_.member[0].valid()) {
        // Cleared so that the colour of nearly transparent pixels never comes from old memory.
        if (stabRing_.create(sw, sh, GL_RGBA8)) stabRing_.clear();
        revealRing_.release();
        size_[0] = sw;
        size_[1] = sh;
        stabHistory_.restart();
        revealHistory_.restart();
    }
    if (!stabRing_.valid()) return false;

    revealReady_ = false;
    if (revealRequested) {
        if (!reveal_.valid() && !revealFailed_ && !fxkit::buildPasses({passes().back()})) revealFailed_ = true;
        if (reveal_.valid() && !revealRing_.member[0].valid()) {
            if (revealRing_.create(sw, sh, GL_RGBA8)) {
                revealRing_.clear();
                revealHistory_.restart();
            }
        }
        revealReady_ = reveal_.valid() && revealRing_.member[0].valid();
    }
    return true;
}

void StabStage::run(Frame& frame) {
    EffectFields& fields = frame.fields;
    const float edgeSmooth = frame.set.edgeSmooth, interval = frame.interval;
    stab_.draw(*frame.quad, stabRing_.next(), {{"inputTexture", fields.input}, {"prevTex", stabRing_.current().texture()}},
               {{"amin", 1.0f - fxkit::perFrame(0.9 * edgeSmooth, interval)}, {"warm", stabHistory_.flag()}});
    stabRing_.flip();
    stabHistory_.ran();
    if (revealReady_) runReveal(*frame.quad, fields.maxUV, frame.set.revealSens, frame.set.revealDecay, interval);
    frame.reveal = revealField();
    fields.input = stabRing_.current().texture();
    fields.inputSize[0] = static_cast<float>(stabRing_.current().width());
    fields.inputSize[1] = static_cast<float>(stabRing_.current().height());
    fields.inputFills = frame.hostFills;  // the copy is a target of ours, read clamped and filtered alike
}

void StabStage::runReveal(const ffglex::ScreenQuad& quad, const float maxUV[2], float sens, float decay,
                          float interval) {
    // Warm only once both histories are.
    const bool warm = revealHistory_.hasHistory() && stabHistory_.hasHistory();
    reveal_.draw(quad, revealRing_.next(),
                 {{"curTex", stabRing_.current().texture()},
                  {"prevTex", stabRing_.next().texture()},
                  {"histTex", revealRing_.current().texture()}},
                 {{"texel", 1.0f / static_cast<float>(size_[0]), 1.0f / static_cast<float>(size_[1])},
                  {"maxUV", maxUV},
                  {"thr", 0.14f - 0.11f * sens},
                  {"decay", fxkit::perFrame(fxkit::clampf(decay, 0.0f, 0.999f), interval)},
                  {"warm", warm ? 1.0f : 0.0f}});
    revealRing_.flip();
    revealHistory_.ran();
}

void StabStage::ahead(const ffglex::ScreenQuad& quad, const ffgl::TextureDescription& input, bool revealUsed) {
    if (!workAhead_.due()) return;
    const bool revealPending = revealUsed && !revealWarmed_ && !revealFailed_;
    if (stabWarmed_ && !revealPending) {
        aheadTargets_.release();
        return;
    }
    if (!aheadOn_) return;
    if (!aheadTargets_.member[0].valid()) {
        // Made like the rings, whose sides are the input's.
        const int w = fxkit::standInSide(input.hardwareWidth), h = fxkit::standInSide(input.hardwareHeight);
        if (!aheadTargets_.create(w, h, GL_RGBA8)) {
            aheadTargets_.release();
            stabWarmed_ = revealWarmed_ = true;  // not tried again; the flip pays as before
            return;
        }
        aheadTargets_.clear();
        return;
    }
    const ffglex::RenderTarget& into = aheadTargets_.member[0];
    const GLuint ring = aheadTargets_.member[1].texture();
    if (!stabWarmed_) {
        stab_.draw(quad, into, {{"inputTexture", input.handle}, {"prevTex", ring}}, {{"amin", 1.0f}, {"warm", 0.0f}});
        stabWarmed_ = true;
        return;
    }
    // The reveal program: its compile, its link, then its first draw, one a frame (a build
    // another instance made is ready when it starts, and draws at once).
    using State = ffglex::ShaderProgram::BuildState;
    const State before = reveal_.program().buildState();
    const State state = fxkit::buildStep(reveal_.program(), [this] {
        const fxkit::PassSource reveal = passes().back();
        return reveal_.startBuild(reveal.vertex, reveal.texts);
    });
    // A text that does not build is not tried again (the build reported its log).
    if (state == State::Failed || (state == State::Empty && before != State::Empty)) revealFailed_ = true;
    if (state != State::Ready || before == State::Compiling || before == State::Linking) return;
    reveal_.draw(quad, into, {{"curTex", ring}, {"prevTex", ring}, {"histTex", ring}},
                 {{"texel", 1.0f, 1.0f}, {"maxUV", 1.0f, 1.0f}, {"thr", 0.1f}, {"decay", 0.9f}, {"warm", 0.0f}});
    revealWarmed_ = true;
}

void StabStage::release() {
    Stage::release();
    workAhead_.restart();
    stabWarmed_ = revealWarmed_ = false;
    size_[0] = size_[1] = 0;
    revealFailed_ = false;
    revealReady_ = false;
}

}  // namespace fxpass
