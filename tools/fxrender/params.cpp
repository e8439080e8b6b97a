/*
 * Turns --set texts into ParamSetting values that yield the float sent to a plug-in parameter at
 * each frame or time, and prints the plug-in's parameters as a table or as JSON. parseSetting
 * splits NAME=VALUE and resolves the name with findParam; on failure it asks suggestParams for
 * close names ranked by edit distance. The value becomes text, a constant, a FROM:TO ramp over the
 * clip, or a TIMEs:VALUE keyframe list, each checked against the parameter's range or option
 * labels. valueAt and valueAtTime later map option indices to element values and round integer
 * parameters. Both listings share paramTypeName, formatNumber and paramNote.
 */
#include "params.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "framework/framework_params.h"

namespace fxrender {
namespace {

using fxhost::ParamInfo;
using ffgl::ParamType;

std::string lower(const std::string& s) {
    std::string out = s;
    // Casting to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Lower case with spaces and underscores alike, for loose name matching.
std::string loose(const std::string& s) {
    // Spaces become underscores, so "Blur Size" and "blur_size" compare equal.
    std::string out = lower(s);
    for (char& c : out)
        if (c == ' ') c = '_';
    return out;
}

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

bool parseNumber(const std::string& text, double& value) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    // strtod must consume the whole trimmed text, so " 0.5 " parses and "0.5x" fails; out-of-range
    // results setting errno, "nan" and "inf" are rejected.
    value = std::strtod(t.c_str(), &end);
    return end && *end == '\0' && errno == 0 && std::isfinite(value);
}

// The type is stored as a plain integer, so the enum is cast for the comparison.
bool isType(const ParamInfo& p, ParamType type) { return p.type == static_cast<uint32_t>(type); }

std::string optionList(const ParamInfo& p) {
    std::string out;
    for (size_t i = 0; i < p.elements.size(); ++i) {
        if (i) out += ", ";
        out += p.elements[i].name;
    }
    return out;
}

// An option value: a label (exact, else ignoring case) or an element index.
bool parseOption(const std::string& text, const ParamInfo& p, const std::string& given,
                 double& index, std::string& error) {
    // An exact label wins first; otherwise a case-insensitive match counts only when it is unique.
    // With labels "Sepia" and "sepia", the input "SEPIA" sets found to -2, falls through to number
    // parsing and fails with the list of options.
    const std::string t = trim(text);
    for (size_t i = 0; i < p.elements.size(); ++i)
        if (p.elements[i].name == t) return index = static_cast<double>(i), true;
    int found = -1;
    for (size_t i = 0; i < p.elements.size(); ++i)
        if (lower(p.elements[i].name) == lower(t)) {
            if (found >= 0) {
                found = -2;
                break;
            }
            found = static_cast<int>(i);
        }
    if (found >= 0) return index = found, true;

    // With no elements the accepted index range is 0 to 0. A fractional index such as 1.5 passes
    // and is rounded later when the value is sent.
    const double last = p.elements.empty() ? 0.0 : static_cast<double>(p.elements.size() - 1);
    double number = 0.0;
    if (!parseNumber(t, number)) {
        error = "--set " + given + ": '" + t + "' is not an option of " + p.name +
                "; the options are: " + optionList(p) + " (or their index 0 to " +
                formatNumber(last) + ")";
        return false;
    }
    if (number < 0.0 || number > last) {
        error = "--set " + given + ": option index " + formatNumber(number) + " of " + p.name +
                " is outside its range 0 to " + formatNumber(last) +
                "; the options are: " + optionList(p);
        return false;
    }
    index = number;
    return true;
}

bool parseRanged(const std::string& text, const ParamInfo& p, const std::string& given,
                 double& value, std::string& error) {
    // The bounds are ordered with min and max below, so a parameter whose min exceeds its max
    // still accepts values between them.
    const std::string range = formatNumber(p.min) + " to " + formatNumber(p.max);
    if (!parseNumber(text, value)) {
        error = "--set " + given + ": '" + trim(text) + "' is not a number (" + p.name +
                " takes a number from " + range + ")";
        return false;
    }
    // The check is made on the float that is sent, so a double that rounds to the bound passes.
    const float asFloat = static_cast<float>(value);
    if (asFloat < std::min(p.min, p.max) || asFloat > std::max(p.min, p.max)) {
        error = "--set " + given + ": " + formatNumber(value) + " is outside the range of " +
                p.name + ", " + range;
        return false;
    }
    return true;
}

// "0s:0.2,2s:0.9": keyframes are told apart from a two-value ramp by the unit of their
// times.
bool isKeyframeList(const std::string& value) {
    // Only the first entry is inspected: "0s:0.2,2s:0.9" has the time "0s" and is keyframes,
    // "0.2:0.9" has no 's' and is a ramp, and a bare "s" fails the length test.
    const size_t colon = value.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string time = trim(value.substr(0, colon));
    double seconds = 0.0;
    return time.size() > 1 && time.back() == 's' && parseNumber(time.substr(0, time.size() - 1), seconds);
}

bool parseKeyframes(const std::string& value, const ParamInfo& p, const std::string& given,
                    std::vector<std::pair<double, double>>& keys, std::string& error) {
    const bool option = isType(p, ffgl::kTypeOption);
    size_t start = 0;
    // Splits on commas, and "<=" lets a trailing comma produce an empty key that fails as
    // malformed. "0s:0.2,2s:0.9" gives the keys (0, 0.2) and (2, 0.9).
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        const std::string key = value.substr(start, comma - start);
        const size_t colon = key.find(':');
        // A key without a colon gets an empty time and is reported as malformed.
        std::string time = colon == std::string::npos ? "" : trim(key.substr(0, colon));
        double seconds = 0.0, v = 0.0;
        if (time.empty() || time.back() != 's' || !parseNumber(time.substr(0, time.size() - 1), seconds) ||
            seconds < 0.0) {
            error = "--set " + given + ": keyframe '" + trim(key) +
                    "' should be TIMEs:VALUE with the time in seconds, e.g. --set \"Amount=0s:0.2,2s:0.9,4s:0.3\"";
            return false;
        }
        // Reached only when a colon was found, so colon + 1 is in range.
        const std::string text = key.substr(colon + 1);
        if (!(option ? parseOption(text, p, given, v, error) : parseRanged(text, p, given, v, error))) return false;
        // Equal times are rejected as well, so keyframe times rise strictly.
        if (!keys.empty() && seconds <= keys.back().first) {
            error = "--set " + given + ": keyframe times must rise (" + formatNumber(seconds) + "s comes after " +
                    formatNumber(keys.back().first) + "s)";
            return false;
        }
        keys.emplace_back(seconds, v);
        // After the last key comma equals the size, so start passes the end and the loop stops.
        start = comma + 1;
    }
    return true;
}

}  // namespace

