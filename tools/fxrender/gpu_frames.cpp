/*
 * Moves frames between the decoder, the plug-in's GL textures and the encoder, through full-screen
 * shader passes that each flip rows between top-to-bottom memory order and GL's bottom-to-top
 * order. Going in, a 16-bit RGBA frame goes into rawTexture_ and the premultiply pass draws it
 * into the RGBA16F inputTexture_, or three 8-bit YUV planes go into planeTexture_ and the YUV pass
 * draws them into that same texture. Coming out, the result is drawn straight or flattened into
 * outputTexture_, or as 4:2:0 planes into outPlane_, and read into one of two pixel buffers that
 * takeReady maps later. create must run first, and the colour setters fill in uniforms that the
 * YUV and planes passes read.
 */
#include "gpu_frames.h"

#include <GL/glew.h>

#include <cstring>

#include "fxhost/program.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace fxrender {
namespace {

// One triangle over the whole target.
const char kVertex[] = R"(#version 410 core
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Every pass reads the texel of its own pixel, upside down: frames come and go with rows
// top to bottom, GL keeps them bottom to top.
const char kPremultiply[] = R"(#version 410 core
uniform sampler2D source;
out vec4 color;
void main() {
    ivec2 size = textureSize(source, 0);
    vec4 c = texelFetch(source, ivec2(gl_FragCoord.x, size.y - 1 - int(gl_FragCoord.y)), 0);
    color = vec4(c.rgb * c.a, c.a);
}
)";

const char kStraight[] = R"(#version 410 core
uniform sampler2D source;
out vec4 color;
void main() {
    ivec2 size = textureSize(source, 0);
    vec4 c = texelFetch(source, ivec2(gl_FragCoord.x, size.y - 1 - int(gl_FragCoord.y)), 0);
    float a = clamp(c.a, 0.0, 1.0);
    color = a > 0.0 ? vec4(clamp(c.rgb / a, 0.0, 1.0), a) : vec4(0.0);
}
)";

// Premultiplied colour over an opaque one; over black it is the colour as it is.
const char kFlatten[] = R"(#version 410 core
uniform sampler2D source;
uniform vec3 background;
out vec4 color;
void main() {
    ivec2 size = textureSize(source, 0);
    vec4 c = texelFetch(source, ivec2(gl_FragCoord.x, size.y - 1 - int(gl_FragCoord.y)), 0);
    color = vec4(clamp(c.rgb + background * (1.0 - clamp(c.a, 0.0, 1.0)), 0.0, 1.0), 1.0);
}
)";

// 8-bit YUV 4:2:0 planes to RGB, each chroma sample taken for its 2x2 block, with the
// input's matrix and range; opaque, so premultiplied as it is. Planes come with rows top to
// bottom and have even sizes.
const char kFromYuv[] = R"(#version 410 core
uniform sampler2D planeY;
uniform sampler2D planeU;
uniform sampler2D planeV;
uniform mat3 toRgb;
uniform vec3 offset;
uniform vec3 scale;
out vec4 color;
void main() {
    ivec2 p = ivec2(int(gl_FragCoord.x), textureSize(planeY, 0).y - 1 - int(gl_FragCoord.y));
    vec3 yuv = vec3(texelFetch(planeY, p, 0).r, texelFetch(planeU, p / 2, 0).r, texelFetch(planeV, p / 2, 0).r);
    color = vec4(clamp(toRgb * ((yuv * 255.0 - offset) * scale), 0.0, 1.0), 1.0);
}
)";

