// The effect's main pass: the program that draws it (the runtime's general main program, or a
// variant with the switches at 0 fixed once it is ready), the uniforms the runtime does not set,
// every field and memory bound, into the output the later stages claimed (the debris input, the
// blit target) or straight into the host's framebuffer, between the effect's hooks.
//
//   reads   the input texture, every analysis field, the reveal trail, the inertia prefilter
//           target or rest map, the effect memories
//   writes  the frame's main output, or the host framebuffer
#pragma once

#include "framework/main_variants.h"
#include "gl/shader_program.h"
#include "pipeline/frame.h"

class FXBase;

class MainPass : public fxpass::Stage {
public:
    // `general` is the runtime's main program, which the runtime binds with its uniforms before
    // every frame; the effect's hooks run around the draw.
    MainPass(FXBase& effect, ffglex::ShaderProgram& general);

    bool prepare(fxpass::Frame&) override { return true; }
    void run(fxpass::Frame& frame) override;
    void release() override;

    // The program this frame draws with; hooks that set uniforms of their own set them on this one.
    ffglex::ShaderProgram& programInUse() { return inUse_ ? *inUse_ : general_; }
    MainVariants& variants() { return variants_; }
    const MainVariants& variants() const { return variants_; }

private:
    FXBase& effect_;
    ffglex::ShaderProgram& general_;
    MainVariants variants_{{"Studio_3D", "Motion_Mode", "Motion", "Inertia"}};
    ffglex::ShaderProgram* inUse_ = nullptr;
};
