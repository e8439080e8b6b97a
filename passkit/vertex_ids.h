// A vertex array without attributes, for draws whose vertex shader makes each vertex from
// gl_VertexID alone (tiles, pieces); a core context draws nothing without a vertex array bound.
#pragma once

#include <GL/glew.h>

#include "gl/release_check.h"

namespace fxkit {

class VertexIds {
public:
    VertexIds() = default;
    VertexIds(const VertexIds&) = delete;
    VertexIds& operator=(const VertexIds&) = delete;
    ~VertexIds() { ffglex::checkReleased("fxkit::VertexIds", {{"vertex array", array_}}); }

    // Made on first use; false when it cannot be.
    bool create() {
        if (!array_) glGenVertexArrays(1, &array_);
        return array_ != 0;
    }
    // Draws `count` vertices as triangles, the array bound for the draw only.
    void drawTriangles(GLsizei count) const {
        glBindVertexArray(array_);
        glDrawArrays(GL_TRIANGLES, 0, count);
        glBindVertexArray(0);
    }
    void release() {
        if (array_) glDeleteVertexArrays(1, &array_);
        array_ = 0;
    }

private:
    GLuint array_ = 0;
};

}  // namespace fxkit