// The result flattened over a colour, to the 4:2:0 planes in one pass: each fragment takes
// a block of BLOCK x 2 pixels (BLOCK is 4, or 2 for widths that are not a multiple of 4) and
// writes its two rows of luma (RGBA8 or RG8, one byte a pixel) and its chroma samples, each
// from the mean of its 2x2 block. Read back with a row length of two luma rows, the targets
// are the planes as the encoder takes them, rows top to bottom.
const char kToPlanes[] = R"(
uniform sampler2D source;
uniform vec3 background;
uniform vec3 toY;
uniform vec2 levels;  // offset and scale of luma in 8-bit steps
uniform vec3 chroma;  // 1 / (2 (1 - Kb)), 1 / (2 (1 - Kr)), chroma scale in 8-bit steps
layout(location = 0) out vec4 lumaTop;
layout(location = 1) out vec4 lumaBottom;
layout(location = 2) out vec4 planeU;
layout(location = 3) out vec4 planeV;
vec3 flattened(ivec2 p) {
    vec4 c = texelFetch(source, p, 0);
    return clamp(c.rgb + background * (1.0 - clamp(c.a, 0.0, 1.0)), 0.0, 1.0);
}
float luma(vec3 rgb) { return (levels.x + levels.y * dot(toY, rgb)) / 255.0; }
void main() {
    int x = BLOCK * int(gl_FragCoord.x), y = textureSize(source, 0).y - 1 - 2 * int(gl_FragCoord.y);
    for (int i = 0; i < BLOCK; i += 2) {
        vec3 a = flattened(ivec2(x + i, y)), b = flattened(ivec2(x + i + 1, y));
        vec3 c = flattened(ivec2(x + i, y - 1)), d = flattened(ivec2(x + i + 1, y - 1));
        lumaTop[i] = luma(a);
        lumaTop[i + 1] = luma(b);
        lumaBottom[i] = luma(c);
        lumaBottom[i + 1] = luma(d);
        vec3 rgb = 0.25 * (a + b + c + d);
        float l = dot(toY, rgb);
        planeU[i / 2] = (128.0 + chroma.z * (rgb.b - l) * chroma.x) / 255.0;
        planeV[i / 2] = (128.0 + chroma.z * (rgb.r - l) * chroma.y) / 255.0;
    }
}
)";

// Kr and Kb of a matrix by swscale's name.
void lumaWeights(const std::string& matrix, float& kr, float& kb) {
    // These BT.601 weights stay in place for any matrix name not matched below.
    kr = 0.299f, kb = 0.114f;  // BT.601
    if (matrix == "bt709") kr = 0.2126f, kb = 0.0722f;
    else if (matrix == "bt2020") kr = 0.2627f, kb = 0.0593f;
    else if (matrix == "smpte240m") kr = 0.212f, kb = 0.087f;
    else if (matrix == "fcc") kr = 0.30f, kb = 0.11f;
}

// Every program shares the one-triangle vertex shader. All four sampler names are set to units 0
// to 2 whichever program this is: GL ignores a location of -1 for a name the shader lacks, so one
// helper serves every pass. On failure it fills `error` and returns 0. create skips each later
// link once one fails, so `error` keeps the first message.
GLuint link(const char* fragment, std::string& error) {
    std::string log;
    const GLuint program = fxhost::linkProgram(kVertex, fragment, log);
    if (!program) {
        error = "cannot build the frame conversion: " + log;
        return 0;
    }
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "source"), 0);
    glUniform1i(glGetUniformLocation(program, "planeY"), 0);
    glUniform1i(glGetUniformLocation(program, "planeU"), 1);
    glUniform1i(glGetUniformLocation(program, "planeV"), 2);
    glUseProgram(0);
    return program;
}

// Allocates storage only, since the pixel pointer is null; the GL_RGBA/GL_UNSIGNED_SHORT pair just
// describes that empty upload. The linear filter set here has no effect on the passes, because
// they bind sampler_, whose nearest filter overrides the texture's own.
GLuint texture(GLenum format, int width, int height) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, GL_RGBA, GL_UNSIGNED_SHORT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// Checks only this one attachment for completeness. An incomplete framebuffer is deleted and 0
// returned. The default framebuffer is left bound either way.
GLuint framebuffer(GLuint colour) {
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        glDeleteFramebuffers(1, &fbo);
        return 0;
    }
    return fbo;
}

}  // namespace

