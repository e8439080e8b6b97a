/*
 * Implements the quick-start runtime: declared parameters become host records and GLSL uniforms,
 * and the main program is composed at GL attach from the header, one uniform per parameter or
 * colour group, the included snippets and the body. Each frame advances the clock, copies spectrum
 * bins, binds the main program with all uniforms, calls the beforeDraw and draw hooks, then resets
 * triggers. Parameters stay in declaration order, which is also their host index, so a colour
 * group forms only when its components are declared consecutively. Effect adds the input texture,
 * a maxUV-scaled vertex stage and a check of the host's input.
 */
#include "runtime/plugin.h"

#include <GL/glew.h>

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "gl/render_target.h"
#include "gl/scoped.h"
#include "glsl/snippet_map.h"
#include "glsl/snippet_noise3d.h"
#include "glsl/snippet_random.h"

namespace ffglqs {

using ffgl::FF_FAIL;
using ffgl::FF_SUCCESS;
using ffgl::FFResult;

namespace {

// Only differences against startStamp_ are used, so the epoch itself never reaches the shaders.
int64_t wallClockNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

bool isTextType(uint32_t type) { return type == ffgl::kTypeText || type == ffgl::kTypeFile; }

}  // namespace

// Read once behind call_once, so changing FX_DEMO_CLOCK after the first call has no effect.
bool demoClockEnabled() {
    static std::once_flag once;
    static bool enabled = false;
    std::call_once(once, [] { enabled = std::getenv("FX_DEMO_CLOCK") != nullptr; });
    return enabled;
}

// Any key other than 0, 1 or 2 gives null, which composeFragmentSource skips.
const char* snippetText(int key) {
    switch (key) {
    case 0: return glsl::snippet_random;
    case 1: return glsl::snippet_map;
    case 2: return glsl::snippet_noise3d;
    default: return nullptr;
    }
}

const std::vector<int>& snippetDependencies(int key) {
    static const std::vector<int> none;
    // Only key 2 has an entry, with no dependencies, so every key returns an empty list.
    static const std::map<int, std::vector<int>> table = {{2, {}}};
    auto it = table.find(key);
    return it == table.end() ? none : it->second;
}

// The header declares exactly the automatic uniforms that uploadAutoUniforms sets; in debug builds
// each set name must be declared, so the two lists change together.
Plugin::Plugin() : startStamp_(wallClockNanoseconds()) {
    fragmentHeader_ =
        "\n"
        "\t\t#version 410 core\n"
        "\t\tout vec4 fragColor;\n"
        "\t\tuniform vec2 resolution;\n"
        "\t\tuniform float time;\n"
        "\t\tuniform float deltaTime;\n"
        "\t\tuniform int frame;\n"
        "\t\tuniform float bpm;\n"
        "\t\tuniform float phase;\n"
        "\t";
}

// ---- parameters ----------------------------------------------------------------------------

void Plugin::declareParam(const ParamHandle& param) {
    // A null handle is ignored and takes no index.
    if (!param) return;
    ParamRecord r;
    // The host index is the position in params_, so records_ and params_ grow together and indices
    // follow declaration order.
    r.id = static_cast<uint32_t>(params_.size());
    r.name = param->name();
    r.type = param->type();

    if (auto range = std::dynamic_pointer_cast<ParamRange>(param)) {
        float value = range->get();
        r.defaultValue = r.type == ffgl::kTypeStandard ? std::fmin(std::fmax(value, 0.0f), 1.0f) : value;
        r.elements.push_back({"", 0.0f});
        r.rangeMin = range->range().min;
        r.rangeMax = range->range().max;
        if (value < 0.0f || value > 1.0f) r.defaultValue = value;
    } else if (auto option = std::dynamic_pointer_cast<ParamOption>(param)) {
        r.defaultValue = option->get();
        const auto& elements = option->elements();
        for (size_t i = 0; i < elements.size(); ++i)
            r.elements.push_back({elements[i].label, static_cast<float>(i)});
    } else if (r.type == ffgl::kTypeFile) {
        // A file-typed parameter that is not a ParamFile gets no extensions and no default text.
        auto file = std::dynamic_pointer_cast<ParamFile>(param);
        if (file) {
            r.fileExtensions = file->extensions();
            r.defaultText = file->text();
        }
    } else if (r.type == ffgl::kTypeText) {
        if (auto text = std::dynamic_pointer_cast<ParamText>(param)) r.defaultText = text->text();
        r.elements.push_back({"", 0.0f});
    } else {
        float value = param->get();
        r.defaultValue = r.type == ffgl::kTypeStandard ? std::fmin(std::fmax(value, 0.0f), 1.0f) : value;
        r.elements.push_back({"", 0.0f});
        if (auto fft = std::dynamic_pointer_cast<ParamFFT>(param)) {
            // The record is given usage 1, and spectra_ gets an entry that stays zero until
            // storeSampleRate fills it.
            r.usage = 1;
            spectra_[fft] = SpectrumState{};
        }
    }
    records_.push_back(std::move(r));
    params_.push_back(param);
}

ParamHandle Plugin::paramByName(const std::string& name) const {
    // Linear search in declaration order: with duplicate names the first declared wins, and an
    // unknown name gives null.
    for (const auto& p : params_)
        if (p->name() == name) return p;
    return nullptr;
}

std::shared_ptr<ParamOption> Plugin::optionParamByName(const std::string& name) const {
    // Null both for an unknown name and for a parameter of another class.
    return std::dynamic_pointer_cast<ParamOption>(paramByName(name));
}

std::shared_ptr<ParamText> Plugin::textParamByName(const std::string& name) const {
    return std::dynamic_pointer_cast<ParamText>(paramByName(name));
}

FFResult Plugin::storeNumber(uint32_t index, float value) {
    if (index >= params_.size()) return FF_FAIL;
    // A NaN or infinite value would reach every shader and, through the field histories, stay
    // in the picture long after the host sends a sane value again. Options map it to their
    // first element; every other parameter keeps its value and the host is told.
    if (!std::isfinite(value) && params_[index]->type() != ffgl::kTypeOption) return FF_FAIL;
    params_[index]->set(value);
    return FF_SUCCESS;
}

float Plugin::readNumber(uint32_t index) {
    // The return is the value itself, so an out-of-range index reads as 0.
    if (index >= params_.size()) return 0.0f;
    return params_[index]->get();
}

FFResult Plugin::storeText(uint32_t index, const char* text) {
    if (index >= params_.size()) return FF_FAIL;
    auto p = std::dynamic_pointer_cast<ParamText>(params_[index]);
    if (!p) return FF_FAIL;
    p->setText(text);
    return FF_SUCCESS;
}

FFResult Plugin::readText(uint32_t index) {
    if (index >= params_.size()) return FF_FAIL;
    auto p = std::dynamic_pointer_cast<ParamText>(params_[index]);
    if (!p) return FF_FAIL;
    // The address points into the parameter's string, so it holds only until setText changes that
    // text.
    return ffgl::pointerBits(p->text().c_str());
}

FFResult Plugin::valueDisplayText(uint32_t index) {
    // Text and file parameters have no display value.
    if (index >= params_.size() || isTextType(params_[index]->type())) return FF_FAIL;
    return ffgl::pointerBits(printDisplayValue(params_[index]->get()));
}

void Plugin::storeSampleRate(int32_t rate) {
    CFFGLPlugin::storeSampleRate(rate);
    for (auto& entry : spectra_) {
        const size_t bins = entry.first->bins().size();
        // Half the sample rate: 48000 gives a top of 24000 and, with 512 bins, a width of 46.875;
        // a spectrum with no bins gets width 0.
        entry.second.topFrequency = static_cast<float>(rate) * 0.5f;
        entry.second.binWidth = bins ? entry.second.topFrequency / static_cast<float>(bins) : 0.0f;
    }
}

// ---- source composition and uniforms ------------------------------------------------------

void Plugin::includeSnippet(int key) {
    // Dependencies are added only on a key's first inclusion, and only one level deep: their own
    // dependencies are not followed.
    if (includes_.count(key)) return;
    includes_.insert(key);
    for (int dep : snippetDependencies(key)) includes_.insert(dep);
}

namespace {

// True when the parameters from i onward have exactly these types in this order; running past the
// end gives false, so a red declared last forms no group.
bool groupAt(const std::vector<ParamHandle>& params, size_t i, std::initializer_list<uint32_t> types) {
    size_t k = i;
    for (uint32_t t : types) {
        if (k >= params.size() || params[k]->type() != t) return false;
        ++k;
    }
    return true;
}

}  // namespace

std::string composeFragmentSource(const Plugin& plugin, const std::string& body) {
    std::string out = plugin.fragmentHeader();
    const auto& params = plugin.params();
    for (size_t i = 0; i < params.size();) {
        const auto& name = params[i]->name();
        // Red, green and blue in a row become one vec3 named after the red parameter; the green
        // and blue names never appear in GLSL.
        if (groupAt(params, i, {ffgl::kTypeRed, ffgl::kTypeGreen, ffgl::kTypeBlue})) {
            out += "uniform vec3 " + name + ";\n";
            i += 3;
        } else if (groupAt(params, i, {ffgl::kTypeHue, ffgl::kTypeSaturation, ffgl::kTypeBrightness,
                                       ffgl::kTypeAlpha})) {
            // Hue, saturation, brightness and alpha become one vec4 named after the hue, which
            // uploadParamUniforms fills with RGB and alpha.
            out += "uniform vec4 " + name + ";\n";
            i += 4;
        } else {
            const uint32_t t = params[i]->type();
            // Buffers get no uniform; options are declared float and receive the host's raw
            // number, not the element value.
            if (t == ffgl::kTypeBoolean || t == ffgl::kTypeEvent)
                out += "uniform bool " + name + ";\n";
            else if (t != ffgl::kTypeBuffer)
                out += "uniform float " + name + ";\n";
            i += 1;
        }
    }
    // includes_ is a set, so snippets appear in ascending key order whatever order they were
    // included in, before the body that calls them.
    for (int key : plugin.includeSet())
        if (const char* text = snippetText(key)) out += text;
    out += body;
    return out;
}

void hsvToRgb(float h, float s, float v, float& r, float& g, float& b) {
    // Grey when saturation is 0: hue 0.7 with brightness 0.4 gives 0.4 in every channel.
    if (s == 0.0f) {
        r = g = b = v;
        return;
    }
    // Six sectors of the hue: h = 0.25 gives h6 = 1.5, sector 1 and f = 0.5, so with s = v = 1 the
    // result is r = 0.5, g = 1, b = 0.
    const float h6 = 6.0f * h;
    const float k = std::floor(h6);
    const float f = h6 - k;
    const float p = v * (1.0f - s);
    const float q = v * (1.0f - s * f);
    const float t = v * (1.0f - s * (1.0f - f));
    switch (static_cast<int>(k)) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    // Sector 5 and anything outside 0..5, such as sector 6 from a hue of exactly 1, land here.
    default: r = v, g = p, b = q; break;
    }
}

