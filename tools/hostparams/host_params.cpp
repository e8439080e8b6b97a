/*
 * Turns a FreeFrame plug-in's parameter list into the host's list of HostParam, then appends two
 * tempo entries, BPM and Beat Offset, that the plug-in never receives as parameters but that feed
 * setBeat. Numbers and integers are held normalized to 0..1 and mapped to the plug-in's range only
 * when sent; options are held as a choice index; switches and events as 0 or 1. ParamState keeps
 * one value and one dirty flag per position: set and setText clamp the value and flag real
 * changes, and apply sends the flagged plug-in parameters, then the time and beat on every call.
 * ParamState keeps a pointer to its ParamMap, so the map must outlive it.
 */
#include "host_params.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace hostparams {

const char kBpmName[] = "BPM";
const char kBeatOffsetName[] = "Beat Offset";
const char kBeatGroup[] = "Beat";

namespace {

// Letter case, spaces and underscores alike.
std::string folded(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Underscores become spaces and letters go lower case, so "Beat_Offset" and "beat offset"
    // compare equal; spaces are kept, so "BeatOffset" stays different.
    for (char c : text) out += c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// A whole text as a finite number.
bool parseNumber(const std::string& given, double& out) {
    const std::string text = trimmed(given);
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end check rejects trailing text such as "0.5x", errno rejects out-of-range input such as
    // "1e999", and isfinite rejects the "inf" and "nan" that strtod itself accepts.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return false;
    out = value;
    return true;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

Kind kindOf(const fxhost::ParamInfo& p, bool& shown) {
    shown = true;
    switch (static_cast<ffgl::ParamType>(p.type)) {
    case ffgl::kTypeBoolean: return Kind::Switch;
    case ffgl::kTypeEvent: return Kind::Event;
    // An option with no elements has nothing to choose from, so it is treated as a plain number.
    case ffgl::kTypeOption: return p.elements.empty() ? Kind::Standard : Kind::Option;
    case ffgl::kTypeInteger: return Kind::Integer;
    case ffgl::kTypeFile:
    case ffgl::kTypeText: return Kind::Text;
    // Buffers are hidden; build skips any entry with shown false, so host positions need not match
    // plug-in indices, which are kept in HostParam::index.
    case ffgl::kTypeBuffer: shown = false; return Kind::Standard;
    default: return Kind::Standard;  // standard, colour components, hue, ... alpha
    }
}

double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

HostParam describe(const std::string& pluginId, const fxhost::ParamInfo& info, Kind kind) {
    HostParam p;
    p.role = HostParam::Role::Plugin;
    p.index = info.index;
    p.name = info.name;
    p.displayName = info.displayName;
    // An empty display name falls back to the internal name with underscores as spaces
    // ("blur_amount" gives "blur amount"), and when both are empty to "Parameter 3" for index 3.
    if (p.displayName.empty()) {
        p.displayName = info.name;
        std::replace(p.displayName.begin(), p.displayName.end(), '_', ' ');
    }
    if (p.displayName.empty()) p.displayName = "Parameter " + std::to_string(info.index);
    p.kind = kind;
    p.purpose = knownPurpose(pluginId, info.name);
    p.group = knownGroup(pluginId, info.name);
    switch (kind) {
    case Kind::Standard:
    case Kind::Integer: {
        // Non-finite bounds become 0 and 1, and reversed bounds are swapped. For integers the
        // bounds move inward to whole numbers: 0.5..3.7 gives 1..3, while 0.2..0.8 gives 1..1
        // because hi is never below lo.
        double lo = finiteOr(info.min, 0.0), hi = finiteOr(info.max, 1.0);
        if (hi < lo) std::swap(lo, hi);
        if (kind == Kind::Integer) {
            lo = std::ceil(lo);
            hi = std::max(lo, std::floor(hi));
        }
        p.minimum = lo;
        p.maximum = hi;
        // The default is clamped into the range, and rounded for integers: 2.6 in 1..3 becomes 3;
        // a non-finite default becomes the minimum.
        double d = std::clamp(finiteOr(info.defaultValue, lo), lo, hi);
        if (kind == Kind::Integer) d = std::round(d);
        p.defaultValue = d;
        break;
    }
    case Kind::Switch: p.defaultValue = info.defaultValue > 0.5f ? 1.0 : 0.0; break;
    case Kind::Event: p.defaultValue = 0.0; break;
    case Kind::Text: p.defaultText = info.defaultText; break;
    case Kind::Option: {
        // The default choice is the element whose value lies nearest the plug-in's default; on a
        // tie the earlier one wins because the comparison is strict, and a NaN default leaves
        // choice 0. defaultValue stores that index, not the value.
        size_t chosen = 0;
        float nearest = INFINITY;
        for (size_t i = 0; i < info.elements.size(); ++i) {
            Choice c;
            // An element with no name is labelled by its index, so findChoice can still match it
            // by text.
            c.label = info.elements[i].name.empty() ? std::to_string(i) : info.elements[i].name;
            c.value = info.elements[i].value;
            c.meaning = knownChoice(pluginId, info.name, c.label);
            const float distance = std::fabs(c.value - info.defaultValue);
            if (distance < nearest) {
                nearest = distance;
                chosen = i;
            }
            p.choices.push_back(std::move(c));
        }
        p.defaultValue = static_cast<double>(chosen);
        break;
    }
    case Kind::Tempo: break;
    }
    if (p.purpose.empty())
        p.purpose = "Parameter " + std::to_string(info.index) + " of the plug-in (" + kindName(kind) +
                    "; the plug-in does not say what it does)";
    return p;
}

// Tempo entries keep the Plugin role only through describe, never here, so apply never sends them
// as plug-in parameters.
HostParam tempoParam(HostParam::Role role) {
    HostParam p;
    p.role = role;
    p.kind = Kind::Tempo;
    p.group = kBeatGroup;
    if (role == HostParam::Role::Bpm) {
        p.name = p.displayName = kBpmName;
        p.purpose = "Tempo of the beat the effect pulses on, in beats per minute, counted along the host's time "
                    "(four beats make a bar)";
        p.minimum = kMinBpm;
        p.maximum = kMaxBpm;
        p.defaultValue = kDefaultBpm;
    } else {
        p.name = p.displayName = kBeatOffsetName;
        p.purpose = "Where the bars start, in beats of the host's time: with 1 the first bar starts one beat "
                    "in, with -0.5 half a beat before the start";
        p.minimum = -kMaxBeatOffset;
        p.maximum = kMaxBeatOffset;
        p.defaultValue = 0.0;
    }
    return p;
}

}  // namespace

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::Standard: return "standard";
    case Kind::Integer: return "integer";
    case Kind::Option: return "option";
    case Kind::Switch: return "switch";
    case Kind::Text: return "text";
    case Kind::Event: return "event";
    case Kind::Tempo: return "tempo";
    }
    return "";
}

