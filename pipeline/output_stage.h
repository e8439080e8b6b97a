// The output: the effect's main program drawn with every field and memory bound, into the
// debris input target while debris is active, at a reduced internal size into a pooled blit
// target that is then stretched over the host viewport, and otherwise straight into the host's
// framebuffer.
//
//   reads   the input texture, every analysis field, the reveal trail, the inertia prefilter
//           target, the effect memories
//   writes  the debris input target, the blit target (pooled) or the host framebuffer; the
//           blit writes the host framebuffer
#pragma once

#include <functional>

#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "pipeline/effect_inputs.h"
#include "pipeline/memory_stage.h"
#include "passkit/pass.h"
#include "passkit/target_pool.h"

namespace fxpass {

// Everything the main program reads besides its parameters.
struct MainInputs {
    EffectFields fields;
    GLuint reveal = 0;            // the motion-reveal trail; 0 when there is none
    bool genericInertia = false;  // the wrapper displaces the effect by the inertia field
    GLuint inertia = 0;           // the prefiltered displacement (big frames), else 0
    GLuint rest = 0;              // the displacement's rest map (frames without it), else 0
    float restScale[2] = {0.0f, 0.0f};  // uv to rest map tile
    float beatClock = 0.0f;
};

class OutputStage {
public:
    // Routes this frame's main pass: into the debris input target when there is one, else into
    // the blit target when the internal size is reduced and the blit program and target can be
    // had, else straight into the host framebuffer.
    void prepare(float renderScale, int internalWidth, int internalHeight, const ffglex::RenderTarget* debrisInput);
    // Binds the inputs and runs draw (which draws the quad between the effect's hooks).
    void runMain(ffglex::ShaderProgram& program, const MainInputs& inputs, MemoryStage& memories,
                 const MemorySettings& memorySettings, double hostTime, const std::function<void()>& draw);
    // Stretches the blit target over the host viewport, when the main pass drew into it.
    void runBlit(const ffglex::ScreenQuad& quad);
    void release();

private:
    bool ensureBlitProgram();

    fxkit::Pass blit_;
    bool blitFailed_ = false;
    PoolSlot blitSlot_ = nullptr;
    int blitSize_[2] = {0, 0};  // 0 x 0 while the main pass draws directly
    bool blitting_ = false;
    const ffglex::RenderTarget* target_ = nullptr;  // where the main pass draws; null: the host's
};

}  // namespace fxpass
