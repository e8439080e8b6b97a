/*
 * Saves the host's GL state on construction, puts it to the defaults the passes rely on, and
 * writes the saved values back once, in end() or the destructor. save() reads the profile and the
 * draw-buffer and clip-distance limits first, and setDefaults() and restore() loop only over the
 * counts save() found, so the constructor must call save() before setDefaults().
 * Compatibility-profile state is read, reset and written back only when save() found such a
 * context. Pixel-store settings go through one table of names per direction, kept in step with
 * PixelStore's field order.
 */
#include "passkit/host_state.h"

#include <algorithm>

#include "gl/context_info.h"

namespace fxkit {

namespace {

// GL_CLAMP_FRAGMENT_COLOR and GL_CLAMP_VERTEX_COLOR (compatibility profile), GL_ALPHA_TEST.
constexpr GLenum kClampVertexColour = 0x891A;
constexpr GLenum kClampFragmentColour = 0x891B;
constexpr GLenum kAlphaTest = 0x0BC0;
constexpr GLenum kFixedOnly = 0x891D;

// Enables or disables a capability from a saved switch, so restore() can write back either state
// with one call.
void setSwitch(GLenum cap, GLboolean on) {
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

// The same for one index of an indexed capability, used for the per-draw-buffer blend switch.
void setSwitch(GLenum cap, GLuint index, GLboolean on) {
    if (on)
        glEnablei(cap, index);
    else
        glDisablei(cap, index);
}

// The pixel-store names, in the order of ScopedHostState::PixelStore's fields.
constexpr GLenum kPack[8] = {GL_PACK_SWAP_BYTES,  GL_PACK_LSB_FIRST,  GL_PACK_ROW_LENGTH,  GL_PACK_IMAGE_HEIGHT,
                             GL_PACK_SKIP_ROWS,   GL_PACK_SKIP_PIXELS, GL_PACK_SKIP_IMAGES, GL_PACK_ALIGNMENT};
constexpr GLenum kUnpack[8] = {GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST,   GL_UNPACK_ROW_LENGTH,
                               GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                               GL_UNPACK_SKIP_IMAGES, GL_UNPACK_ALIGNMENT};

}  // namespace

void ScopedHostState::readPixelStore(const GLenum (&names)[8], PixelStore& store) {
    // Pointers to the fields in the same order as the names, so entry i of the table is read into
    // the i-th field.
    GLint* fields[8] = {&store.swapBytes,  &store.lsbFirst,   &store.rowLength,  &store.imageHeight,
                        &store.skipRows,   &store.skipPixels, &store.skipImages, &store.alignment};
    for (int i = 0; i < 8; ++i) glGetIntegerv(names[i], fields[i]);
}

void ScopedHostState::writePixelStore(const GLenum (&names)[8], const PixelStore& store) {
    const GLint fields[8] = {store.swapBytes, store.lsbFirst,   store.rowLength,  store.imageHeight,
                             store.skipRows,  store.skipPixels, store.skipImages, store.alignment};
    for (int i = 0; i < 8; ++i) glPixelStorei(names[i], fields[i]);
}

// save() must come first: setDefaults() reads compatibility_ and clipDistances_, which only save()
// sets.
ScopedHostState::ScopedHostState() {
    save();
    setDefaults();
}

void ScopedHostState::end() {
    // active_ makes restore() run once, whether end() is called directly or from the destructor.
    if (!active_) return;
    active_ = false;
    restore();
}

void ScopedHostState::save() {
    compatibility_ = ffglex::currentContextIsCompatibility();
    GLint value = 0;
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &value);
    // The count is bounded by the saved arrays: a driver reporting 16 draw buffers gives 8, and a
    // report of 0 still gives 1, so buffer 0 is always saved.
    drawBuffers_ = std::clamp(value, 1, kDrawBuffers);
    value = 0;
    glGetIntegerv(GL_MAX_CLIP_DISTANCES, &value);
    // Kept between 0 and kClipDistances so clip_ is never indexed past its end; a context
    // reporting no clip distances saves none.
    clipDistances_ = std::clamp(value, 0, kClipDistances);