// Linear from a at frame 0 to b at the last frame: with a = 0.2, b = 0.9 and 8 frames, frame 3
// gives 0.2 + 0.7 × 3/7 = 0.5. One frame or fewer, and any frame at or past the last, give b.
double rampValue(double a, double b, long frame, long frameCount) {
    if (frameCount <= 1) return b;
    const long last = frameCount - 1;
    if (frame >= last) return b;
    return a + (b - a) * static_cast<double>(frame) / static_cast<double>(last);
}

namespace {

float sendable(const ParamSetting& s, double v) {
    if (s.kind == ParamSetting::Kind::Option) {
        // An option value is rounded to the nearest index and clamped to the element list, so 1.6
        // sends element 2's value; with no elements the rounded index itself is sent.
        long k = std::lround(v);
        if (s.elementValues.empty()) return static_cast<float>(k);
        k = std::max(0L, std::min(k, static_cast<long>(s.elementValues.size()) - 1));
        return s.elementValues[static_cast<size_t>(k)];
    }
    if (s.integer) v = std::round(v);
    return static_cast<float>(v);
}

}  // namespace

// Holds the first key's value before the first time and the last key's value after the last time,
// and interpolates linearly in between. Keys (0, 0.2) and (2, 0.9) give 0.55 at 1 s; for options
// the index is interpolated and then rounded, so halfway between 0 and 2 sends element 1.
float ParamSetting::valueAtTime(double seconds) const {
    if (keys.empty()) return sendable(*this, to);
    if (seconds <= keys.front().first) return sendable(*this, keys.front().second);
    for (size_t i = 1; i < keys.size(); ++i) {
        if (seconds <= keys[i].first) {
            const auto& [t0, v0] = keys[i - 1];
            const auto& [t1, v1] = keys[i];
            const double f = t1 > t0 ? (seconds - t0) / (t1 - t0) : 1.0;
            return sendable(*this, v0 + (v1 - v0) * f);
        }
    }
    return sendable(*this, keys.back().second);
}