// release() comes first so that calling create again frees the previous objects.
bool GpuFrames::create(int inWidth, int inHeight, int outWidth, int outHeight, std::string& error) {
    release();
    inWidth_ = inWidth;
    inHeight_ = inHeight;
    outWidth_ = outWidth;
    outHeight_ = outHeight;
    premultiplyProgram_ = link(kPremultiply, error);
    straightProgram_ = premultiplyProgram_ ? link(kStraight, error) : 0;
    flattenProgram_ = straightProgram_ ? link(kFlatten, error) : 0;
    fromYuvProgram_ = flattenProgram_ ? link(kFromYuv, error) : 0;
    // The 4:2:0 planes going out (even sizes only), in blocks of 4 x 2 pixels where the width allows.
    const bool planar = outWidth % 2 == 0 && outHeight % 2 == 0;
    // Examples: a width of 1920 is a multiple of 4, so BLOCK is 4; 1922 gives 2. An odd size such
    // as 1921 sets planar false, and no planes program is linked at all.
    block_ = outWidth % 4 == 0 ? 4 : 2;
    // The define sits after "#version", which must open the source, and kToPlanes starts with a
    // newline so its first line stays separate.
    const std::string planes = "#version 410 core\n#define BLOCK " + std::to_string(block_) + kToPlanes;
    planesProgram_ = fromYuvProgram_ && planar ? link(planes.c_str(), error) : 0;
    // `error` already holds link's message here. A missing planes program is a failure only when
    // the output size is even.
    if (!fromYuvProgram_ || (planar && !planesProgram_)) {
        release();
        return false;
    }
    glGenVertexArrays(1, &vao_);
    // Every pass reads texel centres: nearest sampling, whatever the texture's own filter.
    glGenSamplers(1, &sampler_);
    glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    rawTexture_ = texture(GL_RGBA16, inWidth, inHeight);
    inputTexture_ = texture(GL_RGBA16F, inWidth, inHeight);
    inputFbo_ = framebuffer(inputTexture_);
    outputTexture_ = texture(GL_RGBA16, outWidth, outHeight);
    outputFbo_ = framebuffer(outputTexture_);
    for (int i = 0; i < 3; ++i) {
        // Chroma planes round up, so an input height of 1081 gives chroma planes 541 rows tall.
        const int w = i == 0 ? inWidth : (inWidth + 1) / 2, h = i == 0 ? inHeight : (inHeight + 1) / 2;
        planeTexture_[i] = texture(GL_R8, w, h);
    }
    if (planar) {
        // Each luma target holds BLOCK bytes a pixel and each chroma target BLOCK/2. At 1920x1080
        // with BLOCK 4 the targets are 480x540: RGBA8 luma is 1920 bytes a row, one luma row, and
        // RG8 chroma is 960 bytes, one chroma row.
        const GLenum wide = block_ == 4 ? GL_RGBA8 : GL_RG8, narrow = block_ == 4 ? GL_RG8 : GL_R8;
        const int w = outWidth / block_, h = outHeight / 2;
        const GLenum formats[4] = {wide, wide, narrow, narrow};
        for (int i = 0; i < 4; ++i) outPlane_[i] = texture(formats[i], w, h);
        // framebuffer() checked attachment 0 alone, so the other three are attached here. The
        // draw-buffer list is stored with this framebuffer, so drawPass needs no glDrawBuffers
        // call. If the framebuffer is incomplete, planesFbo_ goes back to 0 and the check after
        // the buffers fails create.
        planesFbo_ = framebuffer(outPlane_[0]);
        glBindFramebuffer(GL_FRAMEBUFFER, planesFbo_);
        const GLenum all[4] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};
        for (int i = 1; i < 4; ++i) glFramebufferTexture2D(GL_FRAMEBUFFER, all[i], GL_TEXTURE_2D, outPlane_[i], 0);
        glDrawBuffers(4, all);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &planesFbo_);
            planesFbo_ = 0;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    glGenBuffers(2, pbo_);
    // 8 bytes a pixel fits one RGBA16 frame. A planar read needs only 1.5 bytes a pixel, so the
    // same buffers serve both kinds of read back.
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(outWidth) * outHeight * 8;
    for (GLuint pbo : pbo_) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
        glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // One glGetError catches any allocation above that failed without being checked on its own.
    if (!inputFbo_ || !outputFbo_ || (planar && !planesFbo_) || glGetError() != GL_NO_ERROR) {
        error = "cannot make the frame textures";
        release();
        return false;
    }
    return true;
}

// Deletes only the names that are non-zero and zeroes them, so it can run on a released or
// half-built object. Resetting pending_ and next_ drops any read backs that were never taken.
void GpuFrames::release() {
    for (GLuint* p : {&premultiplyProgram_, &straightProgram_, &flattenProgram_, &fromYuvProgram_, &planesProgram_})
        if (*p) glDeleteProgram(*p), *p = 0;
    for (GLuint* t : {&rawTexture_, &inputTexture_, &outputTexture_, &planeTexture_[0], &planeTexture_[1],
                      &planeTexture_[2], &outPlane_[0], &outPlane_[1], &outPlane_[2], &outPlane_[3]})
        if (*t) glDeleteTextures(1, t), *t = 0;
    for (GLuint* f : {&inputFbo_, &outputFbo_, &planesFbo_})
        if (*f) glDeleteFramebuffers(1, f), *f = 0;
    if (vao_) glDeleteVertexArrays(1, &vao_), vao_ = 0;
    if (sampler_) glDeleteSamplers(1, &sampler_), sampler_ = 0;
    if (pbo_[0]) glDeleteBuffers(2, pbo_), pbo_[0] = pbo_[1] = 0;
    pending_ = next_ = 0;
}

