// Hands the frame log the plug-in's name from the plug-in information. A file of its own, found
// by nothing else: every plug-in library links the whole core and so runs it, while programs
// that use parts of the core without the entry point do not need the entry point for it.
#include <cstring>
#include <string>

#include "framework/perf.h"
#include "host/plugin_entry.h"

namespace {

std::string nameFromPluginInformation() {
    const PluginDescriptor* d = pluginDescriptor();
    if (!d) return "";
    return std::string(d->info.name, strnlen(d->info.name, sizeof d->info.name));
}

const bool kNameSourceSet = (fxperf::setNameSource(nameFromPluginInformation), true);

}  // namespace
