// GLContext: what does not depend on the system. Making and switching contexts is in the system
// files (gl_context_egl.cpp, gl_context_windows.cpp).
#include "fxhost.h"

#include <GL/glew.h>

#include "gl_context_state.h"

namespace fxhost {
namespace {

// Registered by startCollectingErrors as the KHR_debug callback, with `user` set to the address of
// that context's State::errorMessages. Only GL_DEBUG_TYPE_ERROR messages are kept, each prefixed
// with the driver's id in brackets, so id 1281 with the text "bad enum" is stored as "[1281] bad
// enum".
void GLAPIENTRY collectDebugMessage(GLenum /*source*/, GLenum type, GLuint id,
                                    GLenum /*severity*/, GLsizei length, const GLchar* message,
                                    const void* user) {
    // A null `user` would have no vector to write to, so such a call is dropped.
    if (type != GL_DEBUG_TYPE_ERROR || !user) return;
    auto* messages = static_cast<std::vector<std::string>*>(const_cast<void*>(user));
    std::string text = "[" + std::to_string(id) + "] ";
    // A negative length means the message is NUL-terminated; otherwise exactly `length` characters
    // are copied, because the text need not end there.
    if (message) text += length >= 0 ? std::string(message, static_cast<size_t>(length))
                                     : std::string(message);
    messages->push_back(std::move(text));
}

// glGetString answers null when the query fails, for example with no context current; that becomes
// "".
std::string currentGLString(GLenum name) {
    const char* text = reinterpret_cast<const char*>(glGetString(name));
    return text ? text : "";
}

}  // namespace

// Must run while the new context is current, because GLEW loads function pointers from whatever
// context is current. glewExperimental makes GLEW load core-profile entry points, which it would
// otherwise skip on a core context.
std::string loadEntryPoints(int major, int minor) {
    // Under an EGL-only context glewInit answers GLEW_ERROR_NO_GLX_DISPLAY after
    // it has loaded the core entry points; the version flags tell whether the
    // load really worked.
    glewExperimental = GL_TRUE;
    const GLenum glewResult = glewInit();
    // Picks the GLEW version flag for the version asked for. core45 and core41 both check
    // GLEW_VERSION_4_1, compat33 checks 3_0, and anything older checks 2_0. This is the flag that
    // decides success, whatever glewInit answered.
    const bool loaded = major > 4 || (major == 4 && minor >= 1) ? GLEW_VERSION_4_1 != 0
                        : major >= 3                            ? GLEW_VERSION_3_0 != 0
                                                                : GLEW_VERSION_2_0 != 0;
    if (!loaded) {
        const std::string glVersion = currentGLString(GL_VERSION);
        return "GLEW could not load OpenGL " + std::to_string(major) + "." + std::to_string(minor) +
               " entry points (glewInit answered " + std::to_string(glewResult) + ": " +
               reinterpret_cast<const char*>(glewGetErrorString(glewResult)) + "; GL_VERSION " +
               (glVersion.empty() ? "unknown" : glVersion) + ")";
    }
    // glewInit may leave GL_INVALID_ENUM behind on core profiles.
    while (glGetError() != GL_NO_ERROR) {
    }
    // "" is the success answer that both create() functions test for.
    return "";
}

// Needs a debug context, and either KHR_debug or GL 4.3, and a loaded glDebugMessageCallback.
// Synchronous output makes the driver call the callback on the calling thread inside the failing
// GL call, so messages arrive in order next to the call that caused them. The control call enables
// every message, and collectDebugMessage does the filtering.
void startCollectingErrors(GLContext::State& state) {
    if (!state.debug || !(GLEW_KHR_debug || GLEW_VERSION_4_3) || !glDebugMessageCallback) return;
    glEnable(GL_DEBUG_OUTPUT);
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(collectDebugMessage, &state.errorMessages);
    glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
}

void stopCollectingErrors(const GLContext::State& state) {
    // Unhooks the callback so the driver stops writing into errorMessages before State is freed.
    // release() calls this only while the context is current.
    if (state.debug && glDebugMessageCallback) glDebugMessageCallback(nullptr, nullptr);
}

// Suffixes are taken in a fixed order, "-debug" first and then "-fc". So "core41-fc-debug" parses,
// but "core41-debug-fc" leaves "core41-debug", whose digits "41-debug" fail the two-digit test.
bool ContextKind::parse(const std::string& name, ContextKind& kind) {
    // Work is done on a copy so `kind` is left untouched on every failure path.
    ContextKind k;
    std::string rest = name;
    auto takeSuffix = [&rest](const std::string& suffix) {
        // Uses `<=` so the name must have something before the suffix: "-debug" on its own is not
        // taken.
        if (rest.size() <= suffix.size() || rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) != 0)
            return false;
        rest.erase(rest.size() - suffix.size());
        return true;
    };
    k.debug = takeSuffix("-debug");
    k.forwardCompatible = takeSuffix("-fc");
    std::string digits;
    if (rest.compare(0, 4, "core") == 0) {
        digits = rest.substr(4);
    } else if (rest.compare(0, 6, "compat") == 0) {
        k.compatibility = true;
        digits = rest.substr(6);
    } else {
        return false;
    }
    // Exactly two digits, with major 1–9: "core45" gives 4.5, while "core4" and "core410" are
    // rejected.
    if (digits.size() != 2 || digits[0] < '1' || digits[0] > '9' || digits[1] < '0' || digits[1] > '9')
        return false;
    k.major = digits[0] - '0';
    k.minor = digits[1] - '0';
    // Profiles exist from 3.2 on; forward compatibility is a core notion here.
    if (k.compatibility && k.forwardCompatible) return false;
    kind = k;
    return true;
}

// Produces the inverse of parse: {4, 5, compatibility, debug} gives "compat45-debug".
std::string ContextKind::name() const {
    return std::string(compatibility ? "compat" : "core") + std::to_string(major) + std::to_string(minor) +
           (forwardCompatible ? "-fc" : "") + (debug ? "-debug" : "");
}

// Uses the default ContextKind, 4.1 core, with only the debug flag taken from the caller.
bool GLContext::create(bool debug, const GLContext* share) {
    ContextKind kind;
    kind.debug = debug;
    return create(kind, share);
}

GLContext::GLContext() = default;
GLContext::~GLContext() { release(); }
GLContext::GLContext(GLContext&& other) noexcept = default;

// The context held here is destroyed before the other's state is taken. The State moves as a heap
// object, so the errorMessages address handed to the debug callback stays valid.
GLContext& GLContext::operator=(GLContext&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        error_ = std::move(other.error_);
    }
    return *this;
}

// A context is valid exactly while it holds a State, which the create() functions set only after
// full success.
bool GLContext::valid() const { return state_ != nullptr; }
bool GLContext::debug() const { return state_ && state_->debug; }

// Both this and version() make the context current as a side effect, and answer "" when that
// fails.
std::string GLContext::renderer() const { return makeCurrent() ? currentGLString(GL_RENDERER) : ""; }

std::string GLContext::version() const { return makeCurrent() ? currentGLString(GL_VERSION) : ""; }

// A function-local empty vector lets the returned reference stay valid when there is no context.
const std::vector<std::string>& GLContext::errorMessages() const {
    static const std::vector<std::string> none;
    return state_ ? state_->errorMessages : none;
}

void GLContext::clearErrorMessages() {
    if (state_) state_->errorMessages.clear();
}

void* GLContext::nativeHandle() const { return state_ ? state_->context : nullptr; }

}  // namespace fxhost
