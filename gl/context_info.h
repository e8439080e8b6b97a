// What the current GL context is: its version and profile, read from the context itself on every
// call (a process may hold contexts of different versions and profiles at once).
#pragma once

#include <string>

namespace ffglex {

struct ContextInfo {
    int major = 0;
    int minor = 0;
    bool compatibility = false;  // a compatibility-profile context (or one older than profiles)
    std::string versionText;     // GL_VERSION as the driver words it
    bool directStateAccess = false;  // 4.5, or GL_ARB_direct_state_access listed

    bool atLeast(int wantMajor, int wantMinor) const {
        return major > wantMajor || (major == wantMajor && minor >= wantMinor);
    }
};

// The current context's version and profile. Raises no GL error in any context.
ContextInfo currentContextInfo();
// Only the profile, of a context of 3.2 or newer (one query).
bool currentContextIsCompatibility();

}  // namespace ffglex
