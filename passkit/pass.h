// A pass: one program (with what it draws from) drawn into one target. Its inputs are a table of
// sampler names and textures, its uniforms a table of names and values; one call binds the
// program, puts every texture on a unit with its sampler pointed there, sets the uniforms and
// draws. The program is the framework's pass program built from the pass's texts, or one its
// owner builds (the effect's programs, the debris materials).
#pragma once

#include <GL/glew.h>

#include <array>
#include <initializer_list>
#include <vector>

#include "gl/render_target.h"
#include "gl/scoped.h"
#include "gl/shader_program.h"
#include "passkit/draw_state.h"
#include "passkit/pass_program.h"

namespace fxkit {

// A texture a pass reads: its sampler, the texture, and the unit (by default the lowest one the
// draw has not used yet, in the order of the table).
struct Input {
    const char* sampler;
    GLuint texture;
    int unit = -1;
};

// A uniform a pass sets: one to four floats, or an integer.
class Uniform {
public:
    Uniform(const char* name, float x) : name_(name), count_(1), v_{x, 0.0f, 0.0f, 0.0f} {}
    Uniform(const char* name, float x, float y) : name_(name), count_(2), v_{x, y, 0.0f, 0.0f} {}
    // Two floats from an array of two (a float[2], also one passed on as a pointer).
    Uniform(const char* name, const float* xy) : Uniform(name, xy[0], xy[1]) {}
    Uniform(const char* name, float x, float y, float z, float w) : name_(name), count_(4), v_{x, y, z, w} {}
    static Uniform integer(const char* name, int value) {
        Uniform u(name, 0.0f);
        u.count_ = 0;
        u.i_ = value;
        return u;
    }
    void setOn(ffglex::ShaderProgram& program) const;

private:
    const char* name_;
    int count_;  // 0 for an integer
    float v_[4];
    int i_ = 0;
};

// A table handed to one draw: a braced list, or an array or vector the caller keeps.
template <typename T>
class Table {
public:
    // The list's elements live until the end of the call the list is written in, as long as
    // the table is used.
    Table(std::initializer_list<T> list) {
        begin_ = list.begin();
        end_ = list.end();
    }
    template <size_t N>
    Table(const std::array<T, N>& array) : begin_(array.data()), end_(array.data() + N) {}
    Table(const std::vector<T>& vector) : begin_(vector.data()), end_(vector.data() + vector.size()) {}
    const T* begin() const { return begin_; }
    const T* end() const { return end_; }

private:
    const T* begin_ = nullptr;
    const T* end_ = nullptr;
};
using Inputs = Table<Input>;
using Uniforms = Table<Uniform>;

// A program bound with its inputs and uniforms while it lives: the caller draws.
class BoundPass {
public:
    BoundPass(ffglex::ShaderProgram& program, Inputs inputs, Uniforms uniforms);
    BoundPass(const BoundPass&) = delete;
    BoundPass& operator=(const BoundPass&) = delete;
    // More of the same, for what is decided while bound.
    void set(const Uniform& uniform) { uniform.setOn(program_); }

private:
    ffglex::ShaderProgram& program_;
    ffglex::ScopedShaderBinding binding_;
    TextureUnits units_;
};

class Pass {
public:
    // The framework's pass program from the pass's texts, in order.
    bool build(std::initializer_list<const char*> passTexts);
    // The same with a vertex shader of the pass's own.
    bool build(const char* vertexShader, std::initializer_list<const char*> passTexts);
    // The same from a list made at run time (vertex shader null: the framework's).
    bool build(const char* vertexShader, const std::vector<const char*>& passTexts);
    // A build that does not wait (ShaderProgram::start); poll() through program().
    ffglex::ShaderProgram::BuildState startBuild(const char* vertexShader, const std::vector<const char*>& passTexts);
    // The program, for an owner that builds it itself.
    ffglex::ShaderProgram& program() { return program_; }
    bool valid() const { return program_.valid(); }
    void release() { program_.release(); }

    // The program bound with the inputs and uniforms while the answer lives.
    BoundPass bind(Inputs inputs, Uniforms uniforms) { return BoundPass(program_, inputs, uniforms); }
    // The quad drawn once into the target (its whole size).
    void draw(const ffglex::ScreenQuad& quad, const ffglex::RenderTarget& target, Inputs inputs, Uniforms uniforms);

private:
    ffglex::ShaderProgram program_;
};

// A pass with the texts of its program: the vertex shader (null: the framework's) and the pieces
// after the framework's fragment header. A stage lists its passes once; the list builds them
// and gives their texts to the checks of every program.
struct PassSource {
    Pass* pass;
    const char* name;
    const char* vertex;
    std::vector<const char*> texts;
};
// Builds every pass of the list that is not built yet, in order; false at the first that fails.
bool buildPasses(const std::vector<PassSource>& passes);
// Their texts, as the driver gets them, after `out`'s.
void appendProgramTexts(const std::vector<PassSource>& passes, ProgramTexts& out);

}  // namespace fxkit
