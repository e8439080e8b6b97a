// The passes that run the effect's own programs or feed them: echo capture, pre, state and
// the main pass with every field and memory bound on its fixed texture unit.
#include <algorithm>
#include <cmath>

#include "framework/fxbase.h"
#include "pipeline/frame_sizes.h"
#include "pipeline/pass_util.h"

using fxpass::TargetScope;
using fxpass::TextureUnits;

using fxsizes::memorySize;

// n caps the echo memories at four. The ring is remade when the memory size changes or slot 0 is
// gone. Creation stops at the first failure, and a zero echoSize_ then marks the echoes as absent
// for runMain.
void FXBase::runEcho(int vw, int vh) {
    const int n = std::min(echoCount, 4);
    int ew, eh;
    memorySize(vw, vh, echoScale, ew, eh);
    bool remade = false;
    if (ew != echoSize_[0] || eh != echoSize_[1] || !echoRing_[0].valid()) {
        for (auto& t : echoRing_) t.release();
        bool ok = true;
        for (int i = 0; i < n && ok; ++i) ok = echoRing_[static_cast<size_t>(i)].create(ew, eh, GL_RGBA8);
        echoSize_[0] = ok ? ew : 0;
        echoSize_[1] = ok ? eh : 0;
        remade = true;
    }
    const double now = hostTime_;
    double elapsed;
    bool captureAll;
    // The first capture, a clock that went back, a gap above 1.5 or a remade ring fills every slot
    // with the current frame, so no slot holds a stale or empty picture.
    if (lastCapture_ < 0.0) {
        elapsed = 1e9;
        captureAll = true;
    } else {
        elapsed = now - lastCapture_;
        captureAll = elapsed < 0.0 || elapsed > 1.5 || remade;
    }
    const auto delay = paramByName("Delay");
    // Delay has a floor of 0.02. With Delay 0.1, one slot is overwritten each time at least 0.1
    // has passed since the last capture.
    const double interval = delay ? std::max(0.02f, delay->get()) : echoDelayDefault;
    if (echoSize_[0] <= 0 || !(captureAll || elapsed >= interval)) return;

    ffglex::ScopedShaderBinding program(echoCopyProgram_.program());
    TextureUnits units;
    units.bind(0, inputTex_);
    echoCopyProgram_.setInt("inputTexture", 0);
    echoCopyProgram_.setVec2("maxUV", maxUV_[0], maxUV_[1]);
    if (captureAll) {
        for (int i = 0; i < n; ++i) {
            drawQuadInto(echoRing_[static_cast<size_t>(i)]);
            captureTimes_[i] = now;
        }
        echoWrite_ = 0;
    } else {
        drawQuadInto(echoRing_[static_cast<size_t>(echoWrite_)]);
        captureTimes_[echoWrite_] = now;
        // Rotating write index: with n = 3 it goes 0, 1, 2, 0, so it always points at the oldest
        // slot.
        echoWrite_ = (echoWrite_ + 1) % n;
    }
    lastCapture_ = now;
    // Puts the host viewport back for the draws that follow.
    glViewport(hostViewport_[0], hostViewport_[1], hostViewport_[2], hostViewport_[3]);
}

// Sets only the sampler units and sizes. Callers bind the input on unit 0 and the mask on unit 1
// themselves.
void FXBase::bindEffectInputs(ffglex::ShaderProgram& program) {
    program.setInt("inputTexture", 0);
    program.setVec2("maxUV", maxUV_[0], maxUV_[1]);
    program.setInt("maskField", 1);
    program.setVec2("fieldTexel", fieldTexel_[0], fieldTexel_[1]);
}

