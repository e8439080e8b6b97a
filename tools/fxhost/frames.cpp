// Input textures and output framebuffers of the host.
#include "core.h"

#include <GL/glew.h>

#include <cstdio>
#include <utility>

namespace fxhost {
namespace {

// Maps the host's pixel format to a GL sized internal format; any value without a case of its own
// falls through to GL_RGBA8.
GLenum internalFormat(PixelFormat format) {
    switch (format) {
    case PixelFormat::RGBA16F: return GL_RGBA16F;
    case PixelFormat::RGBA32F: return GL_RGBA32F;
    case PixelFormat::RGBA8: break;
    }
    return GL_RGBA8;
}

// The value starts at 0 so a query GL rejects answers 0 instead of an uninitialised number.
GLint getInt(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// Restores the 2D texture binding of the active unit and the unpack state.
class UnpackScope {
public:
    // Saves the active unit's 2D texture binding and every unpack setting it changes, then sets
    // tight unpacking, so uploads read client rows of exactly width * 4 components whatever state
    // the caller or plug-in left behind.
    UnpackScope()
        : texture_(getInt(GL_TEXTURE_BINDING_2D)),
          buffer_(getInt(GL_PIXEL_UNPACK_BUFFER_BINDING)),
          alignment_(getInt(GL_UNPACK_ALIGNMENT)),
          rowLength_(getInt(GL_UNPACK_ROW_LENGTH)),
          skipRows_(getInt(GL_UNPACK_SKIP_ROWS)),
          skipPixels_(getInt(GL_UNPACK_SKIP_PIXELS)) {
        // With a pixel unpack buffer bound, the pixel pointers given to glTexImage2D and
        // glTexSubImage2D would be read as offsets into that buffer instead of client memory.
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        // Alignment 1 means no row padding is assumed, for 8-bit and float rows alike.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    }
    // Runs when the scope closes, so callers put it in an inner block when a later drainErrors()
    // must see the errors of these restoring calls too.
    ~UnpackScope() {
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_));
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(buffer_));
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength_);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, skipRows_);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, skipPixels_);
    }
    UnpackScope(const UnpackScope&) = delete;
    UnpackScope& operator=(const UnpackScope&) = delete;

private:
    GLint texture_, buffer_, alignment_, rowLength_, skipRows_, skipPixels_;
};

// Restores the read framebuffer binding and the pack state.
class PackScope {
public:
    // The pack counterpart of UnpackScope, used by the readbacks: only the read framebuffer
    // binding is saved, so the draw binding is never touched by a read.
    PackScope()
        : readFbo_(getInt(GL_READ_FRAMEBUFFER_BINDING)),
          buffer_(getInt(GL_PIXEL_PACK_BUFFER_BINDING)),
          alignment_(getInt(GL_PACK_ALIGNMENT)),
          rowLength_(getInt(GL_PACK_ROW_LENGTH)),
          skipRows_(getInt(GL_PACK_SKIP_ROWS)),
          skipPixels_(getInt(GL_PACK_SKIP_PIXELS)) {
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    }
    ~PackScope() {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFbo_));
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(buffer_));
        glPixelStorei(GL_PACK_ALIGNMENT, alignment_);
        glPixelStorei(GL_PACK_ROW_LENGTH, rowLength_);
        glPixelStorei(GL_PACK_SKIP_ROWS, skipRows_);
        glPixelStorei(GL_PACK_SKIP_PIXELS, skipPixels_);
    }
    PackScope(const PackScope&) = delete;
    PackScope& operator=(const PackScope&) = delete;

private:
    GLint readFbo_, buffer_, alignment_, rowLength_, skipRows_, skipPixels_;
};

// Allocates a zero-filled RGBA texture of the given size; the caller binds it.
void allocateTexture(PixelFormat format, uint32_t width, uint32_t height) {
    // Width * height * 4 bytes, computed in size_t: a 1920x1080 texture needs 8294400 bytes.
    std::vector<uint8_t> zeros(static_cast<size_t>(width) * height * 4, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat(format)),
                 static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, zeros.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
}

// Collects errors raised since the last drain; "" when there were none.
std::string drainErrors() {
    std::string text;
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        if (!text.empty()) text += ", ";
        text += glErrorName(error);
    }
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Texture

