// Which GL context is current, without tying the host to one window-system API: the EGL
// and GLX entry points are looked up in the libraries the process has already loaded.
#include "core.h"

#include <dlfcn.h>

namespace fxhost {
namespace {

using CurrentFn = void* (*)();

// The function from a library that is already loaded; null when the library is not.
// Nothing is loaded here: a process that never made a context of that kind has none.
CurrentFn loadedFunction(const char* library, const char* name) {
    void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return nullptr;
    auto fn = reinterpret_cast<CurrentFn>(dlsym(handle, name));
    dlclose(handle);  // RTLD_NOLOAD took a reference of its own
    return fn;
}

}  // namespace

const void* currentGLContext() {
    // Looked up on every call: a library may be loaded after the first question.
    if (CurrentFn egl = loadedFunction("libEGL.so.1", "eglGetCurrentContext"))
        if (void* context = egl()) return context;
    if (CurrentFn glx = loadedFunction("libGLX.so.0", "glXGetCurrentContext"))
        if (void* context = glx()) return context;
    if (CurrentFn gl = loadedFunction("libGL.so.1", "glXGetCurrentContext"))
        if (void* context = gl()) return context;
    return nullptr;
}

}  // namespace fxhost
