// FXBase: the base of every QorFX effect. An effect declares its own parameters, then calls
// setupEffect with its fragment shader; the framework adds its fifteen parameters, assembles
// the programs and runs the per-frame pipeline around the effect's shader.
#pragma once

#include <array>
#include <string>

#include "framework/perf.h"
#include "framework/target_pool.h"
#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "runtime/plugin.h"

class FXBase : public ffglqs::Effect {
public:
    FXBase();
    ~FXBase() override = default;

    ffgl::FFResult onGLReady() override;
    ffgl::FFResult draw(const ffgl::FrameInput* input) override;
    void onGLRelease() override;

    // Hooks for derived effects.
    virtual void beforeMainDraw() {}
    virtual void afterMainDraw() {}
    virtual void afterFields() {}

    // What setupEffect recorded.
    int autoMaterial() const { return autoMaterial_; }
    bool motionStage() const { return motionStage_; }
    bool revealStage() const { return revealStage_; }
    bool genericInertia() const { return genericInertia_; }
    bool make3D() const { return make3D_; }
    const std::string& preText() const { return preText_; }
    const std::string& stateText() const { return stateText_; }

protected:
    void setupEffect(const char* shaderText, int make3D, int autoMaterial, int defaultScope);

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
    // A pair of targets used alternately: read the current one, write the other, flip.
    struct Ring {
        ffglex::RenderTarget member[2];
        int index = 0;
        ffglex::RenderTarget& current() { return member[index]; }
        ffglex::RenderTarget& next() { return member[index ^ 1]; }
        void flip() { index ^= 1; }
        void release() {
            member[0].release();
            member[1].release();
        }
    };

    // Parameter reads by name with a fallback when the parameter does not exist.
    float paramOr(const char* name, float fallback) const;
    bool hasParam(const char* name) const;

    // Pipeline stages (pipeline/frame_pipeline.cpp and the pass files).
    bool ensureFieldTargets(int fieldHeight);
    void runStab(const ffgl::TextureDescription& input, float renderScale, int iw, int ih, bool revealRequested);
    void runReveal();
    void runMask(float maskMode, float lumaKey);
    void runMotion();
    void updateFrameInterval();
    void runPhysics();
    void runInertiaPrefilter(int vw);
    void runEcho(int vw, int vh);
    void runPre(int iw, int ih, int rawIh);
    void runState(int vw, int vh);
    void bindEffectInputs(ffglex::ShaderProgram& program);
    void runMain(bool offscreen, int iw, int ih, bool bigFrame);
    bool ensureBlitProgram();
    void drawQuadInto(const ffglex::RenderTarget& target);

    // Configuration.
    int autoMaterial_ = 0;
    bool motionStage_ = false;
    bool revealStage_ = false;
    bool genericInertia_ = false;
    bool make3D_ = false;
    std::string preText_;
    std::string stateText_;

    // Programs.
    ffglex::ShaderProgram maskProgram_;
    ffglex::ShaderProgram maskBlurProgram_;
    ffglex::ShaderProgram motionProgram_;
    ffglex::ShaderProgram stateProgram_;
    ffglex::ShaderProgram preProgram_;
    ffglex::ShaderProgram echoCopyProgram_;
    ffglex::ShaderProgram physicsProgram_;
    ffglex::ShaderProgram inputStabProgram_;
    ffglex::ShaderProgram maskStabProgram_;
    ffglex::ShaderProgram inertiaPrefilterProgram_;
    ffglex::ShaderProgram revealProgram_;
    ffglex::ShaderProgram blitProgram_;
    bool revealFailed_ = false;
    bool blitFailed_ = false;

    // Field targets.
    ffglex::RenderTarget maskA_;
    ffglex::RenderTarget maskB_;
    Ring maskRing_;
    Ring motionRing_;
    Ring physRing_;    // shares its index with the spring ring
    Ring springRing_;
    ffglex::RenderTarget inertiaTarget_;
    GLuint physicsFbo_ = 0;  // draws the spring and physics members in one pass
    int fieldSize_[2] = {0, 0};

    // Stabilisation and reveal.
    Ring stabRing_;
    Ring revealRing_;
    int stabSize_[2] = {0, 0};

    // Warm-up counters.
    int warmStab_ = 2;
    int warmReveal_ = 2;
    int warmMask_ = 2;
    int warmMotion_ = 0;
    int warmPhys_ = 0;
    bool stabLastFrame_ = false;
    bool revealLastFrame_ = false;

    // Clocks.
    float frameInterval_ = 1.0f / 60.0f;
    double fieldClock_ = -1.0;
    float barCounter_ = 0.0f;
    float lastBarPhase_ = 0.0f;

    // Per-frame values shared by the passes.
    GLuint inputTex_ = 0;
    float maxUV_[2] = {1.0f, 1.0f};
    float fieldTexel_[2] = {1.0f / 480.0f, 1.0f / 16.0f};
    int hostViewport_[4] = {0, 0, 0, 0};

    // Echo, pre and state.
    std::array<ffglex::RenderTarget, 4> echoRing_;
    int echoSize_[2] = {0, 0};
    int echoWrite_ = 0;
    double lastCapture_ = -1.0;
    double captureTimes_[4] = {0, 0, 0, 0};
    ffglex::RenderTarget preTarget_;
    int preSize_[2] = {0, 0};
    Ring stateRing_;
    int stateSize_[2] = {0, 0};
    double lastStateTime_ = -1.0;
    float stateDt_ = 1.0f / 60.0f;

    // Pooled targets.
    PoolSlot blitSlot_ = nullptr;
    int blitSize_[2] = {0, 0};

    PerfMonitor perf_;
};
