/*
 * Sets uniforms, binds inputs and draws a pass program, and builds the programs of a list of
 * passes. A BoundPass keeps the program bound and its input textures on their units for as long as
 * it lives; Pass::draw keeps one alive across drawInto, so textures are unbound only after the
 * quad is drawn. The build overloads turn the pass texts into fragment sources and hand them to
 * the program.
 */
#include "passkit/pass.h"

#include "passkit/pass_program.h"

namespace fxkit {

void Uniform::setOn(ffglex::ShaderProgram& program) const {
    // count_ chooses the setter: 0 sets an int from i_, 1 a float, 2 a vec2, and any other count a
    // vec4 from all four values.
    switch (count_) {
    case 0: program.setInt(name_, i_); break;
    case 1: program.setFloat(name_, v_[0]); break;
    case 2: program.setVec2(name_, v_[0], v_[1]); break;
    default: program.setVec4(name_, v_[0], v_[1], v_[2], v_[3]); break;
    }
}

BoundPass::BoundPass(ffglex::ShaderProgram& program, Inputs inputs, Uniforms uniforms)
    : program_(program), binding_(program.program()) {
    // Inputs are bound in order, so one with a negative unit takes the lowest unit not used by the
    // inputs before it.
    for (const Input& input : inputs) {
        if (input.unit >= 0)
            units_.bind(program_, input.sampler, input.unit, input.texture);
        else
            units_.bind(program_, input.sampler, input.texture);
    }
    for (const Uniform& uniform : uniforms) uniform.setOn(program_);
}

bool Pass::build(std::initializer_list<const char*> passTexts) { return buildPassProgram(program_, passTexts); }

bool Pass::build(const char* vertexShader, std::initializer_list<const char*> passTexts) {
    return program_.build(vertexShader, passFragmentSources(passTexts));
}

bool Pass::build(const char* vertexShader, const std::vector<const char*>& passTexts) {
    // A null vertex shader falls back to fieldVertexShader().
    return program_.build(vertexShader ? vertexShader : fieldVertexShader(), passFragmentSources(passTexts));
}

ffglex::ShaderProgram::BuildState Pass::startBuild(const char* vertexShader, const std::vector<const char*>& passTexts) {
    std::string fragment;
    // The fragment pieces are joined into one string before the build starts.
    for (const char* piece : passFragmentSources(passTexts)) fragment += piece;
    return program_.start(vertexShader ? vertexShader : fieldVertexShader(), fragment);
}

void Pass::draw(const ffglex::ScreenQuad& quad, const ffglex::RenderTarget& target, Inputs inputs,
                Uniforms uniforms) {
    BoundPass bound(program_, inputs, uniforms);
    drawInto(target, quad);
}

bool buildPasses(const std::vector<PassSource>& passes) {
    for (const PassSource& p : passes)
        if (!p.pass->valid() && !p.pass->build(p.vertex, p.texts)) return false;
    return true;
}

void appendProgramTexts(const std::vector<PassSource>& passes, ProgramTexts& out) {
    for (const PassSource& p : passes) out.push_back(programText(p.name, p.vertex, p.texts));
}

}  // namespace fxkit