// Leaves the program bound; drawFrame unbinds with glUseProgram(0) after the draw.
void Plugin::bindEffectProgram(ffglex::ShaderProgram& program) const {
    glUseProgram(program.program());
    uploadAutoUniforms(program);
    uploadParamUniforms(program);
}

namespace {
// A name an effect program is given: in debug builds, one its texts declare.
const char* declared(const ffglex::ShaderProgram& program, const char* name) {
    // The check is compiled out with NDEBUG, and the void cast keeps the parameter used in that
    // build.
    assert(program.declares(name) && "an effect program declares every uniform it is given");
    (void)program;
    return name;
}
}  // namespace

void Plugin::uploadAutoUniforms(ffglex::ShaderProgram& program) const {
    program.setFloat(declared(program, "time"), time_);
    program.setFloat(declared(program, "deltaTime"), deltaTime_);
    program.setInt(declared(program, "frame"), frame_);
    program.setVec2(declared(program, "resolution"), static_cast<float>(viewport_.width),
                    static_cast<float>(viewport_.height));
    program.setFloat(declared(program, "bpm"), bpm_);
    program.setFloat(declared(program, "phase"), barPhase_);
}

void Plugin::uploadParamUniforms(ffglex::ShaderProgram& program) const {
    for (size_t i = 0; i < params_.size();) {
        // Points into the parameter's own string, valid for the whole loop.
        const char* name = params_[i]->name().c_str();
        // Buffers have no uniform, so only other parameters are checked against the program's
        // declarations.
        if (params_[i]->type() != ffgl::kTypeBuffer) declared(program, name);
        if (groupAt(params_, i, {ffgl::kTypeRed, ffgl::kTypeGreen, ffgl::kTypeBlue})) {
            // Groups are found exactly as composeFragmentSource found them, so the names and types
            // match the declarations.
            program.setVec3(name, params_[i]->get(), params_[i + 1]->get(), params_[i + 2]->get());
            i += 3;
        } else if (groupAt(params_, i, {ffgl::kTypeHue, ffgl::kTypeSaturation, ffgl::kTypeBrightness,
                                        ffgl::kTypeAlpha})) {
            float h = params_[i]->get();
            // Hue 1 with s = v = 1 would reach the default case and give 1, 0, 1; mapped to 0 it
            // gives red, as hue 0 does.
            if (h == 1.0f) h = 0.0f;
            float r, g, b;
            hsvToRgb(h, params_[i + 1]->get(), params_[i + 2]->get(), r, g, b);
            program.setVec4(name, r, g, b, params_[i + 3]->get());
            i += 4;
        } else {
            const uint32_t t = params_[i]->type();
            // Booleans and events go up as int 1 or 0 for the GLSL bool.
            if (t == ffgl::kTypeBoolean || t == ffgl::kTypeEvent)
                program.setInt(name, params_[i]->get() != 0.0f ? 1 : 0);
            else if (t != ffgl::kTypeBuffer)
                program.setFloat(name, params_[i]->get());
            i += 1;
        }
    }
}

