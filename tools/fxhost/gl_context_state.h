// What a GLContext holds, and the steps of making one that every system shares. The system files
// make and switch the contexts: gl_context_egl.cpp (Linux, EGL), gl_context_windows.cpp (WGL).
#pragma once

#include <string>
#include <vector>

#include "fxhost.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <EGL/egl.h>
#include <EGL/eglext.h>
#endif

namespace fxhost {

struct GLContext::State {
#ifdef _WIN32
    HWND window = nullptr;  // hidden; its device context carries the pixel format
    HDC dc = nullptr;
    HGLRC context = nullptr;
#else
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
#endif
    bool debug = false;
    std::vector<std::string> errorMessages;  // address handed to the debug callback
};

// Loads the GL entry points with GLEW in the new context, now current. "" when the entry points
// of the version asked for are there, else what went wrong.
std::string loadEntryPoints(int major, int minor);

// In a debug context, now current: the driver's error messages are collected into
// state.errorMessages from here on. Nothing for other contexts.
void startCollectingErrors(GLContext::State& state);
// Before the context stops being current for good.
void stopCollectingErrors(const GLContext::State& state);

}  // namespace fxhost