void FXBase::runPre(int iw, int ih, int rawIh) {
    int pw, ph;
    fxsizes::preSize(iw, ih, rawIh, preScale, preMaxPixels, preFixedSize, pw, ph);
    const bool fixed = preFixedSize[0] > 0;
    if (pw != preSize_[0] || ph != preSize_[1] || !preTarget_.valid()) {
        preTarget_.release();
        // A fixed pre size gets a 32-bit float target, otherwise 16-bit. On failure the size drops
        // to 0, which runState and runMain check before binding preTex.
        if (!preTarget_.create(pw, ph, fixed ? GL_RGBA32F : GL_RGBA16F)) {
            preSize_[0] = preSize_[1] = 0;
            return;
        }
        preSize_[0] = pw;
        preSize_[1] = ph;
    }
    {
        ffglex::ScopedShaderBinding program(preProgram_.program());
        uploadAutoUniforms(preProgram_);
        uploadParamUniforms(preProgram_);
        preProgram_.setVec2("resolution", static_cast<float>(iw), static_cast<float>(ih));
        TextureUnits units;
        units.bind(0, inputTex_);
        units.bind(1, maskRing_.current().texture());
        bindEffectInputs(preProgram_);
        preProgram_.setFloat("beatClock", barCounter_ + barPhase_);
        preProgram_.setVec2("preTexel", 1.0f / static_cast<float>(pw), 1.0f / static_cast<float>(ph));
        if (motionStage_) {
            units.bind(3, motionRing_.current().texture());
            preProgram_.setInt("motionField", 3);
        }
        units.bind(5, physRing_.current().texture());
        preProgram_.setInt("physField", 5);
        drawQuadInto(preTarget_);
    }
    glViewport(hostViewport_[0], hostViewport_[1], hostViewport_[2], hostViewport_[3]);
}

void FXBase::runState(int vw, int vh) {
    int sw, sh;
    memorySize(vw, vh, stateScale, sw, sh);
    bool made = false;
    // Both members are remade together at 16-bit float, and the ring is released if either one
    // fails.
    if (sw != stateSize_[0] || sh != stateSize_[1] || !stateRing_.member[0].valid()) {
        stateRing_.release();
        const bool ok = stateRing_.member[0].create(sw, sh, GL_RGBA16F) && stateRing_.member[1].create(sw, sh, GL_RGBA16F);
        if (!ok) stateRing_.release();
        stateSize_[0] = ok ? sw : 0;
        stateSize_[1] = ok ? sh : 0;
        made = ok;
    }
    const double now = hostTime_;
    const double d = now - lastStateTime_;
    // A remade ring, the first run, a clock that went back or a gap above 1 clears the history and
    // restarts dt at 1/60.
    const bool reset = made || lastStateTime_ < 0.0 || d < 0.0 || d > 1.0;
    if (reset) {
        stateDt_ = 0.016666668f;
        if (stateSize_[0] > 0) {
            stateRing_.member[0].clear();
            stateRing_.member[1].clear();
        }
    } else {
        // dt is clamped to [1/240, 1/15]. A gap of 0.1 gives 0.0667, a gap of 0.002 gives 0.00417,
        // and a gap of 0.02 is used as is.
        stateDt_ = d < 1.0 / 240.0 ? 0.004166667f : (d > 1.0 / 15.0 ? 0.06666667f : static_cast<float>(d));
    }
    lastStateTime_ = now;
    if (stateSize_[0] <= 0) return;

    // Each iteration reads current, writes next and flips, so iteration it sees what it - 1 wrote.
    // Uniforms and bindings are set anew for every iteration.
    for (int it = 0; it < statePasses; ++it) {
        ffglex::ScopedShaderBinding program(stateProgram_.program());
        stateProgram_.setInt("stateIter", it);
        uploadAutoUniforms(stateProgram_);
        uploadParamUniforms(stateProgram_);
        stateProgram_.setVec2("resolution", static_cast<float>(vw), static_cast<float>(vh));
        TextureUnits units;
        units.bind(0, inputTex_);
        units.bind(1, maskRing_.current().texture());
        bindEffectInputs(stateProgram_);
        stateProgram_.setFloat("beatClock", barCounter_ + barPhase_);
        units.bind(8, stateRing_.current().texture());
        stateProgram_.setInt("stateTex", 8);
        stateProgram_.setVec2("stateTexel", 1.0f / static_cast<float>(sw), 1.0f / static_cast<float>(sh));
        stateProgram_.setFloat("stateDt", stateDt_);
        if (motionStage_) {
            units.bind(3, motionRing_.current().texture());
            stateProgram_.setInt("motionField", 3);
        }
        units.bind(5, physRing_.current().texture());
        stateProgram_.setInt("physField", 5);
        if (preEnabled && preSize_[0] > 0) {
            units.bind(4, preTarget_.texture());
            stateProgram_.setInt("preTex", 4);
            stateProgram_.setVec2("preTexel", 1.0f / static_cast<float>(preSize_[0]),
                                  1.0f / static_cast<float>(preSize_[1]));
        }
        drawQuadInto(stateRing_.next());
        units.end();
        stateRing_.flip();
    }
    glViewport(hostViewport_[0], hostViewport_[1], hostViewport_[2], hostViewport_[3]);
}

