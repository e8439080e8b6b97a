// The quick-start runtime: owns the parameters, the effect's main program and the screen quad,
// keeps a per-instance clock and uploads the automatic and parameter uniforms every frame.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gl/render_target.h"
#include "gl/shader_program.h"
#include "host/plugin_base.h"
#include "runtime/params.h"

namespace ffglqs {

struct SpectrumState {
    float topFrequency = 0.0f;
    float binWidth = 0.0f;
};

class Plugin : public CFFGLPlugin {
public:
    Plugin();
    ~Plugin() override = default;

    // Host-facing operations.
    ffgl::FFResult glAttach(const ffgl::Viewport& viewport) override;
    ffgl::FFResult glDetach() override;
    ffgl::FFResult valueDisplayText(uint32_t index) override;
    ffgl::FFResult storeNumber(uint32_t index, float value) override;
    ffgl::FFResult storeText(uint32_t index, const char* text) override;
    float readNumber(uint32_t index) override;
    ffgl::FFResult readText(uint32_t index) override;
    ffgl::FFResult drawFrame(const ffgl::FrameInput* input) override;
    void storeSampleRate(int32_t rate) override;

    // Hooks.
    virtual ffgl::FFResult onGLReady() { return ffgl::FF_SUCCESS; }
    virtual void beforeDraw() {}
    virtual ffgl::FFResult draw(const ffgl::FrameInput* input);
    virtual void onGLRelease() {}

    // Parameters.
    void declareParam(const ParamHandle& param);
    ParamHandle paramByName(const std::string& name) const;
    std::shared_ptr<ParamOption> optionParamByName(const std::string& name) const;
    std::shared_ptr<ParamText> textParamByName(const std::string& name) const;
    const std::vector<ParamHandle>& params() const { return params_; }

    // Source composition and uniforms.
    void includeSnippet(int key);
    const std::set<int>& includeSet() const { return includes_; }
    const std::string& fragmentHeader() const { return fragmentHeader_; }
    const std::string& vertexSource() const { return vertexSource_; }
    const std::string& fragmentBody() const { return fragmentBody_; }
    // Binds an effect program (the main program, a variant of it, the pre or the state program)
    // and sets its automatic and parameter uniforms: the one way such a program is bound. In
    // debug builds every name set must be one the program declares.
    void bindEffectProgram(ffglex::ShaderProgram& program) const;
    void uploadAutoUniforms(ffglex::ShaderProgram& program) const;
    void uploadParamUniforms(ffglex::ShaderProgram& program) const;

    // Clock.
    float time() const { return time_; }
    float deltaTime() const { return deltaTime_; }
    int32_t frame() const { return frame_; }

protected:
    void setFragmentBody(std::string body) { fragmentBody_ = std::move(body); }
    void updateClock();

    std::string fragmentHeader_;
    std::string vertexSource_;
    ffglex::ShaderProgram mainProgram_;
    ffglex::ScreenQuad quad_;

private:
    std::string fragmentBody_;
    std::vector<ParamHandle> params_;
    std::map<std::shared_ptr<ParamFFT>, SpectrumState> spectra_;
    float time_ = 0.0f;
    float deltaTime_ = 0.0f;
    float lastTime_ = 0.0f;
    int32_t frame_ = 0;
    int64_t startStamp_ = 0;
    std::set<int> includes_;
};

// Builds the complete fragment source: header, one uniform per parameter (colour groups as
// vectors), included snippets, then the body.
std::string composeFragmentSource(const Plugin& plugin, const std::string& body);

// HSV to RGB as used for hue/saturation/brightness/alpha parameter groups.
void hsvToRgb(float h, float s, float v, float& r, float& g, float& b);

// Whether the clock follows host time (FX_DEMO_CLOCK present), decided once per process.
bool demoClockEnabled();

// The runtime's GLSL helper snippets by key, and their dependencies.
const char* snippetText(int key);
const std::vector<int>& snippetDependencies(int key);

class Effect : public Plugin {
public:
    Effect();
    ffgl::FFResult draw(const ffgl::FrameInput* input) override;

protected:
    // The frame's input texture when the host handed one that can be drawn (an entry, a 2D
    // texture of this context); otherwise null, after saying why (refuseFrame).
    const ffgl::TextureDescription* drawableInput(const ffgl::FrameInput* input);
};

}  // namespace ffglqs
