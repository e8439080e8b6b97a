/*
 * Finds FreeFrame GL effect libraries and describes each one for element registration.
 * splitFolders() splits a colon list of folders. candidateFiles() gathers each folder's .so files
 * in sorted order, then the extra files, dropping non-files and repeats of the same real path.
 * scanEffects() names each candidate and passes it to describeEffect(), which loads it and keeps
 * only 2.x effect plug-ins that can take one input. describeEffect() gives each parameter a unique
 * property or signal name and a range usable by GObject. Every skip and adjustment becomes a
 * readable note instead of failing the scan.
 */
#include "catalog.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "names.h"
#include "texts.h"

namespace qkgst {
namespace {

using ffgl::FF_FAIL;
using ffgl::ParamType;

// Why a path is no file to load ("" when it is a regular file, or a link to one).
std::string notAFile(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links. When it fails and lstat sees a link, the link dangles or loops.
    if (stat(path.c_str(), &st) != 0) {
        // errno is saved before lstat can overwrite it.
        const int error = errno;
        struct stat link {};
        const bool isLink = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        if (isLink && error == ELOOP) return "it is a symbolic link in a loop";
        if (isLink && error == ENOENT) return "it is a symbolic link to nothing";
        return std::string("cannot read it: ") + std::strerror(error);
    }
    if (S_ISREG(st.st_mode)) return "";
    if (S_ISDIR(st.st_mode)) return "it is a folder, not a library";
    if (S_ISFIFO(st.st_mode)) return "it is a FIFO, not a library";
    if (S_ISSOCK(st.st_mode)) return "it is a socket, not a library";
    // All remaining file types are character or block devices.
    return "it is a device, not a library";
}

std::string realPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    // When the path cannot be resolved it is returned unchanged, so duplicate detection then
    // compares the text as given.
    if (!resolved) return path;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // A path with no slash is its own base name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string number(double value) {
    char text[32];
    // %g keeps notes short. FLT_MAX, for example, prints as 3.40282e+38.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

const char* typeWord(uint32_t type) {
    switch (static_cast<ParamType>(type)) {
    case ffgl::kTypeBoolean: return "boolean";
    case ffgl::kTypeEvent: return "event";
    case ffgl::kTypeRed: return "red";
    case ffgl::kTypeGreen: return "green";
    case ffgl::kTypeBlue: return "blue";
    case ffgl::kTypeStandard: return "standard";
    case ffgl::kTypeOption: return "option";
    case ffgl::kTypeBuffer: return "buffer";
    case ffgl::kTypeInteger: return "integer";
    case ffgl::kTypeFile: return "file";
    case ffgl::kTypeText: return "text";
    case ffgl::kTypeHue: return "hue";
    case ffgl::kTypeSaturation: return "saturation";
    case ffgl::kTypeBrightness: return "brightness";
    case ffgl::kTypeAlpha: return "alpha";
    }
    // Types not listed above, including unknown ones, are called "number".
    return "number";
}

ParamKind kindOf(const fxhost::ParamInfo& p) {
    switch (static_cast<ParamType>(p.type)) {
    case ffgl::kTypeBoolean: return ParamKind::Boolean;
    case ffgl::kTypeEvent: return ParamKind::Event;
    // An option parameter with no elements has nothing to choose from, so it is treated as a
    // number.
    case ffgl::kTypeOption: return p.elements.empty() ? ParamKind::Number : ParamKind::Option;
    // Buffer parameters get no name and no property. They stay in the list with the Skipped kind.
    case ffgl::kTypeBuffer: return ParamKind::Skipped;
    case ffgl::kTypeInteger: return ParamKind::Integer;
    case ffgl::kTypeFile:
    case ffgl::kTypeText: return ParamKind::Text;
    default: return ParamKind::Number;
    }
}

// Range and default of a number parameter made usable for a GObject property: finite,
// ordered, the default inside. What had to change is noted.
void settleRange(EffectParameter& p, std::vector<std::string>& notes) {
    const std::string who = "parameter " + std::to_string(p.info.index) + " '" + p.info.name + "'";
    double lo = p.info.min, hi = p.info.max, value = p.info.defaultValue;
    // NaN or infinite bounds become ±FLT_MAX, the widest finite range of a float.
    if (!std::isfinite(lo)) {
        notes.push_back(who + ": minimum " + number(lo) + " taken as " + number(-FLT_MAX));
        lo = -FLT_MAX;
    }
    if (!std::isfinite(hi)) {
        notes.push_back(who + ": maximum " + number(hi) + " taken as " + number(FLT_MAX));
        hi = FLT_MAX;
    }
    // Example: a minimum of 1 and a maximum of 0 become 0 to 1, with a note.
    if (lo > hi) {
        notes.push_back(who + ": range " + number(lo) + " to " + number(hi) + " turned round");
        std::swap(lo, hi);
    }
    if (p.kind == ParamKind::Integer) {
        // Bounds move inward to whole numbers within int range. For example, 0.5 to 2.7 becomes 1
        // to 2, while 0.2 to 0.8 becomes 1 to 0 and is then fixed at 1.
        lo = std::max(std::ceil(lo), static_cast<double>(INT_MIN));
        hi = std::min(std::floor(hi), static_cast<double>(INT_MAX));
        if (lo > hi) {
            notes.push_back(who + ": no whole number lies in its range; it is fixed at " + number(lo));
            hi = lo;
        }
        // A default of 1.5 rounds to 2. NaN is left for the check below.
        if (std::isfinite(value)) value = std::round(value);
    }
    // A non-finite default becomes the minimum.
    if (!std::isfinite(value)) {
        notes.push_back(who + ": default " + number(value) + " taken as " + number(lo));
        value = lo;
    } else if (value < lo || value > hi) {
        const double inside = std::min(std::max(value, lo), hi);
        notes.push_back(who + ": default " + number(value) + " lies outside its range; taken as " + number(inside));
        value = inside;
    }
    p.minimum = lo;
    p.maximum = hi;
    p.defaultValue = value;
}

// The choices of an option parameter; the default is the element whose value the plug-in
// answered as its default (element values are what a host sends back).
void settleChoices(EffectParameter& p, std::vector<std::string>& notes) {
    // Nicks are made unique within this one parameter only.
    std::set<std::string> nicks;
    for (size_t i = 0; i < p.info.elements.size(); ++i) {
        const fxhost::ParamElement& e = p.info.elements[i];
        OptionChoice choice;
        // An unnamed element is labelled "Option i". If dashing the label leaves nothing, the nick
        // falls back to option-i.
        choice.label = e.name.empty() ? "Option " + std::to_string(i) : e.name;
        std::string nick = dashedName(choice.label);
        if (nick.empty()) nick = "option-" + std::to_string(i);
        choice.nick = uniqueName(nick, nicks);
        p.choices.push_back(choice);
    }
    // The default is stored as the index of a choice, not as the element's value. The first
    // element whose value equals the plug-in's default, compared exactly, wins.
    p.defaultValue = 0.0;
    for (size_t i = 0; i < p.info.elements.size(); ++i)
        if (p.info.elements[i].value == p.info.defaultValue) {
            p.defaultValue = static_cast<double>(i);
            return;
        }
    notes.push_back("parameter " + std::to_string(p.info.index) + " '" + p.info.name + "': default " +
                    number(p.info.defaultValue) + " is none of its options' values; the first option is the default");
}

EffectParameter describeParameter(const fxhost::ParamInfo& info, const std::string& pluginId, const std::string& pluginName,
                                  const ReservedNames& reserved, std::set<std::string>& properties,
                                  std::set<std::string>& signals, std::vector<std::string>& notes) {
    EffectParameter p;
    p.info = info;
    p.kind = kindOf(info);
    // The parameter is still returned, so the list keeps the plug-in's parameters in order.
    if (p.kind == ParamKind::Skipped) {
        notes.push_back("parameter " + std::to_string(info.index) + " '" + info.name + "' (" + typeWord(info.type) +
                        ") has no property: an element has no audio spectrum to give it");
        return p;
    }

    // propertyName is given param-<index> as the fallback name.
    const std::string wanted = propertyName(info.name, "param-" + std::to_string(info.index));
    // Events become signals, which have their own namespace. Both sets start with the element's
    // reserved names, so a clash gets a new name and a note saying whose the wanted name was.
    std::set<std::string>& taken = p.kind == ParamKind::Event ? signals : properties;
    p.name = uniqueName(wanted, taken);
    if (p.name != wanted) {
        // The note says the name belongs to the element if it is in the reserved set, and
        // otherwise that an earlier parameter of this plug-in took it.
        const bool theirs = (p.kind == ParamKind::Event ? reserved.signals : reserved.properties).count(wanted) != 0;
        notes.push_back("parameter " + std::to_string(info.index) + " '" + info.name + "' is named '" + p.name +
                        "' because '" + wanted + "' " + (theirs ? "belongs to the element" : "names an earlier parameter"));
    }

    // Display names need an instance, which needs GL: without one the name is shown as the
    // plug-ins of this family display it, with spaces for underscores.
    p.nick = info.displayName;
    if (p.nick.empty()) {
        p.nick = info.name;
        std::replace(p.nick.begin(), p.nick.end(), '_', ' ');
    }

    switch (p.kind) {
    case ParamKind::Number:
    case ParamKind::Integer: settleRange(p, notes); break;
    // Any non-zero default counts as true.
    case ParamKind::Boolean: p.defaultValue = info.defaultValue != 0.0f ? 1.0 : 0.0; break;
    case ParamKind::Option: settleChoices(p, notes); break;
    case ParamKind::Text: p.defaultText = info.defaultText; break;
    case ParamKind::Event:
    case ParamKind::Skipped: break;
    }
    p.blurb = blurbFor(p, pluginId, pluginName);
    return p;
}

}  // namespace

std::vector<std::string> splitFolders(const std::string& list) {
    std::vector<std::string> folders;
    size_t start = 0;
    // The <= lets the text after the last colon be read. Empty pieces are skipped, so "a::b:"
    // gives {"a", "b"}.
    while (start <= list.size()) {
        // find answers npos when no colon is left, and min turns that into the end of the list.
        const size_t end = std::min(list.find(':', start), list.size());
        // Only non-empty pieces are kept.
        if (end > start) folders.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

std::vector<std::string> candidateFiles(const std::vector<std::string>& folders,
                                        const std::vector<std::string>& extraFiles,
                                        std::vector<std::string>& notes) {
    std::vector<std::string> files;
    std::map<std::string, std::string> seen;  // real path: the candidate that has it
    // Every entry left out is noted, but for an extra file that is not there at all.
    auto add = [&](const std::string& path, bool extra) {
        struct stat entry {};
        // An extra file that lstat cannot see at all is skipped silently. A dangling link passes
        // lstat and is noted by notAFile.
        if (extra && lstat(path.c_str(), &entry) != 0) return;
        const std::string why = notAFile(path);
        if (!why.empty()) {
            notes.push_back("skipped '" + path + "': " + why);
            return;
        }
        // Keyed by real path, so a link and its target count once, and the first candidate found
        // keeps the path.
        const auto inserted = seen.emplace(realPath(path), path);
        if (inserted.second) files.push_back(path);
        else notes.push_back("skipped '" + path + "': it is the same file as '" + inserted.first->second + "'");
    };
    for (const std::string& folder : folders) {
        DIR* dir = opendir(folder.c_str());
        if (!dir) {
            notes.push_back("cannot read the folder '" + folder + "'");
            continue;
        }
        std::vector<std::string> names;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // Only names ending in .so are kept. Folders and other non-files among them are sorted
            // out by add.
            if (endsWith(name, ".so")) names.push_back(name);
        }
        closedir(dir);
        // Sorting makes the order, and so which duplicate wins, independent of directory order.
        std::sort(names.begin(), names.end());
        // A slash is added between folder and name unless the folder already ends with one.
        for (const std::string& name : names) add(folder + (endsWith(folder, "/") ? "" : "/") + name, false);
    }
    // Extra files come after all folders, so a folder's copy of the same file wins.
    for (const std::string& file : extraFiles) add(file, true);
    return files;
}

std::string elementNameFor(const std::string& path) {
    std::string name = baseName(path);
    // An empty dashed name gives an empty element name, which scanEffects skips.
    if (endsWith(name, ".so")) name.resize(name.size() - 3);
    const std::string dashed = dashedName(name, false);
    return dashed.empty() ? std::string() : "ffgl-" + dashed;
}

bool describeEffect(const std::string& path, const ReservedNames& reserved, EffectDescription& out,
                    std::string& reason, std::vector<std::string>& notes) {
    // The loaded library goes into the description only on success. On every early return it is
    // dropped with this pointer.
    auto library = std::make_shared<PluginLibrary>();
    fxhost::Plugin& plugin = library->plugin;
    if (!plugin.load(path)) {
        reason = plugin.error();
        return false;
    }
    fxhost::PluginInfo info;
    if (!plugin.info(info)) {
        reason = plugin.error();
        return false;
    }
    const std::string version = std::to_string(info.apiMajor) + "." + std::to_string(info.apiMinor);
    // Only the major API version is checked. Any 2.x minor version is accepted.
    if (info.apiMajor != 2) {
        reason = "'" + info.name + "' is a FreeFrame GL " + version + " plug-in; only 2.x plug-ins are hosted";
        return false;
    }
    if (info.type != static_cast<uint32_t>(ffgl::kPluginEffect)) {
        // The rejection note calls type 1 a source and type 2 a mixer. Any other type is reported
        // by number.
        reason = "'" + info.name + "' is a " + (info.type == 1 ? std::string("source") : info.type == 2 ? "mixer" : "type " + std::to_string(info.type)) +
                 " plug-in, not an effect";
        return false;
    }
    const uint64_t minInputs = plugin.call(ffgl::kGetPluginCaps, static_cast<uint64_t>(ffgl::kCapMinInputs));
    const uint64_t maxInputs = plugin.call(ffgl::kGetPluginCaps, static_cast<uint64_t>(ffgl::kCapMaxInputs));
    // A minimum reported as FF_FAIL counts as no minimum. For example, 2 to 2 inputs is rejected,
    // while FF_FAIL to 1 is accepted.
    if (maxInputs == 0 || (minInputs != FF_FAIL && minInputs > 1)) {
        reason = "'" + info.name + "' takes " + std::to_string(minInputs) + " to " + std::to_string(maxInputs) +
                 " inputs; an element gives it exactly one";
        return false;
    }

    // out is reset only after every check passes, so a rejected plug-in leaves it as it was.
    out = EffectDescription{};
    out.path = realPath(path);
    out.elementName = elementNameFor(path);
    out.info = info;
    const std::string pluginName = info.name.empty() ? baseName(path) : info.name;
    // The copies start fresh for each effect, so names are unique within one element and one
    // effect cannot take names from another.
    std::set<std::string> properties = reserved.properties, signals = reserved.signals;
    std::vector<std::string> paramNotes;
    for (const fxhost::ParamInfo& param : plugin.parameters())
        out.parameters.push_back(describeParameter(param, info.id, pluginName, reserved, properties, signals, paramNotes));
    // Parameter notes are gathered first, then prefixed with the element name.
    for (const std::string& note : paramNotes) notes.push_back(out.elementName + ": " + note);
    out.library = std::move(library);
    return true;
}

std::vector<std::shared_ptr<EffectDescription>> scanEffects(const std::vector<std::string>& files,
                                                            const ReservedNames& reserved,
                                                            std::vector<std::string>& notes,
                                                            const LoadGate& mayLoad) {
    std::vector<std::shared_ptr<EffectDescription>> effects;
    for (const std::string& file : files) {
        // The name is worked out before loading, so a nameless or duplicate file is never loaded.
        const std::string name = elementNameFor(file);
        if (name.empty()) {
            notes.push_back("skipped '" + file + "': its file name gives no element name");
            continue;
        }
        // Among files giving the same element name, the earliest in the list wins.
        auto same = std::find_if(effects.begin(), effects.end(),
                                 [&](const auto& e) { return e->elementName == name; });
        if (same != effects.end()) {
            notes.push_back("skipped '" + file + "': " + name + " already comes from '" + (*same)->path + "'");
            continue;
        }
        auto effect = std::make_shared<EffectDescription>();
        std::string reason;
        // An empty LoadGate lets every file load. A refusal gives its reason in the note.
        if (mayLoad && !mayLoad(file, reason)) {
            notes.push_back("skipped '" + file + "': " + reason);
            continue;
        }
        if (!describeEffect(file, reserved, *effect, reason, notes)) {
            notes.push_back("skipped '" + file + "': " + reason);
            continue;
        }
        notes.push_back("found " + name + " in '" + effect->path + "': '" + effect->info.name + "', " +
                        std::to_string(effect->parameters.size()) + " parameters");
        effects.push_back(std::move(effect));
    }
    return effects;
}

}  // namespace qkgst
