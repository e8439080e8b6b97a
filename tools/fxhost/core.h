// fxhost core: the host side of FreeFrame GL 2.x without a GL context of its own.
//
//   Plugin      a plug-in library opened with dlopen or LoadLibraryW, driven through plugMain only
//   Instance    one plug-in instance (codes 18/19 and the per-instance codes)
//   Texture     an input texture (content inside a possibly larger hardware size)
//   Framebuffer a texture-backed FBO the plug-in draws into, with readback
//   HostStateCheck  verifies that a call left the host's GL state alone
//
// Whoever uses it brings the GL context: fxhost's GLContext (EGL, headless; WGL on Windows), or a
// framework's own (the GStreamer element runs on GStreamer's GL thread). Instances
// remember the context current at creation, whatever window-system API made it.
//
// Conventions:
// - Nothing throws. Operations that can fail answer false (or the plug-in's raw
//   answer) and keep a message in error().
// - Texture and Framebuffer are plain values: release() frees the GL names and
//   may be repeated; their destructors make no GL calls (the context may be gone
//   or a different one may be current).
// - Pixel rows are bottom-to-top everywhere (GL order): row 0 is the bottom row.
// - GL calls need the right context current on the calling thread; nothing here
//   switches contexts.
// - Texture, Framebuffer and HostStateCheck call GL through GLEW's entry points,
//   which must have been loaded (GLContext::create does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "abi/ffgl.h"

namespace fxhost {

// The GL context current on the calling thread (an EGLContext or a GLXContext; on Windows an
// HGLRC), as an identity only; null when none is. One file per system: current_context.cpp,
// current_context_windows.cpp.
const void* currentGLContext();

// ---------------------------------------------------------------------------
// Plug-in library

struct PluginInfo {
    // Code 0.
    uint32_t apiMajor = 0;
    uint32_t apiMinor = 0;
    std::string id;    // up to 4 characters
    std::string name;  // up to 16 characters
    uint32_t type = 0;
    // Code 13 (hasExtended false when the plug-in answered null).
    bool hasExtended = false;
    uint32_t versionMajor = 0;
    uint32_t versionMinor = 0;
    std::string description;
    std::string about;
};

struct ParamElement {
    std::string name;
    float value = 0.0f;
};

struct ParamInfo {
    uint32_t index = 0;
    std::string name;         // code 5
    std::string displayName;  // code 51; needs an instance, empty without one
    uint32_t type = 0;        // code 15
    float defaultValue = 0.0f;  // code 6 (number types)
    std::string defaultText;    // code 6 (text and file types)
    float min = 0.0f;           // code 41
    float max = 1.0f;
    std::vector<ParamElement> elements;  // codes 31, 35, 36

    bool isText() const;  // text or file type
};

class Plugin {
public:
    Plugin();
    ~Plugin();  // unload()
    Plugin(Plugin&& other) noexcept;
    Plugin& operator=(Plugin&& other) noexcept;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // Opens the library (dlopen(RTLD_NOW | RTLD_LOCAL), LoadLibraryW) and looks up plugMain
    // (required) and SetLogCallback (optional). Every Instance must be gone before unload().
    bool load(const std::string& path);
    // A plug-in linked into this program instead of loaded: its entry point, called `name` in
    // messages. unload() then only says goodbye (code 10).
    bool link(ffgl::PlugMainFn plugMain, const std::string& name);
    void unload();

