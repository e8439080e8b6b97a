// The effect's own memories, for effects that ask for them: past frames (echo), a smooth
// pre-pass picture at reduced size (pre), and a state that carries over from frame to frame
// (state). The beat streak uses none of them. Each fills its part of the frame's memory slots,
// which the main pass binds.
//
//   echo   reads the input texture; writes the echo frames
//   pre    reads the effect inputs; writes the pre target
//   state  reads the effect inputs, the pre picture, the state ring (previous frame); writes
//          the state ring
#pragma once

#include <array>
#include <string>

#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "passkit/pass.h"
#include "passkit/ring.h"
#include "pipeline/frame.h"

namespace fxpass {

// Past frames at the viewport size times the echo scale, captured every "Delay" seconds
// (the effect's default without such a parameter).
class EchoStage : public Stage {
public:
    EchoStage() { owned_.add(echo_); owned_.addEach(frames_); }
    StageIO io() const override { return {kSlotInput, kSlotEcho}; }
    bool build(const MemorySettings& settings);
    bool build(const StageSetup& setup) override { return build(setup.memory); }
    void programTexts(const StageSetup&, fxkit::ProgramTexts& out) override;
    bool prepare(Frame& frame) override { return frame.memory.echoCount > 0; }
    void run(Frame& frame) override;
    void release() override;

private:
    void fillSlots(Frame& frame) const;
    fxkit::Pass echo_;
    std::array<ffglex::RenderTarget, 4> frames_;
    int size_[2] = {0, 0};
    int write_ = 0;
    double lastCapture_ = -1.0;
    double captureTimes_[4] = {0, 0, 0, 0};
};

// The pre picture: the effect's pre program at a reduced size.
class PreStage : public Stage {
public:
    PreStage() { owned_.add(program_, target_); }
    StageIO io() const override { return {kSlotInput | kSlotMask | kSlotMotion | kSlotPhys | kSlotClock, kSlotPre}; }
    // From the assembled text, through the runtime's source builder like the main program.
    bool build(const ffglqs::Plugin& runtime, const MemorySettings& settings, const std::string& text);
    bool build(const StageSetup& setup) override { return build(*setup.effect, setup.memory, setup.preText); }
    void programTexts(const StageSetup& setup, fxkit::ProgramTexts& out) override;
    bool prepare(Frame& frame) override { return frame.memory.preEnabled; }
    void run(Frame& frame) override;
    void release() override;

private:
    ffglex::ShaderProgram program_;
    ffglex::RenderTarget target_;
    int size_[2] = {0, 0};
};

// The state: the effect's state program over its own previous state, a few passes a frame.
class StateStage : public Stage {
public:
    StateStage() { owned_.add(program_, ring_); }
    StageIO io() const override {
        return {kSlotInput | kSlotMask | kSlotMotion | kSlotPhys | kSlotClock | kSlotPre, kSlotState};
    }
    bool build(const ffglqs::Plugin& runtime, const MemorySettings& settings, const std::string& text);
    bool build(const StageSetup& setup) override { return build(*setup.effect, setup.memory, setup.stateText); }
    void programTexts(const StageSetup& setup, fxkit::ProgramTexts& out) override;
    bool prepare(Frame& frame) override { return frame.memory.stateEnabled; }
    void run(Frame& frame) override;
    void release() override;

private:
    void fillSlots(Frame& frame) const;
    ffglex::ShaderProgram program_;
    fxkit::Ring ring_;
    int size_[2] = {0, 0};
    double lastTime_ = -1.0;
    float dt_ = 1.0f / 60.0f;
};

}  // namespace fxpass
