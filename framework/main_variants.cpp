#include "framework/main_variants.h"

#include <cstring>

#include "gl/render_target.h"
#include "passkit/work_ahead.h"
#include "pipeline/effect_inputs.h"
#include "runtime/plugin.h"

uint32_t MainVariants::keyFor(const ffglqs::Plugin& plugin) const {
    uint32_t key = 0;
    for (size_t i = 0; i < switches_.size() && i < 31; ++i) {
        const ffglqs::ParamHandle p = plugin.paramByName(switches_[i]);
        if (p && p->get() == 0.0f) key |= 1u << i;
    }
    return key;
}

std::string MainVariants::definesFor(uint32_t key) const {
    std::string text;
    for (size_t i = 0; i < switches_.size() && i < 31; ++i)
        if (key & (1u << i)) text += "#define " + switches_[i] + " 0.0\n";
    if (key & kInputFills) text += "#define FX_INPUT_FILLS 1\n";
    return text;
}

ffglex::ShaderProgram* MainVariants::pick(const ffglqs::Plugin& plugin, bool inputFills) {
    const uint32_t key = keyFor(plugin) | (inputFills ? kInputFills : 0u);
    keyFrames_ = key == frameKey_ ? keyFrames_ + 1 : 0;
    frameKey_ = key;
    // Every build under way takes its next step, whichever key this frame asks for.
    for (Variant& v : variants_) advance(v);
    ffglex::ShaderProgram* ready = pickFor(plugin, key);
    if (!ready) generalCold_ = false;  // the general program draws this frame
    return ready;
}

ffglex::ShaderProgram* MainVariants::pickFor(const ffglqs::Plugin& plugin, uint32_t key) {
    const bool first = firstPick_;
    firstPick_ = false;
    if (key == 0) return nullptr;
    // A failed build is remembered (Failed) so it is not tried every frame.
    Variant* v = find(key);
    // An instance's first frame pays the first draw of whichever program draws it; the
    // variant's costs the rasteriser less than the general program's, which the work ahead
    // then draws once.
    if (!v && aheadOn_ && first) v = buildNow(plugin, key);
    if (!v) v = startBuild(plugin, key);
    return v->stage == Stage::Ready ? &v->program : nullptr;
}

MainVariants::Variant* MainVariants::find(uint32_t key) {
    for (Variant& v : variants_)
        if (v.key == key) return &v;
    return nullptr;
}

MainVariants::Variant& MainVariants::add(uint32_t key) {
    variants_.emplace_back();
    variants_.back().key = key;
    return variants_.back();
}

std::string MainVariants::fragmentFor(const ffglqs::Plugin& plugin, uint32_t key) const {
    return ffglqs::composeFragmentSource(plugin, definesFor(key) + plugin.fragmentBody());
}

MainVariants::Variant* MainVariants::buildNow(const ffglqs::Plugin& plugin, uint32_t key) {
    Variant& v = add(key);
    v.stage = v.program.build(plugin.vertexSource(), fragmentFor(plugin, key)) ? Stage::Ready : Stage::Failed;
    if (v.stage == Stage::Failed) v.program.release();
    generalCold_ = v.stage == Stage::Ready;
    return &v;
}

MainVariants::Variant* MainVariants::startBuild(const ffglqs::Plugin& plugin, uint32_t key) {
    Variant& v = add(key);
    using State = ffglex::ShaderProgram::BuildState;
    // Another instance of this context built it and drew with it: ready at once.
    if (v.program.start(plugin.vertexSource(), fragmentFor(plugin, key)) == State::Ready) v.stage = Stage::Ready;
    return &v;
}

void MainVariants::advance(Variant& v) {
    if (v.stage != Stage::Building) return;
    using State = ffglex::ShaderProgram::BuildState;
    // A variant under way has started its build (startBuild): this polls it.
    const State state = fxkit::buildStep(v.program, [] { return State::Empty; });
    if (state == State::Ready) v.stage = Stage::Linked;
    if (state == State::Failed || state == State::Empty) {
        v.program.release();
        v.stage = Stage::Failed;
    }
}

namespace {

bool isSampler(GLenum type) {
    switch (type) {
        case GL_SAMPLER_1D: case GL_SAMPLER_2D: case GL_SAMPLER_3D: case GL_SAMPLER_CUBE:
        case GL_SAMPLER_2D_RECT: case GL_SAMPLER_1D_ARRAY: case GL_SAMPLER_2D_ARRAY:
        case GL_SAMPLER_BUFFER: case GL_SAMPLER_2D_MULTISAMPLE: case GL_SAMPLER_2D_MULTISAMPLE_ARRAY:
        case GL_SAMPLER_1D_SHADOW: case GL_SAMPLER_2D_SHADOW: case GL_SAMPLER_2D_ARRAY_SHADOW:
        case GL_INT_SAMPLER_2D: case GL_INT_SAMPLER_3D: case GL_INT_SAMPLER_2D_ARRAY:
        case GL_UNSIGNED_INT_SAMPLER_2D: case GL_UNSIGNED_INT_SAMPLER_3D: case GL_UNSIGNED_INT_SAMPLER_2D_ARRAY:
            return true;
        default:
            return false;
    }
}

// The effect's own unit for a sampler of the framework's table; 0 for another.
GLint fixedUnit(const char* name) {
    for (const fxpass::EffectSampler& s : fxpass::kEffectSamplers)
        if (std::strcmp(s.name, name) == 0) return static_cast<GLint>(s.unit);
    return 0;
}

}  // namespace