    scissor_ = glIsEnabled(GL_SCISSOR_TEST);
    depth_ = glIsEnabled(GL_DEPTH_TEST);
    stencil_ = glIsEnabled(GL_STENCIL_TEST);
    cull_ = glIsEnabled(GL_CULL_FACE);
    srgb_ = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    discard_ = glIsEnabled(GL_RASTERIZER_DISCARD);
    logicOp_ = glIsEnabled(GL_COLOR_LOGIC_OP);
    alphaToCoverage_ = glIsEnabled(GL_SAMPLE_ALPHA_TO_COVERAGE);
    sampleCoverage_ = glIsEnabled(GL_SAMPLE_COVERAGE);
    sampleMask_ = glIsEnabled(GL_SAMPLE_MASK);
    polygonOffset_ = glIsEnabled(GL_POLYGON_OFFSET_FILL);
    // Blend switch and colour mask are read per draw buffer, since the host may have set buffers
    // differently; restore() writes each back with its own index.
    for (int i = 0; i < drawBuffers_; ++i) {
        blend_[i] = glIsEnabledi(GL_BLEND, static_cast<GLuint>(i));
        glGetBooleani_v(GL_COLOR_WRITEMASK, static_cast<GLuint>(i), colourMask_[i]);
    }
    for (int i = 0; i < clipDistances_; ++i) clip_[i] = glIsEnabled(GL_CLIP_DISTANCE0 + static_cast<GLenum>(i));

    glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRGB_);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendDstRGB_);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha_);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha_);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &blendEqRGB_);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blendEqAlpha_);
    glGetFloatv(GL_BLEND_COLOR, blendColour_);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour_);
    // GL_FILL in both slots keeps the back mode defined when the query writes only one value.
    GLint modes[2] = {GL_FILL, GL_FILL};
    glGetIntegerv(GL_POLYGON_MODE, modes);
    polygonMode_ = modes[0];
    polygonModeBack_ = modes[1];
    glGetIntegerv(GL_CLAMP_READ_COLOR, &clampRead_);
    // These names are queried only in compatibility contexts, the only ones where they exist.
    if (compatibility_) {
        alphaTest_ = glIsEnabled(kAlphaTest);
        glGetIntegerv(kClampFragmentColour, &clampFragment_);
        glGetIntegerv(kClampVertexColour, &clampVertex_);
    }

    // setDefaults() leaves the viewport and framebuffer bindings as they are; TargetScope sets
    // framebuffer and viewport for each draw.
    glGetIntegerv(GL_VIEWPORT, viewport_);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer_);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer_);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer_);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray_);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer_);
    glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &uniformBuffer_);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pixelPackBuffer_);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &pixelUnpackBuffer_);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit_);
    // Selecting each unit changes the active unit, which is why activeUnit_ is read before this
    // loop and set back last in restore().
    for (int unit = 0; unit < kUnits; ++unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture2D_[unit]);
        glGetIntegerv(GL_SAMPLER_BINDING, &sampler_[unit]);
    }

    readPixelStore(kPack, pack_);
    readPixelStore(kUnpack, unpack_);
}

void ScopedHostState::setDefaults() {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_RASTERIZER_DISCARD);
    glDisable(GL_COLOR_LOGIC_OP);
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glDisable(GL_SAMPLE_COVERAGE);
    glDisable(GL_SAMPLE_MASK);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_BLEND);
    // One call covers all draw buffers, whereas restore() writes each counted buffer's mask back
    // separately.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    for (int i = 0; i < clipDistances_; ++i) glDisable(GL_CLIP_DISTANCE0 + static_cast<GLenum>(i));
    // Source one, destination zero with addition passes the fragment through unchanged, giving
    // passes that enable blending a known function to start from.
    glBlendFunc(GL_ONE, GL_ZERO);
    glBlendEquation(GL_FUNC_ADD);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glClampColor(GL_CLAMP_READ_COLOR, GL_FALSE);
    if (compatibility_) {
        glDisable(kAlphaTest);
        glClampColor(kClampFragmentColour, kFixedOnly);
        glClampColor(kClampVertexColour, GL_FALSE);
    }

    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    // Sampler objects are cleared too, because a bound sampler overrides the texture's own
    // sampling parameters.
    for (int unit = kUnits - 1; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindSampler(static_cast<GLuint>(unit), 0);
    }
    // The loop ends on unit 0.

    const PixelStore plain{GL_FALSE, GL_FALSE, 0, 0, 0, 0, 0, 4};
    // GL's initial values: every field zero or false except an alignment of 4.
    writePixelStore(kPack, plain);
    writePixelStore(kUnpack, plain);
}

