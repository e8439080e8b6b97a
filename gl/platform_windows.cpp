#include "gl/platform.h"

#include <windows.h>

namespace glplatform {

const void* currentContext() { return wglGetCurrentContext(); }

bool debuggerAttached() { return IsDebuggerPresent() != FALSE; }

void debuggerOutput(const std::string& text) {
    // OutputDebugStringA stops at the first NUL; compiler logs have none.
    OutputDebugStringA(text.c_str());
}

}  // namespace glplatform
