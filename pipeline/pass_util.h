// Small pieces shared by the pipeline's passes.
#pragma once

#include <GL/glew.h>

#include <cmath>

#include "gl/render_target.h"
#include "gl/scoped.h"

namespace fxpass {

// Textures bound for one pass; unbinds every unit it used and selects unit 0 when it ends.
class TextureUnits {
public:
    TextureUnits() = default;
    TextureUnits(const TextureUnits&) = delete;
    TextureUnits& operator=(const TextureUnits&) = delete;
    ~TextureUnits() { end(); }

    void bind(int unit, GLuint texture) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, texture);
        used_ |= 1u << unit;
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

// Draws into a target: binds its framebuffer (restoring the previous binding afterwards) and
// sets the viewport to the whole target.
class TargetScope {
public:
    explicit TargetScope(const ffglex::RenderTarget& target) : fbo_(target.framebuffer()) {
        glViewport(0, 0, target.width(), target.height());
    }
    void end() { fbo_.end(); }

private:
    ffglex::ScopedFBOBinding fbo_;
};

// A per-1/60-s factor applied over one frame interval: f^(60 t), in double.
inline float perFrame(double factor, double interval) {
    return static_cast<float>(std::pow(factor, 60.0 * interval));
}

inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace fxpass