void MainVariants::warmPending(const ffglex::ShaderProgram& drawing, const ffglex::ScreenQuad& quad,
                               const FrameTextures& frame) {
    Variant* pending = find(frameKey_);
    if (pending && pending->stage == Stage::Linked) warm(*pending, drawing, quad, frame);
}

void MainVariants::workAhead(const ffglqs::Plugin& plugin, const ffglex::ShaderProgram& general,
                             const ffglex::ShaderProgram& drawing, const ffglex::ScreenQuad& quad,
                             const FrameTextures& frame) {
    // Only in an instance's first frames, which are long already: a first draw later would stall
    // the show as much as the flip it prepares. It starts once the look has drawn a few frames
    // (after the first frames' own compiles) and ends when the look changes.
    if (!aheadOn_) return;
    const bool starting = !workAhead_.started();
    if (!workAhead_.due(keyFrames_)) return;
    if (starting) aheadKey_ = frameKey_;
    // One step a frame: the general program's first draw, if the first frame did not make it;
    // a build under way takes its steps in pick(); a linked variant draws.
    if (generalCold_) {
        // With the frame's own textures, as its first frame would have drawn it: it draws
        // looks whose variant is not ready, mostly with the stages the look has on now.
        draw(general.program(), drawing, quad, FrameTextures{frame.bound, nullptr});
        generalCold_ = false;
        return;
    }
    for (Variant& v : variants_) {
        if (v.stage == Stage::Building) return;
        if (v.stage == Stage::Linked) {
            warm(v, drawing, quad, frame);
            return;
        }
    }
    if (frameKey_ != aheadKey_) {
        workAhead_.finish();
        return;
    }
    for (size_t i = 0; i < switches_.size() && i < 31; ++i) {
        if (!plugin.paramByName(switches_[i])) continue;  // never fixed
        const uint32_t next = frameKey_ ^ (1u << i);
        if ((next & ~kInputFills) == 0 || find(next)) continue;
        startBuild(plugin, next);
        return;
    }
    workAhead_.finish();
}

void MainVariants::warm(Variant& v, const ffglex::ShaderProgram& drawing, const ffglex::ScreenQuad& quad,
                        const FrameTextures& frame) {
    draw(v.program.program(), drawing, quad, frame);
    v.stage = Stage::Ready;
}

void MainVariants::draw(GLuint program, const ffglex::ShaderProgram& drawing, const ffglex::ScreenQuad& quad,
                        const FrameTextures& frame) {
    glUseProgram(program);
    // The same unit for every sampler as the drawing program's (the effect's fixed unit for one
    // the drawing program does not read). Other uniforms keep their defaults (the pixel is
    // drawn over).
    GLint activeUnit = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    // Stand-ins, each bound on its unit for the draw.
    std::vector<ffglex::RenderTarget> standIns;
    standIns.reserve(fxpass::kEffectUnitCount);
    unsigned standInUnits = 0;
    const int inputUnit = static_cast<int>(fxpass::EffectUnit::Input);
    GLint input = 0;  // the frame's input, back on its unit after the draw
    auto standIn = [&](int unit, const fxpass::TextureShape& shape) {
        // Made on its own unit: making a texture leaves the active unit empty.
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        if (unit == inputUnit) glGetIntegerv(GL_TEXTURE_BINDING_2D, &input);
        standIns.emplace_back();
        ffglex::RenderTarget& t = standIns.back();
        if (t.create(fxkit::standInSide(static_cast<uint64_t>(shape.width)),
                     fxkit::standInSide(static_cast<uint64_t>(shape.height)), shape.format))
            glBindTexture(GL_TEXTURE_2D, t.texture());
        else
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(unit == inputUnit ? input : 0));
        standInUnits |= 1u << unit;
    };
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[256];
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, &length, &size, &type, name);
        if (!isSampler(type)) continue;
        const GLint from = glGetUniformLocation(drawing.program(), name);
        GLint unit = fixedUnit(name);
        if (from >= 0) glGetUniformiv(drawing.program(), from, &unit);
        glUniform1i(glGetUniformLocation(program, name), unit);
        if (unit < 0 || unit >= fxpass::kEffectUnitCount || (frame.bound & (1u << unit)) ||
            (standInUnits & (1u << unit)) || !frame.shapes || frame.shapes[unit].format == 0)
            continue;
        // A texture the frame does not bind: the variant turns a stage on.
        const fxpass::TextureShape& shape = frame.shapes[unit];
        standIn(unit, shape);
        if (shape.replacesInput && !(standInUnits & (1u << inputUnit))) standIn(inputUnit, shape);
    }
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glViewport(viewport[0], viewport[1], 1, 1);
    quad.draw();
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    for (int unit = 0; unit < fxpass::kEffectUnitCount; ++unit) {
        if (!(standInUnits & (1u << unit))) continue;
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, unit == inputUnit ? static_cast<GLuint>(input) : 0);
    }
    glActiveTexture(static_cast<GLenum>(activeUnit));
    for (ffglex::RenderTarget& t : standIns) t.release();
    glUseProgram(drawing.program());
}

void MainVariants::release() {
    for (Variant& v : variants_) v.program.release();
    variants_.clear();
    frameKey_ = aheadKey_ = 0;
    keyFrames_ = 0;
    workAhead_.restart();
    generalCold_ = false;
    firstPick_ = true;
}