// ---- GL lifetime and frames ------------------------------------------------------------------

FFResult Plugin::glAttach(const ffgl::Viewport& viewport) {
    // The uniform list is fixed here: parameters declared or snippets included later reach the
    // program only at the next attach.
    const std::string fragment = composeFragmentSource(*this, fragmentBody_);
    if (!mainProgram_.build(vertexSource_, fragment)) {
        // Every failure goes through glDetach, so onGLRelease also runs when onGLReady never ran
        // or failed.
        glDetach();
        return FF_FAIL;
    }
    if (!quad_.create()) {
        glDetach();
        return FF_FAIL;
    }
    if (onGLReady() == FF_FAIL) {
        glDetach();
        return FF_FAIL;
    }
    // The viewport is stored only after everything is built.
    storeViewport(viewport);
    return FF_SUCCESS;
}

FFResult Plugin::glDetach() {
    mainProgram_.release();
    quad_.release();
    onGLRelease();
    return FF_SUCCESS;
}

void Plugin::updateClock() {
    if (demoClockEnabled()) {
        // Host time is taken modulo 4096 s; deltaTime is clamped to 0..0.25, so the wrap or a step
        // back gives 0 and a long pause at most 0.25.
        const double t = std::fmod(hostTime_, 4096.0);
        time_ = static_cast<float>(t);
        const float d = time_ - lastTime_;
        deltaTime_ = d > 0.25f ? 0.25f : (d > 0.0f ? d : 0.0f);
        lastTime_ = time_;
    } else {
        const int64_t n = wallClockNanoseconds() - startStamp_;
        // Nanoseconds since construction to seconds: 2500000000 ns gives 2.5; this path leaves
        // deltaTime unclamped.
        const float e = static_cast<float>(n) / 1000000.0f / 1000.0f;
        deltaTime_ = e - lastTime_;
        time_ = e;
        lastTime_ = e;
    }
}

