// What the analysis stages hand to the effect's own programs (main, pre and state), and the
// fixed texture unit of every sampler those programs read.
#pragma once

#include <GL/glew.h>

#include <algorithm>
#include <cassert>

#include "gl/shader_program.h"
#include "passkit/draw_state.h"
#include "passkit/host_state.h"

namespace fxpass {

enum class EffectUnit : int {
    Input = 0,
    MaskField = 1,
    MotionField = 3,
    PreTex = 4,
    PhysField = 5,
    RevealField = 6,
    StateTex = 8,
    EchoTex0 = 9,
    EchoTex1 = 10,
    EchoTex2 = 11,
    EchoTex3 = 12,
    InertiaRest = 14,
    InertiaField = 15,
};
constexpr int kEffectUnitCount = 16;
// Every unit an effect program reads is one the host-state guard saves and clears.
static_assert(kEffectUnitCount <= fxkit::ScopedHostState::kUnits, "the effect units lie within the guarded ones");

// The format and size of a texture, a stage's output, on an effect unit (format 0: none), and
// whether the stage that binds it also replaces the frame's input by a texture of that shape.
struct TextureShape {
    GLenum format = 0;
    int width = 0, height = 0;
    bool replacesInput = false;
};

struct EffectSampler {
    EffectUnit unit;
    const char* name;
};

// The unit table: every effect sampler beside its unit.
constexpr EffectSampler kEffectSamplers[] = {
    {EffectUnit::Input, "inputTexture"},  {EffectUnit::MaskField, "maskField"},
    {EffectUnit::MotionField, "motionField"}, {EffectUnit::PreTex, "preTex"},
    {EffectUnit::PhysField, "physField"},    {EffectUnit::RevealField, "revealField"},
    {EffectUnit::StateTex, "stateTex"},      {EffectUnit::EchoTex0, "echoTex0"},
    {EffectUnit::EchoTex1, "echoTex1"},      {EffectUnit::EchoTex2, "echoTex2"},
    {EffectUnit::EchoTex3, "echoTex3"},      {EffectUnit::InertiaField, "inertiaField"},
    {EffectUnit::InertiaRest, "fxInertiaRest"},
};

constexpr bool unitsWithinBudget() {
    for (const EffectSampler& s : kEffectSamplers)
        if (static_cast<int>(s.unit) >= kEffectUnitCount) return false;
    return true;
}
static_assert(unitsWithinBudget(), "every effect sampler's unit lies below kEffectUnitCount");

constexpr const char* samplerName(EffectUnit unit) {
    for (const EffectSampler& s : kEffectSamplers)
        if (s.unit == unit) return s.name;
    return "";
}

// Binds the texture on the sampler's unit and points the sampler at it.
// In debug builds the program must declare the sampler.
inline void bindEffectTexture(fxkit::TextureUnits& units, ffglex::ShaderProgram& program, EffectUnit unit,
                              GLuint texture) {
    assert(program.declares(samplerName(unit)) && "an effect program declares every sampler bound for it");
    units.bind(program, samplerName(unit), static_cast<int>(unit), texture);
}

// The frame's input and analysis fields as the effect programs see them.
struct EffectFields {
    GLuint input = 0;  // the host's input, or its stabilised copy
    float maxUV[2] = {1.0f, 1.0f};
    float inputSize[2] = {1.0f, 1.0f};  // the size of `input`'s texture in texels
    bool inputFills = false;  // `input` fills its texture and repeats its edge texels when read beyond
    GLuint mask = 0;   // stabilised mask field
    float fieldTexel[2] = {1.0f, 1.0f};
    GLuint motion = 0;  // motion field; 0 without the motion stage
    GLuint phys = 0;    // physics field
};

// Where the effect programs hold their input reads, in uv: the centres of the visible
// picture's edge texels, so that linear filtering never pulls in the padding of a larger
// texture. Worked out once per frame in the float steps the shaders' own helper takes.
struct InputClamp {
    float lo[2], hi[2];
};
inline InputClamp inputClamp(const EffectFields& f) {
    InputClamp c{};
    for (int i = 0; i < 2; ++i) {
        const float visible = std::max(f.inputSize[i] * f.maxUV[i], 1.0f);
        c.lo[i] = 0.5f / visible;
        c.hi[i] = 1.0f - 0.5f / visible;
    }
    return c;
}

// Input, mask, motion and physics fields with their sizes, for every effect program.
inline void bindEffectFields(fxkit::TextureUnits& units, ffglex::ShaderProgram& program, const EffectFields& f) {
    bindEffectTexture(units, program, EffectUnit::Input, f.input);
    program.setVec2("maxUV", f.maxUV[0], f.maxUV[1]);
    const InputClamp c = inputClamp(f);
    program.setVec4("fxInputClamp", c.lo[0], c.lo[1], c.hi[0], c.hi[1]);
    bindEffectTexture(units, program, EffectUnit::MaskField, f.mask);
    program.setVec2("fieldTexel", f.fieldTexel[0], f.fieldTexel[1]);
    if (f.motion) bindEffectTexture(units, program, EffectUnit::MotionField, f.motion);
    bindEffectTexture(units, program, EffectUnit::PhysField, f.phys);
}

}  // namespace fxpass