// Works by frame and reads no keys; conversion to the sent float matches sendable.
float ParamSetting::valueAt(long frame, long frameCount) const {
    double v = ramp ? rampValue(from, to, frame, frameCount) : to;
    if (kind == Kind::Option) {
        long k = std::lround(v);
        if (elementValues.empty()) return static_cast<float>(k);
        k = std::max(0L, std::min(k, static_cast<long>(elementValues.size()) - 1));
        return elementValues[static_cast<size_t>(k)];
    }
    if (integer) v = std::round(v);
    return static_cast<float>(v);
}

// Case-insensitive Levenshtein distance kept in one row, where diagonal carries the previous row's
// value at j - 1; "amout" against "Amount" gives 1.
size_t editDistance(const std::string& a, const std::string& b) {
    const std::string x = lower(a), y = lower(b);
    std::vector<size_t> row(y.size() + 1);
    for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= x.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= y.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

// Tries an exact name, then an exact display name, then a listed index, then a loose match;
// returns -1 when nothing is found or a loose match is ambiguous.
int findParam(const std::string& name, const std::vector<ParamInfo>& params) {
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].name == name) return static_cast<int>(i);
    for (size_t i = 0; i < params.size(); ++i)
        if (!params[i].displayName.empty() && params[i].displayName == name)
            return static_cast<int>(i);
    // The index --list-params shows.
    if (!name.empty() && name.size() < 6 && name.find_first_not_of("0123456789") == std::string::npos) {
        // An all-digit name shorter than six characters is looked up only as an index; without a
        // match it returns -1 and skips loose matching.
        const long wanted = std::atol(name.c_str());
        for (size_t i = 0; i < params.size(); ++i)
            if (static_cast<long>(params[i].index) == wanted) return static_cast<int>(i);
        return -1;
    }
    int found = -1;
    for (size_t i = 0; i < params.size(); ++i) {
        if (loose(params[i].name) == loose(name) ||
            (!params[i].displayName.empty() && loose(params[i].displayName) == loose(name))) {
            if (found >= 0) return -1;  // ambiguous
            found = static_cast<int>(i);
        }
    }
    return found;
}

std::vector<std::string> suggestParams(const std::string& name, const std::vector<ParamInfo>& params,
                                       size_t count) {
    struct Candidate {
        size_t distance;
        size_t index;
    };
    std::vector<Candidate> candidates;
    // The allowed distance grows with the query: "brightnes", of 9 characters, allows 3.
    const size_t limit = std::max<size_t>(2, name.size() / 3);
    const std::string query = loose(name);
    for (size_t i = 0; i < params.size(); ++i) {
        size_t d = editDistance(name, params[i].name);
        if (!params[i].displayName.empty()) d = std::min(d, editDistance(name, params[i].displayName));
        // A loose query of at least three characters found inside a loose parameter name qualifies
        // at any distance, and its rank is capped at the limit.
        const bool contains = query.size() >= 3 && loose(params[i].name).find(query) != std::string::npos;
        if (d <= limit || contains) candidates.push_back({contains ? std::min(d, limit) : d, i});
    }
    // The stable sort keeps the plug-in's order among equal distances.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
    std::vector<std::string> out;
    for (const Candidate& c : candidates) {
        if (out.size() >= count) break;
        out.push_back(params[c.index].name);
    }
    return out;
}

