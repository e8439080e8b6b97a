/*
 * Carries each frame of one frei0r instance through the filter's GL context. The constructor
 * checks the frame size against the context's texture limit, then makes the plug-in instance, two
 * pixel buffers and four targets; only when all of that succeeds does it set drawing_. update()
 * takes the instance's mutex, supplies a counted time when the host gives none, and calls draw(),
 * which holds a Bridge::Use for the whole pass. When the filter is not drawing, or any step fails,
 * the input goes to the output unchanged. setParam and getParam take the same mutex, so a
 * parameter never changes during a frame.
 */
#include "filter.h"

#include <GL/glew.h>
#include <frei0r.h>

#include <cstdio>
#include <cstring>

namespace qkfrei0r {

Filter::Filter(Bridge& bridge, unsigned width, unsigned height)
    : bridge_(bridge), width_(width), height_(height), params_(bridge.map()),
      strings_(bridge.map().size()) {
    // When the bridge failed to init, drawing_ stays false and every frame of this instance passes
    // through; error() holds the reason.
    if (!bridge_.ready()) return;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const unsigned most = static_cast<unsigned>(bridge_.maxTextureSize());
    // The context's maximum texture size bounds both sides, and a side of 0 would make empty
    // textures. With a limit of 16384, for example, a 20000x100 frame is refused here.
    if (width == 0 || height == 0 || width > most || height > most) {
        // The key holds the size, so each refused size is reported once.
        bridge_.sayOnce("size " + size, "a frame of " + size + " cannot be drawn (the OpenGL context takes 1x1 to " +
                                            std::to_string(most) + "x" + std::to_string(most) +
                                            "); frames of that size pass through unchanged");
        return;
    }
    // The Use holds the GL lock with the filter's context current for the rest of the constructor,
    // so the instance and its objects are made in the shared context. The host's context is
    // current again once the Use goes out of scope.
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
    // The partly made objects and the plug-in instance are freed while the context is still
    // current. The destructor then sees drawing_ false and has nothing left to free.
    if (!drawing_) {
        releaseObjects();
        instance_.destroy();
    }
}

Filter::~Filter() {
    // Only a drawing filter still owns GL objects; in every other case the constructor made none
    // or has already released them.
    if (!drawing_) return;
    Bridge::Use use(bridge_);
    if (!use.ok()) return;  // the context is gone, and with it every object
    releaseObjects();
    instance_.destroy();
}

// Allocates a single-level immutable texture with linear filtering and edge clamping. For a drawn
// target it also attaches the texture to a new framebuffer and returns whether that framebuffer is
// complete. GL errors from these calls are not read here; makeObjects reads them once, after all
// four targets.
bool Filter::Target::make(unsigned width, unsigned height, unsigned internalFormat, bool drawn) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexStorage2D(GL_TEXTURE_2D, 1, internalFormat, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    glBindTexture(GL_TEXTURE_2D, 0);
    if (!drawn) return texture != 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return complete;
}

// GL ignores the name 0 on delete, so this is harmless for a target whose make failed partway or
// never ran.
void Filter::Target::release() {
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    framebuffer = texture = 0;
}

bool Filter::makeObjects() {
    // Both pixel buffers hold one frame of 4-byte pixels: 1920x1080 gives 1920*1080*4 = 8294400
    // bytes.
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(width_) * height_ * 4;
    // Drains errors left by earlier GL work in this context, so the single glGetError after the
    // targets reports only what these calls caused.
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenBuffers(1, &uploadBuffer_);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, uploadBuffer_);
    // Storage only, with null data; draw() specifies the store again for each frame before writing
    // to it.
    glBufferData(GL_PIXEL_UNPACK_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glGenBuffers(1, &readBuffer_);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, readBuffer_);
    glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);

    // The chain stops at the first target that fails, and releaseObjects then frees whatever was
    // made. The two half-float targets hold the plug-in's premultiplied input and output; the two
    // RGBA8 targets match the host's pixels.
    const bool complete = frame_.make(width_, height_, GL_RGBA8, false) &&
                          input_.make(width_, height_, GL_RGBA16F, true) &&
                          output_.make(width_, height_, GL_RGBA16F, true) &&
                          result_.make(width_, height_, GL_RGBA8, true);
    const GLenum error = glGetError();
    if (!complete || error != GL_NO_ERROR) {
        const std::string size = std::to_string(width_) + "x" + std::to_string(height_);
        // When both are true, the message names the GL error rather than the incomplete
        // framebuffer.
        bridge_.sayOnce("objects " + size, "no frames of " + size + ": " +
                                               (error != GL_NO_ERROR ? fxhost::glErrorName(error)
                                                                     : std::string("a framebuffer is incomplete")) +
                                               "; frames of that size pass through unchanged");
        return false;
    }
    return true;
}

void Filter::releaseObjects() {
    glDeleteBuffers(1, &uploadBuffer_);
    glDeleteBuffers(1, &readBuffer_);
    // Every name is left at 0, so a second release deletes nothing.
    uploadBuffer_ = readBuffer_ = 0;
    frame_.release();
    input_.release();
    output_.release();
    result_.release();
}

