// What a hostile host leaves on when it calls a plug-in, and a record of the GL state a host
// expects back. Both are written from the GL state tables, independently of the plug-in's own
// state guard, so that a piece the guard forgets shows up here.
#pragma once

#include <GL/glew.h>

#include <string>
#include <utility>
#include <vector>

namespace qktest {

// Every piece of state a host may have set, as named values.
class GLStateRecord {
public:
    // Records the current context's state (touches nothing: the active unit is put back).
    static GLStateRecord capture();
    // One line per piece that differs ("GL_BLEND[0]: 1 -> 0"); "" when they are equal.
    std::string differences(const GLStateRecord& after) const;

private:
    std::vector<std::pair<std::string, std::vector<double>>> values_;
};

// The hostile state: every switch a frame depends on turned against it, sampler objects that
// filter with GL_NEAREST and repeat on every unit the plug-in uses, pixel-store settings and
// buffers that would corrupt an upload or read, another active unit, a program and a vertex array
// of the host's own. The objects live until release().
class HostileState {
public:
    bool create();   // makes the host's objects (sampler, buffers, program, vertex array)
    void apply();    // turns everything on; call just before the plug-in
    void reset();    // the defaults again (for the host's own reads)
    void release();  // deletes the objects (context current)
    const std::string& error() const { return error_; }

private:
    GLuint sampler_ = 0, packBuffer_ = 0, unpackBuffer_ = 0, arrayBuffer_ = 0, vertexArray_ = 0;
    GLuint program_ = 0;
    GLuint texture_ = 0;  // bound to every unit the plug-in uses
    std::string error_;
};

}  // namespace qktest