bool parseSetting(const std::string& given, const std::vector<ParamInfo>& params, ParamSetting& out,
                  std::string& error) {
    // The split is made at the first '=', so the value may itself contain '='; an empty name is
    // rejected.
    const size_t eq = given.find('=');
    if (eq == std::string::npos || eq == 0) {
        error = "--set " + given +
                ": expected NAME=VALUE, e.g. --set Amount=0.5, --set \"Mode=Sepia Poster\" or a "
                "ramp over the clip --set Amount=0.2:0.9";
        return false;
    }
    const std::string name = trim(given.substr(0, eq));
    // The value is not trimmed here: text keeps its spaces, and the number parsers trim for
    // themselves.
    const std::string value = given.substr(eq + 1);

    const int index = findParam(name, params);
    if (index < 0) {
        error = "unknown parameter '" + name + "' in --set " + given;
        const std::vector<std::string> near = suggestParams(name, params);
        if (!near.empty()) {
            error += "; did you mean ";
            for (size_t i = 0; i < near.size(); ++i)
                error += (i ? (i + 1 == near.size() ? " or " : ", ") : "") + near[i];
            error += "?";
        }
        error += " (--list-params lists all " + std::to_string(params.size()) + " parameters)";
        return false;
    }
    const ParamInfo& p = params[static_cast<size_t>(index)];

    ParamSetting s;
    s.given = given;
    s.index = p.index;
    s.name = p.name;

    // A text value is stored verbatim, with no ramp or keyframe parsing.
    if (p.isText()) {
        s.kind = ParamSetting::Kind::Text;
        s.text = value;
        out = s;
        return true;
    }

    const bool option = isType(p, ffgl::kTypeOption);
    if (option) {
        s.kind = ParamSetting::Kind::Option;
        for (const auto& e : p.elements) s.elementValues.push_back(e.value);
    } else {
        s.kind = ParamSetting::Kind::Number;
        s.integer = isType(p, ffgl::kTypeInteger);
    }
    // Keyframes are tested before ramps because both use ':'.
    if (isKeyframeList(value)) {
        if (option && p.elements.empty()) {
            error = "--set " + given + ": the plug-in lists no options for " + p.name;
            return false;
        }
        if (!parseKeyframes(value, p, given, s.keys, error)) return false;
        // from and to take the first and last keys' values.
        s.from = s.keys.front().second;
        s.to = s.keys.back().second;
        out = s;
        return true;
    }

    if (option) {
        if (p.elements.empty()) {
            error = "--set " + given + ": the plug-in lists no options for " + p.name;
            return false;
        }
        double idx = 0.0;
        std::string firstError;
        // The whole value is tried as a label first, so a label containing ':' still works; only
        // then is it split at its first colon into a two-option ramp. firstError keeps the
        // original message for a value that has no colon.
        if (parseOption(value, p, given, idx, firstError)) {
            s.from = s.to = idx;
            out = s;
            return true;
        }
        const size_t colon = value.find(':');
        if (colon == std::string::npos) {
            error = firstError;
            return false;
        }
        double a = 0.0, b = 0.0;
        if (!parseOption(value.substr(0, colon), p, given, a, error) ||
            !parseOption(value.substr(colon + 1), p, given, b, error))
            return false;
        s.ramp = true;
        s.from = a;
        s.to = b;
        out = s;
        return true;
    }

    // "0.5" gives a constant with from equal to to; "0.2:0.9" gives a ramp. "-1:1" splits at the
    // colon, after the minus sign.
    const size_t colon = value.find(':');
    if (colon == std::string::npos) {
        if (!parseRanged(value, p, given, s.to, error)) return false;
        s.from = s.to;
    } else {
        if (!parseRanged(value.substr(0, colon), p, given, s.from, error) ||
            !parseRanged(value.substr(colon + 1), p, given, s.to, error))
            return false;
        s.ramp = true;
    }
    out = s;
    return true;
}