Texture::Texture(Texture&& other) noexcept
    : name_(std::exchange(other.name_, 0)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      hwWidth_(std::exchange(other.hwWidth_, 0)),
      hwHeight_(std::exchange(other.hwHeight_, 0)),
      format_(other.format_),
      error_(std::move(other.error_)) {}

Texture& Texture::operator=(Texture&& other) noexcept {
    if (this != &other) {
        // The old name (if any) is not deleted here: no GL calls outside release().
        name_ = std::exchange(other.name_, 0);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        hwWidth_ = std::exchange(other.hwWidth_, 0);
        hwHeight_ = std::exchange(other.hwHeight_, 0);
        format_ = other.format_;
        error_ = std::move(other.error_);
    }
    return *this;
}

bool Texture::create(uint32_t width, uint32_t height, uint32_t hardwareWidth,
                     uint32_t hardwareHeight, PixelFormat format) {
    // Re-creating first frees any texture already held, so create() may be called repeatedly on
    // one object.
    release();
    error_.clear();
    if (hardwareWidth == 0) hardwareWidth = width;
    if (hardwareHeight == 0) hardwareHeight = height;
    // Hardware sizes of 0 were replaced by the content size just above, so 0 here means the
    // content itself was 0. A 100x50 content in a 64x64 texture fails because 64 < 100.
    if (width == 0 || height == 0 || hardwareWidth < width || hardwareHeight < height) {
        error_ = "texture sizes must be positive with the hardware size at least the content size";
        return false;
    }
    // Errors pending from earlier calls are discarded so the drain after allocation reports only
    // this creation.
    drainErrors();
    UnpackScope scope;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    allocateTexture(format, hardwareWidth, hardwareHeight);
    const std::string errors = drainErrors();
    // GL ignores name 0 in glDeleteTextures, so the cleanup is harmless when generation itself
    // failed.
    if (name == 0 || !errors.empty()) {
        error_ = "cannot create a " + std::to_string(hardwareWidth) + "x" +
                 std::to_string(hardwareHeight) + " texture: " + errors;
        glDeleteTextures(1, &name);
        return false;
    }
    name_ = name;
    width_ = width;
    height_ = height;
    hwWidth_ = hardwareWidth;
    hwHeight_ = hardwareHeight;
    format_ = format;
    return true;
}

// May be repeated: after the first call name_ is 0 and nothing is deleted. Format and error text
// are kept.
void Texture::release() {
    if (name_) {
        GLuint name = name_;
        glDeleteTextures(1, &name);
    }
    name_ = 0;
    width_ = height_ = hwWidth_ = hwHeight_ = 0;
}

bool Texture::upload(const uint8_t* rgba, const Color* padding) {
    return uploadImpl(rgba, false, padding);
}

bool Texture::upload(const float* rgba, const Color* padding) {
    return uploadImpl(rgba, true, padding);
}

// pixels must hold width_ * height_ RGBA values, four bytes or four floats per texel, rows
// bottom-to-top; only the content rectangle at (0, 0) is written.
bool Texture::uploadImpl(const void* pixels, bool isFloat, const Color* padding) {
    error_.clear();
    if (!name_ || !pixels) {
        error_ = name_ ? "no pixels to upload" : "texture not created";
        return false;
    }
    drainErrors();
    {
        UnpackScope scope;
        glBindTexture(GL_TEXTURE_2D, name_);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(width_),
                        static_cast<GLsizei>(height_), GL_RGBA,
                        isFloat ? GL_FLOAT : GL_UNSIGNED_BYTE, pixels);
    }
    const std::string errors = drainErrors();
    if (!errors.empty()) {
        error_ = "texture upload failed: " + errors;
        return false;
    }
    // Padding is filled only after a successful upload; a padding failure replaces error_ with its
    // own message.
    return padding ? fillPadding(*padding) : true;
}

bool Texture::fillPadding(const Color& padding) {
    error_.clear();
    if (!name_) {
        error_ = "texture not created";
        return false;
    }
    drainErrors();
    {
        UnpackScope scope;
        glBindTexture(GL_TEXTURE_2D, name_);
        // One buffer sized for the whole hardware texture always holds enough texels for either
        // strip, and both uploads read from its start.
        const size_t texels = static_cast<size_t>(hwWidth_) * hwHeight_;
        std::vector<float> fill(texels * 4);
        for (size_t i = 0; i < texels; ++i) {
            fill[i * 4 + 0] = padding.r;
            fill[i * 4 + 1] = padding.g;
            fill[i * 4 + 2] = padding.b;
            fill[i * 4 + 3] = padding.a;
        }
        // Right strip beside the content, then the full-width strip above it.
        if (hwWidth_ > width_)
            glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(width_), 0,
                            static_cast<GLsizei>(hwWidth_ - width_),
                            static_cast<GLsizei>(height_), GL_RGBA, GL_FLOAT, fill.data());
        if (hwHeight_ > height_)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(height_),
                            static_cast<GLsizei>(hwWidth_),
                            static_cast<GLsizei>(hwHeight_ - height_), GL_RGBA, GL_FLOAT,
                            fill.data());
    }
    const std::string errors = drainErrors();
    if (!errors.empty()) {
        error_ = "padding fill failed: " + errors;
        return false;
    }
    return true;
}

