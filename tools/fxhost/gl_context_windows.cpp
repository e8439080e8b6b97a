// GL contexts on Windows: a 4.1 core context made with wglCreateContextAttribsARB on the device
// context of a hidden window. Drawing goes into the host's own framebuffers, never the window.
// Under Wine in a virtual X server, Mesa's llvmpipe answers these contexts.
#include "fxhost.h"

#include <GL/glew.h>
#include <GL/wglew.h>

#include <string>

#include "gl_context_state.h"

namespace fxhost {
namespace {

// Appended to the driver-side failures below.
const char* const kDriverHint =
    "the OpenGL driver must offer a 4.1 core context through WGL_ARB_create_context (under Wine: "
    "an X server with GLX, e.g. xvfb-run, and Mesa's llvmpipe from libgl1-mesa-dri)";

const wchar_t kWindowClass[] = L"fxhost_gl_window";

// Reads GetLastError while building the text, so it must be called right after the failing Windows
// call.
std::string lastErrorText(const char* what) {
    return std::string(what) + " failed (Windows error " + std::to_string(GetLastError()) + ")";
}

// Registered once per process: the lambda's result is cached in a static, so a failure is never
// retried. A class that already exists counts as success. CS_OWNDC gives each window its own
// device context, so the pixel format set on it stays in place.
bool registerWindowClass() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_OWNDC;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

// An RGBA pixel format on the window's device context; every context of the process uses the
// same one, so contexts can share objects.
bool setPixelFormat(HDC dc, std::string& error) {
    // Zero-initialised, so every field not set below is 0.
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cAlphaBits = 8;
    pfd.cDepthBits = 24;
    pfd.cStencilBits = 8;
    pfd.iLayerType = PFD_MAIN_PLANE;
    // ChoosePixelFormat picks the closest match it can and answers 0 only when nothing fits.
    const int format = ChoosePixelFormat(dc, &pfd);
    if (format == 0) {
        error = lastErrorText("ChoosePixelFormat for an RGBA OpenGL format") + "; " + kDriverHint;
        return false;
    }
    // Each create() makes a new window, so SetPixelFormat always runs on a device context that has
    // no format yet.
    if (!SetPixelFormat(dc, format, &pfd)) {
        error = lastErrorText("SetPixelFormat") + "; " + kDriverHint;
        return false;
    }
    return true;
}

// wglCreateContextAttribsARB, found once per process through a temporary legacy context (WGL
// hands out extension functions only while a context is current).
PFNWGLCREATECONTEXTATTRIBSARBPROC createContextAttribs(HDC dc, std::string& error) {
    // Found once and cached. A failure leaves it null, so the next create() tries again.
    static PFNWGLCREATECONTEXTATTRIBSARBPROC function = nullptr;
    if (function) return function;
    HGLRC legacy = wglCreateContext(dc);
    if (!legacy) {
        error = lastErrorText("wglCreateContext") + "; " + kDriverHint;
        return nullptr;
    }
    // The caller's current context is saved here and restored below, so fetching the function does
    // not change which context is current.
    HDC previousDC = wglGetCurrentDC();
    HGLRC previous = wglGetCurrentContext();
    if (wglMakeCurrent(dc, legacy))
        function = reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(
            reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
    wglMakeCurrent(previousDC, previous);
    // The temporary context is deleted only after the previous binding is back in place.
    wglDeleteContext(legacy);
    if (!function) error = std::string("wglCreateContextAttribsARB is not available; ") + kDriverHint;
    return function;
}

// The device context is released before its window is destroyed. Both fields are nulled, so a
// second call does nothing.
void destroyWindow(GLContext::State& state) {
    if (state.window && state.dc) ReleaseDC(state.window, state.dc);
    if (state.window) DestroyWindow(state.window);
    state.window = nullptr;
    state.dc = nullptr;
}

}  // namespace

// Everything is built in a local State; state_ receives it only after full success, so valid()
// stays false on failure.
bool GLContext::create(const ContextKind& kind, const GLContext* share) {
    const bool debug = kind.debug;
    release();
    error_.clear();

    auto state = std::make_unique<State>();
    state->debug = debug;
    // Undoes whatever was built so far: it unbinds the half-made context if current, deletes it,
    // then destroys the window.
    auto fail = [&](const std::string& message) {
        if (state->context) {
            if (wglGetCurrentContext() == state->context) wglMakeCurrent(nullptr, nullptr);
            wglDeleteContext(state->context);
        }
        destroyWindow(*state);
        error_ = message;
        return false;
    };

    if (!registerWindowClass()) return fail(lastErrorText("RegisterClassExW"));
    // WS_VISIBLE is not given and the window is never shown, so it stays hidden.
    state->window = CreateWindowExW(0, kWindowClass, L"fxhost", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64,
                                    nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!state->window) return fail(lastErrorText("CreateWindowExW for the hidden GL window"));
    state->dc = GetDC(state->window);
    if (!state->dc) return fail(lastErrorText("GetDC of the hidden GL window"));

    std::string error;
    if (!setPixelFormat(state->dc, error)) return fail(error);
    PFNWGLCREATECONTEXTATTRIBSARBPROC createContext = createContextAttribs(state->dc, error);
    if (!createContext) return fail(error);

    // With neither debug nor forward-compatible asked for, flags is 0.
    const int flags = (debug ? WGL_CONTEXT_DEBUG_BIT_ARB : 0) |
                      (kind.forwardCompatible ? WGL_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB : 0);
    // Unlike the EGL path, the profile mask is always sent, whatever the version.
    const int attributes[] = {
        WGL_CONTEXT_MAJOR_VERSION_ARB, kind.major,
        WGL_CONTEXT_MINOR_VERSION_ARB, kind.minor,
        WGL_CONTEXT_PROFILE_MASK_ARB,
        kind.compatibility ? WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB : WGL_CONTEXT_CORE_PROFILE_BIT_ARB,
        WGL_CONTEXT_FLAGS_ARB, flags,
        0};
    // An invalid or null `share` means no sharing.
    HGLRC shareContext = (share && share->valid()) ? share->state_->context : nullptr;
    state->context = createContext(state->dc, shareContext, attributes);
    if (!state->context)
        return fail(lastErrorText(("wglCreateContextAttribsARB for a context of the kind " + kind.name()).c_str()) +
                    "; " + kDriverHint);
    // GLEW needs this context current to load entry points from it.
    if (!wglMakeCurrent(state->dc, state->context)) return fail(lastErrorText("wglMakeCurrent"));

    const std::string glewFailure = loadEntryPoints(kind.major, kind.minor);
    if (!glewFailure.empty()) return fail(glewFailure + "; " + kDriverHint);

    // startCollectingErrors runs after the move, so the callback gets the errorMessages address
    // inside the State that state_ keeps.
    state_ = std::move(state);
    startCollectingErrors(*state_);
    return true;
}

// Order: remove the callback and unbind only if this context is current here, delete the context,
// then free the window and its device context.
void GLContext::release() {
    if (!state_) return;
    if (wglGetCurrentContext() == state_->context) {
        stopCollectingErrors(*state_);
        wglMakeCurrent(nullptr, nullptr);
    }
    wglDeleteContext(state_->context);
    destroyWindow(*state_);
    state_.reset();
}

// Binds to this context's own window device context, which carries the matching pixel format.
bool GLContext::makeCurrent() const {
    return state_ && wglMakeCurrent(state_->dc, state_->context) != FALSE;
}

bool GLContext::isCurrent() const { return state_ && wglGetCurrentContext() == state_->context; }

// Unbinds whatever context is current on the calling thread.
void GLContext::releaseCurrent() { wglMakeCurrent(nullptr, nullptr); }

}  // namespace fxhost
