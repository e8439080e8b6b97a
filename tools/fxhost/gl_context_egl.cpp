// Headless GL contexts on Linux: EGL on Mesa's surfaceless platform, no window system.
#include "fxhost.h"

#include <GL/glew.h>

#include "gl_context_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fxhost {
namespace {

// Appended to nearly every failure message below, because each of those failures usually means the
// Mesa EGL stack is missing.
const char* const kInstallHint =
    "install the Mesa EGL and software drivers (apt-get install libegl1 libegl-mesa0 "
    "libgl1-mesa-dri)";

// Turns an EGL error code into its name; codes not listed come out as hex, for example "EGL error
// 0x1234".
std::string eglErrorName(EGLint error) {
    switch (error) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "EGL error 0x%04X", static_cast<unsigned>(error));
        return text;
    }
    }
}

// eglGetError reports and resets the thread's last error, so this must run right after the failing
// call and before any other EGL call.
std::string lastEglError() { return eglErrorName(eglGetError()); }

// The surfaceless display is shared by every context of the process. It is
// initialised with the first context and terminated with the last one.
struct SharedDisplay {
    // EGL_NO_DISPLAY marks that the display has not been made yet; once set, it is never reset.
    EGLDisplay display = EGL_NO_DISPLAY;
    // The number of live GLContexts that hold the display.
    int users = 0;
    // The EGL version eglInitialize reported; create() uses it to choose how to ask for a debug
    // context.
    EGLint major = 0, minor = 0;
};

// A function-local static, so the state exists on first use, whatever order static objects start
// up in.
SharedDisplay& sharedDisplay() {
    static SharedDisplay shared;
    return shared;
}

// The first successful call builds and initialises the display with users = 1; later calls only
// increment users. A failure leaves `shared` untouched and describes the cause in `error`.
bool acquireDisplay(std::string& error) {
    SharedDisplay& shared = sharedDisplay();
    if (shared.display != EGL_NO_DISPLAY) {
        ++shared.users;
        return true;
    }

    // A stable software driver unless the caller already chose otherwise.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);

    // Querying EGL_NO_DISPLAY returns the client extension string; null means the loader has no
    // client extensions at all.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!clientExtensions) {
        error = "EGL has no client extensions (" + lastEglError() +
                "); the EGL loader is too old or missing: " + kInstallHint;
        return false;
    }
    // A plain substring search of the space-separated extension list.
    if (!std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        error = "EGL does not offer EGL_MESA_platform_surfaceless (client extensions: " +
                std::string(*clientExtensions ? clientExtensions : "none") + "); " +
                kInstallHint;
        return false;
    }
    // The platform-display entry point comes from an extension, so it is fetched at run time
    // instead of linked.
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        error = std::string("eglGetPlatformDisplayEXT is not available; ") + kInstallHint;
        return false;
    }
    // A null attribute list asks for the platform defaults.
    EGLDisplay display =
        getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        error = "eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA) failed (" +
                lastEglError() + "); " + kInstallHint;
        return false;
    }
    EGLint major = 0, minor = 0;
    // major and minor receive the EGL version of this display.
    if (!eglInitialize(display, &major, &minor)) {
        error = "eglInitialize on the surfaceless display failed (" + lastEglError() +
                "); the Mesa driver may be missing: " + kInstallHint;
        return false;
    }
    // The display is stored only after eglInitialize succeeds, so a failed attempt is retried in
    // full on the next create().
    shared.display = display;
    shared.major = major;
    shared.minor = minor;
    shared.users = 1;
    return true;
}

