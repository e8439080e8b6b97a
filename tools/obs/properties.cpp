/*
 * Builds the OBS side of the filter from a hostparams mapping. makeProperties lays the parameters
 * out as grouped properties, setDefaults gives each settings key its default, and readSettings
 * copies the stored values back into a ParamState. All three name every parameter through
 * settingsKey, so a value written by one is found by the others. Sliders and lists keep the
 * plug-in's own units or option positions, and readSettings converts standard and integer values
 * with toNormalized before handing them on.
 */
#include "properties.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace qkobs {
namespace {

using hostparams::HostParam;
using hostparams::Kind;

// The groups in the order users meet them; groups the mapping does not know come after them.
const char* const kGroupOrder[] = {"Effect", "Mask and Motion", "Studio 3D", "Debris", "Output"};
// Where plug-in parameters with an empty group are placed.
const char kOtherGroup[] = "Other";

// Formats with %g, so tooltips show 0.5 as "0.5" and 1000000 as "1e+06".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A step of a thousandth of the range's order of magnitude: 0.001 for 0..1 and 2..10.
double sliderStep(const HostParam& p) {
    // A span of 100 gives floor(log10 100) = 2 and so a step of 0.1. A zero, negative or NaN span
    // falls back to 0.001; the negated test catches NaN, which fails every comparison.
    const double span = p.maximum - p.minimum;
    if (!(span > 0.0)) return 0.001;
    return 0.001 * std::pow(10.0, std::floor(std::log10(span)));
}

std::string groupOf(const HostParam& p) {
    // The tempo roles (BPM, Beat Offset) always land in the beat group, whatever group the mapping
    // gives them.
    if (p.role != HostParam::Role::Plugin) return hostparams::kBeatGroup;
    return p.group.empty() ? kOtherGroup : p.group;
}

void addParameter(obs_properties_t* props, const HostParam& p, const BeatButtons& buttons) {
    const std::string key = settingsKey(p);
    const char* label = p.displayName.c_str();
    obs_property_t* property = nullptr;
    // Each property's name is the settings key, so the widget edits that very setting.
    switch (p.kind) {
    case Kind::Standard:
        property = obs_properties_add_float_slider(props, key.c_str(), label, p.minimum, p.maximum, sliderStep(p));
        break;
    case Kind::Integer:
        property = obs_properties_add_int_slider(props, key.c_str(), label, static_cast<int>(p.minimum),
                                                 static_cast<int>(p.maximum), 1);
        break;
    case Kind::Option:
        // The entries' values are the choice positions 0, 1, 2 and so on, which is what
        // setDefaults and readSettings store for options.
        property = obs_properties_add_list(props, key.c_str(), label, OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
        for (size_t i = 0; i < p.choices.size(); ++i)
            obs_property_list_add_int(property, p.choices[i].label.c_str(), static_cast<long long>(i));
        break;
    case Kind::Switch: property = obs_properties_add_bool(props, key.c_str(), label); break;
    case Kind::Text: property = obs_properties_add_text(props, key.c_str(), label, OBS_TEXT_DEFAULT); break;
    case Kind::Event:
        // The button's name is the settings key, which lets the shared fireEvent callback tell
        // which event was clicked.
        property = obs_properties_add_button2(props, key.c_str(), label, buttons.fireEvent, buttons.data);
        break;
    // Any tempo parameter whose role is not BPM steps by 0.25, as Beat Offset does.
    case Kind::Tempo:
        // Spin boxes: a tempo is typed or tapped more often than dragged.
        property = obs_properties_add_float(props, key.c_str(), label, p.minimum, p.maximum,
                                            p.role == HostParam::Role::Bpm ? 0.1 : 0.25);
        break;
    }
    // A kind that no case matched leaves the property null, and then no tooltip is set.
    if (property) obs_property_set_long_description(property, tooltip(p).c_str());
}

}  // namespace

std::string settingsKey(const HostParam& p) {
    switch (p.role) {
    case HostParam::Role::Bpm: return "bpm";
    case HostParam::Role::BeatOffset: return "beat_offset";
    case HostParam::Role::Plugin: break;
    }
    // A plug-in parameter without a name is keyed by its index; index 3 gives "parameter_3".
    return p.name.empty() ? "parameter_" + std::to_string(p.index) : p.name;
}

std::string groupKey(const std::string& group) {
    std::string key = "group_";
    // Only ASCII capitals are lowered and only spaces become underscores, so "Mask and Motion"
    // gives "group_mask_and_motion" and other characters are kept.
    for (char c : group) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : (c == ' ' ? '_' : c);
    return key;
}

std::string tooltip(const HostParam& p) {
    // An empty purpose still yields a lone period.
    std::string text = p.purpose + ".";
    switch (p.kind) {
    case Kind::Option:
        for (size_t i = 0; i < p.choices.size(); ++i)
            if (!p.choices[i].meaning.empty()) text += "\n" + p.choices[i].label + ": " + p.choices[i].meaning + ".";
        // The default names a choice only when its position lies within the list.
        if (static_cast<size_t>(p.defaultValue) < p.choices.size())
            text += "\nDefault: " + p.choices[static_cast<size_t>(p.defaultValue)].label + ".";
        break;
    case Kind::Standard:
    case Kind::Integer:
    case Kind::Tempo:
        text += "\n" + number(p.minimum) + " to " + number(p.maximum) + ", default " + number(p.defaultValue) + ".";
        break;
    // Any non-zero default counts as on.
    case Kind::Switch: text += std::string("\nDefault: ") + (p.defaultValue != 0.0 ? "on." : "off."); break;
    case Kind::Text: text += "\nDefault: \"" + p.defaultText + "\"."; break;
    case Kind::Event: text += "\nClicking fires it once."; break;
    }
    return text;
}

void setDefaults(const hostparams::ParamMap& map, obs_data_t* data) {
    for (const HostParam& p : map.params()) {
        const std::string key = settingsKey(p);
        switch (p.kind) {
        case Kind::Standard:
        case Kind::Tempo: obs_data_set_default_double(data, key.c_str(), p.defaultValue); break;
        // Integer and option defaults are rounded to the nearest whole number, so 2.6 becomes 3.
        // Events store no value and get no default.
        case Kind::Integer:
        case Kind::Option: obs_data_set_default_int(data, key.c_str(), std::llround(p.defaultValue)); break;
        case Kind::Switch: obs_data_set_default_bool(data, key.c_str(), p.defaultValue != 0.0); break;
        case Kind::Text: obs_data_set_default_string(data, key.c_str(), p.defaultText.c_str()); break;
        case Kind::Event: break;
        }
    }
}

void readSettings(const hostparams::ParamMap& map, obs_data_t* data, hostparams::ParamState& state) {
    for (size_t i = 0; i < map.size(); ++i) {
        const HostParam& p = map[i];
        const std::string key = settingsKey(p);
        hostparams::HostValue v;
        switch (p.kind) {
        // Standard and integer settings hold plug-in units and are converted with toNormalized
        // here. Option positions and tempo values go over unchanged.
        case Kind::Standard: v.number = hostparams::toNormalized(p, obs_data_get_double(data, key.c_str())); break;
        case Kind::Integer:
            v.number = hostparams::toNormalized(p, static_cast<double>(obs_data_get_int(data, key.c_str())));
            break;
        case Kind::Option: v.number = static_cast<double>(obs_data_get_int(data, key.c_str())); break;
        case Kind::Switch: v.number = obs_data_get_bool(data, key.c_str()) ? 1.0 : 0.0; break;
        case Kind::Text: v.text = obs_data_get_string(data, key.c_str()); break;
        case Kind::Tempo: v.number = obs_data_get_double(data, key.c_str()); break;
        case Kind::Event: continue;  // fired by its button only
        }
        // Position i in the map is position i in the state, so both must come from the same
        // mapping.
        state.set(i, v);
    }
}

obs_properties_t* makeProperties(const hostparams::ParamMap& map, const BeatButtons& buttons) {
    // The known groups come first in their fixed order, then each other group in the order its
    // first parameter appears. The beat group is kept out of that scan and appended once, at the
    // end.
    std::vector<std::string> groups(std::begin(kGroupOrder), std::end(kGroupOrder));
    for (const HostParam& p : map.params()) {
        const std::string g = groupOf(p);
        if (g != hostparams::kBeatGroup && std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
    }
    groups.push_back(hostparams::kBeatGroup);

    obs_properties_t* props = obs_properties_create();
    for (const std::string& group : groups) {
        // Each group is built in its own property set, which is either handed to the group or
        // destroyed.
        obs_properties_t* content = obs_properties_create();
        bool any = false;
        for (const HostParam& p : map.params())
            if (groupOf(p) == group) {
                addParameter(content, p, buttons);
                any = true;
            }
        // The beat group always gets its two buttons, so it is shown even when no parameter has a
        // tempo role.
        if (group == hostparams::kBeatGroup) {
            obs_property_t* tap = obs_properties_add_button2(content, "tap_tempo", "Tap Tempo", buttons.tapTempo, buttons.data);
            obs_property_set_long_description(
                tap, "Click on the beat a few times: BPM becomes the tempo of the clicks, and the bar starts at the "
                     "first of them. The source's hotkey of the same name (Settings, Hotkeys) does the same.");
            obs_property_t* restart =
                obs_properties_add_button2(content, "restart_bar", "Restart Bar", buttons.restartBar, buttons.data);
            obs_property_set_long_description(
                restart, "The bar starts again now. The source's hotkey of the same name (Settings, Hotkeys) does the same.");
            any = true;
        }
        // Empty groups are left out, so the panel shows no blank headings.
        if (any) obs_properties_add_group(props, groupKey(group).c_str(), group.c_str(), OBS_GROUP_NORMAL, content);
        else obs_properties_destroy(content);
    }
    return props;
}

}  // namespace qkobs
