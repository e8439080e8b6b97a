// Checks that GL value objects were released before they went away. A destructor may make no
// GL call (the context may already be gone), so an object that still holds GL names when it is
// destroyed leaks them; builds with the check on say so on standard error.
#pragma once

#include <GL/glew.h>

#include <initializer_list>

namespace ffglex {

// True in builds that report unreleased objects: every build without NDEBUG, and any build
// compiled with QK_RELEASE_CHECKS (the sanitizer build).
bool releaseChecksEnabled();

struct HeldName {
    const char* kind;  // "framebuffer", "texture", "program", ...
    GLuint name;
};

// Called by a destructor: when the check is on and any of `names` is not 0, writes one line
// "<type> destroyed without release(): <kind> <name>, ..." (non-zero names only) to standard
// error. Makes no GL call.
void checkReleased(const char* type, std::initializer_list<HeldName> names);

}  // namespace ffglex
