// Which GL context is current, on Windows: WGL's answer, whatever made the context.
#include "core.h"

#include <windows.h>

namespace fxhost {

const void* currentGLContext() { return wglGetCurrentContext(); }

}  // namespace fxhost
