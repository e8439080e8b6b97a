// hostparams: how a host that is not a FreeFrame host shows a FreeFrame GL plug-in's parameters,
// and the beat it sends. Shared by the bridges into other programs' plug-in interfaces (frei0r,
// OBS); nothing here knows any of those interfaces.
//
//   every plug-in parameter by its display name, with its purpose as the explanation
//   Standard   a number shown as 0..1, mapped onto the plug-in's own range
//   Integer    the same, rounded to whole numbers of the plug-in's range
//   Option     one of the plug-in's option labels (a host may also take the option's number)
//   Switch     on or off (the plug-in's boolean parameters)
//   Text       text and file parameters
//   Event      fires once (the plug-in's event parameters)
//   Tempo      the bridge's own numbers in their own units: "BPM" and "Beat Offset"
//
// The beat: a bar of four beats, its phase worked out from the host's time as
// fract((seconds * bpm / 60 - beatOffset) / 4), as fxrender does for a fixed tempo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fxhost/core.h>

namespace hostparams {

constexpr double kDefaultBpm = 120.0;
constexpr double kMinBpm = 1.0, kMaxBpm = 1000.0;
constexpr double kMaxBeatOffset = 64.0;  // beats either way
constexpr int kBeatsPerBar = 4;

// The names of the bridge's own parameters.
extern const char kBpmName[];         // "BPM"
extern const char kBeatOffsetName[];  // "Beat Offset"

enum class Kind { Standard, Integer, Option, Switch, Text, Event, Tempo };

// What a host shows for a kind: "standard", "integer", "option", "switch", "text", "event", "tempo".
const char* kindName(Kind kind);

struct Choice {
    std::string label;    // the plug-in's label
    float value = 0.0f;   // what the plug-in is sent for it
    std::string meaning;  // what choosing it does; "" when unknown
};

struct HostParam {
    enum class Role { Plugin, Bpm, BeatOffset };
    Role role = Role::Plugin;
    uint32_t index = 0;       // the plug-in's parameter index (Role::Plugin only)
    std::string name;         // the plug-in's own name ("Center_X"), or kBpmName / kBeatOffsetName
    std::string displayName;  // what people see ("Center X"); unique within a map
    std::string purpose;      // a sentence without its final full stop; never empty
    std::string group;        // where a host with groups shows it ("Effect", "Debris", "Beat"); "" when unknown
    Kind kind = Kind::Standard;
    // Standard, Integer, Tempo: the range in the plug-in's (or the tempo's) units, finite,
    // minimum <= default <= maximum (minimum == maximum for a parameter with no range).
    double minimum = 0.0, maximum = 1.0;
    // Standard, Integer, Tempo: in those units; Switch: 0 or 1; Option: the default choice's
    // position in `choices`.
    double defaultValue = 0.0;
    std::string defaultText;     // Text
    std::vector<Choice> choices; // Option

    // The default as a host's 0..1 (Standard, Integer); 0 for other kinds.
    double defaultNormalized() const;
    // The purpose, a full stop, and what a host's explanation adds for this kind: the range and
    // default, the choices and their meaning, or the default.
    std::string explanation() const;
};

// A host's value of one parameter.
struct HostValue {
    double number = 0.0;  // Standard, Integer: 0..1; Tempo: in its units; Switch: 0/1; Option: choice position
    std::string text;     // Text
};

// 0..1 onto the plug-in's range (clamped; Integer rounds). NaN gives the default.
float fromNormalized(const HostParam& p, double normalized);
// The plug-in's value as 0..1 (clamped); 0 when the range is empty.
double toNormalized(const HostParam& p, double pluginValue);
// The choice a text names: its label (letter case, spaces and underscores alike), or its
// position as a whole number ("1"), or, failing those, the value the plug-in is sent for it.
// False when it names none.
bool findChoice(const HostParam& p, const std::string& text, size_t& choice);
// The number the plug-in is sent for a host value (Standard, Integer, Switch, Option, Event).
float pluginValue(const HostParam& p, const HostValue& value);

// Bar phase of the beat at `seconds` of host time, in [0, 1). Non-finite inputs or a tempo
// outside kMinBpm..kMaxBpm give the phase of the nearest sensible values (no tempo: 0).
double barPhase(double seconds, double bpm, double beatOffset);
// The tempo as sent: clamped to kMinBpm..kMaxBpm, non-finite gives kDefaultBpm.
double sanitizeBpm(double bpm);

// Every parameter a host shows, in order: the plug-in's parameters in index order (buffer
// parameters, which only audio hosts fill, are left out), then "BPM" and "Beat Offset".
class ParamMap {
public:
    // `params` as fxhost reads them (with display names when read with an instance; without,
    // the name with underscores as spaces). `pluginId` chooses the known purpose texts.
    static ParamMap build(const std::string& pluginId, const std::vector<fxhost::ParamInfo>& params);

    const std::vector<HostParam>& params() const { return params_; }
    size_t size() const { return params_.size(); }
    const HostParam& operator[](size_t i) const { return params_[i]; }

    // A parameter by display name, then by the plug-in's name, then by either ignoring letter
    // case with spaces and underscores alike; -1 when none.
    int find(const std::string& name) const;
    size_t bpmPosition() const { return bpm_; }
    size_t beatOffsetPosition() const { return beatOffset_; }

    // Every parameter at its default.
    std::vector<HostValue> defaults() const;

private:
    std::vector<HostParam> params_;
    size_t bpm_ = 0, beatOffset_ = 0;
};

// The host's values of one instance, and what has changed since they were last sent.
class ParamState {
public:
    explicit ParamState(const ParamMap& map);

    const ParamMap& map() const { return *map_; }
    const HostValue& value(size_t position) const { return values_[position]; }
    // Stores a value (clamped to what the kind allows); the next apply() sends it if it changed.
    void set(size_t position, const HostValue& value);
    // A host's text for any kind: a number (Standard/Integer 0..1, Tempo in its units),
    // "true"/"false"/"on"/"off"/"yes"/"no"/number for switches, a choice's label or number
    // for options. False, with the value unchanged, when the text fits none.
    bool setText(size_t position, const std::string& text);

    // Sends what changed (everything the first time) to the instance (its GL context current)
    // and the beat for `seconds`: codes 8, 20 and 38. False when the plug-in refused a value;
    // `error` names it.
    bool apply(const fxhost::Instance& instance, double seconds, std::string* error = nullptr);
    // Forget what was sent: the next apply() sends everything (a new instance).
    void resend();

    double bpm() const;
    double beatOffset() const;

private:
    const ParamMap* map_;
    std::vector<HostValue> values_;
    std::vector<bool> dirty_;
};

// What a parameter of the plug-in with identifier `pluginId` does, and what choosing one of its
// options does; "" when not known. (Read from one place for every host of ours.)
std::string knownPurpose(const std::string& pluginId, const std::string& name);
std::string knownChoice(const std::string& pluginId, const std::string& name, const std::string& label);
// What the plug-in does, for our own plug-ins, whose information leaves it empty; "" otherwise.
std::string knownDescription(const std::string& pluginId);
// The group of one of its parameters: "Effect", "Mask and Motion", "Studio 3D", "Debris", "Output";
// "" when not known. The tempo parameters are in kBeatGroup.
std::string knownGroup(const std::string& pluginId, const std::string& name);
extern const char kBeatGroup[];  // "Beat"

}  // namespace hostparams