std::string paramTypeName(uint32_t type) {
    switch (type) {
    case 0: return "boolean";
    case 1: return "event";
    case 2: return "red";
    case 3: return "green";
    case 4: return "blue";
    case 10: return "standard";
    case 11: return "option";
    case 12: return "buffer";
    case 13: return "integer";
    case 14: return "file";
    case 100: return "text";
    case 200: return "hue";
    case 201: return "saturation";
    case 202: return "brightness";
    case 203: return "alpha";
    // Codes outside the table are shown as "type N".
    default: return "type " + std::to_string(type);
    }
}

std::string formatNumber(double value) {
    char text[64];
    // %.6g keeps six significant digits, so a float 0.1 widened to a double prints as "0.1"; a
    // negative zero is printed as "0".
    std::snprintf(text, sizeof text, "%.6g", value);
    std::string s = text;
    if (s == "-0") s = "0";
    return s;
}

namespace {

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// JSON has no NaN or infinity, so these become null.
std::string jsonNumber(double value) { return std::isfinite(value) ? formatNumber(value) : "null"; }

}  // namespace

namespace {

// What a parameter's range and default do not tell: how it acts together with others.
// Kept here, beside the listing, for the plug-ins whose behaviour is known; Qor Kandorvale's
// framework parameters keep theirs beside their declarations (framework/framework_params.h).
struct ParamNote {
    const char* plugin;
    const char* param;
    const char* note;
};

// Matched on the exact plug-in name and parameter name.
const ParamNote kParamNotes[] = {
    {"Qor Kandorvale", "Mix",
     "0 mixes the effect's colour out, but while Inertia is above 0 its displacement still "
     "moves the picture: Mix=0 Inertia=0 is the dry signal"},
};

}  // namespace

std::string paramNote(const std::string& plugin, const std::string& param) {
    // The table is checked first; otherwise, for one named plug-in only, the framework's note is
    // used, with the names passed through unchanged by the identity function. Returns an empty
    // string when there is no note.
    for (const ParamNote& n : kParamNotes)
        if (plugin == n.plugin && param == n.param) return n.note;
    const fxparams::FrameworkParam* row = fxparams::frameworkParam(param.c_str());
    if (plugin == "Qor Kandorvale" && row && row->note)
        return fxparams::withNames(row->note, [](const std::string& name) { return name; });
    return {};
}

std::string formatParamJson(const fxhost::PluginInfo& info, const std::vector<ParamInfo>& params) {
    std::string out = "{\n  \"plugin\": " + jsonString(info.name) + ",\n  \"id\": " + jsonString(info.id) +
                      ",\n  \"parameters\": [";
    for (size_t i = 0; i < params.size(); ++i) {
        const ParamInfo& p = params[i];
        out += i ? ",\n    {" : "\n    {";
        out += "\"index\": " + std::to_string(p.index) + ", \"name\": " + jsonString(p.name) +
               ", \"displayName\": " + jsonString(p.displayName.empty() ? p.name : p.displayName) +
               ", \"type\": " + jsonString(paramTypeName(p.type));
        if (p.isText()) {
            out += ", \"default\": " + jsonString(p.defaultText);
        } else if (isType(p, ffgl::kTypeOption)) {
            // Options report the index range, 0 to count - 1, or 0 to 0 when there are none,
            // beside their labels and values.
            out += ", \"min\": 0, \"max\": " + std::to_string(p.elements.empty() ? 0 : p.elements.size() - 1) +
                   ", \"default\": " + jsonNumber(p.defaultValue) + ", \"options\": [";
            for (size_t e = 0; e < p.elements.size(); ++e)
                out += (e ? ", " : "") + std::string("{\"label\": ") + jsonString(p.elements[e].name) +
                       ", \"value\": " + jsonNumber(p.elements[e].value) + "}";
            out += "]";
        } else {
            out += ", \"min\": " + jsonNumber(p.min) + ", \"max\": " + jsonNumber(p.max) +
                   ", \"default\": " + jsonNumber(p.defaultValue);
        }
        const std::string note = paramNote(info.name, p.name);
        // A note key is added only when a note exists.
        if (!note.empty()) out += ", \"note\": " + jsonString(note);
        out += "}";
    }
    return out + "\n  ]\n}\n";
}