// Draws one triangle covering `width` x `height` of `fbo`, reading `source` on unit 0 with the
// nearest sampler. Everything is unbound afterwards so later code finds the default bindings.
// Returns false on any GL error still pending.
bool GpuFrames::drawPass(uint32_t program, uint32_t source, uint32_t fbo, int width, int height) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, width, height);
    glDisable(GL_BLEND);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source);
    glBindSampler(0, sampler_);
    glBindVertexArray(vao_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindSampler(0, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return glGetError() == GL_NO_ERROR;
}

// Builds the matrix in column-major order (no transpose), one column for each of Y', U' and V'.
// With BT.709 (Kr 0.2126) the V' column gives R = Y' + 1.5748 V'.
void GpuFrames::setInputColours(const ColourTags& colours) {
    float kr, kb;
    lumaWeights(colours.matrix, kr, kb);
    const float kg = 1.0f - kr - kb;
    // Columns: what Y', U' and V' add to R, G and B.
    const float toRgb[9] = {1.0f, 1.0f, 1.0f, 0.0f, -2.0f * kb * (1.0f - kb) / kg, 2.0f * (1.0f - kb),
                            2.0f * (1.0f - kr), -2.0f * kr * (1.0f - kr) / kg, 0.0f};
    // Only "pc" counts as full range; any other value is taken as limited. In limited range luma
    // maps (Y-16)/219, so 235 gives 1.0, and chroma maps (C-128)/224, so 240 gives 0.5.
    const bool full = colours.range == "pc";
    glUseProgram(fromYuvProgram_);
    glUniformMatrix3fv(glGetUniformLocation(fromYuvProgram_, "toRgb"), 1, GL_FALSE, toRgb);
    glUniform3f(glGetUniformLocation(fromYuvProgram_, "offset"), full ? 0.0f : 16.0f, 128.0f, 128.0f);
    glUniform3f(glGetUniformLocation(fromYuvProgram_, "scale"), full ? 1.0f / 255.0f : 1.0f / 219.0f,
                full ? 1.0f / 255.0f : 1.0f / 224.0f, full ? 1.0f / 255.0f : 1.0f / 224.0f);
    glUseProgram(0);
}

// Does nothing when there is no planes pass, which is the case for odd output sizes.
void GpuFrames::setOutputColours(const ColourTags& colours) {
    if (!planesProgram_) return;
    float kr, kb;
    lumaWeights(colours.matrix, kr, kb);
    const float kg = 1.0f - kr - kb;
    const bool full = colours.range == "pc";
    glUseProgram(planesProgram_);
    // Limited-range luma is 16 + 219 Y'. Chroma is 128 + 224 (B - Y') / (2 (1 - Kb)). Example with
    // BT.601 and pure blue: Y' is 0.114, B - Y' is 0.886, the division gives 0.5, and U comes out
    // at 240.
    glUniform3f(glGetUniformLocation(planesProgram_, "toY"), kr, kg, kb);
    glUniform2f(glGetUniformLocation(planesProgram_, "levels"), full ? 0.0f : 16.0f, full ? 255.0f : 219.0f);
    glUniform3f(glGetUniformLocation(planesProgram_, "chroma"), 0.5f / (1.0f - kb), 0.5f / (1.0f - kr),
                full ? 255.0f : 224.0f);
    glUseProgram(0);
}

// The frame must match the size given to create; a size change is an error, not a reallocation.
bool GpuFrames::upload(const RgbaFrame& frame, std::string& error) {
    if (frame.width() != inWidth_ || frame.height() != inHeight_) {
        error = "frame size changed";
        return false;
    }
    // Each plane goes on its own unit, 0 to 2, which link tied to planeY, planeU and planeV. With
    // one byte a sample, linesize in bytes is also the row length in pixels, and alignment 1 lets
    // rows start at any byte.
    if (frame.planar()) {
        const AVFrame* f = frame.frame();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int i = 0; i < 3; ++i) {
            const int w = i == 0 ? inWidth_ : (inWidth_ + 1) / 2, h = i == 0 ? inHeight_ : (inHeight_ + 1) / 2;
            glActiveTexture(GL_TEXTURE0 + i);
            glBindTexture(GL_TEXTURE_2D, planeTexture_[i]);
            glBindSampler(static_cast<GLuint>(i), sampler_);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, f->linesize[i]);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, f->data[i]);
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // This pass samples three textures, so it is drawn here rather than through drawPass,
        // which binds only unit 0.
        glBindFramebuffer(GL_FRAMEBUFFER, inputFbo_);
        glViewport(0, 0, inWidth_, inHeight_);
        glDisable(GL_BLEND);
        glUseProgram(fromYuvProgram_);
        glBindVertexArray(vao_);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        glUseProgram(0);
        // Unbinding in reverse ends with unit 0 active.
        for (int i = 2; i >= 0; --i) {
            glActiveTexture(GL_TEXTURE0 + i);
            glBindSampler(static_cast<GLuint>(i), 0);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (glGetError() != GL_NO_ERROR) {
            error = "cannot upload the frame";
            return false;
        }
        return true;
    }
    // frame.stride() counts 16-bit values (takeReady turns it into bytes by doubling it), so a
    // quarter of it is the row length in pixels: a stride of 7680 gives 1920. Alignment 2 matches
    // the 16-bit samples.
    glBindTexture(GL_TEXTURE_2D, rawTexture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, frame.stride() / 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, inWidth_, inHeight_, GL_RGBA, GL_UNSIGNED_SHORT, frame.data());
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!drawPass(premultiplyProgram_, rawTexture_, inputFbo_, inWidth_, inHeight_)) {
        error = "cannot upload the frame";
        return false;
    }
    return true;
}

