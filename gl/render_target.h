// One RGBA texture (linear filtering, clamp to edge) attached to its own framebuffer, and the
// full-screen quad. Both are move-only value objects: release() deletes their GL names, and
// their destructors make no GL call.
#pragma once

#include <GL/glew.h>

#include "abi/ffgl.h"

namespace ffglex {

// The largest target the current context can make and draw into whole: each side limited by
// GL_MAX_TEXTURE_SIZE, GL_MAX_RENDERBUFFER_SIZE and GL_MAX_VIEWPORT_DIMS.
void maxTargetSize(int& width, int& height);

// Whether a host's texture name can be bound as a 2D texture without a GL error: it names a
// texture, and (where the context can tell, GL 4.5 or ARB_direct_state_access) one made for
// GL_TEXTURE_2D rather than another target.
bool isTexture2D(GLuint name);

// Whether a 2D texture's own sampling state repeats its edge texels beyond the picture (both
// wraps GL_CLAMP_TO_EDGE) and filters alike at every scale (one filter for minifying and
// magnifying, no mipmap selection): a read beyond its edges then gives what the same read held
// to the centres of the edge texels gives.
bool clampsToEdgeTexels(GLuint name);

class RenderTarget {
public:
    RenderTarget() = default;
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;
    // Moving hands the names over and leaves the source empty; moving onto a target that holds
    // names releases them first.
    RenderTarget(RenderTarget&& other) noexcept;
    RenderTarget& operator=(RenderTarget&& other) noexcept;
    ~RenderTarget();  // no GL calls: release() first (checked in debug builds)

    // Answers false, with no GL call that could raise an error, for a size the context cannot
    // make (a side below 1 or beyond maxTargetSize).
    bool create(int width, int height, GLenum internalFormat = GL_RGBA8);
    void release();
    // Clears the whole target to the given colour, leaving the host's framebuffer and viewport
    // as they were.
    void clear(float r = 0, float g = 0, float b = 0, float a = 0) const;

    GLuint framebuffer() const { return framebuffer_; }
    GLuint texture() const { return texture_; }
    int width() const { return width_; }
    int height() const { return height_; }
    GLenum internalFormat() const { return internalFormat_; }
    bool valid() const { return framebuffer_ != 0; }
    ffgl::TextureDescription textureDescription() const;

private:
    void take(RenderTarget& other);

    int width_ = 0;
    int height_ = 0;
    GLenum internalFormat_ = 0;
    GLuint framebuffer_ = 0;
    GLuint renderbuffer_ = 0;
    GLuint texture_ = 0;
};

// The full-screen quad: two triangles, attribute 0 position (x, y, z), attribute 1 uv.
class ScreenQuad {
public:
    ScreenQuad() = default;
    ScreenQuad(const ScreenQuad&) = delete;
    ScreenQuad& operator=(const ScreenQuad&) = delete;
    ScreenQuad(ScreenQuad&& other) noexcept;
    ScreenQuad& operator=(ScreenQuad&& other) noexcept;
    ~ScreenQuad();  // no GL calls: release() first (checked in debug builds)

    bool create();
    void draw() const;
    void release();
    bool valid() const { return vao_ != 0 && vbo_ != 0; }
    GLuint vertexArray() const { return vao_; }
    GLuint buffer() const { return vbo_; }

private:
    GLuint vao_ = 0;
    GLuint vbo_ = 0;
};

}  // namespace ffglex
