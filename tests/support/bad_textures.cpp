/*
 * Makes GL objects a plug-in must refuse as input: a texture name made and then deleted, a 4 x 4 x
 * 4 3D texture, and a framebuffer with nothing attached. create() starts with release(), and
 * textures() pairs each bad name with a label.
 */
#include "support/bad_textures.h"

namespace qktest {

bool BadTextures::create() {
    release();
    glGenTextures(1, &deleted_);
    // Binding turns the generated name into a real texture before it is deleted.
    glBindTexture(GL_TEXTURE_2D, deleted_);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &deleted_);
    glGenTextures(1, &volume_);
    glBindTexture(GL_TEXTURE_3D, volume_);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, 4, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_3D, 0);
    GLint host = 0;
    // The caller's framebuffer binding is read here and restored after the empty framebuffer is
    // bound.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &host);
    glGenFramebuffers(1, &emptyFbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, emptyFbo_);  // made, with nothing attached
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(host));
    return glGetError() == GL_NO_ERROR;
}

void BadTextures::release() {
    if (volume_) glDeleteTextures(1, &volume_);
    if (emptyFbo_) glDeleteFramebuffers(1, &emptyFbo_);
    deleted_ = volume_ = emptyFbo_ = 0;
}

std::vector<BadTextures::Entry> BadTextures::textures() const {
    return {{"texture name 0", 0},
            {"a name that is no texture", kNeverMade},
            {"a deleted texture", deleted_},
            {"a 3D texture", volume_}};
}

}  // namespace qktest
