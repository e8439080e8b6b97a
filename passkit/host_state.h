// The GL state a host call works in. A host calls the plug-in with whatever state it had on:
// blending, a scissor box, depth or stencil tests, sRGB conversion, a colour mask, sampler
// objects on texture units, pixel-store settings, buffers, a program and vertex array of its own.
// ScopedHostState puts every piece of state the passes depend on to its default for the length
// of the call and gives the host back exactly what it had when the call ends. It is the one place
// that knows that list: passes set only what they change from the defaults (the debris blend)
// and return to the defaults afterwards.
#pragma once

#include <GL/glew.h>

namespace fxkit {

class ScopedHostState {
public:
    // The texture units whose 2D binding and sampler object are saved and cleared: every unit a
    // pass of ours binds lies below this.
    static constexpr int kUnits = 16;
    // The draw buffers whose colour mask and blend switch are saved.
    static constexpr int kDrawBuffers = 8;
    static constexpr int kClipDistances = 8;

    ScopedHostState();
    ~ScopedHostState() { end(); }
    ScopedHostState(const ScopedHostState&) = delete;
    ScopedHostState& operator=(const ScopedHostState&) = delete;

    // Gives the host its state back; later calls do nothing.
    void end();

    // Whether the context is a compatibility-profile one (its extra state is handled too).
    bool compatibility() const { return compatibility_; }

private:
    void save();
    void setDefaults();
    void restore();

    bool active_ = true;
    bool compatibility_ = false;
    int drawBuffers_ = 1;
    int clipDistances_ = 0;

    // Switches.
    GLboolean scissor_ = GL_FALSE, depth_ = GL_FALSE, stencil_ = GL_FALSE, cull_ = GL_FALSE;
    GLboolean srgb_ = GL_FALSE, discard_ = GL_FALSE, logicOp_ = GL_FALSE, alphaToCoverage_ = GL_FALSE;
    GLboolean sampleCoverage_ = GL_FALSE, sampleMask_ = GL_FALSE, polygonOffset_ = GL_FALSE;
    GLboolean blend_[kDrawBuffers] = {};
    GLboolean colourMask_[kDrawBuffers][4] = {};
    GLboolean clip_[kClipDistances] = {};
    // Compatibility profile only.
    GLboolean alphaTest_ = GL_FALSE;
    GLint clampFragment_ = 0, clampVertex_ = 0;
    GLint polygonModeBack_ = GL_FILL;

    // Blending and clearing.
    GLint blendSrcRGB_ = GL_ONE, blendDstRGB_ = GL_ZERO, blendSrcAlpha_ = GL_ONE, blendDstAlpha_ = GL_ZERO;
    GLint blendEqRGB_ = GL_FUNC_ADD, blendEqAlpha_ = GL_FUNC_ADD;
    GLfloat blendColour_[4] = {};
    GLfloat clearColour_[4] = {};
    GLint polygonMode_ = GL_FILL;
    GLint clampRead_ = 0;

    // Bindings.
    GLint viewport_[4] = {};
    GLint drawFramebuffer_ = 0, readFramebuffer_ = 0, renderbuffer_ = 0;
    GLint program_ = 0, vertexArray_ = 0, arrayBuffer_ = 0, uniformBuffer_ = 0;
    GLint pixelPackBuffer_ = 0, pixelUnpackBuffer_ = 0;
    GLint activeUnit_ = GL_TEXTURE0;
    GLint texture2D_[kUnits] = {};
    GLint sampler_[kUnits] = {};

    // Pixel store, for uploads and reads.
    struct PixelStore {
        GLint swapBytes, lsbFirst, rowLength, imageHeight, skipRows, skipPixels, skipImages, alignment;
    };
    PixelStore pack_{}, unpack_{};
    static void readPixelStore(const GLenum (&names)[8], PixelStore& store);
    static void writePixelStore(const GLenum (&names)[8], const PixelStore& store);
};

}  // namespace fxkit
