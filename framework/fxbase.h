// FXBase: the base of every QorFX effect. An effect declares its own parameters, then calls
// setupEffect with its fragment shader; the framework adds its fifteen parameters, assembles
// the programs and runs the per-frame pipeline around the effect's shader.
#pragma once

#include <string>
#include <vector>

#include "debris/debris_stage.h"
#include "framework/main_pass.h"
#include "framework/perf.h"
#include "pipeline/blit_stage.h"
#include "pipeline/frame_clock.h"
#include "pipeline/mask_stage.h"
#include "pipeline/memory_stages.h"
#include "pipeline/motion_stage.h"
#include "pipeline/physics_stage.h"
#include "pipeline/stab_stage.h"
#include "runtime/plugin.h"

class FXBase : public ffglqs::Effect, public MainDrawHooks {
public:
    FXBase();
    ~FXBase() override = default;

    ffgl::FFResult onGLReady() override;
    // Every program the stages can build, with the texts the driver gets.
    fxkit::ProgramTexts programTexts();
    ffgl::FFResult draw(const ffgl::FrameInput* input) override;
    void onGLRelease() override;

    // Hooks for derived effects.
    void beforeMainDraw() override {}
    void afterMainDraw() override {}
    virtual void afterFields() {}

    // The main program this frame draws with (the general one or a variant with its switches
    // fixed); hooks that set uniforms of their own set them on this one.
    ffglex::ShaderProgram& mainProgramInUse() { return main_.programInUse(); }
    const MainVariants& mainVariants() const { return main_.variants(); }

    // What setupEffect recorded.
    int autoMaterial() const { return autoMaterial_; }
    bool motionStage() const { return motionStage_; }
    bool revealStage() const { return revealStage_; }
    bool genericInertia() const { return genericInertia_; }
    bool make3D() const { return make3D_; }
    const std::string& preText() const { return preText_; }
    const std::string& stateText() const { return stateText_; }

protected:
    // setupEffect's make3D by name; its autoMaterial is a material's index,
    // fxdebris::materialNamed("Light") for example; its defaultScope is one of fxparams'
    // kScopePersonAlpha, kScopePersonLuma, kScopeFullFrame (framework/framework_params.h).
    static constexpr int kFlat = 0, kMake3D = 1;
    void setupEffect(const char* shaderText, int make3D, int autoMaterial, int defaultScope);
    // An effect parameter that switches costly code off at exactly 0 (see MainVariants).
    void addProgramSwitch(const std::string& name) { main_.variants().addSwitch(name); }

    // Settings a derived effect may change before setupEffect.
    bool preEnabled = false;
    float preScale = 0.5f;
    double preMaxPixels = 1036800.0;
    int preFixedSize[2] = {0, 0};
    bool stateEnabled = false;
    float stateScale = 1.0f;
    int statePasses = 1;
    int echoCount = 0;
    float echoScale = 0.5f;
    float echoDelayDefault = 0.1f;

private:
    fxpass::MemorySettings memorySettings() const;
    fxpass::StageSetup stageSetup() const;
    // The frame's settings and sizes, read once; false (after saying why) when the frame cannot
    // be drawn.
    bool describeFrame(const ffgl::TextureDescription& host, fxpass::Frame& frame);

    // Configuration.
    int autoMaterial_ = 0;
    bool motionStage_ = false;
    bool revealStage_ = false;
    bool genericInertia_ = false;
    bool make3D_ = false;
    std::string preText_;
    std::string stateText_;

    // The stages of a frame.
    fxpass::StabStage stab_;
    fxpass::MaskStage mask_;
    fxpass::MotionStage motion_;
    fxpass::FrameClock clock_;
    fxpass::PhysicsStage physics_;
    fxpass::EchoStage echo_;
    fxpass::PreStage pre_;
    fxpass::StateStage state_;
    MainPass main_{*this, *this, mainProgram_};
    fxpass::BlitStage blit_;
    fxdebris::DebrisStage debris_;

    // The steps of a frame in the order they run, each with the pass timer it counts under and
    // the hook that follows it: the one list of stages, which builds, runs and releases them.
    struct FrameStep {
        PassTimer timer;
        fxpass::Stage* stage;
        void (FXBase::*after)();
    };
    const std::vector<FrameStep> steps_;
    std::vector<char> runs_;  // per step, whether it runs this frame

    PerfMonitor perf_;
};