// index is the frei0r parameter number, looked up in the bridge's slots; null pointers and
// out-of-range indices are ignored. The frame-rate slot and string slots read a char* through
// param, and every other slot reads a double.
void Filter::setParam(const void* param, int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<Slot>& slots = bridge_.slots();
    if (!param || index < 0 || static_cast<size_t>(index) >= slots.size()) return;
    const Slot& slot = slots[static_cast<size_t>(index)];
    // The frame rate belongs to the filter, not to params_. A text that does not parse leaves the
    // old rate and its text in place and is reported once per text.
    if (slot.position == Slot::kFrameRate) {
        const char* text = *static_cast<const char* const*>(param);
        if (text && parseFrameRate(text, frameRate_)) frameRateText_ = text;
        else if (text) bridge_.sayOnce("rate " + std::string(text), "\"" + std::string(text) + "\" is not a frame rate; " + slot.explanation);
        return;
    }
    if (slot.type == F0R_PARAM_STRING) {
        const char* text = *static_cast<const char* const*>(param);
        if (!text) return;
        // setText refuses a text that is not a value of the parameter, for example an unknown
        // option label; each refused name and text pair is reported once.
        if (!params_.setText(slot.position, text))
            bridge_.sayOnce("value " + slot.name + "=" + text,
                            "\"" + std::string(text) + "\" is not a value of \"" + slot.name + "\"; " +
                                bridge_.map()[slot.position].explanation());
        return;
    }
    // Doubles and bools both arrive as a double. The value is stored in params_ and reaches the
    // plug-in at the next draw, through apply().
    hostparams::HostValue value;
    value.number = *static_cast<const double*>(param);
    params_.set(slot.position, value);
}

// Hands out pointers into this object: frameRateText_, or this index's entry in strings_, which
// the next getParam of the same index overwrites.
void Filter::getParam(void* param, int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<Slot>& slots = bridge_.slots();
    if (!param || index < 0 || static_cast<size_t>(index) >= slots.size()) return;
    const Slot& slot = slots[static_cast<size_t>(index)];
    if (slot.position == Slot::kFrameRate) {
        *static_cast<const char**>(param) = frameRateText_.c_str();
        return;
    }
    const hostparams::HostParam& p = bridge_.map()[slot.position];
    const hostparams::HostValue& value = params_.value(slot.position);
    if (slot.type == F0R_PARAM_STRING) {
        std::string& text = strings_[static_cast<size_t>(index)];
        // An option's number is the index of its choice, so a value of 2 gives the third label.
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
    // When in and out are the same buffer, the output already holds the input. memmove allows
    // overlapping buffers.
    if (in && out && in != out) std::memmove(out, in, static_cast<size_t>(width_) * height_ * 4);
}

void Filter::update(double time, const uint32_t* in, uint32_t* out) {
    // Null frames are dropped before the lock: nothing is written and the frame is not counted.
    if (!in || !out) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // A value that is not a time (NaN, negative or too large) is replaced by the frame count at
    // frameRate_. At 30 a second, the 45th frame (frames_ is 44) gets 44/30, about 1.4667 seconds.
    if (!isHostTime(time)) {
        bridge_.sayOnce("no time", "the host hands over no time for its frames; they are counted at \"Frame Rate\" (" +
                                       frameRateText_ + " a second) from the instance's first");
        time = static_cast<double>(frames_) / frameRate_;
    }
    // Every frame is counted, whether or not the host's time was used.
    ++frames_;
    // draw() is tried only on a drawing filter; when it fails, the output is the input.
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
    // params_ hands the values and the time to the plug-in. A refused value is reported, but the
    // frame is still drawn.
    if (!params_.apply(instance_, time, &refused)) bridge_.sayOnce("refused " + refused, refused);

    // In: the host's rows into the frame texture through the upload buffer.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Alignment 4 with a row length of 0 matches the host's tightly packed rows of width times 4
    // bytes.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, uploadBuffer_);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, bytes, nullptr, GL_STREAM_DRAW);  // a fresh store: no wait
    glBufferSubData(GL_PIXEL_UNPACK_BUFFER, 0, bytes, in);
    glBindTexture(GL_TEXTURE_2D, frame_.texture);
    // With a pixel unpack buffer bound, the null pointer means offset 0 in that buffer, so the
    // texture is filled from the upload.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);

    // Premultiplied, bottom row first: the plug-in's input.
    glDisable(GL_BLEND);
    glViewport(0, 0, w, h);
    glBindVertexArray(bridge_.vertexArray());
    glBindFramebuffer(GL_FRAMEBUFFER, input_.framebuffer);
    glUseProgram(bridge_.premultiplyProgram());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glUseProgram(0);

    // The effect, into a cleared target (its framebuffer bound, as a FreeFrame host does).
    glBindFramebuffer(GL_FRAMEBUFFER, output_.framebuffer);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // A single input, the premultiplied texture, along with the framebuffer the plug-in draws
    // into.
    ffgl::TextureDescription description{width_, height_, width_, height_, input_.texture};
    ffgl::TextureDescription* inputs[1] = {&description};
    ffgl::FrameInput frameInput{1, inputs, output_.framebuffer};
    const uint64_t answer = instance_.processFrame(&frameInput);
    // The bindings the plug-in may have left are cleared before returning, so the next user of the
    // context starts from no program, no vertex array and the default framebuffer.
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
    glViewport(0, 0, w, h);
    glBindVertexArray(bridge_.vertexArray());
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, output_.texture);
    glBindFramebuffer(GL_FRAMEBUFFER, result_.framebuffer);
    glUseProgram(bridge_.unpremultiplyProgram());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glUseProgram(0);
    glBindVertexArray(0);

    // Out: through the read-back buffer into the host's frame.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, result_.framebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, readBuffer_);
    // With the pack buffer bound, glReadPixels writes at offset 0 of readBuffer_.
    // glGetBufferSubData then copies those bytes into out, which waits for the read to finish.
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGetBufferSubData(GL_PIXEL_PACK_BUFFER, 0, bytes, out);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    // One check covers the whole pass, including the plug-in's own calls. On an error, passThrough
    // overwrites whatever already reached out.
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        bridge_.sayOnce("gl " + fxhost::glErrorName(error), "OpenGL reported " + fxhost::glErrorName(error) +
                                                                 " while drawing a frame; it passes through unchanged");
        return false;
    }
    return true;
}

}  // namespace qkfrei0r
