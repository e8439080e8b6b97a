#include "gpu_frames.h"

#include <GL/glew.h>

#include <cstring>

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

GLuint compile(GLenum type, const char* text, std::string& error) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        error = std::string("cannot compile the frame conversion: ") + log;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint link(const char* fragment, std::string& error) {
    const GLuint vs = compile(GL_VERTEX_SHADER, kVertex, error);
    if (!vs) return 0;
    const GLuint fs = compile(GL_FRAGMENT_SHADER, fragment, error);
    if (!fs) {
        glDeleteShader(vs);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        error = "cannot link the frame conversion";
        glDeleteProgram(program);
        return 0;
    }
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "source"), 0);
    glUseProgram(0);
    return program;
}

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

bool GpuFrames::create(int inWidth, int inHeight, int outWidth, int outHeight, std::string& error) {
    release();
    inWidth_ = inWidth;
    inHeight_ = inHeight;
    outWidth_ = outWidth;
    outHeight_ = outHeight;
    premultiplyProgram_ = link(kPremultiply, error);
    straightProgram_ = premultiplyProgram_ ? link(kStraight, error) : 0;
    flattenProgram_ = straightProgram_ ? link(kFlatten, error) : 0;
    if (!flattenProgram_) {
        release();
        return false;
    }
    glGenVertexArrays(1, &vao_);
    rawTexture_ = texture(GL_RGBA16, inWidth, inHeight);
    inputTexture_ = texture(GL_RGBA16F, inWidth, inHeight);
    inputFbo_ = framebuffer(inputTexture_);
    outputTexture_ = texture(GL_RGBA16, outWidth, outHeight);
    outputFbo_ = framebuffer(outputTexture_);
    glGenBuffers(2, pbo_);
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(outWidth) * outHeight * 8;
    for (GLuint pbo : pbo_) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
        glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (!inputFbo_ || !outputFbo_ || glGetError() != GL_NO_ERROR) {
        error = "cannot make the frame textures";
        release();
        return false;
    }
    return true;
}

void GpuFrames::release() {
    for (GLuint* p : {&premultiplyProgram_, &straightProgram_, &flattenProgram_})
        if (*p) glDeleteProgram(*p), *p = 0;
    for (GLuint* t : {&rawTexture_, &inputTexture_, &outputTexture_})
        if (*t) glDeleteTextures(1, t), *t = 0;
    for (GLuint* f : {&inputFbo_, &outputFbo_})
        if (*f) glDeleteFramebuffers(1, f), *f = 0;
    if (vao_) glDeleteVertexArrays(1, &vao_), vao_ = 0;
    if (pbo_[0]) glDeleteBuffers(2, pbo_), pbo_[0] = pbo_[1] = 0;
    pending_ = next_ = 0;
}

bool GpuFrames::drawPass(uint32_t program, uint32_t source, uint32_t fbo, int width, int height) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, width, height);
    glDisable(GL_BLEND);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source);
    glBindVertexArray(vao_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return glGetError() == GL_NO_ERROR;
}

bool GpuFrames::upload(const RgbaFrame& frame, std::string& error) {
    if (frame.width() != inWidth_ || frame.height() != inHeight_) {
        error = "frame size changed";
        return false;
    }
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

ffgl::TextureDescription GpuFrames::input() const {
    ffgl::TextureDescription d{};
    d.width = d.hardwareWidth = static_cast<uint32_t>(inWidth_);
    d.height = d.hardwareHeight = static_cast<uint32_t>(inHeight_);
    d.handle = inputTexture_;
    return d;
}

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
    glBindFramebuffer(GL_READ_FRAMEBUFFER, outputFbo_);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo_[next_]);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, outWidth_, outHeight_, GL_RGBA, GL_UNSIGNED_SHORT, nullptr);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    next_ = 1 - next_;
    ++pending_;
    if (glGetError() != GL_NO_ERROR) {
        error = "cannot read the result back";
        return false;
    }
    return true;
}

bool GpuFrames::takeReady(RgbaFrame& frame, bool last, std::string& error) {
    if (pending_ == 0 || (!last && pending_ < 2)) return false;
    // The oldest read back still waiting.
    const int which = pending_ == 2 ? next_ : 1 - next_;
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
    if (stride == row) std::memcpy(target, source, row * outHeight_);
    else
        for (int y = 0; y < outHeight_; ++y) std::memcpy(target + y * stride, source + y * row, row);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    --pending_;
    return true;
}

}  // namespace fxrender
