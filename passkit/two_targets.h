// A framebuffer of our own that writes two targets in one draw (a pass with two outputs): the
// targets' textures as colour attachments 0 and 1, both drawn to.
#pragma once

#include <GL/glew.h>

#include "gl/release_check.h"
#include "gl/render_target.h"

namespace fxkit {

class TwoTargets {
public:
    TwoTargets() = default;
    TwoTargets(const TwoTargets&) = delete;
    TwoTargets& operator=(const TwoTargets&) = delete;
    ~TwoTargets() { ffglex::checkReleased("fxkit::TwoTargets", {{"framebuffer", framebuffer_}}); }

    // Attaches the two targets (the framebuffer is made on first use); false when the
    // framebuffer cannot be made or is not complete. The bindings are as before afterwards.
    bool attach(const ffglex::RenderTarget& first, const ffglex::RenderTarget& second);
    GLuint framebuffer() const { return framebuffer_; }
    void release();

private:
    GLuint framebuffer_ = 0;
};

}  // namespace fxkit