    bool loaded() const { return plugMain_ != nullptr; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

    // The raw entry point. Answers ffgl::FF_FAIL when nothing is loaded.
    uint64_t call(uint32_t code, uint64_t input = 0, void* instance = nullptr) const;
    uint64_t call(ffgl::Code code, uint64_t input = 0, void* instance = nullptr) const;
    // Pointer inputs (host structures). A null input is passed as the number 0.
    template <typename T>
    uint64_t call(ffgl::Code code, const T* input, void* instance = nullptr) const {
        return call(code, ffgl::pointerBits(input), instance);
    }

    bool hasSetLogCallback() const { return setLogCallback_ != nullptr; }
    bool setLogCallback(ffgl::LogCallbackFn callback) const;  // false if not exported

    bool info(PluginInfo& out) const;  // codes 0 and 13; false if code 0 answers null

    uint32_t parameterCount() const;  // code 4 (0 on failure)
    // Reads one parameter's description. With an instance handle the display
    // name is read too and element queries use the instance's records.
    bool parameter(uint32_t index, ParamInfo& out, void* instance = nullptr) const;
    std::vector<ParamInfo> parameters(void* instance = nullptr) const;
    // Index of the first parameter whose name equals `name`, else of the first
    // whose display name does (display names need an instance); -1 if none.
    int findParameter(const std::string& name, void* instance = nullptr) const;
    std::string displayName(uint32_t index, void* instance) const;  // code 51

private:
    void* library_ = nullptr;
    ffgl::PlugMainFn plugMain_ = nullptr;
    ffgl::SetLogCallbackFn setLogCallback_ = nullptr;
    std::string path_;
    mutable std::string error_;
};

// ---------------------------------------------------------------------------
// Pictures

enum class PixelFormat { RGBA8, RGBA16F, RGBA32F };

struct Color {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};

// A 2D input texture: linear filtering, clamp to edge. The content occupies the
// bottom-left width x height texels of a hardwareWidth x hardwareHeight texture.
class Texture {
public:
    Texture() = default;
    Texture(Texture&& other) noexcept;
    Texture& operator=(Texture&& other) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    ~Texture() = default;  // no GL calls: use release()

    // hardware sizes of 0 mean "same as the content". The whole texture starts
    // as transparent black.
    bool create(uint32_t width, uint32_t height, uint32_t hardwareWidth = 0,
                uint32_t hardwareHeight = 0, PixelFormat format = PixelFormat::RGBA8);
    void release();

    // Uploads width * height RGBA pixels (rows bottom-to-top) into the content
    // area. With `padding`, the texels beyond the content (right and top
    // strips) are filled with that colour; otherwise they keep what they hold.
    bool upload(const uint8_t* rgba, const Color* padding = nullptr);
    bool upload(const float* rgba, const Color* padding = nullptr);
    bool fillPadding(const Color& padding);

    bool valid() const { return name_ != 0; }
    uint32_t name() const { return name_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t hardwareWidth() const { return hwWidth_; }
    uint32_t hardwareHeight() const { return hwHeight_; }
    PixelFormat format() const { return format_; }
    const std::string& error() const { return error_; }

    ffgl::TextureDescription info() const;

private:
    bool uploadImpl(const void* pixels, bool isFloat, const Color* padding);

    uint32_t name_ = 0;
    uint32_t width_ = 0, height_ = 0, hwWidth_ = 0, hwHeight_ = 0;
    PixelFormat format_ = PixelFormat::RGBA8;
    std::string error_;
};

// A colour texture (linear, clamp to edge) attached to its own framebuffer.
class Framebuffer {
public:
    Framebuffer() = default;
    Framebuffer(Framebuffer&& other) noexcept;
    Framebuffer& operator=(Framebuffer&& other) noexcept;
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;
    ~Framebuffer() = default;  // no GL calls: use release()

    bool create(uint32_t width, uint32_t height, PixelFormat format = PixelFormat::RGBA8);
    void release();

    // Binds the framebuffer to GL_FRAMEBUFFER and sets glViewport(0, 0, w, h).
    void bind() const;
    // bind() then clear to `color`.
    void clear(const Color& color = Color{}) const;

    // glReadPixels of the whole framebuffer from its own FBO. Rows are
    // bottom-to-top as GL returns them: pixel (x, y) starts at (y * width + x) * 4.
    // The previous GL_READ_FRAMEBUFFER binding and pack state are restored.
    // readRGBA8 converts float formats to 0..255 (clamped) the way GL does.
    std::vector<uint8_t> readRGBA8() const;
    std::vector<float> readFloat() const;

    bool valid() const { return fbo_ != 0; }
    uint32_t fbo() const { return fbo_; }
    uint32_t texture() const { return texture_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    PixelFormat format() const { return format_; }
    const std::string& error() const { return error_; }

    // The colour texture described as a frame input (content == hardware size).
    ffgl::TextureDescription info() const;

private:
    uint32_t fbo_ = 0, texture_ = 0;
    uint32_t width_ = 0, height_ = 0;
    PixelFormat format_ = PixelFormat::RGBA8;
    std::string error_;
};

// ---------------------------------------------------------------------------
// Instance

class Instance {
public:
    Instance() = default;
    // If still alive, calls destroy() only when the context current at creation
    // is current now; otherwise the plug-in instance is abandoned (a message
    // goes to stderr). The same holds for move assignment and create() on a
    // live instance. Call destroy() yourself with the right context current.
    ~Instance();
    Instance(Instance&& other) noexcept;
    Instance& operator=(Instance&& other) noexcept;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Code 18 with viewport (x, y, width, height). The GL context must be
    // current. `plugin` must outlive the instance.
    bool create(const Plugin& plugin, uint32_t width, uint32_t height);
    bool create(const Plugin& plugin, const ffgl::Viewport& viewport);
    // Code 19 (GL context current). Answers the plug-in's answer, or FF_SUCCESS
    // when there is nothing to destroy. Safe to repeat.
    uint64_t destroy();

