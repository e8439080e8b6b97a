#include "framework/main_variants.h"

#include "gl/render_target.h"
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
    frameKey_ = key;
    // Every build under way takes its next step, whichever key this frame asks for.
    for (Variant& v : variants_) advance(v);
    if (key == 0) return nullptr;
    for (Variant& v : variants_)
        if (v.key == key) return v.stage == Stage::Ready ? &v.program : nullptr;
    // A failed build is remembered (Failed) so it is not tried every frame.
    variants_.emplace_back();
    Variant& v = variants_.back();
    v.key = key;
    const std::string fragment = ffglqs::composeFragmentSource(plugin, definesFor(key) + plugin.fragmentBody());
    using State = ffglex::ShaderProgram::BuildState;
    if (v.program.start(plugin.vertexSource(), fragment) == State::Ready) {
        // Another instance of this context built it and drew with it: ready at once.
        v.stage = Stage::Ready;
        return &v.program;
    }
    return nullptr;
}

void MainVariants::advance(Variant& v) {
    if (v.stage != Stage::Building) return;
    using State = ffglex::ShaderProgram::BuildState;
    State state = v.program.buildState();
    if (state == State::Compiling || state == State::Linking) state = v.program.poll();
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

}  // namespace

void MainVariants::warmPending(const ffglex::ShaderProgram& drawing, const ffglex::ScreenQuad& quad) {
    Variant* pending = nullptr;
    for (Variant& v : variants_)
        if (v.key == frameKey_ && v.stage == Stage::Linked) pending = &v;
    if (!pending) return;
    const GLuint program = pending->program.program();
    glUseProgram(program);
    // The same unit for every sampler as the drawing program's: the rasteriser compiles for the
    // bound textures' formats and sampling, so this draw is the one the variant's first frame
    // would make. Other uniforms keep their defaults (the pixel is drawn over).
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
        GLint unit = 0;
        if (from >= 0) glGetUniformiv(drawing.program(), from, &unit);
        glUniform1i(glGetUniformLocation(program, name), unit);
    }
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glViewport(viewport[0], viewport[1], 1, 1);
    quad.draw();
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glUseProgram(drawing.program());
    pending->stage = Stage::Ready;
}

void MainVariants::release() {
    for (Variant& v : variants_) v.program.release();
    variants_.clear();
    frameKey_ = 0;
}
