/*
 * Compiles a vertex and a fragment shader and links them into a program on the current context,
 * returning 0 with the stage and driver text in log on any failure. The shader objects are deleted
 * on every path, so the program alone holds them.
 */
#include "program.h"

#include <GL/glew.h>

namespace fxhost {
namespace {

GLuint compile(GLenum stage, const char* text, std::string& log) {
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char message[1024] = {};
        // The log is cut at 1023 characters, and the zeroed buffer keeps it terminated even if the
        // driver writes nothing.
        glGetShaderInfoLog(shader, sizeof message, nullptr, message);
        log = std::string(stage == GL_VERTEX_SHADER ? "vertex shader: " : "fragment shader: ") + message;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

unsigned linkProgram(const char* vertex, const char* fragment, std::string& log) {
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex, log);
    if (!vs) return 0;
    const GLuint fs = compile(GL_FRAGMENT_SHADER, fragment, log);
    if (!fs) {
        glDeleteShader(vs);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Deleting after linking only flags the attached shaders; GL frees them together with the
    // program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char message[1024] = {};
        glGetProgramInfoLog(program, sizeof message, nullptr, message);
        log = std::string("link: ") + message;
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

}  // namespace fxhost
