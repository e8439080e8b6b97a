// The few things the plug-in's GL code needs from the operating system around OpenGL: which context is
// current and where diagnostic text goes.
#pragma once

#include <string>

namespace glplatform {

// Identity of the GL context current on this thread: the EGL context when one is current,
// otherwise the GLX context; null when none is current. Stable for a context's life and
// different between contexts.
const void* currentContext();

// The debugger output channel: standard error while a debugger (any tracer) is attached to the
// process, nothing otherwise.
bool debuggerAttached();
void debuggerOutput(const std::string& text);

}  // namespace glplatform
