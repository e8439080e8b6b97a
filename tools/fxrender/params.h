// Parameter settings given on the command line (--set NAME=VALUE, NAME=A:B ramps),
// matched against a plug-in's parameters, and the parameter listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fxhost/fxhost.h>

namespace fxrender {

struct ParamSetting {
    enum class Kind { Number, Option, Text };

    std::string given;  // the text after --set
    uint32_t index = 0;
    std::string name;  // the parameter's name
    Kind kind = Kind::Number;
    bool integer = false;  // integer parameter: values are rounded
    bool ramp = false;
    double from = 0.0;  // Number: values; Option: element indices
    double to = 0.0;
    // Keyframes (seconds, value or element index), ascending in time; empty when none.
    std::vector<std::pair<double, double>> keys;
    std::string text;                  // Text
    std::vector<float> elementValues;  // Option: the value sent for each element

    // The number sent to the plug-in on frame `frame` of `frameCount` (ramps run
    // linearly from `from` on the first frame to `to` on the last).
    float valueAt(long frame, long frameCount) const;
    // With keyframes: the value at `seconds`, linear between keys, held before the first
    // and after the last.
    float valueAtTime(double seconds) const;
    bool animated() const { return ramp || !keys.empty(); }
};

// a + (b - a) * frame / (frameCount - 1); a single frame gets b.
double rampValue(double a, double b, long frame, long frameCount);

// Levenshtein distance, ignoring letter case.
size_t editDistance(const std::string& a, const std::string& b);

// The parameter `name` refers to: the first exact name, else the first exact display
// name, else (for a number) the parameter of that index, else a unique match ignoring
// case (with spaces and underscores alike); -1 if none.
int findParam(const std::string& name, const std::vector<fxhost::ParamInfo>& params);

// Up to `count` parameter names close to `name` (by edit distance, or containing it),
// nearest first.
std::vector<std::string> suggestParams(const std::string& name,
                                       const std::vector<fxhost::ParamInfo>& params,
                                       size_t count = 3);

// Parses and checks one --set text. On failure `error` says what is wrong and what is
// allowed.
bool parseSetting(const std::string& given, const std::vector<fxhost::ParamInfo>& params,
                  ParamSetting& out, std::string& error);

// How a parameter of a known plug-in acts beyond its range ("" when nothing is known),
// shown by --list-params.
std::string paramNote(const std::string& plugin, const std::string& param);

// "standard", "option", ... for a FreeFrame parameter type code.
std::string paramTypeName(uint32_t type);
// A number in its shortest readable form ("0.85", "2", "-1.5").
std::string formatNumber(double value);

// The --list-params --json text: an object with the plug-in's name, identifier and a
// "parameters" array (index, name, displayName, type, min, max, default, options).
std::string formatParamJson(const fxhost::PluginInfo& info, const std::vector<fxhost::ParamInfo>& params);

// The --list-params table: one line per parameter with index, name, display name, type,
// range, default and option labels.
std::string formatParamList(const fxhost::PluginInfo& info,
                            const std::vector<fxhost::ParamInfo>& params);

}  // namespace fxrender