void ScopedHostState::restore() {
    setSwitch(GL_SCISSOR_TEST, scissor_);
    setSwitch(GL_DEPTH_TEST, depth_);
    setSwitch(GL_STENCIL_TEST, stencil_);
    setSwitch(GL_CULL_FACE, cull_);
    setSwitch(GL_FRAMEBUFFER_SRGB, srgb_);
    setSwitch(GL_RASTERIZER_DISCARD, discard_);
    setSwitch(GL_COLOR_LOGIC_OP, logicOp_);
    setSwitch(GL_SAMPLE_ALPHA_TO_COVERAGE, alphaToCoverage_);
    setSwitch(GL_SAMPLE_COVERAGE, sampleCoverage_);
    setSwitch(GL_SAMPLE_MASK, sampleMask_);
    setSwitch(GL_POLYGON_OFFSET_FILL, polygonOffset_);
    for (int i = 0; i < drawBuffers_; ++i) {
        const auto index = static_cast<GLuint>(i);
        // The indexed calls give each draw buffer back its own saved switch and mask.
        setSwitch(GL_BLEND, index, blend_[i]);
        glColorMaski(index, colourMask_[i][0], colourMask_[i][1], colourMask_[i][2], colourMask_[i][3]);
    }
    for (int i = 0; i < clipDistances_; ++i) setSwitch(GL_CLIP_DISTANCE0 + static_cast<GLenum>(i), clip_[i]);
    glBlendFuncSeparate(static_cast<GLenum>(blendSrcRGB_), static_cast<GLenum>(blendDstRGB_),
                        static_cast<GLenum>(blendSrcAlpha_), static_cast<GLenum>(blendDstAlpha_));
    glBlendEquationSeparate(static_cast<GLenum>(blendEqRGB_), static_cast<GLenum>(blendEqAlpha_));
    glBlendColor(blendColour_[0], blendColour_[1], blendColour_[2], blendColour_[3]);
    glClearColor(clearColour_[0], clearColour_[1], clearColour_[2], clearColour_[3]);
    glClampColor(GL_CLAMP_READ_COLOR, static_cast<GLenum>(clampRead_));
    if (compatibility_) {
        // Front and back faces may differ only here.
        glPolygonMode(GL_FRONT, static_cast<GLenum>(polygonMode_));
        glPolygonMode(GL_BACK, static_cast<GLenum>(polygonModeBack_));
        setSwitch(kAlphaTest, alphaTest_);
        glClampColor(kClampFragmentColour, static_cast<GLenum>(clampFragment_));
        glClampColor(kClampVertexColour, static_cast<GLenum>(clampVertex_));
    } else {
        // In a core context only the front value is written, and it is applied to both faces.
        glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(polygonMode_));
    }

    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer_));
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(renderbuffer_));
    glUseProgram(static_cast<GLuint>(program_));
    glBindVertexArray(static_cast<GLuint>(vertexArray_));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer_));
    glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(uniformBuffer_));
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pixelPackBuffer_));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(pixelUnpackBuffer_));
    // Units are restored in rising order, which leaves the last unit active until the next line
    // selects the host's one.
    for (int unit = 0; unit < kUnits; ++unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture2D_[unit]));
        glBindSampler(static_cast<GLuint>(unit), static_cast<GLuint>(sampler_[unit]));
    }
    glActiveTexture(static_cast<GLenum>(activeUnit_));

    writePixelStore(kPack, pack_);
    writePixelStore(kUnpack, unpack_);
}

}  // namespace fxkit