// At zero users, only the thread's current context is unbound; eglTerminate is never called. The
// next acquireDisplay sees the display still set and just counts users back up from 0 to 1. The
// `<= 0` guard keeps users from going negative.
void releaseDisplay() {
    SharedDisplay& shared = sharedDisplay();
    if (shared.users <= 0) return;
    // The display stays initialised for the rest of the process once made: terminating it
    // unloads Mesa's driver, and what the driver keeps for itself would then show up in leak
    // reports as memory of an unknown module, hiding where it came from.
    if (--shared.users == 0)
        eglMakeCurrent(shared.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

}  // namespace

// Order of steps: drop the old context, take a display reference, bind desktop GL, choose a
// config, build the attributes, create the context, make it current without a surface, load GLEW,
// then store State. Every failure after acquireDisplay goes through `fail`, which hands the
// display reference back.
bool GLContext::create(const ContextKind& kind, const GLContext* share) {
    const bool debug = kind.debug;
    release();
    error_.clear();

    std::string error;
    if (!acquireDisplay(error)) {
        error_ = error;
        return false;
    }
    EGLDisplay display = sharedDisplay().display;
    auto fail = [&](const std::string& message) {
        error_ = message;
        releaseDisplay();
        return false;
    };

    // eglBindAPI is per thread; without it eglCreateContext would make an OpenGL ES context.
    if (!eglBindAPI(EGL_OPENGL_API))
        return fail("eglBindAPI(EGL_OPENGL_API) failed (" + lastEglError() +
                    "); the EGL driver has no desktop OpenGL: " + kInstallHint);

    // Drawing goes into our own framebuffers, so any surface type will do; ask
    // for pbuffer-capable configs first and fall back to any OpenGL config.
    EGLConfig config = nullptr;
    // A surface type of 0 on the second pass places no surface requirement, so any
    // OpenGL-renderable config matches.
    EGLint configCount = 0;
    const EGLint surfaceTypes[] = {EGL_PBUFFER_BIT, 0};
    for (EGLint surfaceType : surfaceTypes) {
        const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                     EGL_SURFACE_TYPE, surfaceType, EGL_NONE};
        if (eglChooseConfig(display, attributes, &config, 1, &configCount) && configCount > 0)
            break;
        // Reset after a failed pass, so the check after the loop sees 0 when both passes failed.
        configCount = 0;
    }
    if (configCount == 0)
        return fail("eglChooseConfig found no OpenGL-renderable config (" + lastEglError() +
                    "); " + kInstallHint);

    EGLContext shareContext = EGL_NO_CONTEXT;
    // An invalid or null `share` means no sharing, and no error is raised for it.
    if (share && share->valid()) shareContext = share->state_->context;

    const SharedDisplay& shared = sharedDisplay();
    // EGL 1.5 has its own debug attribute; older displays need the KHR_create_context flag form
    // instead.
    const bool egl15 = shared.major > 1 || (shared.major == 1 && shared.minor >= 5);
    // At most 11 slots are used: version 4, profile 2, forward-compatible 2, debug 2, and the
    // terminator.
    EGLint attributes[16];
    int n = 0;
    attributes[n++] = EGL_CONTEXT_MAJOR_VERSION;
    attributes[n++] = kind.major;
    attributes[n++] = EGL_CONTEXT_MINOR_VERSION;
    attributes[n++] = kind.minor;
    // The profile mask is sent only for 3.2 and newer, since profiles do not exist before 3.2.
    if (kind.major > 3 || (kind.major == 3 && kind.minor >= 2)) {
        attributes[n++] = EGL_CONTEXT_OPENGL_PROFILE_MASK;
        attributes[n++] = kind.compatibility ? EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT
                                             : EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT;
    }
    if (kind.forwardCompatible) {
        attributes[n++] = EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE;
        attributes[n++] = EGL_TRUE;
    }
    if (debug) {
        if (egl15) {
            attributes[n++] = EGL_CONTEXT_OPENGL_DEBUG;
            attributes[n++] = EGL_TRUE;
        } else {
            attributes[n++] = EGL_CONTEXT_FLAGS_KHR;
            attributes[n++] = EGL_CONTEXT_OPENGL_DEBUG_BIT_KHR;
        }
    }
    attributes[n++] = EGL_NONE;

    // The config is still required, though the context never gets a surface.
    EGLContext context = eglCreateContext(display, config, shareContext, attributes);
    if (context == EGL_NO_CONTEXT)
        return fail("eglCreateContext for an OpenGL context of the kind " + kind.name() + " failed (" +
                    lastEglError() + "); the driver may not offer it (llvmpipe offers core and " +
                    "compatibility 4.5): " + kInstallHint);

    // Binding with EGL_NO_SURFACE for both draw and read needs surfaceless-context support in the
    // driver.
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        // The error is captured before eglDestroyContext can overwrite it.
        std::string why = lastEglError();
        eglDestroyContext(display, context);
        return fail("eglMakeCurrent without a surface failed (" + why +
                    "); the driver lacks surfaceless contexts: " + kInstallHint);
    }

    // Under an EGL-only context glewInit answers GLEW_ERROR_NO_GLX_DISPLAY after
    // it has loaded the core entry points; GLEW_VERSION_4_1 tells whether the
    // load really worked.
    const std::string glewFailure = loadEntryPoints(kind.major, kind.minor);
    // The context is unbound before it is destroyed, so no thread is left current on a dead
    // context.
    if (!glewFailure.empty()) {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
        return fail(glewFailure + "; " + kInstallHint + " and libglew-dev");
    }

    // State is built only here, so valid() stays false after any failure above.
    state_ = std::make_unique<State>();
    state_->display = display;
    state_->context = context;
    state_->debug = debug;
    // Runs while the new context is still current, as startCollectingErrors requires. It takes the
    // address of state_->errorMessages, which lives on the heap.
    startCollectingErrors(*state_);
    return true;
}

// The debug callback is removed only when this context is current on the calling thread, because
// GL calls act only on the current context. The display reference is returned last, after the
// context is gone.
void GLContext::release() {
    if (!state_) return;
    if (eglGetCurrentContext() == state_->context) {
        stopCollectingErrors(*state_);
        eglMakeCurrent(state_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(state_->display, state_->context);
    state_.reset();
    releaseDisplay();
}

// Binds with no surface, like create(); drawing needs a framebuffer the caller binds.
bool GLContext::makeCurrent() const {
    if (!state_) return false;
    return eglMakeCurrent(state_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, state_->context) ==
           EGL_TRUE;
}

bool GLContext::isCurrent() const {
    return state_ && eglGetCurrentContext() == state_->context;
}

// Unbinds whatever context is current on this thread; nothing happens when no EGL display is
// current.
void GLContext::releaseCurrent() {
    EGLDisplay display = eglGetCurrentDisplay();
    if (display != EGL_NO_DISPLAY)
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

}  // namespace fxhost
