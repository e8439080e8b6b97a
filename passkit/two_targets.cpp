/*
 * Makes the framework lazily and attaches two targets as colour attachments 0 and 1 so one draw
 * writes both. ScopedFBOBinding restores the earlier binding once attach returns.
 */
#include "passkit/two_targets.h"

#include "gl/scoped.h"

namespace fxkit {

bool TwoTargets::attach(const ffglex::RenderTarget& first, const ffglex::RenderTarget& second) {
    if (!framebuffer_) glGenFramebuffers(1, &framebuffer_);
    if (!framebuffer_) return false;
    ffglex::ScopedFBOBinding bound(framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, first.texture(), 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, second.texture(), 0);
    static const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    // Without this call only attachment 0 would receive fragment output.
    glDrawBuffers(2, buffers);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void TwoTargets::release() {
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    framebuffer_ = 0;
}

}  // namespace fxkit
