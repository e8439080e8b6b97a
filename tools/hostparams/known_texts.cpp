// What the parameters of this project's own plug-in do, with the parameters they name shown by
// their display names (the texts live beside the effect's and the framework's declarations), and
// how they group in hosts that show groups.
#include "host_params.h"

#include "effects/vexa_kandorvale_texts.h"

namespace hostparams {
namespace {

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

// A parameter named in the plug-in's texts, as people see it ("Mask_Source" is "Mask Source").
std::string shown(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c == '_') c = ' ';
    return out;
}

}  // namespace

std::string knownPurpose(const std::string& pluginId, const std::string& name) {
    if (!vexa::isOwnPlugin(pluginId.c_str())) return "";
    return fxparams::withNames(vexa::purposeOf(name.c_str()), shown);
}

std::string knownChoice(const std::string& pluginId, const std::string& name, const std::string& label) {
    if (!vexa::isOwnPlugin(pluginId.c_str())) return "";
    return fxparams::withNames(vexa::choiceOf(name.c_str(), label.c_str()), shown);
}

std::string knownDescription(const std::string& pluginId) {
    return vexa::isOwnPlugin(pluginId.c_str()) ? vexa::kDescription : "";
}

std::string knownGroup(const std::string& pluginId, const std::string& name) {
    if (!vexa::isOwnPlugin(pluginId.c_str())) return "";
    for (const Group& g : kGroups)
        if (name == g.name) return g.group;
    return "";
}

}  // namespace hostparams
