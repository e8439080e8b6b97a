#include "texts.h"

#include <cstdio>
#include <cstring>

#include "framework/framework_params.h"

namespace qkgst {

#ifndef QKGST_ORIGIN
#define QKGST_ORIGIN "Qor Kandorvale, FreeFrame GL 2.x effect project"
#endif

const char kProjectAuthor[] = "Qor Kandorvale project";
const char kProjectOrigin[] = QKGST_ORIGIN;

namespace {

const char kOwnId[] = "K7Q2";

struct Purpose {
    const char* name;
    const char* text;
};

// The effect's own parameters of Qor Kandorvale, by host name (the framework's describe
// themselves beside their declarations, framework/framework_params.h).
const Purpose kPurposes[] = {
    {"Mode", "The look of the effect"},
    {"Desat", "How far colours are blended towards a warm grey (0 keeps them, 1 makes them grey)"},
    {"Amount", "Length of the light streaks drawn out from the streak centre"},
    {"Center_X", "Horizontal place of the streak centre (0 left edge, 1 right edge)"},
    {"Center_Y", "Vertical place of the streak centre (0 bottom edge, 1 top edge)"},
    {"Pulse", "Extra streak length at each beat (the beat follows bpm and beat-offset)"},
    {"Threshold", "Brightness from which pixels feed the streaks"},
    {"Levels", "Number of sepia tones in the sepia-poster mode"},
    {"Volume_3D", "Strength of the relief lighting on the effect"},
    {"Mix", "Blend of the effect over the untouched input (0 input only, 1 effect only)"},
};

struct Choice {
    const char* name;
    const char* label;
    const char* text;
};

const Choice kChoices[] = {
    {"Mode", "Streak", "light streaks drawn from the streak centre"},
    {"Mode", "Sepia Poster", "the picture in a few flat sepia tones (levels)"},
};

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

const char* kindWord(const EffectParameter& p) {
    switch (p.kind) {
    case ParamKind::Number: return "number";
    case ParamKind::Integer: return "whole-number";
    case ParamKind::Boolean: return "switch";
    case ParamKind::Option: return "choice";
    case ParamKind::Text: return "text";
    case ParamKind::Event: return "event";
    case ParamKind::Skipped: break;
    }
    return "";
}

}  // namespace

bool isOwnPlugin(const std::string& pluginId) { return pluginId == kOwnId; }

std::string knownDescription(const std::string& pluginId) {
    if (!isOwnPlugin(pluginId)) return "";
    return "Light streaks drawn from a centre that pulse on the beat, or the picture as a sepia poster; "
           "with motion reveal, an inertia spring, debris and a Studio 3D relief";
}

std::string knownPurpose(const std::string& pluginId, const std::string& name) {
    if (!isOwnPlugin(pluginId)) return "";
    if (const fxparams::FrameworkParam* row = fxparams::frameworkParam(name.c_str())) return row->purpose;
    for (const Purpose& p : kPurposes)
        if (name == p.name) return p.text;
    return "";
}

std::string knownChoice(const std::string& pluginId, const std::string& name, const std::string& label) {
    if (!isOwnPlugin(pluginId)) return "";
    if (const fxparams::FrameworkParam* row = fxparams::frameworkParam(name.c_str())) {
        const char* text = fxparams::choiceText(*row, label.c_str());
        return text ? text : "";
    }
    for (const Choice& c : kChoices)
        if (name == c.name && label == c.label) return c.text;
    return "";
}

std::string blurbFor(const EffectParameter& p, const std::string& pluginId, const std::string& pluginName) {
    std::string what = knownPurpose(pluginId, p.info.name);
    if (what.empty())
        what = p.nick + ": " + pluginName + "'s " + kindWord(p) + " parameter " + std::to_string(p.info.index) +
               " (the plug-in does not say what it does)";
    std::string text = what + ".";
    switch (p.kind) {
    case ParamKind::Number:
    case ParamKind::Integer:
        text += " From " + number(p.minimum) + " to " + number(p.maximum) + ", default " + number(p.defaultValue) + ".";
        break;
    case ParamKind::Boolean: text += std::string(" Default ") + (p.defaultValue != 0.0 ? "on." : "off."); break;
    case ParamKind::Text: text += " Default \"" + p.defaultText + "\"."; break;
    case ParamKind::Option: {
        text += " Choices:";
        for (size_t i = 0; i < p.choices.size(); ++i) {
            const std::string meaning = knownChoice(pluginId, p.info.name, p.choices[i].label);
            text += std::string(i == 0 ? " " : "; ") + p.choices[i].nick;
            if (static_cast<double>(i) == p.defaultValue) text += " (default)";
            if (!meaning.empty()) text += ", " + meaning;
        }
        text += ".";
        break;
    }
    case ParamKind::Event:
        text += " An action signal: emitting it fires the event on the next frame.";
        break;
    case ParamKind::Skipped: break;
    }
    return text;
}

}  // namespace qkgst