    bool valid() const { return handle_ != nullptr; }
    void* handle() const { return handle_; }
    const Plugin* plugin() const { return plugin_; }
    const std::string& error() const { return error_; }

    // Any code with this instance's handle.
    uint64_t call(ffgl::Code code, uint64_t input = 0) const;
    template <typename T>
    uint64_t call(ffgl::Code code, const T* input) const {
        return call(code, ffgl::pointerBits(input));
    }

    // Parameters. Name lookups try the name, then the display name; an
    // unknown name answers FF_FAIL (getParam: NaN).
    uint64_t setParam(uint32_t index, float value) const;             // code 8
    uint64_t setParam(const std::string& name, float value) const;
    uint64_t setText(uint32_t index, const char* text) const;         // code 8, text/file types
    uint64_t setText(const std::string& name, const char* text) const;
    float getParam(uint32_t index) const;                             // code 9
    float getParam(const std::string& name) const;
    std::string getText(uint32_t index) const;                        // code 9, text/file types
    std::string displayText(uint32_t index) const;                    // code 7 ("" for null)
    std::string displayText(const std::string& name) const;
    int findParameter(const std::string& name) const;
    std::vector<ParamInfo> parameters() const;

    // Host information.
    uint64_t setTime(double seconds) const;                           // code 20
    uint64_t setBeat(float bpm, float barPhase) const;                // code 38
    uint64_t resize(uint32_t width, uint32_t height) const;           // code 23
    uint64_t resize(const ffgl::Viewport& viewport) const;
    uint64_t connect() const;                                         // code 21
    uint64_t disconnect() const;                                      // code 22

    // One frame (code 17): binds out's FBO to GL_FRAMEBUFFER, sets
    // glViewport(0, 0, out.width(), out.height()), clears to `clear`, passes
    // one input and out's FBO name, and answers the plug-in's raw answer. The
    // framebuffer stays bound afterwards. With `stateReport`, the host state
    // is recorded just before code 17 and the differences after it (see
    // HostStateCheck) are written there ("" when the plug-in behaved).
    uint64_t drawFrame(const Texture& input, Framebuffer& out, const Color& clear = Color{},
                       std::string* stateReport = nullptr) const;
    // Same with any list of inputs (count may be 0, entries may be null).
    uint64_t drawFrame(ffgl::TextureDescription* const* inputs, uint32_t inputCount, Framebuffer& out,
                       const Color& clear = Color{}, std::string* stateReport = nullptr) const;
    // Code 17 with exactly this structure (may be null); no GL calls here.
    uint64_t processFrame(const ffgl::FrameInput* frame) const;

private:
    void dropIfAlive();

    const Plugin* plugin_ = nullptr;
    void* handle_ = nullptr;
    const void* context_ = nullptr;  // GL context current at creation
    std::string error_;
};

// ---------------------------------------------------------------------------
// State check

// Records GL_DRAW_FRAMEBUFFER_BINDING, GL_READ_FRAMEBUFFER_BINDING,
// GL_VIEWPORT and GL_CURRENT_PROGRAM, and drains pending GL errors, when
// constructed (or on record()). verify() compares the current values with the
// recorded ones and checks glGetError() == GL_NO_ERROR; it answers a
// description of every difference, one per line, or "" when all is well.
// GL errors already pending at record() are reported too.
class HostStateCheck {
public:
    HostStateCheck();  // record()
    void record();
    std::string verify() const;

private:
    int drawFbo_ = 0, readFbo_ = 0, program_ = 0;
    int viewport_[4] = {0, 0, 0, 0};
    std::vector<unsigned> pendingErrors_;
};

// "GL_INVALID_OPERATION" etc.; hex for unknown codes.
std::string glErrorName(unsigned error);

}  // namespace fxhost
