#include "debris/presets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gl/shader_program.h"

namespace fxdebris {

// clang-format off
const MaterialPreset kMaterials[kMaterialCount] = {
//    name          mG    mTau  mInh mPop  mSpin mFlA  mFlW mStr  mExp mTw  mAdd mLife mSzMin mSzMax mSpwn mDrp mQ mTurb mSh mSzBy mRest mFric mCol
    {"Fragment",   0.03f, 0.3f, 2.0f, 0.13f, 3.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.8f, 0.012f, 0.034f, 1.0f, 0, 0, 0.0f,  0,  0.3f, 0.25f, 0.4f,  1},
    {"Solid",      4.9f,  2.5f, 1.2f, 0.35f, 6.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.2f, 0.012f, 0.03f,  1.0f, 0, 0, 0.0f,  1,  1.0f, 0.45f, 0.3f,  1},
    {"Leaf Paper", 4.9f,  0.09f,1.4f, 0.2f,  1.5f, 0.28f,5.0f, 0.0f, 0.0f, 0.0f, 0.0f, 3.0f, 0.016f, 0.032f, 1.0f, 0, 0, 0.0f,  2,  0.5f, 0.1f,  0.6f,  1},
    {"Water",      4.9f,  1.5f, 1.3f, 0.45f, 0.0f, 0.0f, 0.0f, 0.12f,0.0f, 0.0f, 0.0f, 1.4f, 0.004f, 0.012f, 2.2f, 1, 0, 0.0f,  3, -1.0f, 0.05f, 0.25f, 1},
    {"Viscous",    4.9f,  0.9f, 0.9f, 0.15f, 0.0f, 0.0f, 0.0f, 0.25f,0.0f, 0.0f, 0.0f, 1.6f, 0.008f, 0.022f, 1.0f, 1, 0, 0.0f,  3, -0.5f, 0.0f,  0.9f,  1},
    {"Gas Fire",  -0.9f,  0.45f,0.8f, 0.1f,  0.8f, 0.0f, 0.0f, 0.0f, 2.2f, 0.0f, 0.5f, 2.0f, 0.02f,  0.045f, 1.2f, 0, 0, 0.25f, 4,  1.0f, 0.0f,  0.05f, 1},
    {"Light",      0.0f,  0.35f,0.7f, 0.08f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.006f, 0.016f, 1.6f, 0, 0, 0.05f, 5,  0.0f, 0.0f,  0.0f,  0},
    {"Sparks",     2.2f,  0.7f, 1.6f, 0.3f,  0.0f, 0.0f, 0.0f, 0.35f,0.0f, 0.3f, 1.0f, 0.9f, 0.004f, 0.01f,  2.0f, 0, 0, 0.0f,  6, -0.3f, 0.5f,  0.2f,  1},
    {"Sand Dust",  4.9f,  0.22f,1.1f, 0.15f, 0.0f, 0.0f, 0.0f, 0.05f,0.0f, 0.0f, 0.0f, 1.6f, 0.003f, 0.007f, 3.0f, 0, 0, 0.02f, 7,  0.0f, 0.2f,  0.5f,  1},
    {"Digital",    3.0f,  0.6f, 1.0f, 0.12f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.2f, 0.008f, 0.02f,  1.2f, 0, 1, 0.0f,  8,  0.5f, 0.3f,  0.3f,  1},
};
// clang-format on

std::vector<const char*> materialLabels() {
    std::vector<const char*> labels{"None", "Auto"};
    for (const MaterialPreset& m : kMaterials) labels.push_back(m.name);
    return labels;
}

int materialEntry(float setting) {
    if (!(setting > -1.0f && setting < 12.0f)) return 0;
    return std::max(0, static_cast<int>(setting));
}

int presetIndex(int entry, int autoMaterial) {
    const int p = entry > 1 ? entry - 2 : autoMaterial;
    return std::clamp(p, 0, kMaterialCount - 1);
}

int materialPreset(float setting, int autoMaterial) {
    const int entry = materialEntry(setting);
    return entry == 0 ? -1 : presetIndex(entry, autoMaterial);
}

namespace {

struct PresetUniform {
    const char* name;
    float MaterialPreset::*value;
};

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
        const bool whole = std::strpbrk(number, ".e") == nullptr;
        std::snprintf(line, sizeof line, "const float %s = %s%s;\n", u.name, number, whole ? ".0" : "");
        text += line;
    }
    std::snprintf(line, sizeof line, "const int mShape = %d;\n", preset.mShape);
    return text + line;
}

void uploadPreset(ffglex::ShaderProgram& program, const MaterialPreset& preset) {
    for (const PresetUniform& u : kUniforms) program.setFloat(u.name, preset.*u.value);
    program.setInt("mShape", preset.mShape);
}

}  // namespace fxdebris