std::string formatParamList(const fxhost::PluginInfo& info, const std::vector<ParamInfo>& params) {
    struct Row {
        std::string cells[6];
        std::string options;
    };
    std::vector<Row> rows;
    // The header row is measured with the data rows, so each column is at least as wide as its
    // heading.
    rows.push_back({{"#", "name", "display name", "type", "range", "default"}, "options"});
    for (const ParamInfo& p : params) {
        Row r;
        r.cells[0] = std::to_string(p.index);
        r.cells[1] = p.name;
        r.cells[2] = p.displayName.empty() ? "-" : p.displayName;
        r.cells[3] = paramTypeName(p.type);
        if (p.isText()) {
            r.cells[4] = "-";
            r.cells[5] = "\"" + p.defaultText + "\"";
        } else if (isType(p, ffgl::kTypeOption)) {
            const size_t n = p.elements.size();
            r.cells[4] = n ? "0 to " + std::to_string(n - 1) : "-";
            std::string label;
            for (const auto& e : p.elements)
                if (e.value == p.defaultValue) {
                    label = e.name;
                    break;
                }
            r.cells[5] = formatNumber(p.defaultValue) + (label.empty() ? "" : " (" + label + ")");
            r.options = optionList(p);
        } else {
            r.cells[4] = formatNumber(p.min) + " to " + formatNumber(p.max);
            r.cells[5] = formatNumber(p.defaultValue);
        }
        rows.push_back(r);
    }
    size_t width[6] = {0, 0, 0, 0, 0, 0};
    for (const Row& r : rows)
        for (int c = 0; c < 6; ++c) width[c] = std::max(width[c], r.cells[c].size());

    // Falls back to "plug-in" when the name is empty; the version appears only with extended info.
    std::string out = info.name.empty() ? std::string("plug-in") : info.name;
    if (!info.id.empty()) out += " (" + info.id + ")";
    if (info.hasExtended)
        out += " " + std::to_string(info.versionMajor) + "." + std::to_string(info.versionMinor);
    out += ", FreeFrame GL " + std::to_string(info.apiMajor) + "." + std::to_string(info.apiMinor) +
           ", " + std::to_string(params.size()) + " parameters\n";
    for (const Row& r : rows) {
        std::string line = " ";
        for (int c = 0; c < 6; ++c) {
            std::string cell = r.cells[c];
            // The index column is right-aligned and the others padded to the left; the options
            // column comes last without padding, and trailing spaces are trimmed.
            if (c == 0) cell = std::string(width[0] - cell.size(), ' ') + cell;  // right-aligned
            else cell += std::string(width[c] - cell.size(), ' ');
            line += " " + cell + " ";
        }
        line += r.options;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    std::string notes;
    for (const ParamInfo& p : params) {
        const std::string note = paramNote(info.name, p.name);
        if (!note.empty()) notes += "  " + p.name + ": " + note + "\n";
    }
    // Notes follow the table in parameter order, only for parameters that have one.
    if (!notes.empty()) out += "Notes:\n" + notes;
    return out;
}

}  // namespace fxrender
