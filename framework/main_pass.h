// The effect's main pass: the program that draws it (the runtime's general main program, or a
// variant with the switches at 0 fixed once it is ready), the uniforms the runtime does not set,
// every field and memory bound, into the output the later stages claimed (the debris input, the
// blit target) or straight into the host's framebuffer, between the effect's hooks.
//
//   reads   the input texture, every analysis field, the reveal trail, the inertia prefilter
//           target or rest map, the effect memories
//   writes  the frame's main output, or the host framebuffer
#pragma once

#include "framework/framework_params.h"
#include "framework/main_variants.h"
#include "gl/shader_program.h"
#include "pipeline/frame.h"

namespace ffglqs {
class Plugin;
}

// What the effect does right before and right after the main quad is drawn.
class MainDrawHooks {
public:
    virtual void beforeMainDraw() = 0;
    virtual void afterMainDraw() = 0;

protected:
    ~MainDrawHooks() = default;
};

class MainPass : public fxpass::Stage {
public:
    // `general` is the runtime's main program, which the runtime binds with the effect's
    // uniforms before every frame.
    MainPass(const ffglqs::Plugin& effect, MainDrawHooks& hooks, ffglex::ShaderProgram& general);

    fxpass::StageIO io() const override {
        using namespace fxpass;
        return {kSlotInput | kSlotReveal | kSlotMask | kSlotMotion | kSlotPhys | kSlotClock | kSlotEcho | kSlotPre |
                    kSlotState,
                kSlotMainPicture};
    }
    // The effect's main program, as the runtime builds it.
    void programTexts(const fxpass::StageSetup&, fxkit::ProgramTexts& out) override;
    bool prepare(fxpass::Frame&) override { return true; }
    void run(fxpass::Frame& frame) override;
    void release() override;

    // The program this frame draws with; hooks that set uniforms of their own set them on this one.
    ffglex::ShaderProgram& programInUse() { return inUse_ ? *inUse_ : general_; }
    MainVariants& variants() { return variants_; }
    const MainVariants& variants() const { return variants_; }

private:
    const ffglqs::Plugin& effect_;
    MainDrawHooks& hooks_;
    ffglex::ShaderProgram& general_;
    MainVariants variants_{fxparams::variantSwitches()};
    ffglex::ShaderProgram* inUse_ = nullptr;
};