FFResult Plugin::drawFrame(const ffgl::FrameInput* input) {
    // The counter rises before the uniforms are set, so the first drawn frame has frame 1.
    ++frame_;
    updateClock();
    // Spectrum parameters take their bins from the host's element values.
    for (size_t i = 0; i < params_.size(); ++i) {
        auto fft = std::dynamic_pointer_cast<ParamFFT>(params_[i]);
        if (!fft) continue;
        const ParamRecord* r = findRecord(static_cast<uint32_t>(i));
        auto& bins = fft->bins();
        // Copies as many values as both the bins and the record's elements hold; a missing record
        // copies none.
        for (size_t b = 0; r && b < bins.size() && b < r->elements.size(); ++b) bins[b] = r->elements[b].value;
    }
    // Bound with this frame's uniforms before beforeDraw, so the hook and draw() both see them.
    bindEffectProgram(mainProgram_);
    beforeDraw();
    const FFResult result = draw(input);
    // Triggers reset whatever draw() returned.
    for (auto& p : params_)
        if (std::dynamic_pointer_cast<ParamTrigger>(p)) p->set(0.0f);
    glUseProgram(0);
    return result;
}

FFResult Plugin::draw(const ffgl::FrameInput*) {
    // The default draw renders the main program over the quad with no input texture bound.
    ffglex::ScopedShaderBinding bind(mainProgram_.program());
    quad_.draw();
    return FF_SUCCESS;
}

