// The filter's settings and properties: every parameter of the plug-in as OBS users expect
// it, read from the one parameter mapping of our bridges (hostparams).
//
//   standard  a float slider over the plug-in's own range, stored in the plug-in's units
//   integer   an int slider over the plug-in's range, step 1
//   option    a list of the plug-in's option labels, stored as the choice's position
//   switch    a check box
//   text      a text field
//   event     a button that fires the event once
//   BPM, Beat Offset  numbers in their own units, with the tap-tempo and restart-bar buttons
//
// Grouped as the mapping groups them (the effect; mask and motion; Studio 3D; debris; output;
// the beat), each with its purpose as the tooltip. Settings are keyed by the plug-in's own
// parameter names ("Center_X"), so saved scene collections do not depend on display texts.
#pragma once

#include <obs-module.h>

#include <string>

#include <hostparams/host_params.h>

namespace qkobs {

// The settings key of a parameter: the plug-in's name; "bpm" and "beat_offset" for the tempo.
std::string settingsKey(const hostparams::HostParam& p);

// The key of a group's property: "group_" + its name in lower case with underscores.
std::string groupKey(const std::string& group);

// The tooltip: the purpose, what each option does, and the default.
std::string tooltip(const hostparams::HostParam& p);

// Every parameter's default into `data` (obs_data_set_default_*).
void setDefaults(const hostparams::ParamMap& map, obs_data_t* data);

// Every parameter's value in `data` into `state` (which clamps; events fire only when their
// button was clicked, not from settings).
void readSettings(const hostparams::ParamMap& map, obs_data_t* data, hostparams::ParamState& state);

// What the buttons of the beat group call, with `data`.
struct BeatButtons {
    obs_property_clicked_t tapTempo = nullptr;
    obs_property_clicked_t restartBar = nullptr;
    obs_property_clicked_t fireEvent = nullptr;  // the event's settings key is the property's name
    void* data = nullptr;
};

obs_properties_t* makeProperties(const hostparams::ParamMap& map, const BeatButtons& buttons);

}  // namespace qkobs
