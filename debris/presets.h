// The debris materials: one row per material with every value its simulation and drawing use,
// and the mapping from the "Material" setting to a row.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "debris/debris_constants.h"

namespace ffglex {
class ShaderProgram;
}

namespace fxdebris {

struct MaterialPreset {
    const char* name;
    float mG;        // gravity; 0 up to 0.5 means light: each piece draws a small gravity of its own
    float mTau;      // air-drag time constant, seconds
    float mInherit;  // share of the body's velocity a piece takes along
    float mPop;      // outward pop from the silhouette
    float mSpin;     // tumbling
    float mFlutA;    // flutter amplitude
    float mFlutW;    // flutter angular frequency (0: no flutter)
    float mStretch;  // lengthening along the path per unit of speed
    float mExpand;   // growth over the lifetime
    float mTwinkle;  // flicker weight
    float mAdditive; // glowing share of a gas cloud
    float mLife;     // lifetime, seconds
    float mSizeMin;
    float mSizeMax;
    float mSpawn;    // spawn rate factor
    float mDrip;     // drips from a still body's underside
    float mQuant;    // snaps to a grid of its own size
    float mTurb;     // turbulence
    int mShape;      // kShapeFragment ... kShapePixel (debris_constants.def)
    float mSizeBy;   // how the size follows the violence of the move
    float mRest;     // restitution
    float mFric;     // friction
    float mCollide;  // collision strength
    const char* text;  // what the "Material" choice shows, for hosts and tools
};

// clang-format off
// The materials, one row each: the "Material" parameter lists them after "None" and "Auto", in
// this order, and the stage builds one set of drawing programs per row.
inline constexpr MaterialPreset kMaterials[] = {
//    name          mG    mTau  mInh mPop  mSpin mFlA  mFlW mStr  mExp mTw  mAdd mLife mSzMin mSzMax mSpwn mDrp mQ mTurb mShape          mSzBy mRest mFric mCol text
    {"Fragment",   0.03f, 0.3f, 2.0f, 0.13f, 3.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.8f, 0.012f, 0.034f, 1.0f, 0, 0, 0.0f,  kShapeFragment,  0.3f, 0.25f, 0.4f,  1, "sharp broken fragments"},
    {"Solid",      4.9f,  2.5f, 1.2f, 0.35f, 6.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.2f, 0.012f, 0.03f,  1.0f, 0, 0, 0.0f,  kShapeChunk,     1.0f, 0.45f, 0.3f,  1, "heavy solid chunks"},
    {"Leaf Paper", 4.9f,  0.09f,1.4f, 0.2f,  1.5f, 0.28f,5.0f, 0.0f, 0.0f, 0.0f, 0.0f, 3.0f, 0.016f, 0.032f, 1.0f, 0, 0, 0.0f,  kShapeLeaf,      0.5f, 0.1f,  0.6f,  1, "light leaves and paper scraps that flutter down"},
    {"Water",      4.9f,  1.5f, 1.3f, 0.45f, 0.0f, 0.0f, 0.0f, 0.12f,0.0f, 0.0f, 0.0f, 1.4f, 0.004f, 0.012f, 2.2f, 1, 0, 0.0f,  kShapeDrop,     -1.0f, 0.05f, 0.25f, 1, "drops of water"},
    {"Viscous",    4.9f,  0.9f, 0.9f, 0.15f, 0.0f, 0.0f, 0.0f, 0.25f,0.0f, 0.0f, 0.0f, 1.6f, 0.008f, 0.022f, 1.0f, 1, 0, 0.0f,  kShapeDrop,     -0.5f, 0.0f,  0.9f,  1, "slow, thick drops"},
    {"Gas Fire",  -0.9f,  0.45f,0.8f, 0.1f,  0.8f, 0.0f, 0.0f, 0.0f, 2.2f, 0.0f, 0.5f, 2.0f, 0.02f,  0.045f, 1.2f, 0, 0, 0.25f, kShapeGas,       1.0f, 0.0f,  0.05f, 1, "rising flames and gas"},
    {"Light",      0.0f,  0.35f,0.7f, 0.08f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.006f, 0.016f, 1.6f, 0, 0, 0.05f, kShapeLight,     0.0f, 0.0f,  0.0f,  0, "glowing specks of light that never collide"},
    {"Sparks",     2.2f,  0.7f, 1.6f, 0.3f,  0.0f, 0.0f, 0.0f, 0.35f,0.0f, 0.3f, 1.0f, 0.9f, 0.004f, 0.01f,  2.0f, 0, 0, 0.0f,  kShapeSpark,    -0.3f, 0.5f,  0.2f,  1, "fast bright sparks"},
    {"Sand Dust",  4.9f,  0.22f,1.1f, 0.15f, 0.0f, 0.0f, 0.0f, 0.05f,0.0f, 0.0f, 0.0f, 1.6f, 0.003f, 0.007f, 3.0f, 0, 0, 0.02f, kShapeGrain,     0.0f, 0.2f,  0.5f,  1, "fine sand and dust"},
    {"Digital",    3.0f,  0.6f, 1.0f, 0.12f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.2f, 0.008f, 0.02f,  1.2f, 0, 1, 0.0f,  kShapePixel,     0.5f, 0.3f,  0.3f,  1, "blinking square pixels"},
#ifdef QK_TEST_MATERIAL_ROW
#include QK_TEST_MATERIAL_ROW  // a test build's extra row (tests/debris/CMakeLists.txt)
#endif
};
// clang-format on
constexpr int kMaterialCount = static_cast<int>(sizeof kMaterials / sizeof kMaterials[0]);

// The "Material" entries: "None", "Auto", then one per material.
constexpr int kEntryNone = 0;
constexpr int kEntryAuto = 1;
inline constexpr const char* kEntryNoneLabel = "None";
inline constexpr const char* kEntryAutoLabel = "Auto";
constexpr int kFirstMaterialEntry = 2;
constexpr int kMaterialEntryCount = kFirstMaterialEntry + kMaterialCount;

// The index of the material of that name; a name no row has does not compile where a constant
// is asked for.
constexpr int materialNamed(const char* name) {
    for (int i = 0; i < kMaterialCount; ++i) {
        const char* a = kMaterials[i].name;
        const char* b = name;
        while (*a && *a == *b) ++a, ++b;
        if (*a == *b) return i;
    }
    throw "no material of that name";
}

// The labels of the "Material" parameter, in the order of its entries: "None", "Auto", then
// every preset's name. The one list of materials: the parameter, the tools and the benchmarks
// read it from here.
std::vector<const char*> materialLabels();

// The "Material" entry a setting selects: the element the host shows for that value (the
// whole part of it); kEntryNone for anything outside the entries.
int materialEntry(float setting);
// The preset of an entry other than "None": entries from kFirstMaterialEntry on are the presets
// in order; "Auto" is the effect's own choice.
int presetIndex(int entry, int autoMaterial);

// The preset a "Material" setting selects for an effect whose own material is `autoMaterial`;
// -1 for "None" (no debris).
int materialPreset(float setting, int autoMaterial);

// Sets every value of the preset as a uniform of the bound program (m-prefixed names).
void uploadPreset(ffglex::ShaderProgram& program, const MaterialPreset& preset);
// Every value of the preset as a GLSL constant of the same name, for the programs made for one
// material (drawing and binning).
std::string presetConstants(const MaterialPreset& preset);

}  // namespace fxdebris
