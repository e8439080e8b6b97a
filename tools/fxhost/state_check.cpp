// Checks that a plug-in call left the host's GL state as it was.
#include "core.h"

#include <GL/glew.h>

#include <cstdio>

namespace fxhost {

// Names the standard GL error codes; any other value is shown as "GL error 0x" followed by at
// least four hex digits.
std::string glErrorName(unsigned error) {
    switch (error) {
    case GL_NO_ERROR: return "GL_NO_ERROR";
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "GL error 0x%04X", error);
        return text;
    }
    }
}

// Construction takes the snapshot, so the object is made just before the call it checks.
HostStateCheck::HostStateCheck() { record(); }

void HostStateCheck::record() {
    // Errors pending before the call are drained and kept, so verify reports them apart and does
    // not blame them on the plug-in.
    pendingErrors_.clear();
    // glGetError returns and clears one flag per call, so the loop runs until GL_NO_ERROR.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
        pendingErrors_.push_back(error);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo_);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo_);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
    glGetIntegerv(GL_VIEWPORT, viewport_);
}

std::string HostStateCheck::verify() const {
    std::string report;
    auto line = [&report](const std::string& text) {
        report += text;
        report += '\n';
    };
    // Each changed value adds one line, e.g. program 3 becoming 0 gives "GL_CURRENT_PROGRAM
    // changed from 3 to 0".
    auto compare = [&line](const char* what, int before, int after) {
        if (before != after)
            line(std::string(what) + " changed from " + std::to_string(before) + " to " +
                 std::to_string(after));
    };

    for (unsigned error : pendingErrors_)
        line(glErrorName(error) + " was already pending before the call");

    GLint drawFbo = 0, readFbo = 0, program = 0, viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFbo);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VIEWPORT, viewport);

    compare("GL_DRAW_FRAMEBUFFER_BINDING", drawFbo_, drawFbo);
    compare("GL_READ_FRAMEBUFFER_BINDING", readFbo_, readFbo);
    compare("GL_CURRENT_PROGRAM", program_, program);
    if (viewport[0] != viewport_[0] || viewport[1] != viewport_[1] ||
        viewport[2] != viewport_[2] || viewport[3] != viewport_[3]) {
        char text[160];
        std::snprintf(text, sizeof text, "GL_VIEWPORT changed from (%d, %d, %d, %d) to (%d, %d, %d, %d)",
                      viewport_[0], viewport_[1], viewport_[2], viewport_[3], viewport[0],
                      viewport[1], viewport[2], viewport[3]);
        line(text);
    }

    // Errors pending now arose after record(), which drained the earlier ones; reading them here
    // also clears them.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
        line(glErrorName(error) + " raised");
    // An empty report means nothing changed and no error was raised.
    return report;
}

}  // namespace fxhost