double HostParam::defaultNormalized() const {
    // Only numbers and integers hold normalized values; other kinds have no normalized default and
    // report 0.
    if (kind != Kind::Standard && kind != Kind::Integer) return 0.0;
    return toNormalized(*this, defaultValue);
}

std::string HostParam::explanation() const {
    std::string text = purpose + ".";
    switch (kind) {
    case Kind::Standard:
    case Kind::Integer:
        // A plain 0..1 number shows its range directly. Otherwise the mapping is spelled out: with
        // range 0..10 and default 2.5 the text reads "0 to 1 stands for 0 to 10; default 2.5
        // (0.25)".
        if (minimum == 0.0 && maximum == 1.0 && kind == Kind::Standard)
            text += " From 0 to 1, default " + number(defaultValue) + ".";
        else
            text += " 0 to 1 stands for " + number(minimum) + " to " + number(maximum) +
                    (kind == Kind::Integer ? " in whole steps" : "") + "; default " + number(defaultValue) + " (" +
                    number(defaultNormalized()) + ").";
        break;
    case Kind::Tempo:
        text += " From " + number(minimum) + " to " + number(maximum) + ", default " + number(defaultValue) + ".";
        break;
    case Kind::Switch: text += std::string(" Default ") + (defaultValue != 0.0 ? "on." : "off."); break;
    case Kind::Text: text += " Default \"" + defaultText + "\"."; break;
    case Kind::Event: text += " Setting it fires the event once."; break;
    case Kind::Option:
        text += " Choices:";
        for (size_t i = 0; i < choices.size(); ++i) {
            text += std::string(i == 0 ? " " : "; ") + std::to_string(i) + " \"" + choices[i].label + "\"";
            if (static_cast<double>(i) == defaultValue) text += " (default)";
            if (!choices[i].meaning.empty()) text += ", " + choices[i].meaning;
        }
        text += ".";
        break;
    }
    return text;
}

