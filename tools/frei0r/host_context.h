// The GL context a host's thread had current when it called us, put aside while the filter's
// own context is current and given back afterwards, whichever window-system API made it (EGL or
// GLX: Shotcut and Kdenlive draw with OpenGL themselves and may call from their GL thread).
#pragma once

#include <EGL/egl.h>

namespace qkfrei0r {

class HostContext {
public:
    // Records what is current on this thread and, for a GLX context, releases it, so that an
    // EGL context can be made current next (one thread has one current context across APIs).
    HostContext();
    // restore() if not done.
    ~HostContext();
    HostContext(const HostContext&) = delete;
    HostContext& operator=(const HostContext&) = delete;

    // Releases whatever the filter made current and makes the host's context current again,
    // with its surfaces and bound API. False when the system refused (the reason on stderr).
    bool restore();

private:
    struct Egl {
        EGLDisplay display = EGL_NO_DISPLAY;
        EGLSurface draw = EGL_NO_SURFACE, read = EGL_NO_SURFACE;
        EGLContext context = EGL_NO_CONTEXT;
    };
    EGLenum api_ = EGL_OPENGL_ES_API;
    Egl egl_[2];  // the context current for OpenGL and for OpenGL ES
    void* glxDisplay_ = nullptr;
    unsigned long glxDraw_ = 0, glxRead_ = 0;
    void* glxContext_ = nullptr;
    bool restored_ = false;
};

}  // namespace qkfrei0r
