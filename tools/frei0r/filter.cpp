#include "filter.h"

#include <GL/glew.h>
#include <frei0r.h>

#include <cstdio>
#include <cstring>

namespace qkfrei0r {

Filter::Filter(Bridge& bridge, unsigned width, unsigned height)
    : bridge_(bridge), width_(width), height_(height), params_(bridge.map()),
      strings_(bridge.map().size()) {
    if (!bridge_.ready()) return;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const unsigned most = static_cast<unsigned>(bridge_.maxTextureSize());
    if (width == 0 || height == 0 || width > most || height > most) {
        bridge_.sayOnce("size " + size, "a frame of " + size + " cannot be drawn (the OpenGL context takes 1x1 to " +
                                            std::to_string(most) + "x" + std::to_string(most) +
                                            "); frames of that size pass through unchanged");
        return;
    }
    Bridge::Use use(bridge_);
    if (!use.ok()) {
        bridge_.sayOnce("current", "the filter's OpenGL context cannot be made current; frames pass through unchanged");
        return;
    }
    if (!instance_.create(bridge_.plugin(), width, height)) {
        bridge_.sayOnce("instance " + size, "the plug-in made no instance of " + size + " (" + instance_.error() +
                                                "); frames of that size pass through unchanged");
        return;
    }
    drawing_ = makeObjects();
    if (!drawing_) {
        releaseObjects();
        instance_.destroy();
    }
}

Filter::~Filter() {
    if (!drawing_) return;
    Bridge::Use use(bridge_);
    if (!use.ok()) return;  // the context is gone, and with it every object
    releaseObjects();
    instance_.destroy();
}

bool Filter::makeObjects() {
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(width_) * height_ * 4;
    glGenBuffers(1, &uploadBuffer_);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, uploadBuffer_);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glGenBuffers(1, &readBuffer_);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, readBuffer_);
    glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

    glGenTextures(1, &frameTexture_);
    glBindTexture(GL_TEXTURE_2D, frameTexture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
    glBindTexture(GL_TEXTURE_2D, 0);

    const bool ok = input_.create(width_, height_, fxhost::PixelFormat::RGBA16F) &&
                    output_.create(width_, height_, fxhost::PixelFormat::RGBA16F) &&
                    result_.create(width_, height_, fxhost::PixelFormat::RGBA8);
    const GLenum error = glGetError();
    if (!ok || error != GL_NO_ERROR) {
        const std::string why = !input_.error().empty()    ? input_.error()
                                : !output_.error().empty() ? output_.error()
                                : !result_.error().empty() ? result_.error()
                                                           : fxhost::glErrorName(error);
        bridge_.sayOnce("objects " + std::to_string(width_) + "x" + std::to_string(height_),
                        "no frames of " + std::to_string(width_) + "x" + std::to_string(height_) + ": " + why +
                            "; frames of that size pass through unchanged");
        return false;
    }
    return true;
}

void Filter::releaseObjects() {
    glDeleteBuffers(1, &uploadBuffer_);
    glDeleteBuffers(1, &readBuffer_);
    glDeleteTextures(1, &frameTexture_);
    uploadBuffer_ = readBuffer_ = frameTexture_ = 0;
    input_.release();
    output_.release();
    result_.release();
}

void Filter::setParam(const void* param, int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<Slot>& slots = bridge_.slots();
    if (!param || index < 0 || static_cast<size_t>(index) >= slots.size()) return;
    const Slot& slot = slots[static_cast<size_t>(index)];
    if (slot.type == F0R_PARAM_STRING) {
        const char* text = *static_cast<const char* const*>(param);
        if (!text) return;
        if (!params_.setText(slot.position, text))
            bridge_.sayOnce("value " + slot.name + "=" + text,
                            "\"" + std::string(text) + "\" is not a value of \"" + slot.name + "\"; " +
                                bridge_.map()[slot.position].explanation());
        return;
    }
    hostparams::HostValue value;
    value.number = *static_cast<const double*>(param);
    params_.set(slot.position, value);
}

