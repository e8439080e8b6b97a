/*
 * Builds the GObject blurbs for an element's properties. For plug-ins that vexa::isOwnPlugin
 * accepts, purposes and choice meanings come from the vexa tables, with parameter names passed
 * through asProperty; any other plug-in gets a generic sentence naming its kind and index.
 * blurbFor starts from that sentence and adds a tail chosen by the parameter's kind: range,
 * default, choice list or the event note.
 */
#include "texts.h"

#include <cstdio>
#include <cstring>

#include "effects/vexa_kandorvale_texts.h"
#include "framework/framework_params.h"
#include "names.h"

namespace qkgst {

#ifndef QKGST_ORIGIN
// Same fallback as the plug-in library's, so kProjectOrigin still has a value when the build
// defines no QKGST_ORIGIN.
#define QKGST_ORIGIN "Qor Kandorvale, FreeFrame GL 2.x effect project"
#endif

const char kProjectAuthor[] = "Qor Kandorvale project";
const char kProjectOrigin[] = QKGST_ORIGIN;

namespace {

// Parameters named in the plug-in's texts, as the element names its properties.
std::string asProperty(const std::string& name) { return propertyName(name, name); }

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Skipped, or any kind not listed, yields the empty word, and the generic blurb then reads with
// nothing between "'s" and "parameter".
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

bool isOwnPlugin(const std::string& pluginId) { return vexa::isOwnPlugin(pluginId.c_str()); }

std::string knownDescription(const std::string& pluginId) {
    return isOwnPlugin(pluginId) ? vexa::kDescription : "";
}

std::string knownPurpose(const std::string& pluginId, const std::string& name) {
    if (!isOwnPlugin(pluginId)) return "";
    // Only this project's plug-ins are looked up; the table's sentence goes through
    // fxparams::withNames so the parameter names inside it match the element's property names.
    return fxparams::withNames(vexa::purposeOf(name.c_str()), asProperty);
}

std::string knownChoice(const std::string& pluginId, const std::string& name, const std::string& label) {
    if (!isOwnPlugin(pluginId)) return "";
    return fxparams::withNames(vexa::choiceOf(name.c_str(), label.c_str()), asProperty);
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
            // The default is marked by comparing the index i with defaultValue, so for options
            // defaultValue holds the index of the default choice: 2 marks the third choice, not
            // the choice whose plug-in value is 2.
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