// The GL texture name rides in the last field, after content and hardware sizes.
ffgl::TextureDescription Texture::info() const {
    return ffgl::TextureDescription{width_, height_, hwWidth_, hwHeight_, name_};
}

// ---------------------------------------------------------------------------
// Framebuffer

Framebuffer::Framebuffer(Framebuffer&& other) noexcept
    : fbo_(std::exchange(other.fbo_, 0)),
      texture_(std::exchange(other.texture_, 0)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      format_(other.format_),
      error_(std::move(other.error_)) {}

// No GL calls: fbo and texture names already held are overwritten without being deleted, so
// release() them first.
Framebuffer& Framebuffer::operator=(Framebuffer&& other) noexcept {
    if (this != &other) {
        fbo_ = std::exchange(other.fbo_, 0);
        texture_ = std::exchange(other.texture_, 0);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        format_ = other.format_;
        error_ = std::move(other.error_);
    }
    return *this;
}

// Like Texture::create, frees what is already held and answers false with error_ on bad sizes or
// GL failure.
bool Framebuffer::create(uint32_t width, uint32_t height, PixelFormat format) {
    release();
    error_.clear();
    if (width == 0 || height == 0) {
        error_ = "framebuffer sizes must be positive";
        return false;
    }
    drainErrors();
    // Binding GL_FRAMEBUFFER below changes both the draw and the read binding, so both are saved
    // here and put back afterwards.
    const GLint drawFbo = getInt(GL_DRAW_FRAMEBUFFER_BINDING);
    const GLint readFbo = getInt(GL_READ_FRAMEBUFFER_BINDING);

    GLuint texture = 0, fbo = 0;
    {
        UnpackScope scope;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        allocateTexture(format, width, height);
    }
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    // Draw and read buffer settings belong to the framebuffer object, so they are set once here
    // and stay with fbo for every later bind.
    glDrawBuffers(1, &drawBuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);

    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFbo));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFbo));

    const std::string errors = drainErrors();
    // Either an incomplete status or any GL error fails creation; the status is shown in hex and
    // both new names are deleted.
    if (status != GL_FRAMEBUFFER_COMPLETE || !errors.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "status 0x%04X", status);
        error_ = "cannot create a " + std::to_string(width) + "x" + std::to_string(height) +
                 " framebuffer (" + text + (errors.empty() ? "" : ", " + errors) + ")";
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &texture);
        return false;
    }
    fbo_ = fbo;
    texture_ = texture;
    width_ = width;
    height_ = height;
    format_ = format;
    return true;
}

// Repeatable: names are deleted only when non-zero and then cleared, along with the sizes.
void Framebuffer::release() {
    if (fbo_) {
        GLuint fbo = fbo_;
        glDeleteFramebuffers(1, &fbo);
    }
    if (texture_) {
        GLuint texture = texture_;
        glDeleteTextures(1, &texture);
    }
    fbo_ = texture_ = 0;
    width_ = height_ = 0;
}

// GL_FRAMEBUFFER sets both draw and read bindings; nothing restores the earlier ones.
void Framebuffer::bind() const {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glViewport(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
}

// The clear colour set here stays in GL state after the call.
void Framebuffer::clear(const Color& color) const {
    bind();
    glClearColor(color.r, color.g, color.b, color.a);
    glClear(GL_COLOR_BUFFER_BIT);
}

// When no framebuffer exists, width_ and height_ are 0 as well, so the answer is an empty vector
// and no GL call is made. For a 4x2 framebuffer, pixel (1, 1) starts at byte (1 * 4 + 1) * 4 = 20.
std::vector<uint8_t> Framebuffer::readRGBA8() const {
    std::vector<uint8_t> pixels(static_cast<size_t>(width_) * height_ * 4, 0);
    if (!fbo_) return pixels;
    PackScope scope;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glReadPixels(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_RGBA,
                 GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// Same layout as readRGBA8 with one float per component; an RGBA8 attachment reads back as values
// in 0..1.
std::vector<float> Framebuffer::readFloat() const {
    std::vector<float> pixels(static_cast<size_t>(width_) * height_ * 4, 0.0f);
    if (!fbo_) return pixels;
    PackScope scope;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glReadPixels(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_RGBA,
                 GL_FLOAT, pixels.data());
    return pixels;
}

// Content and hardware sizes are the same, since the whole texture is drawable.
ffgl::TextureDescription Framebuffer::info() const {
    return ffgl::TextureDescription{width_, height_, width_, height_, texture_};
}

}  // namespace fxhost
