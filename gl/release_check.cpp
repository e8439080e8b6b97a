/*
 * Builds one diagnostic line from the non-zero names an object still holds and writes it to
 * standard error, only in builds where the check is on.
 */
#include "gl/release_check.h"

#include <cstdio>
#include <string>

namespace ffglex {

bool releaseChecksEnabled() {
#if !defined(NDEBUG) || defined(QK_RELEASE_CHECKS)
    return true;
#else
    return false;
#endif
}

void checkReleased(const char* type, std::initializer_list<HeldName> names) {
    if (!releaseChecksEnabled()) return;
    std::string held;
    for (const HeldName& n : names) {
        if (!n.name) continue;
        // Names are joined by ", " with no separator after the last.
        if (!held.empty()) held += ", ";
        held += n.kind;
        held += ' ';
        held += std::to_string(n.name);
    }
    if (held.empty()) return;
    const std::string line = std::string(type) + " destroyed without release(): " + held + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace ffglex
