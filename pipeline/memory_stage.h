// The effect's own memories, for effects that ask for them: past frames (echo), a smooth
// pre-pass picture at reduced size (pre), and a state that carries over from frame to frame
// (state). The beat streak uses none of them.
//
//   reads   the input texture and the analysis fields (effect inputs), the state ring
//           (previous frame), the pre target
//   writes  the echo ring, the pre target, the state ring; all three bound into the main
//           program by bindInto()
#pragma once

#include <array>
#include <string>

#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "pipeline/effect_inputs.h"
#include "pipeline/frame_sizes.h"
#include "passkit/pass.h"
#include "passkit/ring.h"

namespace ffglqs {
class Plugin;
}

namespace fxpass {

// The effect's memory settings, as it fixed them before the framework set it up.
struct MemorySettings {
    int echoCount;
    float echoScale;
    float echoDelayDefault;
    bool preEnabled;
    float preScale;
    double preMaxPixels;
    int preFixedSize[2];
    bool stateEnabled;
    float stateScale;
    int statePasses;
};

class MemoryStage {
public:
    // The state and pre programs from their assembled texts (through the runtime's source
    // builder, like the main program), and the echo copy program.
    bool build(const ffglqs::Plugin& runtime, const MemorySettings& settings, const std::string& preText,
               const std::string& stateText);
    // Echo capture at the viewport size times the echo scale; delay is the "Delay" parameter
    // (NaN when the effect has none).
    // Each target is kept within the context's limit.
    void runEcho(const ffglex::ScreenQuad& quad, const MemorySettings& settings, const EffectFields& fields,
                 int viewportWidth, int viewportHeight, double hostTime, float delay,
                 const fxsizes::TargetLimit& limit);
    void runPre(const ffglex::ScreenQuad& quad, const ffglqs::Plugin& runtime, const MemorySettings& settings,
                const EffectFields& fields, int internalWidth, int internalHeight, int rawInternalHeight,
                float beatClock, const fxsizes::TargetLimit& limit);
    void runState(const ffglex::ScreenQuad& quad, const ffglqs::Plugin& runtime, const MemorySettings& settings,
                  const EffectFields& fields, int viewportWidth, int viewportHeight, double hostTime,
                  float beatClock, const fxsizes::TargetLimit& limit);
    // Echo frames with their ages, the state and the pre picture, for the main program.
    void bindInto(fxkit::TextureUnits& units, ffglex::ShaderProgram& program, const MemorySettings& settings,
                  double hostTime);
    void release();

private:
    fxkit::Pass echo_;
    ffglex::ShaderProgram preProgram_;
    ffglex::ShaderProgram stateProgram_;

    std::array<ffglex::RenderTarget, 4> echoFrames_;
    int echoSize_[2] = {0, 0};
    int echoWrite_ = 0;
    double lastCapture_ = -1.0;
    double captureTimes_[4] = {0, 0, 0, 0};

    ffglex::RenderTarget pre_;
    int preSize_[2] = {0, 0};

    fxkit::Ring state_;
    int stateSize_[2] = {0, 0};
    double lastStateTime_ = -1.0;
    float stateDt_ = 1.0f / 60.0f;
};

}  // namespace fxpass
