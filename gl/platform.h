// The few things the plug-in's GL code needs from the operating system around OpenGL: which context is
// current and where diagnostic text goes. One implementation file per system: platform_linux.cpp,
// platform_windows.cpp.
#pragma once

#include <string>

namespace glplatform {

// Identity of the GL context current on this thread, null when none is current; stable for a
// context's life and different between contexts. Linux: the EGL context when one is current,
// otherwise the GLX context. Windows: wglGetCurrentContext.
const void* currentContext();

// The debugger output channel. Linux: standard error while a debugger (any tracer) is attached to
// the process, nothing otherwise. Windows: OutputDebugStringA, which an attached debugger or a
// debug-output viewer receives.
bool debuggerAttached();
void debuggerOutput(const std::string& text);

}  // namespace glplatform