float fromNormalized(const HostParam& p, double normalized) {
    // A NaN or infinite input yields the default in plug-in units, since defaultValue is kept
    // unnormalized for these kinds.
    if (!std::isfinite(normalized)) return static_cast<float>(p.defaultValue);
    const double x = std::clamp(normalized, 0.0, 1.0);
    double v = p.minimum + x * (p.maximum - p.minimum);
    // For an integer range 1..3, an input of 0.6 gives 1 + 0.6 × 2 = 2.2, which rounds to 2; the
    // final clamp keeps rounding within the bounds.
    if (p.kind == Kind::Integer) v = std::round(v);
    return static_cast<float>(std::clamp(v, p.minimum, p.maximum));
}

double toNormalized(const HostParam& p, double pluginValue) {
    const double span = p.maximum - p.minimum;
    // A zero span, such as an integer range that collapsed to 1..1, maps every value to 0 rather
    // than dividing by zero.
    if (!(span > 0.0) || !std::isfinite(pluginValue)) return 0.0;
    return std::clamp((pluginValue - p.minimum) / span, 0.0, 1.0);
}

// Text is matched in this order: a folded label, then a whole number used as an index, then a
// choice's plug-in value. For values 0, 0.5 and 1, "2" picks index 2 through the index rule, while
// "0.5" is not a whole index and picks index 1 by its value.
bool findChoice(const HostParam& p, const std::string& given, size_t& choice) {
    const std::string text = folded(trimmed(given));
    for (size_t i = 0; i < p.choices.size(); ++i)
        if (folded(p.choices[i].label) == text) {
            choice = i;
            return true;
        }
    double n = 0.0;
    if (!parseNumber(given, n)) return false;
    if (n >= 0.0 && n == std::floor(n) && n < static_cast<double>(p.choices.size())) {
        choice = static_cast<size_t>(n);
        return true;
    }
    for (size_t i = 0; i < p.choices.size(); ++i)
        if (static_cast<double>(p.choices[i].value) == n) {
            choice = i;
            return true;
        }
    return false;
}

float pluginValue(const HostParam& p, const HostValue& value) {
    switch (p.kind) {
    case Kind::Standard:
    case Kind::Integer: return fromNormalized(p, value.number);
    case Kind::Switch:
    case Kind::Event: return value.number > 0.5 ? 1.0f : 0.0f;
    case Kind::Option: {
        if (p.choices.empty()) return 0.0f;
        const double n = std::isfinite(value.number) ? value.number : p.defaultValue;
        // For options the held number is a choice index; it is rounded and clamped into the list,
        // and a non-finite one falls back to the default index.
        const size_t i = static_cast<size_t>(std::clamp(std::round(n), 0.0, static_cast<double>(p.choices.size() - 1)));
        return p.choices[i].value;
    }
    // Tempo values pass through unchanged, since set already clamps them to their range.
    case Kind::Tempo: return static_cast<float>(value.number);
    case Kind::Text: break;
    }
    return 0.0f;
}

double sanitizeBpm(double bpm) {
    if (!std::isfinite(bpm)) return kDefaultBpm;
    return std::clamp(bpm, kMinBpm, kMaxBpm);
}

