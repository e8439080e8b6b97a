/*
 * Saves the host thread's current GL context under either window-system API and gives it back. The
 * constructor records the EGL context current for OpenGL and for OpenGL ES. If a GLX library is
 * already loaded and has a context current, the constructor records that context and releases it.
 * restore() runs at most once, either when called or from the destructor. It drops the EGL context
 * current for OpenGL, makes each recorded EGL context current again under its own API, binds the
 * thread's API again, and then makes the GLX context current again.
 */
#include "host_context.h"

#include <dlfcn.h>

#include <cstdio>
#include <initializer_list>

namespace qkfrei0r {
namespace {

// GLX through the library the host already loaded; nothing is loaded here (a host without GLX
// has no GLX context current).
struct Glx {
    using GetContext = void* (*)();
    using GetDisplay = void* (*)();
    using GetDrawable = unsigned long (*)();
    using MakeContextCurrent = int (*)(void*, unsigned long, unsigned long, void*);
    GetContext getContext = nullptr;
    GetDisplay getDisplay = nullptr;
    GetDrawable getDraw = nullptr, getRead = nullptr;
    MakeContextCurrent makeCurrent = nullptr;

    bool usable() const { return getContext && getDisplay && getDraw && getRead && makeCurrent; }
};

// Tries libGLX first, then libGL, loading neither, and returns the first whose five entry points
// are all found. Otherwise it returns a Glx with every pointer null.
Glx loadedGlx() {
    Glx glx;
    for (const char* name : {"libGLX.so.0", "libGL.so.1"}) {
        void* library = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
        if (!library) continue;
        glx.getContext = reinterpret_cast<Glx::GetContext>(dlsym(library, "glXGetCurrentContext"));
        glx.getDisplay = reinterpret_cast<Glx::GetDisplay>(dlsym(library, "glXGetCurrentDisplay"));
        glx.getDraw = reinterpret_cast<Glx::GetDrawable>(dlsym(library, "glXGetCurrentDrawable"));
        glx.getRead = reinterpret_cast<Glx::GetDrawable>(dlsym(library, "glXGetCurrentReadDrawable"));
        glx.makeCurrent = reinterpret_cast<Glx::MakeContextCurrent>(dlsym(library, "glXMakeContextCurrent"));
        dlclose(library);  // RTLD_NOLOAD took a reference of its own; the host keeps it loaded
        if (glx.usable()) return glx;
        glx = Glx{};
    }
    return glx;
}

// Index 0 is OpenGL and 1 is OpenGL ES, matching egl_.
constexpr EGLenum kApis[2] = {EGL_OPENGL_API, EGL_OPENGL_ES_API};

}  // namespace

HostContext::HostContext() {
    // The bound API is saved first because the loop binds each API in turn to ask for its current
    // context; EGL keeps a current context per API on each thread.
    api_ = eglQueryAPI();
    for (int i = 0; i < 2; ++i) {
        if (api_ != kApis[i] && !eglBindAPI(kApis[i])) continue;
        egl_[i].context = eglGetCurrentContext();
        if (egl_[i].context == EGL_NO_CONTEXT) continue;
        egl_[i].display = eglGetCurrentDisplay();
        egl_[i].draw = eglGetCurrentSurface(EGL_DRAW);
        egl_[i].read = eglGetCurrentSurface(EGL_READ);
    }
    // EGL_NONE means no API was bound, so there is nothing to bind again.
    if (api_ != EGL_NONE) eglBindAPI(api_);

    const Glx glx = loadedGlx();
    if (glx.usable() && (glxContext_ = glx.getContext()) != nullptr) {
        glxDisplay_ = glx.getDisplay();
        glxDraw_ = glx.getDraw();
        glxRead_ = glx.getRead();
        // Passing no drawables and no context releases the GLX context on this thread.
        glx.makeCurrent(glxDisplay_, 0, 0, nullptr);
    }
}

HostContext::~HostContext() { restore(); }

bool HostContext::restore() {
    if (restored_) return true;
    restored_ = true;
    bool ok = true;
    // The filter's own context first: it may be current under the OpenGL API.
    eglBindAPI(EGL_OPENGL_API);
    if (EGLDisplay ours = eglGetCurrentDisplay(); ours != EGL_NO_DISPLAY)
        eglMakeCurrent(ours, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    // OpenGL ES first, then OpenGL, each under its own API. A failure is reported, and the
    // remaining contexts are still tried.
    for (int i = 1; i >= 0; --i) {
        const Egl& e = egl_[i];
        if (e.context == EGL_NO_CONTEXT) continue;
        if (!eglBindAPI(kApis[i]) || !eglMakeCurrent(e.display, e.draw, e.read, e.context)) {
            std::fprintf(stderr, "Qor Kandorvale (frei0r): could not make the host's EGL context current again "
                                 "(EGL error 0x%04X)\n", static_cast<unsigned>(eglGetError()));
            ok = false;
        }
    }
    if (api_ != EGL_NONE) eglBindAPI(api_);
    if (glxContext_) {
        // A fresh lookup, because the constructor kept no function pointers.
        const Glx glx = loadedGlx();
        if (!glx.usable() || !glx.makeCurrent(glxDisplay_, glxDraw_, glxRead_, glxContext_)) {
            std::fprintf(stderr, "Qor Kandorvale (frei0r): could not make the host's GLX context current again\n");
            ok = false;
        }
    }
    return ok;
}

}  // namespace qkfrei0r
