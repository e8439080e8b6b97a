/*
 * Reads every frame setting from the plugin's parameters by name, through a table of member
 * pointers. When the plugin has no such parameter, the row's fallback is used.
 */
#include "pipeline/frame_settings.h"

#include <limits>

#include "runtime/plugin.h"

namespace fxpass {

namespace {

struct SettingRow {
    const char* name;
    float fallback;
    float FrameSettings::*field;
};

// Motion_Sens and Motion_Decay each appear twice with different fallbacks, so the reveal and
// motion settings are filled separately from the same parameter.
const SettingRow kRows[] = {
    {"Mask_Source", 0.0f, &FrameSettings::maskSource},
    {"Scope", 1.0f, &FrameSettings::scope},
    {"Luma_Key", 0.12f, &FrameSettings::lumaKey},
    {"Render_Scale", 0.0f, &FrameSettings::renderScale},
    {"Edge_Smooth", 0.8f, &FrameSettings::edgeSmooth},
    {"Motion_Mode", 0.0f, &FrameSettings::motionMode},
    {"Motion", 1.0f, &FrameSettings::motion},
    {"Motion_Sens", 0.6f, &FrameSettings::revealSens},
    {"Motion_Decay", 0.92f, &FrameSettings::revealDecay},
    {"Motion_Sens", 0.5f, &FrameSettings::motionSens},
    {"Motion_Decay", 0.9f, &FrameSettings::motionDecay},
    {"Inertia", 1.0f, &FrameSettings::inertia},
    {"Delay", std::numeric_limits<float>::quiet_NaN(), &FrameSettings::delay},
    {"Debris", 0.0f, &FrameSettings::debris},
    {"Collide", 1.0f, &FrameSettings::collide},
    {"Ground", 1.0f, &FrameSettings::ground},
    {"Material", 0.0f, &FrameSettings::material},
};

}  // namespace

FrameSettings readFrameSettings(const ffglqs::Plugin& plugin) {
    FrameSettings s{};
    for (const SettingRow& row : kRows) {
        const auto p = plugin.paramByName(row.name);
        // A parameter the plugin has always wins over the fallback, whatever its value.
        s.*row.field = p ? p->get() : row.fallback;
    }
    return s;
}

}  // namespace fxpass