double barPhase(double seconds, double bpm, double beatOffset) {
    if (!std::isfinite(seconds)) seconds = 0.0;
    if (!std::isfinite(beatOffset)) beatOffset = 0.0;
    // At 120 BPM and 3 s there are 6 beats; with four beats to a bar that is 1.5 bars, phase 0.5,
    // and with offset 1 it is (6 − 1) / 4 = 1.25, phase 0.25. Negative values wrap round: offset 1
    // at 0 s gives −0.25, phase 0.75.
    const double bars = (seconds * sanitizeBpm(bpm) / 60.0 - beatOffset) / kBeatsPerBar;
    double phase = bars - std::floor(bars);
    if (!(phase >= 0.0) || phase >= 1.0) phase = 0.0;  // rounding up to 1 in huge times
    return phase;
}

ParamMap ParamMap::build(const std::string& pluginId, const std::vector<fxhost::ParamInfo>& params) {
    ParamMap map;
    // Seeding with the tempo names means a plug-in parameter called "bpm" is renamed "bpm 2"
    // instead of hiding the host's tempo.
    std::set<std::string> taken{folded(kBpmName), folded(kBeatOffsetName)};
    for (const fxhost::ParamInfo& info : params) {
        bool shown = false;
        const Kind kind = kindOf(info, shown);
        if (!shown) continue;
        HostParam p = describe(pluginId, info, kind);
        // Display names are what hosts look parameters up by: each one once.
        const std::string base = p.displayName;
        // Two parameters both named "Gain" become "Gain" and "Gain 2"; the suffix keeps counting
        // until the folded name is free.
        for (int n = 2; taken.count(folded(p.displayName)); ++n) p.displayName = base + " " + std::to_string(n);
        taken.insert(folded(p.displayName));
        map.params_.push_back(std::move(p));
    }
    // The tempo entries always take the last two positions, recorded here for bpmPosition and
    // beatOffsetPosition.
    map.bpm_ = map.params_.size();
    map.params_.push_back(tempoParam(HostParam::Role::Bpm));
    map.beatOffset_ = map.params_.size();
    map.params_.push_back(tempoParam(HostParam::Role::BeatOffset));
    return map;
}

// The first match wins: an exact display name, then an exact internal name, then a trimmed, folded
// match on either; −1 when none matches.
int ParamMap::find(const std::string& name) const {
    for (size_t i = 0; i < params_.size(); ++i)
        if (params_[i].displayName == name) return static_cast<int>(i);
    for (size_t i = 0; i < params_.size(); ++i)
        if (params_[i].name == name) return static_cast<int>(i);
    const std::string wanted = folded(trimmed(name));
    for (size_t i = 0; i < params_.size(); ++i)
        if (folded(params_[i].displayName) == wanted || folded(params_[i].name) == wanted) return static_cast<int>(i);
    return -1;
}

std::vector<HostValue> ParamMap::defaults() const {
    std::vector<HostValue> values(params_.size());
    for (size_t i = 0; i < params_.size(); ++i) {
        const HostParam& p = params_[i];
        // Numbers and integers start at their normalized default, and other kinds at their default
        // in their own units, which is an index for options.
        if (p.kind == Kind::Standard || p.kind == Kind::Integer) values[i].number = p.defaultNormalized();
        else values[i].number = p.defaultValue;
        values[i].text = p.defaultText;
    }
    return values;
}

ParamState::ParamState(const ParamMap& map)
    : map_(&map), values_(map.defaults()), dirty_(map.size(), true) {}

