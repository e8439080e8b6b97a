// fxhost: a small headless FreeFrame GL host.
//
//   GLContext   OpenGL 4.1 core context from EGL on Mesa's surfaceless platform (Linux), or
//               from WGL on a hidden window (Windows)
//   and everything of the core (core.h): Plugin, Instance, Texture, Framebuffer,
//   HostStateCheck.
//
// Destroying a GLContext frees everything made in it. GL entry points are loaded
// with GLEW by GLContext::create, so code linking fxhost can include <GL/glew.h>
// and call GL directly once a context exists.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core.h"

namespace fxhost {

// ---------------------------------------------------------------------------
// Context

// What kind of context a host makes: the version it asks for, the profile, and the flags.
// Drivers give the newest version compatible with what is asked.
struct ContextKind {
    int major = 4;
    int minor = 1;
    bool compatibility = false;      // the compatibility profile instead of core
    bool forwardCompatible = false;  // core only: deprecated features removed
    bool debug = false;

    // "core41", "core46", "compat45", ... with "-fc" (forward-compatible) and "-debug" after it;
    // false for a name that is none of these.
    static bool parse(const std::string& name, ContextKind& kind);
    // The name parse() takes.
    std::string name() const;
};

class GLContext {
public:
    GLContext();
    ~GLContext();  // release()
    GLContext(GLContext&& other) noexcept;
    GLContext& operator=(GLContext&& other) noexcept;
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    // Makes a 4.1 core context and leaves it current. A debug context also
    // collects GL error messages through KHR_debug (see errorMessages()).
    // With `share`, GL objects (textures, buffers, programs) are shared with
    // that context; framebuffers and vertex arrays never are.
    bool create(bool debug = false, const GLContext* share = nullptr);
    // A context of the given kind, left current.
    bool create(const ContextKind& kind, const GLContext* share = nullptr);
    void release();

    bool makeCurrent() const;
    bool isCurrent() const;
    static void releaseCurrent();  // no context current on this thread

    bool valid() const;
    bool debug() const;
    const std::string& error() const { return error_; }

    // GL_RENDERER and GL_VERSION of this context (makes it current).
    std::string renderer() const;
    std::string version() const;

    // Messages of type GL_DEBUG_TYPE_ERROR reported by the driver since
    // the last clear (debug contexts only; empty otherwise).
    const std::vector<std::string>& errorMessages() const;
    void clearErrorMessages();

    void* nativeHandle() const;  // the EGLContext (Linux) or HGLRC (Windows)

    struct State;  // the system's handles (gl_context_state.h)

private:
    std::unique_ptr<State> state_;
    std::string error_;
};

}  // namespace fxhost