// The hardware size equals the logical size: the textures are made at exactly the frame size.
ffgl::TextureDescription GpuFrames::input() const {
    ffgl::TextureDescription d{};
    d.width = d.hardwareWidth = static_cast<uint32_t>(inWidth_);
    d.height = d.hardwareHeight = static_cast<uint32_t>(inHeight_);
    d.handle = inputTexture_;
    return d;
}

// Only the flatten shader has a `background` uniform, so it is set only for Flattened.
bool GpuFrames::readBack(uint32_t resultTexture, Output output, const float background[3], std::string& error) {
    const GLuint program = output == Output::Straight ? straightProgram_ : flattenProgram_;
    if (output == Output::Flattened) {
        glUseProgram(program);
        glUniform3f(glGetUniformLocation(program, "background"), background[0], background[1], background[2]);
        glUseProgram(0);
    }
    if (!drawPass(program, resultTexture, outputFbo_, outWidth_, outHeight_)) {
        error = "cannot convert the result";
        return false;
    }
    // With a pixel pack buffer bound, the null pointer is an offset into pbo_[next_]. The read is
    // queued and the data is only mapped later in takeReady, so the GPU can finish it while the
    // next frame is drawn.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, outputFbo_);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo_[next_]);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, outWidth_, outHeight_, GL_RGBA, GL_UNSIGNED_SHORT, nullptr);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // Two read backs can be pending; a third would go to the buffer that still holds the oldest.
    // takeReady must therefore run between read backs once two are waiting.
    planarSlot_[next_] = false;
    next_ = 1 - next_;
    ++pending_;
    if (glGetError() != GL_NO_ERROR) {
        error = "cannot read the result back";
        return false;
    }
    return true;
}

