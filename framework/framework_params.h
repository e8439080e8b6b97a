// The framework's parameters, one row each, in the order setupEffect declares them: the kind,
// range and default, what the parameter is for and what each of its choices does (the texts
// hosts and tools show: the GStreamer element, fxrender), and whether it is a switch whose 0
// the main program's variants fix as a constant (see MainVariants). Header only: the tools read
// the texts without the plug-in.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "debris/presets.h"

namespace fxparams {

// When setupEffect declares a row: for an effect without motion parameters of its own, for an
// effect made 3D, or always.
enum class Group { Motion, Make3D, Always };

struct Choice {
    const char* label;
    const char* text;
};

struct FrameworkParam {
    const char* name;
    Group group;
    // A range (no choices): its default and bounds. An option: `value` is the default entry,
    // unless `defaultEntry` works it out from setupEffect's defaultScope.
    float value, lo, hi;
    const Choice* choices;  // null for a range
    int choiceCount;
    bool materialsFollow;  // the debris materials follow the choices, each with its own text
    int (*defaultEntry)(int defaultScope);
    bool variantSwitch;  // the main program's variants fix it at 0 (costly code behind it)
    const char* note;    // how it acts together with others, where its range does not say; or null
    const char* purpose;
};

// setupEffect's defaultScope: 0 Person with the alpha matte, 1 Person with the luma key, 2 Full
// Frame (anything else as 0).
constexpr int kScopePersonAlpha = 0, kScopePersonLuma = 1, kScopeFullFrame = 2;

inline constexpr Choice kMotionModes[] = {
    {"No Motion", "the effect covers the picture whether it moves or not"},
    {"Motion", "the effect shows where the picture moves and fades after it"},
};
inline constexpr Choice kMaterialEntries[] = {
    {fxdebris::kEntryNoneLabel, "no debris"},
    {fxdebris::kEntryAutoLabel, "the effect's own choice (light)"},
};
inline constexpr Choice kScopes[] = {
    {"Full Frame", "the whole picture"},
    {"Person", "only the subject, as {Mask_Source} finds it"},
};
inline constexpr Choice kMaskSources[] = {
    {"Alpha (QorAlpha)", "the input's alpha channel is the subject's matte"},
    {"Luma Key", "pixels brighter than {Luma_Key} are the subject"},
};
inline constexpr Choice kRenderScales[] = {
    {"Auto", "full size up to about 8 megapixels, smaller above"},
    {"Full", "the output's size"},
    {"75%", "three quarters of the output's size"},
    {"50%", "half the output's size"},
};

constexpr int scopeDefault(int defaultScope) { return defaultScope == kScopeFullFrame ? 0 : 1; }
constexpr int maskSourceDefault(int defaultScope) { return defaultScope == kScopePersonLuma ? 1 : 0; }

#define FX_CHOICES(list) list, static_cast<int>(sizeof list / sizeof list[0])
// clang-format off
inline constexpr FrameworkParam kFrameworkParams[] = {
    {"Motion_Mode", Group::Motion, 0.0f, 0.0f, 0.0f, FX_CHOICES(kMotionModes), false, nullptr, true, nullptr,
     "Whether movement in the picture reveals the effect"},
    {"Motion", Group::Motion, 1.0f, 0.0f, 1.0f, nullptr, 0, false, nullptr, true, nullptr,
     "Strength of the motion reveal when {Motion_Mode} is Motion"},
    {"Motion_Sens", Group::Motion, 0.6f, 0.0f, 1.0f, nullptr, 0, false, nullptr, false, nullptr,
     "Sensitivity of the motion detection: higher values react to smaller changes"},
    {"Motion_Decay", Group::Motion, 0.92f, 0.0f, 0.99f, nullptr, 0, false, nullptr, false, nullptr,
     "How long motion trails last: the share of the motion kept from frame to frame"},
    {"Studio_3D", Group::Make3D, 0.0f, 0.0f, 1.0f, nullptr, 0, false, nullptr, true, nullptr,
     "Strength of the Studio 3D relief look laid over the effect"},
    {"Debris", Group::Always, 0.35f, 0.0f, 1.0f, nullptr, 0, false, nullptr, false, nullptr,
     "Amount of debris thrown off the subject ({Material} chooses what it is)"},
    {"Collide", Group::Always, 1.0f, 0.0f, 1.0f, nullptr, 0, false, nullptr, false, nullptr,
     "How much debris bounces off the subject, the floor and the frame's sides (0 passes through)"},
    {"Ground", Group::Always, 1.0f, 0.0f, 1.0f, nullptr, 0, false, nullptr, false, nullptr,
     "How much debris lands on the floor at the bottom of the picture (0 falls through)"},
    {"Material", Group::Always, 0.0f, 0.0f, 0.0f, FX_CHOICES(kMaterialEntries), true, nullptr, false, nullptr,
     "What the debris is made of; None turns debris off"},
    {"Edge_Smooth", Group::Always, 0.8f, 0.0f, 1.0f, nullptr, 0, false, nullptr, false, nullptr,
     "Smoothing over time of the input and of the subject's outline: steadier edges, slower response"},
    {"Inertia", Group::Always, 1.0f, 0.0f, 2.0f, nullptr, 0, false, nullptr, true,
     "moves the picture even at {Mix} 0; set it to 0 for a dry signal",
     "How strongly the subject's movements swing the picture and the debris on a spring"},
    {"Scope", Group::Always, 0.0f, 0.0f, 0.0f, FX_CHOICES(kScopes), false, scopeDefault, false, nullptr,
     "Where the effect applies"},
    {"Mask_Source", Group::Always, 0.0f, 0.0f, 0.0f, FX_CHOICES(kMaskSources), false, maskSourceDefault, false, nullptr,
     "Where the subject's outline comes from when {Scope} is Person"},
    {"Luma_Key", Group::Always, 0.12f, 0.0f, 1.0f, nullptr, 0, false, nullptr, false, nullptr,
     "Brightness above which a pixel counts as the subject when {Mask_Source} is Luma Key"},
    {"Render_Scale", Group::Always, 0.0f, 0.0f, 0.0f, FX_CHOICES(kRenderScales), false, nullptr, false, nullptr,
     "Size the effect is rendered at inside, before it is scaled to the output"},
};
// clang-format on
#undef FX_CHOICES

// The row of that name; null for a parameter that is not the framework's.
inline const FrameworkParam* frameworkParam(const char* name) {
    for (const FrameworkParam& p : kFrameworkParams)
        if (std::strcmp(p.name, name) == 0) return &p;
    return nullptr;
}

// What the choice of that label does; null when the row has no such choice.
inline const char* choiceText(const FrameworkParam& p, const char* label) {
    for (int i = 0; i < p.choiceCount; ++i)
        if (std::strcmp(p.choices[i].label, label) == 0) return p.choices[i].text;
    if (p.materialsFollow)
        for (const fxdebris::MaterialPreset& m : fxdebris::kMaterials)
            if (std::strcmp(m.name, label) == 0) return m.text;
    return nullptr;
}

// `text` with every parameter written {Name} in it shown as `show(Name)` gives it: each tool
// names parameters its own way ("Mask_Source" is "mask-source" in GStreamer, "Mask Source"
// where display names are shown).
template <class Show>
std::string withNames(const char* text, Show show) {
    std::string out;
    for (const char* c = text ? text : ""; *c;) {
        const char* end = *c == '{' ? std::strchr(c, '}') : nullptr;
        if (end) {
            out += show(std::string(c + 1, end));
            c = end + 1;
        } else {
            out += *c++;
        }
    }
    return out;
}

// The names of the variant switches, in the order of the rows.
inline std::vector<std::string> variantSwitches() {
    std::vector<std::string> names;
    for (const FrameworkParam& p : kFrameworkParams)
        if (p.variantSwitch) names.push_back(p.name);
    return names;
}

}  // namespace fxparams
