// The GL state a pass sets for its draw and gives back: texture bindings paired with their
// sampler uniforms, the viewport, the target, additive blending. (The state of a whole host call
// is guarded once, by ScopedHostState.)
#pragma once

#include <GL/glew.h>

#include "gl/render_target.h"
#include "gl/scoped.h"
#include "gl/shader_program.h"

namespace fxkit {

// Textures bound for one pass, each on its unit with the program's sampler uniform pointed at
// it. Unbinds every unit it used and selects unit 0 when it ends.
class TextureUnits {
public:
    TextureUnits() = default;
    TextureUnits(const TextureUnits&) = delete;
    TextureUnits& operator=(const TextureUnits&) = delete;
    ~TextureUnits() { end(); }

    // Binds the texture on the given unit and sets the sampler to that unit.
    void bind(ffglex::ShaderProgram& program, const char* sampler, int unit, GLuint texture) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, texture);
        used_ |= 1u << unit;
        program.setInt(sampler, unit);
    }
    // The same on the lowest unit this scope has not used yet (the framework's own passes,
    // whose samplers have no fixed units).
    void bind(ffglex::ShaderProgram& program, const char* sampler, GLuint texture) {
        int unit = 0;
        while (used_ & (1u << unit)) ++unit;
        bind(program, sampler, unit, texture);
    }
    void end() {
        if (!used_) return;
        for (int unit = 0; unit < 32; ++unit) {
            if (used_ & (1u << unit)) {
                glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
                glBindTexture(GL_TEXTURE_2D, 0);
            }
        }
        glActiveTexture(GL_TEXTURE0);
        used_ = 0;
    }

    // The units this scope has bound, a bit each.
    unsigned used() const { return used_; }

private:
    unsigned used_ = 0;
};

// The viewport for a scope: set on construction, the previous one back at the end.
class ScopedViewport {
public:
    ScopedViewport(int x, int y, int width, int height) {
        glGetIntegerv(GL_VIEWPORT, saved_);
        glViewport(x, y, width, height);
    }
    ~ScopedViewport() { end(); }
    ScopedViewport(const ScopedViewport&) = delete;
    ScopedViewport& operator=(const ScopedViewport&) = delete;
    void end() {
        if (!active_) return;
        active_ = false;
        glViewport(saved_[0], saved_[1], saved_[2], saved_[3]);
    }

private:
    GLint saved_[4] = {0, 0, 0, 0};
    bool active_ = true;
};

// Draws into a target: binds its framebuffer and sets the viewport to the whole target; the
// previous framebuffer bindings and viewport come back when it ends.
class TargetScope {
public:
    explicit TargetScope(const ffglex::RenderTarget& target)
        : fbo_(target.framebuffer()), viewport_(0, 0, target.width(), target.height()) {}
    // Targets attached to a framebuffer of our own (several outputs), all of the given size.
    template <typename Attached>
    TargetScope(const Attached& targets, int width, int height)
        : fbo_(targets.framebuffer()), viewport_(0, 0, width, height) {}
    void end() {
        fbo_.end();
        viewport_.end();
    }

private:
    ffglex::ScopedFBOBinding fbo_;
    ScopedViewport viewport_;
};

// Additive blending while it lives (passes that add up bits); the previous blending after.
class AddingBlend {
public:
    AddingBlend() {
        enabled_ = glIsEnabled(GL_BLEND);
        glGetIntegerv(GL_BLEND_SRC_RGB, &func_[0]);
        glGetIntegerv(GL_BLEND_DST_RGB, &func_[1]);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &func_[2]);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &func_[3]);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &equation_[0]);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &equation_[1]);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        glBlendEquation(GL_FUNC_ADD);
    }
    AddingBlend(const AddingBlend&) = delete;
    AddingBlend& operator=(const AddingBlend&) = delete;
    ~AddingBlend() {
        glBlendFuncSeparate(static_cast<GLenum>(func_[0]), static_cast<GLenum>(func_[1]), static_cast<GLenum>(func_[2]),
                            static_cast<GLenum>(func_[3]));
        glBlendEquationSeparate(static_cast<GLenum>(equation_[0]), static_cast<GLenum>(equation_[1]));
        if (!enabled_) glDisable(GL_BLEND);
    }

private:
    GLboolean enabled_ = GL_FALSE;
    GLint func_[4] = {};
    GLint equation_[2] = {};
};

// Draws the quad once into the target.
inline void drawInto(const ffglex::RenderTarget& target, const ffglex::ScreenQuad& quad) {
    TargetScope scope(target);
    quad.draw();
}

}  // namespace fxkit
