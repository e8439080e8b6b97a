// Bindings that last for a scope. Only the framebuffer binding restores what was bound before;
// the others return to 0 (or to texture unit 0) when they end.
#pragma once

#include <GL/glew.h>

namespace ffglex {

// Saves the draw and read framebuffer bindings separately, since a host may have two different
// ones, and binds the given framebuffer to both.
class ScopedFBOBinding {
public:
    explicit ScopedFBOBinding(GLuint framebuffer) {
        GLint draw = 0, read = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        draw_ = static_cast<GLuint>(draw);
        read_ = static_cast<GLuint>(read);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    }
    // The destructor calls end(), and end() acts once, so ending early and then leaving the scope
    // rebinds only once.
    ~ScopedFBOBinding() { end(); }
    ScopedFBOBinding(const ScopedFBOBinding&) = delete;
    ScopedFBOBinding& operator=(const ScopedFBOBinding&) = delete;
    void end() {
        if (!active_) return;
        active_ = false;
        // Restores each binding to its saved name, so the host's split draw and read bindings come
        // back as they were.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, read_);
    }

private:
    GLuint draw_ = 0, read_ = 0;
    bool active_ = true;
};

// Makes the program current; ending leaves no program in use rather than the one used before.
class ScopedShaderBinding {
public:
    explicit ScopedShaderBinding(GLuint program) { glUseProgram(program); }
    ~ScopedShaderBinding() { end(); }
    ScopedShaderBinding(const ScopedShaderBinding&) = delete;
    ScopedShaderBinding& operator=(const ScopedShaderBinding&) = delete;
    void end() {
        if (!active_) return;
        active_ = false;
        glUseProgram(0);
    }

private:
    bool active_ = true;
};

class ScopedSamplerActivation {
public:
    // The unit counts from 0, so unit 3 selects GL_TEXTURE3; ending selects unit 0 whatever was
    // active before.
    explicit ScopedSamplerActivation(GLuint unit) { glActiveTexture(GL_TEXTURE0 + unit); }
    ~ScopedSamplerActivation() { end(); }
    ScopedSamplerActivation(const ScopedSamplerActivation&) = delete;
    ScopedSamplerActivation& operator=(const ScopedSamplerActivation&) = delete;
    void end() {
        if (!active_) return;
        active_ = false;
        glActiveTexture(GL_TEXTURE0);
    }

private:
    bool active_ = true;
};

// Binds on whichever texture unit is active at construction; end() binds 0 to the same target on
// whichever unit is active then, so a unit change between the two unbinds elsewhere.
class ScopedTextureBinding {
public:
    ScopedTextureBinding(GLenum target, GLuint texture) : target_(target) { glBindTexture(target, texture); }
    // Virtual so a derived binding deleted through a base pointer still ends.
    virtual ~ScopedTextureBinding() { end(); }
    ScopedTextureBinding(const ScopedTextureBinding&) = delete;
    ScopedTextureBinding& operator=(const ScopedTextureBinding&) = delete;
    void end() {
        if (!active_) return;
        active_ = false;
        glBindTexture(target_, 0);
    }

private:
    GLenum target_;
    bool active_ = true;
};

class Scoped2DTextureBinding : public ScopedTextureBinding {
public:
    explicit Scoped2DTextureBinding(GLuint texture) : ScopedTextureBinding(GL_TEXTURE_2D, texture) {}
};

// Ending binds 0 to the target rather than restoring the earlier buffer.
class ScopedBufferBinding {
public:
    ScopedBufferBinding(GLenum target, GLuint buffer) : target_(target) { glBindBuffer(target, buffer); }
    virtual ~ScopedBufferBinding() { end(); }
    ScopedBufferBinding(const ScopedBufferBinding&) = delete;
    ScopedBufferBinding& operator=(const ScopedBufferBinding&) = delete;
    void end() {
        if (!active_) return;
        active_ = false;
        glBindBuffer(target_, 0);
    }

private:
    GLenum target_;
    bool active_ = true;
};

class ScopedVBOBinding : public ScopedBufferBinding {
public:
    explicit ScopedVBOBinding(GLuint buffer) : ScopedBufferBinding(GL_ARRAY_BUFFER, buffer) {}
};
// The element buffer binding belongs to the bound vertex array, so ending this while a vertex
// array is bound clears that array's element buffer.
class ScopedIBOBinding : public ScopedBufferBinding {
public:
    explicit ScopedIBOBinding(GLuint buffer) : ScopedBufferBinding(GL_ELEMENT_ARRAY_BUFFER, buffer) {}
};
// Binds the generic GL_UNIFORM_BUFFER point, not an indexed binding that a shader block reads
// from.
class ScopedUBOBinding : public ScopedBufferBinding {
public:
    explicit ScopedUBOBinding(GLuint buffer) : ScopedBufferBinding(GL_UNIFORM_BUFFER, buffer) {}
};

// Ending binds vertex array 0, as ScreenQuad::draw does.
class ScopedVAOBinding {
public:
    explicit ScopedVAOBinding(GLuint vao) { glBindVertexArray(vao); }
    ~ScopedVAOBinding() { end(); }
    ScopedVAOBinding(const ScopedVAOBinding&) = delete;
    ScopedVAOBinding& operator=(const ScopedVAOBinding&) = delete;
    void end() {
        if (!active_) return;
        active_ = false;
        glBindVertexArray(0);
    }

private:
    bool active_ = true;
};

// Uses the single GL_RENDERBUFFER target; ending binds 0.
class ScopedRenderBufferBinding {
public:
    explicit ScopedRenderBufferBinding(GLuint rb) { glBindRenderbuffer(GL_RENDERBUFFER, rb); }
    ~ScopedRenderBufferBinding() { end(); }
    ScopedRenderBufferBinding(const ScopedRenderBufferBinding&) = delete;
    ScopedRenderBufferBinding& operator=(const ScopedRenderBufferBinding&) = delete;
    void end() {
        if (!active_) return;
        active_ = false;
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }

private:
    bool active_ = true;
};

}  // namespace ffglex
