// The OBS module: finds the effect plug-in and registers the "Qor Kandorvale" filter.
#include <dlfcn.h>
#include <obs-module.h>

#include <cstdlib>
#include <string>

#include "filter.h"
#include "locate.h"

#ifndef QKOBS_BUILD_PLUGIN
#define QKOBS_BUILD_PLUGIN ""
#endif

OBS_DECLARE_MODULE()

namespace {

// The folder this module was loaded from.
std::string ownFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || !info.dli_fname) return ".";
    return qkobs::folderOf(info.dli_fname);
}

}  // namespace

MODULE_EXPORT const char* obs_module_name(void) { return "Qor Kandorvale"; }

MODULE_EXPORT const char* obs_module_description(void) {
    return "The Qor Kandorvale FreeFrame GL effect as a video filter, drawn in OBS's OpenGL context";
}

bool obs_module_load(void) {
    // The effect's clock follows the host's time (OBS's video time) instead of the wall clock.
    setenv("FX_DEMO_CLOCK", "1", 0);

    const char* variable = std::getenv("FX_FREEFRAME_PATH");
    const auto candidates = qkobs::pluginCandidates(variable ? variable : "", ownFolder(), QKOBS_BUILD_PLUGIN);
    const std::string path = qkobs::firstExisting(candidates);
    if (path.empty()) {
        std::string looked;
        for (const std::string& c : candidates) looked += (looked.empty() ? "" : ", ") + c;
        blog(LOG_WARNING, "[qorkandorvale] the effect plug-in %s is not in any of: %s; the filter is not offered",
             qkobs::kPluginFile, looked.c_str());
        return false;
    }
    std::string error;
    if (!qkobs::registerFilter(path, error)) {
        blog(LOG_WARNING, "[qorkandorvale] cannot use '%s': %s; the filter is not offered", path.c_str(), error.c_str());
        return false;
    }
    blog(LOG_INFO, "[qorkandorvale] the Qor Kandorvale filter runs '%s'", path.c_str());
    return true;
}

void obs_module_unload(void) { qkobs::unloadPlugin(); }