void ParamState::set(size_t position, const HostValue& given) {
    if (position >= values_.size()) return;
    const HostParam& p = (*map_)[position];
    HostValue v = given;
    // A non-finite number keeps the value already held, so NaN never enters the state.
    if (!std::isfinite(v.number)) v.number = values_[position].number;
    switch (p.kind) {
    case Kind::Standard:
    case Kind::Integer: v.number = std::clamp(v.number, 0.0, 1.0); break;
    case Kind::Switch:
    case Kind::Event: v.number = v.number > 0.5 ? 1.0 : 0.0; break;
    case Kind::Option:
        v.number = p.choices.empty() ? 0.0
                                     : std::clamp(std::round(v.number), 0.0, static_cast<double>(p.choices.size() - 1));
        break;
    case Kind::Tempo: v.number = std::clamp(v.number, p.minimum, p.maximum); break;
    case Kind::Text: break;
    }
    // Only text parameters keep text, so a stray text never counts as a change for the other
    // kinds.
    if (p.kind != Kind::Text) v.text.clear();
    HostValue& current = values_[position];
    // Changed is what the plug-in would be sent differently (0.85 and 0.85f are the same).
    const bool changed = p.kind == Kind::Text    ? current.text != v.text
                         : p.kind == Kind::Tempo ? current.number != v.number
                         : p.kind == Kind::Event ? v.number > 0.5
                                                 : pluginValue(p, current) != pluginValue(p, v);
    // Flags are only set here, never cleared; apply clears them once it has sent the value.
    if (changed) dirty_[position] = true;
    current = std::move(v);
}

bool ParamState::setText(size_t position, const std::string& text) {
    if (position >= values_.size()) return false;
    const HostParam& p = (*map_)[position];
    HostValue v;
    double n = 0.0;
    switch (p.kind) {
    case Kind::Text: v.text = text; break;
    case Kind::Option: {
        size_t choice = 0;
        if (!findChoice(p, text, choice)) return false;
        v.number = static_cast<double>(choice);
        break;
    }
    case Kind::Switch:
    case Kind::Event: {
        const std::string t = folded(trimmed(text));
        if (t == "true" || t == "on" || t == "yes" || t == "y") v.number = 1.0;
        else if (t == "false" || t == "off" || t == "no" || t == "n") v.number = 0.0;
        else if (parseNumber(text, n)) v.number = n > 0.5 ? 1.0 : 0.0;
        else return false;
        break;
    }
    default:
        // Numbers and integers parse as normalized values, not plug-in units, so "5" is clamped by
        // set to 1; tempo text is taken in BPM or beats.
        if (!parseNumber(text, n)) return false;
        v.number = n;
        break;
    }
    set(position, v);
    return true;
}

bool ParamState::apply(const fxhost::Instance& instance, double seconds, std::string* error) {
    bool ok = true;
    for (size_t i = 0; i < values_.size(); ++i) {
        if (!dirty_[i]) continue;
        // The flag is cleared before sending, so a refused value is not retried until it changes
        // again or resend is called.
        dirty_[i] = false;
        const HostParam& p = (*map_)[i];
        if (p.role != HostParam::Role::Plugin) continue;
        uint64_t answer = ffgl::FF_SUCCESS;
        if (p.kind == Kind::Text) {
            answer = instance.setText(p.index, values_[i].text.c_str());
        } else if (p.kind == Kind::Event) {
            if (values_[i].number > 0.5) answer = instance.setParam(p.index, 1.0f);
            // An event is sent only when fired, then reset to 0, so each firing reaches the
            // plug-in exactly once.
            values_[i].number = 0.0;  // fired
        } else {
            answer = instance.setParam(p.index, pluginValue(p, values_[i]));
        }
        if (answer == ffgl::FF_FAIL) {
            // Only the first refusal's message is kept, though every refused parameter makes the
            // result false.
            if (ok && error) *error = "the plug-in refused the value of \"" + p.displayName + "\"";
            ok = false;
        }
    }
    const double time = std::isfinite(seconds) ? seconds : 0.0;
    // Time and beat are sent on every call, even when no parameter is dirty; a non-finite time is
    // sent as 0.
    instance.setTime(time);
    instance.setBeat(static_cast<float>(bpm()), static_cast<float>(barPhase(time, bpm(), beatOffset())));
    return ok;
}

// Marks everything dirty so the next apply sends the whole state again.
void ParamState::resend() { std::fill(dirty_.begin(), dirty_.end(), true); }

double ParamState::bpm() const { return sanitizeBpm(values_[map_->bpmPosition()].number); }
double ParamState::beatOffset() const { return values_[map_->beatOffsetPosition()].number; }

}  // namespace hostparams
