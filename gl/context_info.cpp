#include "gl/context_info.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "gl/platform.h"

namespace ffglex {

namespace {

// Whether the current context lists GL_ARB_direct_state_access; asked once per context (the
// list is long) and remembered by the context's identity. Host threads call one at a time.
bool listsDirectStateAccess() {
    const void* context = glplatform::currentContext();
    static std::vector<std::pair<const void*, bool>> known;
    for (const auto& k : known)
        if (k.first == context) return k.second;
    bool listed = false;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count && !listed && glGetStringi; ++i) {
        const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        listed = name && std::strcmp(name, "GL_ARB_direct_state_access") == 0;
    }
    if (known.size() > 64) known.clear();  // contexts come and go; a stale identity is asked again
    known.emplace_back(context, listed);
    return listed;
}

}  // namespace

bool currentContextIsCompatibility() {
    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    return (mask & GL_CONTEXT_CORE_PROFILE_BIT) == 0;
}

ContextInfo currentContextInfo() {
    ContextInfo info;
    // GL_VERSION answers in every context, also those older than GL_MAJOR_VERSION:
    // "<major>.<minor>[.<release>] [vendor text]".
    const char* text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!text) return info;
    info.versionText = text;
    if (std::sscanf(text, "%d.%d", &info.major, &info.minor) != 2) info.major = info.minor = 0;
    info.compatibility = !info.atLeast(3, 2) || currentContextIsCompatibility();
    info.directStateAccess = info.atLeast(4, 5) || listsDirectStateAccess();
    return info;
}

}  // namespace ffglex