// Needs planesFbo_, so call it only when planarOut() is true. The viewport is one fragment per
// BLOCK x 2 pixel block: 480x540 for 1920x1080 with BLOCK 4.
bool GpuFrames::readBackPlanar(uint32_t resultTexture, const float background[3], std::string& error) {
    glUseProgram(planesProgram_);
    glUniform3f(glGetUniformLocation(planesProgram_, "background"), background[0], background[1], background[2]);
    glUseProgram(0);
    const int w = outWidth_ / block_, h = outHeight_ / 2;
    if (!drawPass(planesProgram_, resultTexture, planesFbo_, w, h)) {
        error = "cannot convert the result";
        return false;
    }
    // Each luma target holds every other row of the luma plane; the chroma targets are the
    // chroma planes as they are.
    const size_t luma = static_cast<size_t>(outWidth_) * outHeight_, chroma = luma / 4;
    // A row length of 2 * outWidth / BLOCK target pixels is 2 * outWidth bytes, two luma rows.
    // Target 0 starts at offset 0 and lands on luma rows 0, 2, 4 and so on; target 1 starts one
    // luma row later and lands on rows 1, 3, 5. The chroma reads are packed tightly, U after the
    // luma plane and V a quarter-plane later.
    const GLenum wide = block_ == 4 ? GL_RGBA : GL_RG, narrow = block_ == 4 ? GL_RG : GL_RED;
    const struct {
        GLenum buffer, format;
        int rowLength;
        size_t offset;
    } reads[4] = {{GL_COLOR_ATTACHMENT0, wide, 2 * outWidth_ / block_, 0},
                  {GL_COLOR_ATTACHMENT1, wide, 2 * outWidth_ / block_, static_cast<size_t>(outWidth_)},
                  {GL_COLOR_ATTACHMENT2, narrow, 0, luma},
                  {GL_COLOR_ATTACHMENT3, narrow, 0, luma + chroma}};
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo_[next_]);
    // Alignment 1 because RG8 and R8 rows can be an odd number of bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, planesFbo_);
    for (const auto& r : reads) {
        glReadBuffer(r.buffer);
        glPixelStorei(GL_PACK_ROW_LENGTH, r.rowLength);
        glReadPixels(0, 0, w, h, r.format, GL_UNSIGNED_BYTE, reinterpret_cast<void*>(r.offset));
    }
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    planarSlot_[next_] = true;
    next_ = 1 - next_;
    ++pending_;
    if (glGetError() != GL_NO_ERROR) {
        error = "cannot read the result back";
        return false;
    }
    return true;
}

// Unless `last` is set, it waits until two reads are pending, so the buffer mapped is the one
// started a call earlier and has had a frame's time to finish.
bool GpuFrames::takeReady(RgbaFrame& frame, bool last, std::string& error) {
    if (pending_ == 0 || (!last && pending_ < 2)) return false;
    // The oldest read back still waiting.
    const int which = pending_ == 2 ? next_ : 1 - next_;
    if (planarSlot_[which]) {
        if (!frame.allocatePlanar(outWidth_, outHeight_)) {
            error = "out of memory";
            return false;
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo_[which]);
        const size_t luma = static_cast<size_t>(outWidth_) * outHeight_;
        const auto* mapped = static_cast<const uint8_t*>(
            glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(luma * 3 / 2), GL_MAP_READ_BIT));
        if (!mapped) {
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            error = "cannot map the read back";
            return false;
        }
        AVFrame* f = frame.frame();
        // In the buffer the planes are packed: luma at 0, U after outWidth x outHeight bytes, V a
        // quarter of that further on. They are copied row by row into the frame's padded line
        // sizes.
        const uint8_t* planes[3] = {mapped, mapped + luma, mapped + luma + luma / 4};
        for (int i = 0; i < 3; ++i) {
            const int w = i == 0 ? outWidth_ : outWidth_ / 2, h = i == 0 ? outHeight_ : outHeight_ / 2;
            for (int y = 0; y < h; ++y)
                std::memcpy(f->data[i] + static_cast<size_t>(y) * f->linesize[i], planes[i] + static_cast<size_t>(y) * w,
                            static_cast<size_t>(w));
        }
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        --pending_;
        return true;
    }
    if (!frame.allocate(outWidth_, outHeight_)) {
        error = "out of memory";
        return false;
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo_[which]);
    const size_t row = static_cast<size_t>(outWidth_) * 8;
    const void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(row * outHeight_), GL_MAP_READ_BIT);
    if (!mapped) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        error = "cannot map the read back";
        return false;
    }
    const auto* source = static_cast<const uint8_t*>(mapped);
    auto* target = reinterpret_cast<uint8_t*>(frame.data());
    const size_t stride = static_cast<size_t>(frame.stride()) * 2;
    // One copy when the frame's rows have no padding; otherwise one copy per row.
    if (stride == row) std::memcpy(target, source, row * outHeight_);
    else
        for (int y = 0; y < outHeight_; ++y) std::memcpy(target + y * stride, source + y * row, row);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    --pending_;
    return true;
}

}  // namespace fxrender