void Filter::getParam(void* param, int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<Slot>& slots = bridge_.slots();
    if (!param || index < 0 || static_cast<size_t>(index) >= slots.size()) return;
    const Slot& slot = slots[static_cast<size_t>(index)];
    const hostparams::HostParam& p = bridge_.map()[slot.position];
    const hostparams::HostValue& value = params_.value(slot.position);
    if (slot.type == F0R_PARAM_STRING) {
        std::string& text = strings_[static_cast<size_t>(index)];
        if (p.kind == hostparams::Kind::Option && !p.choices.empty()) {
            text = p.choices[static_cast<size_t>(value.number)].label;
        } else if (p.kind == hostparams::Kind::Tempo) {
            char number[32];
            std::snprintf(number, sizeof number, "%g", value.number);
            text = number;
        } else {
            text = value.text;
        }
        *static_cast<const char**>(param) = text.c_str();
        return;
    }
    *static_cast<double*>(param) = value.number;
}

void Filter::passThrough(const uint32_t* in, uint32_t* out) const {
    if (in && out && in != out) std::memmove(out, in, static_cast<size_t>(width_) * height_ * 4);
}

void Filter::update(double time, const uint32_t* in, uint32_t* out) {
    if (!in || !out) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!drawing_ || !draw(time, in, out)) passThrough(in, out);
}

bool Filter::draw(double time, const uint32_t* in, uint32_t* out) {
    Bridge::Use use(bridge_);
    if (!use.ok()) {
        bridge_.sayOnce("current", "the filter's OpenGL context cannot be made current; frames pass through unchanged");
        return false;
    }
    const GLsizei w = static_cast<GLsizei>(width_), h = static_cast<GLsizei>(height_);
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(w) * h * 4;
    std::string refused;
    if (!params_.apply(instance_, time, &refused)) bridge_.sayOnce("refused " + refused, refused);

    // In: the host's rows into the frame texture through the upload buffer.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, uploadBuffer_);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, bytes, nullptr, GL_STREAM_DRAW);  // a fresh store: no wait
    glBufferSubData(GL_PIXEL_UNPACK_BUFFER, 0, bytes, in);
    glBindTexture(GL_TEXTURE_2D, frameTexture_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);

    // Premultiplied, bottom row first: the plug-in's input.
    glDisable(GL_BLEND);
    glBindVertexArray(bridge_.vertexArray());
    input_.bind();
    glUseProgram(bridge_.premultiplyProgram());
    glDrawArrays(GL_TRIANGLES, 0, 3);

    // The effect.
    ffgl::TextureDescription description = input_.info();
    ffgl::TextureDescription* inputs[1] = {&description};
    const uint64_t answer = instance_.drawFrame(inputs, 1, output_);
    if (answer != ffgl::FF_SUCCESS) {
        glUseProgram(0);
        glBindVertexArray(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        bridge_.sayOnce("frame " + std::to_string(width_) + "x" + std::to_string(height_),
                        "the plug-in did not draw a frame of " + std::to_string(width_) + "x" +
                            std::to_string(height_) + "; such frames pass through unchanged");
        return false;
    }

    // Straight alpha, top row first: the host's frame.
    glBindVertexArray(bridge_.vertexArray());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, output_.texture());
    result_.bind();
    glUseProgram(bridge_.unpremultiplyProgram());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glUseProgram(0);
    glBindVertexArray(0);

    // Out: through the read-back buffer into the host's frame.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, result_.fbo());
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, readBuffer_);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGetBufferSubData(GL_PIXEL_PACK_BUFFER, 0, bytes, out);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        bridge_.sayOnce("gl " + fxhost::glErrorName(error), "OpenGL reported " + fxhost::glErrorName(error) +
                                                                 " while drawing a frame; it passes through unchanged");
        return false;
    }
    return true;
}

}  // namespace qkfrei0r
