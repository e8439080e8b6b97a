#include "support/gl_objects.h"

#include <GL/glew.h>

#include <algorithm>
#include <sstream>

namespace qktest {

namespace {

// The highest name the context would hand out for a new object of each kind, made and deleted
// again. Names of live objects lie below it, as long as the driver does not hand out names
// below the highest live one; a margin covers names it keeps back for reuse.
GLuint nameBound() {
    GLuint highest = 0;
    GLuint texture = 0, framebuffer = 0, renderbuffer = 0, buffer = 0, vertexArray = 0, query = 0;
    glGenTextures(1, &texture);
    glGenFramebuffers(1, &framebuffer);
    glGenRenderbuffers(1, &renderbuffer);
    glGenBuffers(1, &buffer);
    glGenVertexArrays(1, &vertexArray);
    glGenQueries(1, &query);
    const GLuint program = glCreateProgram();
    highest = std::max({texture, framebuffer, renderbuffer, buffer, vertexArray, query, program});
    glDeleteTextures(1, &texture);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &renderbuffer);
    glDeleteBuffers(1, &buffer);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteQueries(1, &query);
    glDeleteProgram(program);
    return std::max<GLuint>(highest * 2, 4096);
}

}  // namespace

bool GLObjectCount::operator==(const GLObjectCount& o) const {
    return textures == o.textures && framebuffers == o.framebuffers && renderbuffers == o.renderbuffers &&
           programs == o.programs && shaders == o.shaders && buffers == o.buffers &&
           vertexArrays == o.vertexArrays && queries == o.queries;
}

GLObjectCount countGLObjects() {
    GLObjectCount c;
    const GLuint bound = nameBound();
    for (GLuint n = 1; n <= bound; ++n) {
        c.textures += glIsTexture(n) == GL_TRUE;
        c.framebuffers += glIsFramebuffer(n) == GL_TRUE;
        c.renderbuffers += glIsRenderbuffer(n) == GL_TRUE;
        c.programs += glIsProgram(n) == GL_TRUE;
        c.shaders += glIsShader(n) == GL_TRUE;
        c.buffers += glIsBuffer(n) == GL_TRUE;
        c.vertexArrays += glIsVertexArray(n) == GL_TRUE;
        c.queries += glIsQuery(n) == GL_TRUE;
    }
    return c;
}

std::string describe(const GLObjectCount& c) {
    std::ostringstream s;
    s << "textures " << c.textures << ", framebuffers " << c.framebuffers << ", renderbuffers " << c.renderbuffers
      << ", programs " << c.programs << ", shaders " << c.shaders << ", buffers " << c.buffers
      << ", vertex arrays " << c.vertexArrays << ", queries " << c.queries;
    return s.str();
}

}  // namespace qktest
