#include "texts.h"

#include <cstdio>
#include <cstring>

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

// The parameters of Qor Kandorvale, by host name.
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
    {"Motion_Mode", "Whether movement in the picture reveals the effect"},
    {"Motion", "Strength of the motion reveal when motion-mode is motion"},
    {"Motion_Sens", "Sensitivity of the motion detection: higher values react to smaller changes"},
    {"Motion_Decay", "How long motion trails last: the share of the motion kept from frame to frame"},
    {"Studio_3D", "Strength of the Studio 3D relief look laid over the effect"},
    {"Debris", "Amount of debris thrown off the subject (material chooses what it is)"},
    {"Collide", "How much debris bounces off the subject, the floor and the frame's sides (0 passes through)"},
    {"Ground", "How much debris lands on the floor at the bottom of the picture (0 falls through)"},
    {"Material", "What the debris is made of; none turns debris off"},
    {"Edge_Smooth", "Smoothing over time of the input and of the subject's outline: steadier edges, slower response"},
    {"Inertia", "How strongly the subject's movements swing the picture and the debris on a spring"},
    {"Scope", "Where the effect applies"},
    {"Mask_Source", "Where the subject's outline comes from when scope is person"},
    {"Luma_Key", "Brightness above which a pixel counts as the subject when mask-source is luma-key"},
    {"Render_Scale", "Size the effect is rendered at inside, before it is scaled to the output"},
};

struct Choice {
    const char* name;
    const char* label;
    const char* text;
};

const Choice kChoices[] = {
    {"Mode", "Streak", "light streaks drawn from the streak centre"},
    {"Mode", "Sepia Poster", "the picture in a few flat sepia tones (levels)"},
    {"Motion_Mode", "No Motion", "the effect covers the picture whether it moves or not"},
    {"Motion_Mode", "Motion", "the effect shows where the picture moves and fades after it"},
    {"Material", "None", "no debris"},
    {"Material", "Auto", "the effect's own choice (light)"},
    {"Material", "Fragment", "sharp broken fragments"},
    {"Material", "Solid", "heavy solid chunks"},
    {"Material", "Leaf Paper", "light leaves and paper scraps that flutter down"},
    {"Material", "Water", "drops of water"},
    {"Material", "Viscous", "slow, thick drops"},
    {"Material", "Gas Fire", "rising flames and gas"},
    {"Material", "Light", "glowing specks of light that never collide"},
    {"Material", "Sparks", "fast bright sparks"},
    {"Material", "Sand Dust", "fine sand and dust"},
    {"Material", "Digital", "blinking square pixels"},
    {"Scope", "Full Frame", "the whole picture"},
    {"Scope", "Person", "only the subject, as mask-source finds it"},
    {"Mask_Source", "Alpha (QorAlpha)", "the input's alpha channel is the subject's matte"},
    {"Mask_Source", "Luma Key", "pixels brighter than luma-key are the subject"},
    {"Render_Scale", "Auto", "full size up to about 8 megapixels, smaller above"},
    {"Render_Scale", "Full", "the output's size"},
    {"Render_Scale", "75%", "three quarters of the output's size"},
    {"Render_Scale", "50%", "half the output's size"},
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
    for (const Purpose& p : kPurposes)
        if (name == p.name) return p.text;
    return "";
}

std::string knownChoice(const std::string& pluginId, const std::string& name, const std::string& label) {
    if (!isOwnPlugin(pluginId)) return "";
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
