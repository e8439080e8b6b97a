// What Qor Kandorvale is and what its own parameters are for, in the words the tools show
// beside them (the GStreamer element, the frei0r and OBS filters, fxrender). The framework's
// parameters describe themselves beside their declarations (framework/framework_params.h).
// A parameter named in a text is written {Name}; each tool shows it under its own name for it
// (fxparams::withNames). Header only: the tools read it without the plug-in.
#pragma once

#include <cstring>

#include "framework/framework_params.h"

namespace vexa {

// The identifier the plug-in reports to hosts: the texts below are this plug-in's only.
constexpr const char kPluginId[] = "K7Q2";

constexpr const char kDescription[] =
    "Light streaks drawn from a centre that pulse on the beat, or the picture as a sepia poster; "
    "with motion reveal, an inertia spring, debris and a Studio 3D relief";

struct ParamText {
    const char* name;
    const char* purpose;
};

inline constexpr ParamText kParamTexts[] = {
    {"Mode", "The look of the effect"},
    {"Desat", "How far colours are blended towards a warm grey (0 keeps them, 1 makes them grey)"},
    {"Amount", "Length of the light streaks drawn out from the streak centre"},
    {"Center_X", "Horizontal place of the streak centre (0 left edge, 1 right edge)"},
    {"Center_Y", "Vertical place of the streak centre (0 bottom edge, 1 top edge)"},
    {"Pulse", "Extra streak length at each beat (the beat follows the host's tempo and bar)"},
    {"Threshold", "Brightness from which pixels feed the streaks"},
    {"Levels", "Number of sepia tones in the Sepia Poster mode"},
    {"Volume_3D", "Strength of the relief lighting on the effect"},
    {"Mix", "Blend of the effect over the untouched input (0 input only, 1 effect only)"},
};

struct ChoiceText {
    const char* name;
    const char* label;
    const char* text;
};

inline constexpr ChoiceText kChoiceTexts[] = {
    {"Mode", "Streak", "light streaks drawn from the streak centre"},
    {"Mode", "Sepia Poster", "the picture in a few flat sepia tones ({Levels})"},
};

inline bool isOwnPlugin(const char* pluginId) { return pluginId && std::strcmp(pluginId, kPluginId) == 0; }

// What the parameter of that host name does, the effect's or the framework's; null when neither
// declares it.
inline const char* purposeOf(const char* name) {
    if (const fxparams::FrameworkParam* row = fxparams::frameworkParam(name)) return row->purpose;
    for (const ParamText& p : kParamTexts)
        if (std::strcmp(p.name, name) == 0) return p.purpose;
    return nullptr;
}

// What the choice of that label of that parameter does; null when there is no such text.
inline const char* choiceOf(const char* name, const char* label) {
    if (const fxparams::FrameworkParam* row = fxparams::frameworkParam(name)) return fxparams::choiceText(*row, label);
    for (const ChoiceText& c : kChoiceTexts)
        if (std::strcmp(c.name, name) == 0 && std::strcmp(c.label, label) == 0) return c.text;
    return nullptr;
}

}  // namespace vexa
