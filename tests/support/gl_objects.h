// The GL objects that exist in the current context, counted by kind: what a plug-in leaves
// behind shows as a difference between the counts before its first instance and after its
// last.
#pragma once

#include <string>

namespace qktest {

struct GLObjectCount {
    int textures = 0;
    int framebuffers = 0;
    int renderbuffers = 0;
    int programs = 0;
    int shaders = 0;
    int buffers = 0;
    int vertexArrays = 0;
    int queries = 0;

    bool operator==(const GLObjectCount& o) const;
    bool operator!=(const GLObjectCount& o) const { return !(*this == o); }
};

// Asks glIsTexture, glIsFramebuffer, ... of every name up to beyond the highest name the
// context hands out now. Names made but never bound are not objects yet and are not counted.
GLObjectCount countGLObjects();

// "textures 3, framebuffers 2, ..." for failure messages.
std::string describe(const GLObjectCount& count);

}  // namespace qktest
