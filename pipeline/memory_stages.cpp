/*
 * Runs the effect memories as three pipeline stages that publish into the frame's memory slots
 * instead of binding into a program. EchoStage captures the input on an interval into up to four
 * targets, PreStage draws the pre program at a reduced size, and StateStage iterates the state
 * program over a ring, reading the pre picture from the slots when one is there. Each stage keeps
 * its target size in size_, 0 while the target is missing, and each stage's prepare returns false
 * when its memory is off.
 */
#include "pipeline/memory_stages.h"

#include <algorithm>
#include <cmath>

#include "glsl/echo_copy.h"
#include "pipeline/frame_clock.h"
#include "runtime/plugin.h"

namespace fxpass {

// ---- echo ----------------------------------------------------------------------------------

namespace {
// One pass list serves both build and programTexts, so the reported texts match what is built.
std::vector<fxkit::PassSource> echoPasses(fxkit::Pass& echo) { return {{&echo, "echo_copy", nullptr, {glsl::echo_copy}}}; }

// An effect program: the runtime's vertex shader and its fragment source around the text.
fxkit::ProgramText effectProgram(const char* name, const ffglqs::Plugin& runtime, const std::string& text) {
    // Used by both the pre and state stages for build and for programTexts, so the two assemble
    // the same source.
    return {name, runtime.vertexSource(), ffglqs::composeFragmentSource(runtime, text)};
}
}  // namespace

bool EchoStage::build(const MemorySettings& settings) {
    // With no echoes nothing is built and the build succeeds.
    return settings.echoCount <= 0 || fxkit::buildPasses(echoPasses(echo_));
}

void EchoStage::programTexts(const StageSetup&, fxkit::ProgramTexts& out) {
    fxkit::appendProgramTexts(echoPasses(echo_), out);
}

void EchoStage::run(Frame& frame) {
    const MemorySettings& settings = frame.memory;
    const double hostTime = frame.hostTime;
    const int n = std::min(settings.echoCount, 4);
    int ew, eh;
    fxsizes::memorySize(frame.viewport[0], frame.viewport[1], settings.echoScale, ew, eh);
    fxsizes::fitTarget(ew, eh, frame.limit);
    bool remade = false;
    if (ew != size_[0] || eh != size_[1] || !frames_[0].valid()) {
        // Only the first n of the four targets are made; a failure stops the loop and leaves size_
        // 0.
        for (auto& t : frames_) t.release();
        bool ok = true;
        for (int i = 0; i < n && ok; ++i) ok = frames_[static_cast<size_t>(i)].create(ew, eh, GL_RGBA8);
        size_[0] = ok ? ew : 0;
        size_[1] = ok ? eh : 0;
        remade = true;
    }
    double elapsed;
    bool captureAll;
    if (lastCapture_ < 0.0) {
        elapsed = 1e9;
        captureAll = true;
    } else {
        elapsed = hostTime - lastCapture_;
        // Every slot is refilled on the first run, after the clock runs backwards, after a gap
        // over 1.5 seconds or after a remake.
        captureAll = elapsed < 0.0 || elapsed > 1.5 || remade;
    }
    const double interval =
        std::isnan(frame.set.delay) ? settings.echoDelayDefault : std::max(0.02f, frame.set.delay);
    // There is no early return here, so the slots are filled on every frame, captured or not, and
    // the ages keep growing.
    if (size_[0] > 0 && (captureAll || elapsed >= interval)) {
        auto bound = echo_.bind({{"inputTexture", frame.fields.input}}, {{"maxUV", frame.fields.maxUV}});
        if (captureAll) {
            for (int i = 0; i < n; ++i) {
                fxkit::drawInto(frames_[static_cast<size_t>(i)], *frame.quad);
                captureTimes_[i] = hostTime;
            }
            write_ = 0;
        } else {
            fxkit::drawInto(frames_[static_cast<size_t>(write_)], *frame.quad);
            captureTimes_[write_] = hostTime;
            write_ = (write_ + 1) % n;
        }
        lastCapture_ = hostTime;
    }
    fillSlots(frame);
}

void EchoStage::fillSlots(Frame& frame) const {
    const int n = std::min(frame.memory.echoCount, 4);
    MemorySlots& slots = frame.memories;
    // Failed targets publish 0 echoes and leave the texture slots as they were.
    slots.echoCount = size_[0] > 0 ? n : 0;
    if (slots.echoCount == 0) return;
    for (int i = 0; i < 4; ++i) {
        // newest first; with fewer frames the oldest repeats
        const int k = (((write_ - 1 - std::min(i, n - 1)) % n) + n) % n;
        slots.echo[i] = frames_[static_cast<size_t>(k)].texture();
        const double age = frame.hostTime - captureTimes_[k];
        slots.echoAge[i] = age > 0.0 ? static_cast<float>(age) : 0.0f;
    }
}

void EchoStage::release() {
    Stage::release();
    size_[0] = size_[1] = 0;
    // write_ and the capture times need no reset: the first capture afterwards fills every slot
    // and sets write_ to 0.
    lastCapture_ = -1.0;
}

// ---- pre -----------------------------------------------------------------------------------

bool PreStage::build(const ffglqs::Plugin& runtime, const MemorySettings& settings, const std::string& text) {
    if (!settings.preEnabled) return true;
    const fxkit::ProgramText program = effectProgram("pre", runtime, text);
    return program_.build(program.vertex, program.fragment);
}

void PreStage::programTexts(const StageSetup& setup, fxkit::ProgramTexts& out) {
    if (setup.memory.preEnabled) out.push_back(effectProgram("pre", *setup.effect, setup.preText));
}

void PreStage::run(Frame& frame) {
    const MemorySettings& settings = frame.memory;
    const int iw = frame.internal.width, ih = frame.internal.height;
    int pw, ph;
    fxsizes::preSize(iw, ih, frame.internal.rawHeight, settings.preScale, settings.preMaxPixels,
                     settings.preFixedSize, pw, ph);
    fxsizes::fitTarget(pw, ph, frame.limit);
    const bool fixed = settings.preFixedSize[0] > 0;
    if (pw != size_[0] || ph != size_[1] || !target_.valid()) {
        target_.release();
        // On failure size_ becomes 0 and the stage returns before drawing or publishing.
        if (!target_.create(pw, ph, fixed ? GL_RGBA32F : GL_RGBA16F)) {
            size_[0] = size_[1] = 0;
            return;
        }
        size_[0] = pw;
        size_[1] = ph;
    }
    {
        ffglex::ScopedShaderBinding program(program_.program());
        frame.effect->bindEffectProgram(program_);
        program_.setVec2("resolution", static_cast<float>(iw), static_cast<float>(ih));
        fxkit::TextureUnits units;
        bindEffectFields(units, program_, frame.fields);
        program_.setFloat("beatClock", frame.beat);
        program_.setVec2("preTexel", 1.0f / static_cast<float>(pw), 1.0f / static_cast<float>(ph));
        fxkit::drawInto(target_, *frame.quad);
    }
    // Published for StateStage and the main pass; the texel matches pw and ph here, since size_
    // was just checked or set.
    frame.memories.pre = target_.texture();
    frame.memories.preTexel[0] = 1.0f / static_cast<float>(size_[0]);
    frame.memories.preTexel[1] = 1.0f / static_cast<float>(size_[1]);
}

void PreStage::release() {
    Stage::release();
    size_[0] = size_[1] = 0;
}

// ---- state ---------------------------------------------------------------------------------

bool StateStage::build(const ffglqs::Plugin& runtime, const MemorySettings& settings, const std::string& text) {
    if (!settings.stateEnabled) return true;
    const fxkit::ProgramText program = effectProgram("state", runtime, text);
    return program_.build(program.vertex, program.fragment);
}

void StateStage::programTexts(const StageSetup& setup, fxkit::ProgramTexts& out) {
    if (setup.memory.stateEnabled) out.push_back(effectProgram("state", *setup.effect, setup.stateText));
}

void StateStage::run(Frame& frame) {
    const MemorySettings& settings = frame.memory;
    int sw, sh;
    fxsizes::memorySize(frame.viewport[0], frame.viewport[1], settings.stateScale, sw, sh);
    fxsizes::fitTarget(sw, sh, frame.limit);
    bool made = false;
    if (sw != size_[0] || sh != size_[1] || !ring_.member[0].valid()) {
        const bool ok = ring_.create(sw, sh, GL_RGBA16F);
        size_[0] = ok ? sw : 0;
        size_[1] = ok ? sh : 0;
        made = ok;
    }
    const double d = frame.hostTime - lastTime_;
    // The state restarts, cleared with a step of 1/60 s, when just made, on first run, after the
    // clock runs backwards or after a gap over 1 second; otherwise the step is the measured gap
    // through clampFrameInterval.
    const bool reset = made || lastTime_ < 0.0 || d < 0.0 || d > 1.0;
    if (reset) {
        dt_ = 0.016666668f;
        if (size_[0] > 0) ring_.clear();
    } else {
        dt_ = clampFrameInterval(d);
    }
    lastTime_ = frame.hostTime;
    if (size_[0] > 0) {
        // Each pass reads the current member and draws into the next, then flips, so pass it sees
        // the output of pass it-1.
        for (int it = 0; it < settings.statePasses; ++it) {
            ffglex::ScopedShaderBinding program(program_.program());
            program_.setInt("stateIter", it);
            frame.effect->bindEffectProgram(program_);
            program_.setVec2("resolution", static_cast<float>(frame.viewport[0]), static_cast<float>(frame.viewport[1]));
            fxkit::TextureUnits units;
            bindEffectFields(units, program_, frame.fields);
            program_.setFloat("beatClock", frame.beat);
            bindEffectTexture(units, program_, EffectUnit::StateTex, ring_.current().texture());
            program_.setVec2("stateTexel", 1.0f / static_cast<float>(sw), 1.0f / static_cast<float>(sh));
            program_.setFloat("stateDt", dt_);
            // The pre picture is bound only when the slots hold one.
            if (frame.memories.pre) {
                bindEffectTexture(units, program_, EffectUnit::PreTex, frame.memories.pre);
                program_.setVec2("preTexel", frame.memories.preTexel[0], frame.memories.preTexel[1]);
            }
            fxkit::drawInto(ring_.next(), *frame.quad);
            units.end();
            ring_.flip();
        }
    }
    fillSlots(frame);
}

void StateStage::fillSlots(Frame& frame) const {
    MemorySlots& slots = frame.memories;
    // With no target the state slot is 0, and its texel and step are left unchanged.
    slots.state = size_[0] > 0 ? ring_.current().texture() : 0;
    if (!slots.state) return;
    slots.stateTexel[0] = 1.0f / static_cast<float>(size_[0]);
    slots.stateTexel[1] = 1.0f / static_cast<float>(size_[1]);
    slots.stateDt = dt_;
}

void StateStage::release() {
    Stage::release();
    size_[0] = size_[1] = 0;
    // A negative time makes the next run reset and clear the state.
    lastTime_ = -1.0;
}

}  // namespace fxpass
