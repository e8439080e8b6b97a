/*
 * Runs the effect's three memories through separate calls on one object: runEcho copies the input
 * into up to four targets on an interval, runPre draws the pre program into a reduced target,
 * runState iterates the state program over a ring, and bindInto hands the results to the main
 * program. Each run call sizes its target through fxsizes and remakes it when that size changes; a
 * stored size of 0 marks a target that is absent or failed, and later steps skip it. runState
 * reads pre_ only once runPre has made it.
 */
#include "pipeline/memory_stage.h"

#include <algorithm>
#include <cmath>

#include "glsl/echo_copy.h"
#include "pipeline/frame_clock.h"
#include "pipeline/frame_sizes.h"
#include "runtime/plugin.h"

namespace fxpass {

bool MemoryStage::build(const ffglqs::Plugin& runtime, const MemorySettings& settings, const std::string& preText,
                        const std::string& stateText) {
    // Each program is built only when its memory is enabled; the first failure returns false and
    // leaves the later ones unbuilt.
    if (settings.stateEnabled &&
        !stateProgram_.build(runtime.vertexSource(), ffglqs::composeFragmentSource(runtime, stateText)))
        return false;
    if (settings.preEnabled &&
        !preProgram_.build(runtime.vertexSource(), ffglqs::composeFragmentSource(runtime, preText)))
        return false;
    if (settings.echoCount > 0 && !echo_.build({glsl::echo_copy})) return false;
    return true;
}

void MemoryStage::runEcho(const ffglex::ScreenQuad& quad, const MemorySettings& settings,
                          const EffectFields& fields, int viewportWidth, int viewportHeight, double hostTime,
                          float delay, const fxsizes::TargetLimit& limit) {
    const int n = std::min(settings.echoCount, 4);
    int ew, eh;
    fxsizes::memorySize(viewportWidth, viewportHeight, settings.echoScale, ew, eh);
    fxsizes::fitTarget(ew, eh, limit);
    bool remade = false;
    if (ew != echoSize_[0] || eh != echoSize_[1] || !echoFrames_[0].valid()) {
        // All four targets are released but only n are remade; one failure stops the loop and
        // leaves the size 0, so nothing is captured or bound.
        for (auto& t : echoFrames_) t.release();
        bool ok = true;
        for (int i = 0; i < n && ok; ++i) ok = echoFrames_[static_cast<size_t>(i)].create(ew, eh, GL_RGBA8);
        echoSize_[0] = ok ? ew : 0;
        echoSize_[1] = ok ? eh : 0;
        remade = true;
    }
    double elapsed;
    bool captureAll;
    if (lastCapture_ < 0.0) {
        elapsed = 1e9;
        captureAll = true;
    } else {
        elapsed = hostTime - lastCapture_;
        // Every slot is refilled on the first capture, after the clock runs backwards, after a gap
        // over 1.5 seconds or after a remake, so no slot keeps an old or empty picture.
        captureAll = elapsed < 0.0 || elapsed > 1.5 || remade;
    }
    // Example: a Delay of 0.005 waits 0.02 seconds; no Delay uses the effect's default.
    const double interval = std::isnan(delay) ? settings.echoDelayDefault : std::max(0.02f, delay);
    if (echoSize_[0] <= 0 || !(captureAll || elapsed >= interval)) return;

    // The binding is held in a named local so it lasts across the draws below.
    auto bound = echo_.bind({{"inputTexture", fields.input}}, {{"maxUV", fields.maxUV}});
    if (captureAll) {
        for (int i = 0; i < n; ++i) {
            fxkit::drawInto(echoFrames_[static_cast<size_t>(i)], quad);
            captureTimes_[i] = hostTime;
        }
        echoWrite_ = 0;
    } else {
        fxkit::drawInto(echoFrames_[static_cast<size_t>(echoWrite_)], quad);
        captureTimes_[echoWrite_] = hostTime;
        // One slot per interval, round robin: with n 3 the write index goes 0, 1, 2, 0.
        echoWrite_ = (echoWrite_ + 1) % n;
    }
    lastCapture_ = hostTime;
}

void MemoryStage::runPre(const ffglex::ScreenQuad& quad, const ffglqs::Plugin& runtime,
                         const MemorySettings& settings, const EffectFields& fields, int internalWidth,
                         int internalHeight, int rawInternalHeight, float beatClock,
                         const fxsizes::TargetLimit& limit) {
    int pw, ph;
    fxsizes::preSize(internalWidth, internalHeight, rawInternalHeight, settings.preScale, settings.preMaxPixels,
                     settings.preFixedSize, pw, ph);
    fxsizes::fitTarget(pw, ph, limit);
    const bool fixed = settings.preFixedSize[0] > 0;
    if (pw != preSize_[0] || ph != preSize_[1] || !pre_.valid()) {
        pre_.release();
        // A fixed pre size gets a 32-bit float target, otherwise 16-bit float; on failure the size
        // is 0 and nothing is drawn, so runState and bindInto skip pre.
        if (!pre_.create(pw, ph, fixed ? GL_RGBA32F : GL_RGBA16F)) {
            preSize_[0] = preSize_[1] = 0;
            return;
        }
        preSize_[0] = pw;
        preSize_[1] = ph;
    }
    ffglex::ScopedShaderBinding program(preProgram_.program());
    runtime.uploadAutoUniforms(preProgram_);
    runtime.uploadParamUniforms(preProgram_);
    // resolution is the internal size; the pre target's own size goes in preTexel.
    preProgram_.setVec2("resolution", static_cast<float>(internalWidth), static_cast<float>(internalHeight));
    fxkit::TextureUnits units;
    bindEffectFields(units, preProgram_, fields);
    preProgram_.setFloat("beatClock", beatClock);
    preProgram_.setVec2("preTexel", 1.0f / static_cast<float>(pw), 1.0f / static_cast<float>(ph));
    fxkit::drawInto(pre_, quad);
}

void MemoryStage::runState(const ffglex::ScreenQuad& quad, const ffglqs::Plugin& runtime,
                           const MemorySettings& settings, const EffectFields& fields, int viewportWidth,
                           int viewportHeight, double hostTime, float beatClock,
                           const fxsizes::TargetLimit& limit) {
    int sw, sh;
    fxsizes::memorySize(viewportWidth, viewportHeight, settings.stateScale, sw, sh);
    fxsizes::fitTarget(sw, sh, limit);
    bool made = false;
    if (sw != stateSize_[0] || sh != stateSize_[1] || !state_.member[0].valid()) {
        const bool ok = state_.create(sw, sh, GL_RGBA16F);
        stateSize_[0] = ok ? sw : 0;
        stateSize_[1] = ok ? sh : 0;
        made = ok;
    }
    const double d = hostTime - lastStateTime_;
    // The state restarts, cleared and with a step of 1/60 s, when just made, on first run, after
    // the clock runs backwards or after a gap over 1 second.
    const bool reset = made || lastStateTime_ < 0.0 || d < 0.0 || d > 1.0;
    if (reset) {
        stateDt_ = 0.016666668f;
        if (stateSize_[0] > 0) state_.clear();
    } else {
        stateDt_ = clampFrameInterval(d);
    }
    lastStateTime_ = hostTime;
    if (stateSize_[0] <= 0) return;

    // Each pass reads the current member and draws into the next, then flips, so pass it sees the
    // output of pass it-1; with 0 passes the state is not drawn.
    for (int it = 0; it < settings.statePasses; ++it) {
        ffglex::ScopedShaderBinding program(stateProgram_.program());
        stateProgram_.setInt("stateIter", it);
        runtime.uploadAutoUniforms(stateProgram_);
        runtime.uploadParamUniforms(stateProgram_);
        stateProgram_.setVec2("resolution", static_cast<float>(viewportWidth), static_cast<float>(viewportHeight));
        fxkit::TextureUnits units;
        bindEffectFields(units, stateProgram_, fields);
        stateProgram_.setFloat("beatClock", beatClock);
        bindEffectTexture(units, stateProgram_, EffectUnit::StateTex, state_.current().texture());
        stateProgram_.setVec2("stateTexel", 1.0f / static_cast<float>(sw), 1.0f / static_cast<float>(sh));
        stateProgram_.setFloat("stateDt", stateDt_);
        if (settings.preEnabled && preSize_[0] > 0) {
            bindEffectTexture(units, stateProgram_, EffectUnit::PreTex, pre_.texture());
            stateProgram_.setVec2("preTexel", 1.0f / static_cast<float>(preSize_[0]),
                                  1.0f / static_cast<float>(preSize_[1]));
        }
        fxkit::drawInto(state_.next(), quad);
        units.end();
        state_.flip();
    }
}

void MemoryStage::bindInto(fxkit::TextureUnits& units, ffglex::ShaderProgram& program, const MemorySettings& settings,
                           double hostTime) {
    const int n = std::min(settings.echoCount, 4);
    if (n > 0 && echoSize_[0] > 0) {
        static constexpr EffectUnit kEcho[4] = {EffectUnit::EchoTex0, EffectUnit::EchoTex1, EffectUnit::EchoTex2,
                                                EffectUnit::EchoTex3};
        float ages[4];
        for (int i = 0; i < 4; ++i) {
            // newest first; with fewer frames the oldest repeats
            const int k = (((echoWrite_ - 1 - std::min(i, n - 1)) % n) + n) % n;
            bindEffectTexture(units, program, kEcho[i], echoFrames_[static_cast<size_t>(k)].texture());
            const double age = hostTime - captureTimes_[k];
            // A capture time after hostTime reads as age 0.
            ages[i] = age > 0.0 ? static_cast<float>(age) : 0.0f;
        }
        program.setVec4("echoAge", ages[0], ages[1], ages[2], ages[3]);
        program.setInt("echoCount", n);
    }
    if (settings.stateEnabled && stateSize_[0] > 0) {
        bindEffectTexture(units, program, EffectUnit::StateTex, state_.current().texture());
        program.setVec2("stateTexel", 1.0f / static_cast<float>(stateSize_[0]),
                        1.0f / static_cast<float>(stateSize_[1]));
        program.setFloat("stateDt", stateDt_);
    }
    if (settings.preEnabled && preSize_[0] > 0) {
        bindEffectTexture(units, program, EffectUnit::PreTex, pre_.texture());
        program.setVec2("preTexel", 1.0f / static_cast<float>(preSize_[0]), 1.0f / static_cast<float>(preSize_[1]));
    }
}

void MemoryStage::release() {
    echo_.release();
    preProgram_.release();
    stateProgram_.release();
    for (auto& t : echoFrames_) t.release();
    pre_.release();
    state_.release();
    echoSize_[0] = echoSize_[1] = 0;
    preSize_[0] = preSize_[1] = 0;
    stateSize_[0] = stateSize_[1] = 0;
    // Negative times make the next runEcho capture every slot and the next runState reset.
    lastCapture_ = -1.0;
    lastStateTime_ = -1.0;
}

}  // namespace fxpass
