// The programs of the framework's own passes: the framework vertex shader, and a fragment shader
// made of the version line, the guarded math, the shared helpers and the pass's own text.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "gl/shader_program.h"

namespace fxkit {

// Vertex shader of the framework's own passes: position through, uv passed on as `uv`.
const char* fieldVertexShader();

extern const char kPassHeader[];
// A pass program's fragment source strings: the version line, the guarded math and the shared
// helpers, then the pass's own text (which has no version line of its own).
ffglex::ShaderProgram::Sources passFragmentSources(std::initializer_list<const char*> passTexts);
ffglex::ShaderProgram::Sources passFragmentSources(const std::vector<const char*>& passTexts);
// The same pieces as one text, as the driver compiles them.
std::string passFragmentText(std::initializer_list<const char*> passTexts);
inline std::string passFragmentText(const char* passText) { return passFragmentText({passText}); }
// Builds a framework pass program from the framework vertex shader and the pass's text (one or
// more pieces, in order).
bool buildPassProgram(ffglex::ShaderProgram& program, std::initializer_list<const char*> passTexts);
inline bool buildPassProgram(ffglex::ShaderProgram& program, const char* passText) {
    return buildPassProgram(program, {passText});
}

// A program's texts as the driver gets them, under a name (for checks of every program).
struct ProgramText {
    std::string name;
    std::string vertex;
    std::string fragment;
};
// The framework pass program of those pieces (vertex shader null: the framework's).
ProgramText programText(std::string name, const char* vertexShader, const std::vector<const char*>& passTexts);
using ProgramTexts = std::vector<ProgramText>;

}  // namespace fxkit
