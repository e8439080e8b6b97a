#include "gl/context_info.h"

#include <GL/glew.h>

#include <cstdio>

namespace ffglex {

ContextInfo currentContextInfo() {
    ContextInfo info;
    // GL_VERSION answers in every context, also those older than GL_MAJOR_VERSION:
    // "<major>.<minor>[.<release>] [vendor text]".
    const char* text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!text) return info;
    info.versionText = text;
    if (std::sscanf(text, "%d.%d", &info.major, &info.minor) != 2) info.major = info.minor = 0;
    if (info.atLeast(3, 2)) {
        GLint mask = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        info.compatibility = (mask & GL_CONTEXT_CORE_PROFILE_BIT) == 0;
    } else {
        info.compatibility = true;
    }
    return info;
}

}  // namespace ffglex
