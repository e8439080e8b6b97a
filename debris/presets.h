// The debris materials: one row per material with every value its simulation and drawing use,
// and the mapping from the "Material" setting to a row.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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
    int mShape;      // 0 fragment, 1 chunk, 2 leaf, 3 drop, 4 gas, 5 light, 6 spark, 7 grain, 8 pixel
    float mSizeBy;   // how the size follows the violence of the move
    float mRest;     // restitution
    float mFric;     // friction
    float mCollide;  // collision strength
};

constexpr int kMaterialCount = 10;
extern const MaterialPreset kMaterials[kMaterialCount];

// The labels of the "Material" parameter, in the order of its entries: "None", "Auto", then
// every preset's name. The one list of materials: the parameter, the tools and the benchmarks
// read it from here.
std::vector<const char*> materialLabels();

// The "Material" entry a setting selects: the element the host shows for that value (the
// whole part of it); 0 "None" for anything outside the twelve entries.
int materialEntry(float setting);
// The preset of an entry other than "None": entries 2..11 are presets 0..9; "Auto" (1) is the
// effect's own choice.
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
