// What the parameters of this project's own plug-ins do, in the words hosts other than
// GStreamer show (parameters named by their display names), and how they group. The one table
// the bridges read, through knownPurpose(), knownChoice() and knownGroup().
#include "host_params.h"

namespace hostparams {
namespace {

const char kOwnId[] = "K7Q2";

struct Purpose {
    const char* name;
    const char* text;
};

constexpr const char* kEffect = "Effect";
constexpr const char* kMaskMotion = "Mask and Motion";
constexpr const char* kStudio = "Studio 3D";
constexpr const char* kDebris = "Debris";
constexpr const char* kOutput = "Output";

struct Group {
    const char* name;
    const char* group;
};

const Group kGroups[] = {
    {"Mode", kEffect},           {"Desat", kEffect},         {"Amount", kEffect},
    {"Center_X", kEffect},       {"Center_Y", kEffect},      {"Pulse", kEffect},
    {"Threshold", kEffect},      {"Levels", kEffect},        {"Volume_3D", kEffect},
    {"Mix", kEffect},            {"Motion_Mode", kMaskMotion}, {"Motion", kMaskMotion},
    {"Motion_Sens", kMaskMotion}, {"Motion_Decay", kMaskMotion}, {"Scope", kMaskMotion},
    {"Mask_Source", kMaskMotion}, {"Luma_Key", kMaskMotion},  {"Edge_Smooth", kMaskMotion},
    {"Inertia", kMaskMotion},    {"Studio_3D", kStudio},     {"Debris", kDebris},
    {"Collide", kDebris},        {"Ground", kDebris},        {"Material", kDebris},
    {"Render_Scale", kOutput},
};

const Purpose kPurposes[] = {
    {"Mode", "The look of the effect"},
    {"Desat", "How far colours are blended towards a warm grey (0 keeps them, 1 makes them grey)"},
    {"Amount", "Length of the light streaks drawn out from the streak centre"},
    {"Center_X", "Horizontal place of the streak centre (0 left edge, 1 right edge)"},
    {"Center_Y", "Vertical place of the streak centre (0 bottom edge, 1 top edge)"},
    {"Pulse", "Extra streak length at each beat (the beat follows BPM and Beat Offset)"},
    {"Threshold", "Brightness from which pixels feed the streaks"},
    {"Levels", "Number of sepia tones in the Sepia Poster mode"},
    {"Volume_3D", "Strength of the relief lighting on the effect"},
    {"Mix", "Blend of the effect over the untouched input (0 input only, 1 effect only)"},
    {"Motion_Mode", "Whether movement in the picture reveals the effect"},
    {"Motion", "Strength of the motion reveal when Motion Mode is Motion"},
    {"Motion_Sens", "Sensitivity of the motion detection: higher values react to smaller changes"},
    {"Motion_Decay", "How long motion trails last: the share of the motion kept from frame to frame"},
    {"Studio_3D", "Strength of the Studio 3D relief look laid over the effect"},
    {"Debris", "Amount of debris thrown off the subject (Material chooses what it is)"},
    {"Collide", "How much debris bounces off the subject, the floor and the frame's sides (0 passes through)"},
    {"Ground", "How much debris lands on the floor at the bottom of the picture (0 falls through)"},
    {"Material", "What the debris is made of; None turns debris off"},
    {"Edge_Smooth", "Smoothing over time of the input and of the subject's outline: steadier edges, slower response"},
    {"Inertia", "How strongly the subject's movements swing the picture and the debris on a spring"},
    {"Scope", "Where the effect applies"},
    {"Mask_Source", "Where the subject's outline comes from when Scope is Person"},
    {"Luma_Key", "Brightness above which a pixel counts as the subject when Mask Source is Luma Key"},
    {"Render_Scale", "Size the effect is rendered at inside, before it is scaled to the output"},
};

struct ChoiceText {
    const char* name;
    const char* label;
    const char* text;
};

const ChoiceText kChoices[] = {
    {"Mode", "Streak", "light streaks drawn from the streak centre"},
    {"Mode", "Sepia Poster", "the picture in a few flat sepia tones (Levels)"},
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
    {"Scope", "Person", "only the subject, as Mask Source finds it"},
    {"Mask_Source", "Alpha (QorAlpha)", "the input's alpha channel is the subject's matte"},
    {"Mask_Source", "Luma Key", "pixels brighter than Luma Key are the subject"},
    {"Render_Scale", "Auto", "full size up to about 8 megapixels, smaller above"},
    {"Render_Scale", "Full", "the output's size"},
    {"Render_Scale", "75%", "three quarters of the output's size"},
    {"Render_Scale", "50%", "half the output's size"},
};

}  // namespace

std::string knownPurpose(const std::string& pluginId, const std::string& name) {
    if (pluginId != kOwnId) return "";
    for (const Purpose& p : kPurposes)
        if (name == p.name) return p.text;
    return "";
}

std::string knownChoice(const std::string& pluginId, const std::string& name, const std::string& label) {
    if (pluginId != kOwnId) return "";
    for (const ChoiceText& c : kChoices)
        if (name == c.name && label == c.label) return c.text;
    return "";
}

std::string knownDescription(const std::string& pluginId) {
    if (pluginId != kOwnId) return "";
    return "Light streaks drawn from a centre that pulse on the beat, or the picture as a sepia poster; "
           "with motion reveal, an inertia spring, debris and a Studio 3D relief";
}

std::string knownGroup(const std::string& pluginId, const std::string& name) {
    if (pluginId != kOwnId) return "";
    for (const Group& g : kGroups)
        if (name == g.name) return g.group;
    return "";
}

}  // namespace hostparams
