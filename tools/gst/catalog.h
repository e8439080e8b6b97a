// The effect plug-ins the element library offers: FreeFrame GL 2.x effect libraries found
// in a list of folders, each described as GStreamer will show it (element name, one
// property or action signal per host parameter). Plain C++ on top of fxhost's core, so it
// is tested without GStreamer.
#pragma once

#include <fxhost/core.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qkgst {

// How a host parameter appears on the element.
enum class ParamKind {
    Number,   // gdouble property with the parameter's range (standard, colour components)
    Integer,  // gint property (integer type)
    Boolean,  // gboolean property
    Option,   // enum property, one value per option element
    Text,     // string property (text and file types)
    Event,    // action signal that fires the event on the next frame
    Skipped,  // not shown (audio spectrum buffers)
};

struct OptionChoice {
    std::string label;  // the plug-in's label: the enum value's name
    std::string nick;   // dashed label, unique within the parameter
};

struct EffectParameter {
    fxhost::ParamInfo info;  // as the plug-in describes it
    ParamKind kind = ParamKind::Skipped;
    std::string name;   // property or signal name
    std::string nick;   // the name shown to people
    std::string blurb;
    // Number and Integer: the published range and default, made consistent (finite,
    // minimum <= default <= maximum); Boolean and Option: the default.
    double minimum = 0.0, maximum = 1.0, defaultValue = 0.0;
    std::string defaultText;
    std::vector<OptionChoice> choices;
};

// A plug-in library kept loaded for the life of the process, and the lock that keeps the
// calls into it one at a time (elements on different GL threads share the library).
struct PluginLibrary {
    fxhost::Plugin plugin;
    std::mutex mutex;
};

struct EffectDescription {
    std::string path;         // the library's real path
    std::string elementName;  // "ffgl-" + the file's name in lower case
    fxhost::PluginInfo info;
    std::vector<EffectParameter> parameters;  // host index order, skipped ones included
    std::shared_ptr<PluginLibrary> library;
};

// Names an element class already has, which parameters must not take.
struct ReservedNames {
    std::set<std::string> properties;
    std::set<std::string> signals;
};

// The folders of a colon-separated list, empty entries left out.
std::vector<std::string> splitFolders(const std::string& list);

// The "*.so" files of each folder (sorted by name, folders in the order given), then the
// `extraFiles` that exist; each real file once. Folders that cannot be read are noted, and so
// is every entry left out (a folder named *.so, a FIFO, a link in a loop or to nothing, the
// same file again).
std::vector<std::string> candidateFiles(const std::vector<std::string>& folders,
                                        const std::vector<std::string>& extraFiles,
                                        std::vector<std::string>& notes);

// "ffgl-" + the file name without ".so" in lower case, other characters than letters and
// digits turned into dashes ("QorKandorvale.so" -> "ffgl-qorkandorvale");
// "" when the name has no letter or digit.
std::string elementNameFor(const std::string& path);

// Loads one library and describes it; false, with the reason, when it is not a FreeFrame
// GL 2.x effect with one input. Adjustments made to its parameters are appended to `notes`.
bool describeEffect(const std::string& path, const ReservedNames& reserved, EffectDescription& out,
                    std::string& reason, std::vector<std::string>& notes);

// Answers whether a file may be loaded into this process; false with the reason when not.
using LoadGate = std::function<bool(const std::string& path, std::string& reason)>;

// Describes every candidate; a file that is not a usable effect, whose element name is
// taken by an earlier one, or that `mayLoad` (when given) holds back, is skipped with a note
// and never stops the scan.
std::vector<std::shared_ptr<EffectDescription>> scanEffects(const std::vector<std::string>& files,
                                                            const ReservedNames& reserved,
                                                            std::vector<std::string>& notes,
                                                            const LoadGate& mayLoad = {});

}  // namespace qkgst
