// The bad inputs a host may hand a plug-in with a frame: texture names that are no usable 2D
// texture, and a framebuffer that cannot be drawn into. The torture test expects each to be
// refused with a message; the fuzzer offers them at random.
#pragma once

#include <GL/glew.h>

#include <vector>

namespace qktest {

class BadTextures {
public:
    // A name no texture has in any context of ours.
    static constexpr GLuint kNeverMade = 987654;

    // Makes the deleted name, the 3D texture and the empty framebuffer (context current).
    bool create();
    // Deletes the 3D texture and the framebuffer (context current). Safe to repeat.
    void release();

    struct Entry {
        const char* what;
        GLuint name;
    };
    // Name 0, a name never made, a deleted texture, a 3D texture of 4 x 4 x 4 texels.
    std::vector<Entry> textures() const;
    GLuint deleted() const { return deleted_; }
    GLuint volume() const { return volume_; }
    // A framebuffer made and bound once, with nothing attached: incomplete.
    GLuint incompleteFramebuffer() const { return emptyFbo_; }

private:
    GLuint deleted_ = 0, volume_ = 0, emptyFbo_ = 0;
};

}  // namespace qktest
