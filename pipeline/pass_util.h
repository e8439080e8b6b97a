// Small pieces every stage of the frame pipeline uses: texture bindings paired with their
// sampler uniforms, a scoped target binding, rings, warm-up counters and time factors.
#pragma once

#include <GL/glew.h>

#include <cmath>

#include "gl/render_target.h"
#include "gl/scoped.h"
#include "gl/shader_program.h"

namespace fxpass {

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
    void end() {
        fbo_.end();
        viewport_.end();
    }

private:
    ffglex::ScopedFBOBinding fbo_;
    ScopedViewport viewport_;
};

// Draws the quad once into the target.
inline void drawInto(const ffglex::RenderTarget& target, const ffglex::ScreenQuad& quad) {
    TargetScope scope(target);
    quad.draw();
}

// A pair of targets used alternately: read the current one, write the other, flip.
struct Ring {
    ffglex::RenderTarget member[2];
    int index = 0;

    ffglex::RenderTarget& current() { return member[index]; }
    ffglex::RenderTarget& next() { return member[index ^ 1]; }
    const ffglex::RenderTarget& current() const { return member[index]; }
    void flip() { index ^= 1; }
    bool valid() const { return member[0].valid() && member[1].valid(); }
    // Remakes both members; on failure both are released.
    bool create(int width, int height, GLenum format) {
        release();
        if (member[0].create(width, height, format) && member[1].create(width, height, format)) return true;
        release();
        return false;
    }
    void clear() const {
        member[0].clear();
        member[1].clear();
    }
    void release() {
        member[0].release();
        member[1].release();
    }
};

// History reset of a temporal pass: a counter set to 2 makes the next two runs cold.
class WarmUp {
public:
    void restart() { count_ = 2; }
    bool warm() const { return count_ < 1; }
    // The pass's `warm` uniform.
    float flag() const { return warm() ? 1.0f : 0.0f; }
    // After the pass has drawn.
    void ran() {
        if (count_ > 0) --count_;
    }
    int count() const { return count_; }
    explicit WarmUp(int initial) : count_(initial) {}

private:
    int count_;
};

// A per-1/60-s factor applied over one frame interval: f^(60 t), in double.
inline float perFrame(double factor, double interval) {
    return static_cast<float>(std::pow(factor, 60.0 * interval));
}

inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace fxpass
