// The "Qor Kandorvale" video filter of OBS Studio: the effect plug-in drawn in OBS's own
// OpenGL context on whatever the filter sits on.
#pragma once

#include <string>

namespace qkobs {

// The filter's source id.
extern const char kFilterId[];  // "qorkandorvale_filter"

// Loads the plug-in at `pluginPath` (kept loaded for the life of the process) and registers the
// filter; false, with the reason, when the file is not a usable effect plug-in.
bool registerFilter(const std::string& pluginPath, std::string& error);

// Unloads the plug-in (at module unload; every filter is gone by then).
void unloadPlugin();

}  // namespace qkobs
