/*
 * Assembles the framework's pass programs. Every fragment source list is the version header,
 * fx_safe and fx_helpers, then the pass's pieces in their given order. The joined texts used for
 * checks and the built program come from that same list, so a check sees exactly what the driver
 * compiles.
 */
#include "passkit/pass_program.h"

#include "glsl/fx_helpers.h"
#include "glsl/fx_safe.h"
#include "glsl/fx_vertex.h"

namespace fxkit {

const char kPassHeader[] = "#version 410 core\n";

const char* fieldVertexShader() { return glsl::fx_vertex; }

ffglex::ShaderProgram::Sources passFragmentSources(std::initializer_list<const char*> passTexts) {
    ffglex::ShaderProgram::Sources sources{kPassHeader, glsl::fx_safe, glsl::fx_helpers};
    sources.insert(sources.end(), passTexts.begin(), passTexts.end());
    return sources;
}

ffglex::ShaderProgram::Sources passFragmentSources(const std::vector<const char*>& passTexts) {
    ffglex::ShaderProgram::Sources sources{kPassHeader, glsl::fx_safe, glsl::fx_helpers};
    sources.insert(sources.end(), passTexts.begin(), passTexts.end());
    return sources;
}

std::string passFragmentText(std::initializer_list<const char*> passTexts) {
    std::string text;
    // Pieces are joined with no separator, the same way the driver reads a list of source strings
    // as one text.
    for (const char* piece : passFragmentSources(passTexts)) text += piece;
    return text;
}

ProgramText programText(std::string name, const char* vertexShader, const std::vector<const char*>& passTexts) {
    // A null vertex shader falls back to the framework's, as a pass's own build does.
    ProgramText text{std::move(name), vertexShader ? vertexShader : fieldVertexShader(), {}};
    for (const char* piece : passFragmentSources(passTexts)) text.fragment += piece;
    return text;
}

bool buildPassProgram(ffglex::ShaderProgram& program, std::initializer_list<const char*> passTexts) {
    return program.build(fieldVertexShader(), passFragmentSources(passTexts));
}

}  // namespace fxkit
