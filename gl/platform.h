// The few things the plug-in needs from the operating system around OpenGL: which context is
// current, where diagnostic text goes, and the one-time load of the GL entry points.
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

// Loads the OpenGL 4.1 core entry points once per process and remembers the outcome.
bool loadEntryPointsOnce();

}  // namespace glplatform
