#include "gl/platform.h"

#include <dlfcn.h>

#include <cstdio>

namespace glplatform {

namespace {

using GetContextFn = void* (*)();

// Looked up at run time so that a host on either window-system binding works, and so that the
// plug-in does not force a particular one on the process.
GetContextFn lookup(const char* library, const char* symbol) {
    void* fn = dlsym(RTLD_DEFAULT, symbol);
    if (!fn) {
        void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
        if (!handle) handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
        if (handle) fn = dlsym(handle, symbol);
    }
    return reinterpret_cast<GetContextFn>(fn);
}

}  // namespace

const void* currentContext() {
    static GetContextFn eglCurrent = lookup("libEGL.so.1", "eglGetCurrentContext");
    static GetContextFn glxCurrent = lookup("libGLX.so.0", "glXGetCurrentContext");
    if (eglCurrent) {
        if (void* c = eglCurrent()) return c;
    }
    if (glxCurrent) {
        if (void* c = glxCurrent()) return c;
    }
    return nullptr;
}

bool debuggerAttached() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return false;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "TracerPid: %ld", &tracer) == 1) break;
    }
    std::fclose(f);
    return tracer != 0;
}

void debuggerOutput(const std::string& text) {
    // Like a debugger output channel: the text reaches an attached debugger's terminal and
    // goes nowhere otherwise.
    if (!debuggerAttached()) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace glplatform