// ---- Effect ------------------------------------------------------------------------------------

Effect::Effect() {
    setInputCounts(1, 1);
    // draw() binds inputTexture to unit 0 and sets the sampler to match.
    fragmentHeader_ +=
        "\n"
        "\t\tin vec2 i_uv;\n"
        "\t\tuniform sampler2D inputTexture;\n"
        "\t";
    // i_uv is the quad's UV times maxUV, which draw() sets per frame.
    vertexSource_ =
        "#version 410 core\n"
        "uniform vec2 maxUV;\n"
        "layout( location = 0 ) in vec4 vPosition;\n"
        "layout( location = 1 ) in vec2 vUV;\n"
        "out vec2 i_uv;\n"
        "void main()\n"
        "{\n"
        "\tgl_Position = vPosition;\n"
        "\ti_uv = vUV * maxUV;\n"
        "}\n";
}

const ffgl::TextureDescription* Effect::drawableInput(const ffgl::FrameInput* input) {
    // Each refusal states its cause through refuseFrame and returns null, so draw() fails the
    // frame before binding anything.
    if (!input || input->inputTextureCount < 1) {
        refuseFrame("input", "the host passed no input texture (input count 0)");
        return nullptr;
    }
    if (!input->inputTextures || !input->inputTextures[0]) {
        refuseFrame("input", "the host's entry for the input texture is null");
        return nullptr;
    }
    const ffgl::TextureDescription* tex = input->inputTextures[0];
    if (!ffglex::isTexture2D(tex->handle)) {
        refuseFrame("input", "the input texture " + std::to_string(tex->handle) + " is not a 2D texture of this context");
        return nullptr;
    }
    return tex;
}

FFResult Effect::draw(const ffgl::FrameInput* input) {
    const ffgl::TextureDescription* drawable = drawableInput(input);
    if (!drawable) return FF_FAIL;
    const ffgl::TextureDescription& tex = *drawable;
    ffglex::ScopedShaderBinding program(mainProgram_.program());
    ffglex::ScopedSamplerActivation unit(0);
    ffglex::Scoped2DTextureBinding texture(tex.handle);
    mainProgram_.setInt("inputTexture", 0);
    // The used share of a padded texture: a width of 1920 in 2048 gives 0.9375; a hardware size of
    // 0 samples the whole texture.
    const float mx = tex.hardwareWidth ? static_cast<float>(tex.width) / static_cast<float>(tex.hardwareWidth) : 1.0f;
    const float my =
        tex.hardwareHeight ? static_cast<float>(tex.height) / static_cast<float>(tex.hardwareHeight) : 1.0f;
    mainProgram_.setVec2("maxUV", mx, my);
    quad_.draw();
    return FF_SUCCESS;
}

}  // namespace ffglqs