void FXBase::runMain(bool offscreen, int iw, int ih, bool bigFrame) {
    ffglex::ShaderProgram& program = mainProgram_;
    ffglex::ScopedShaderBinding bind(program.program());
    TextureUnits units;
    units.bind(0, inputTex_);
    bindEffectInputs(program);
    if (offscreen) program.setVec2("resolution", static_cast<float>(iw), static_cast<float>(ih));
    units.bind(1, maskRing_.current().texture());

    // Bars completed so far plus the bar phase; a phase that falls back by more than half a
    // bar starts a new bar.
    if (barPhase_ < lastBarPhase_ - 0.5f) barCounter_ += 1.0f;
    lastBarPhase_ = barPhase_;
    program.setFloat("beatClock", barCounter_ + barPhase_);

    if (motionStage_) {
        units.bind(3, motionRing_.current().texture());
        program.setInt("motionField", 3);
    }
    units.bind(5, physRing_.current().texture());
    program.setInt("physField", 5);
    if (genericInertia_) {
        // fxInertiaPre tells the shader whether inertiaField is bound this frame; only big frames
        // bind it.
        if (bigFrame) {
            units.bind(15, inertiaTarget_.texture());
            program.setInt("inertiaField", 15);
            program.setFloat("fxInertiaPre", 1.0f);
        } else {
            program.setFloat("fxInertiaPre", 0.0f);
        }
    }
    if (revealStage_ && revealRing_.current().valid()) {
        units.bind(6, revealRing_.current().texture());
        program.setInt("revealField", 6);
    }
    const int n = std::min(echoCount, 4);
    if (n > 0 && echoSize_[0] > 0) {
        static const char* const names[4] = {"echoTex0", "echoTex1", "echoTex2", "echoTex3"};
        float ages[4];
        for (int i = 0; i < 4; ++i) {
            // The newest capture sits at echoWrite_ - 1, and slot i takes the i-th older one,
            // capped at the oldest. With n = 3 and echoWrite_ = 1, slots 0 to 3 get k = 0, 2, 1,
            // 1. The outer + n and % n turn the negative remainder of C++ % into a valid index.
            const int k = (((echoWrite_ - 1 - std::min(i, n - 1)) % n) + n) % n;
            units.bind(9 + i, echoRing_[static_cast<size_t>(k)].texture());
            program.setInt(names[i], 9 + i);
            const double age = hostTime_ - captureTimes_[k];
            // A capture time later than now gives an age of 0, never a negative one.
            ages[i] = age > 0.0 ? static_cast<float>(age) : 0.0f;
        }
        program.setVec4("echoAge", ages[0], ages[1], ages[2], ages[3]);
        program.setInt("echoCount", n);
    }
    // State and pre are bound only when enabled and their targets were actually made.
    if (stateEnabled && stateSize_[0] > 0) {
        units.bind(8, stateRing_.current().texture());
        program.setInt("stateTex", 8);
        program.setVec2("stateTexel", 1.0f / static_cast<float>(stateSize_[0]), 1.0f / static_cast<float>(stateSize_[1]));
        program.setFloat("stateDt", stateDt_);
    }
    if (preEnabled && preSize_[0] > 0) {
        units.bind(4, preTarget_.texture());
        program.setInt("preTex", 4);
        program.setVec2("preTexel", 1.0f / static_cast<float>(preSize_[0]), 1.0f / static_cast<float>(preSize_[1]));
    }
    // The hooks run right around the single quad draw, with every unit and uniform above still in
    // place.
    beforeMainDraw();
    quad_.draw();
    afterMainDraw();
}
