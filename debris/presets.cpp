/*
 * Maps the "Material" setting to a preset row and turns a row into shader input, either as
 * uniforms on a bound program or as GLSL constant text. Both paths walk the one name-to-member
 * table kUniforms and then add mShape as an int, so the uniform and constant names always match.
 */
#include "debris/presets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gl/shader_program.h"

namespace fxdebris {

std::vector<const char*> materialLabels() {
    std::vector<const char*> labels{kEntryNoneLabel, kEntryAutoLabel};
    for (const MaterialPreset& m : kMaterials) labels.push_back(m.name);
    return labels;
}

int materialEntry(float setting) {
    // The negated test also sends NaN to None; a setting of 3.7 truncates to entry 3, which is
    // preset 1.
    if (!(setting > -1.0f && setting < static_cast<float>(kMaterialEntryCount))) return kEntryNone;
    // Truncation toward zero maps settings between -1 and 0 to entry 0, so the max only guards
    // that bound.
    return std::max(kEntryNone, static_cast<int>(setting));
}

int presetIndex(int entry, int autoMaterial) {
    // "Auto" takes the effect's own choice, which the clamp keeps within the table even when out
    // of range.
    const int p = entry >= kFirstMaterialEntry ? entry - kFirstMaterialEntry : autoMaterial;
    return std::clamp(p, 0, kMaterialCount - 1);
}

int materialPreset(float setting, int autoMaterial) {
    const int entry = materialEntry(setting);
    return entry == kEntryNone ? -1 : presetIndex(entry, autoMaterial);
}

namespace {

struct PresetUniform {
    const char* name;
    float MaterialPreset::*value;
};

// A row added to MaterialPreset reaches the shaders only once it is listed here.
const PresetUniform kUniforms[] = {
    {"mG", &MaterialPreset::mG},           {"mTau", &MaterialPreset::mTau},
    {"mInherit", &MaterialPreset::mInherit}, {"mPop", &MaterialPreset::mPop},
    {"mSpin", &MaterialPreset::mSpin},     {"mFlutA", &MaterialPreset::mFlutA},
    {"mFlutW", &MaterialPreset::mFlutW},   {"mStretch", &MaterialPreset::mStretch},
    {"mExpand", &MaterialPreset::mExpand}, {"mTwinkle", &MaterialPreset::mTwinkle},
    {"mAdditive", &MaterialPreset::mAdditive}, {"mLife", &MaterialPreset::mLife},
    {"mSizeMin", &MaterialPreset::mSizeMin}, {"mSizeMax", &MaterialPreset::mSizeMax},
    {"mSpawn", &MaterialPreset::mSpawn},   {"mDrip", &MaterialPreset::mDrip},
    {"mQuant", &MaterialPreset::mQuant},   {"mTurb", &MaterialPreset::mTurb},
    {"mSizeBy", &MaterialPreset::mSizeBy}, {"mRest", &MaterialPreset::mRest},
    {"mFric", &MaterialPreset::mFric},     {"mCollide", &MaterialPreset::mCollide},
};

}  // namespace

std::string presetConstants(const MaterialPreset& preset) {
    std::string text;
    char line[80];
    for (const PresetUniform& u : kUniforms) {
        // nine significant digits give back the float exactly; a float literal needs its point
        char number[32];
        std::snprintf(number, sizeof number, "%.9g", static_cast<double>(preset.*u.value));
        // A value such as 1.0f prints as "1", so ".0" is appended to keep it a float literal.
        const bool whole = std::strpbrk(number, ".e") == nullptr;
        std::snprintf(line, sizeof line, "const float %s = %s%s;\n", u.name, number, whole ? ".0" : "");
        text += line;
    }
    // mShape is an int member, so it stays out of the float table.
    std::snprintf(line, sizeof line, "const int mShape = %d;\n", preset.mShape);
    return text + line;
}

void uploadPreset(ffglex::ShaderProgram& program, const MaterialPreset& preset) {
    for (const PresetUniform& u : kUniforms) program.setFloat(u.name, preset.*u.value);
    program.setInt("mShape", preset.mShape);
}

}  // namespace fxdebris
