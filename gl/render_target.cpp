/*
 * Creates, clears and deletes the GL objects of an offscreen colour target and a six-vertex
 * full-screen quad, and answers queries on size limits and on a host texture's target and
 * sampling. RenderTarget::create checks the size against maxTargetSize before any GL call, then
 * makes a texture and attaches it to a new framebuffer. If the framebuffer is incomplete,
 * release() undoes everything. Moves hand the names over and zero the source, so its destructor's
 * release check stays silent.
 */
#include "gl/render_target.h"

#include <algorithm>

#include "gl/context_info.h"
#include "gl/release_check.h"
#include "gl/scoped.h"

namespace ffglex {

void maxTargetSize(int& width, int& height) {
    GLint texture = 0, renderbuffer = 0, viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    // Example: texture 16384, renderbuffer 8192 and viewport 16384 by 16384 give 8192 by 8192.
    const GLint side = std::min(texture, renderbuffer);
    width = std::min(side, viewport[0]);
    height = std::min(side, viewport[1]);
}

bool isTexture2D(GLuint name) {
    if (name == 0 || glIsTexture(name) != GL_TRUE) return false;
    // Only a core context with direct state access (4.5, or the extension) answers
    // GL_TEXTURE_TARGET: compatibility profiles may refuse it (Mesa's does, with
    // GL_INVALID_ENUM). Where it cannot be asked, the target is unknown and the texture is taken
    // as 2D.
    const ContextInfo context = currentContextInfo();
    // The null test checks the function pointer the loader filled, so the query below never calls
    // through a missing entry point.
    if (context.compatibility || !context.directStateAccess || !glGetTextureParameteriv) return true;
    GLint target = 0;
    glGetTextureParameteriv(name, GL_TEXTURE_TARGET, &target);
    return target == GL_TEXTURE_2D;
}

bool clampsToEdgeTexels(GLuint name) {
    GLint wrapS = 0, wrapT = 0, minFilter = 0, magFilter = 0;
    {
        // The binding ends with 0 bound to GL_TEXTURE_2D on the active unit, not the texture bound
        // before.
        Scoped2DTextureBinding bound(name);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    }
    // A mipmapping min filter such as GL_LINEAR_MIPMAP_LINEAR fails the equality with the mag
    // filter, which can only be GL_LINEAR or GL_NEAREST.
    return wrapS == GL_CLAMP_TO_EDGE && wrapT == GL_CLAMP_TO_EDGE && minFilter == magFilter &&
           (minFilter == GL_LINEAR || minFilter == GL_NEAREST);
}

RenderTarget::RenderTarget(RenderTarget&& other) noexcept { take(other); }

RenderTarget& RenderTarget::operator=(RenderTarget&& other) noexcept {
    if (this == &other) return *this;
    release();
    take(other);
    return *this;
}

RenderTarget::~RenderTarget() {
    checkReleased("ffglex::RenderTarget",
                  {{"framebuffer", framebuffer_}, {"renderbuffer", renderbuffer_}, {"texture", texture_}});
}

void RenderTarget::take(RenderTarget& other) {
    width_ = other.width_;
    height_ = other.height_;
    internalFormat_ = other.internalFormat_;
    framebuffer_ = other.framebuffer_;
    renderbuffer_ = other.renderbuffer_;
    texture_ = other.texture_;
    // Zeroing the source is what keeps its later release() from deleting names now owned here.
    other.width_ = other.height_ = 0;
    other.internalFormat_ = 0;
    other.framebuffer_ = other.renderbuffer_ = other.texture_ = 0;
}

bool RenderTarget::create(int width, int height, GLenum internalFormat) {
    // A target already holding a framebuffer must be released before it is created again.
    if (framebuffer_) return false;
    // glTexImage2D would raise GL_INVALID_VALUE, and the error would stay in the host's queue.
    int maxWidth = 0, maxHeight = 0;
    maxTargetSize(maxWidth, maxHeight);
    // Example: with limits 8192 by 8192, 8192x1 passes, while 0x100 and 8193x10 are refused.
    if (width < 1 || height < 1 || width > maxWidth || height > maxHeight) return false;
    width_ = width;
    height_ = height;
    internalFormat_ = internalFormat;
    glGenFramebuffers(1, &framebuffer_);
    if (!framebuffer_) {
        // release() resets the width and height set above, so a failed create leaves valid() false
        // and no size.
        release();
        return false;
    }
    glGenTextures(1, &texture_);
    if (!texture_) {
        release();
        return false;
    }
    {
        Scoped2DTextureBinding bind(texture_);
        // The pixel pointer is null, so the type only has to be one GL accepts with the format:
        // unsigned bytes for GL_RGBA8, floats otherwise.
        const GLenum type = internalFormat == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_FLOAT;
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_RGBA, type,
                     nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    ScopedFBOBinding bind(framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return true;
    // The host's draw and read framebuffers are rebound before the incomplete framebuffer is
    // deleted.
    bind.end();
    release();
    return false;
}

void RenderTarget::release() {
    width_ = 0;
    height_ = 0;
    if (framebuffer_) {
        glDeleteFramebuffers(1, &framebuffer_);
        framebuffer_ = 0;
    }
    if (renderbuffer_) {
        glDeleteRenderbuffers(1, &renderbuffer_);
        renderbuffer_ = 0;
    }
    if (texture_) {
        glDeleteTextures(1, &texture_);
        texture_ = 0;
    }
}

void RenderTarget::clear(float r, float g, float b, float a) const {
    if (!framebuffer_) return;
    // Viewport and clear colour are saved because glViewport and glClearColor change context state
    // the host keeps using.
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLfloat previous[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, previous);
    ScopedFBOBinding bind(framebuffer_);
    glViewport(0, 0, width_, height_);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(previous[0], previous[1], previous[2], previous[3]);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

ffgl::TextureDescription RenderTarget::textureDescription() const {
    const auto w = static_cast<uint32_t>(width_), h = static_cast<uint32_t>(height_);
    // Fills the description's members in order with width, height, width, height and the texture
    // name.
    return {w, h, w, h, texture_};
}

namespace {
// u, v, x, y, z per vertex; (0, 0) is the bottom-left corner of the output.
const float kQuadVertices[30] = {
    0, 1, -1, 1,  0,  //
    1, 1, 1,  1,  0,  //
    0, 0, -1, -1, 0,  //
    0, 0, -1, -1, 0,  //
    1, 1, 1,  1,  0,  //
    1, 0, 1,  -1, 0,
};
}  // namespace

ScreenQuad::ScreenQuad(ScreenQuad&& other) noexcept : vao_(other.vao_), vbo_(other.vbo_) {
    other.vao_ = other.vbo_ = 0;
}

ScreenQuad& ScreenQuad::operator=(ScreenQuad&& other) noexcept {
    if (this == &other) return *this;
    release();
    vao_ = other.vao_;
    vbo_ = other.vbo_;
    other.vao_ = other.vbo_ = 0;
    return *this;
}

ScreenQuad::~ScreenQuad() { checkReleased("ffglex::ScreenQuad", {{"vertex array", vao_}, {"buffer", vbo_}}); }

bool ScreenQuad::create() {
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    // Either name may be 0 alone; release() deletes whichever was made and zeroes both.
    if (!vao_ || !vbo_) {
        release();
        return false;
    }
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof kQuadVertices, kQuadVertices, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // A stride of 20 bytes is five floats per vertex; the position starts at byte 8, after the two
    // uv floats.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(8));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(0));
    // The attribute pointers have already captured the buffer; both bindings are left at 0, not at
    // the host's earlier ones.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    return true;
}

void ScreenQuad::draw() const {
    if (!vao_ || !vbo_) return;
    glBindVertexArray(vao_);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindVertexArray(0);
}

void ScreenQuad::release() {
    // Deletes the buffer, then the vertex array, zeroing each so a second release() does nothing.
    if (vbo_) {
        glDeleteBuffers(1, &vbo_);
        vbo_ = 0;
    }
    if (vao_) {
        glDeleteVertexArrays(1, &vao_);
        vao_ = 0;
    }
}

}  // namespace ffglex
