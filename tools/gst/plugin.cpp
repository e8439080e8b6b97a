// The GStreamer plug-in library: at load it looks for FreeFrame GL 2.x effect plug-ins in
// the folders of FX_FREEFRAME_PATH (colon-separated) and in the place of this build's own
// plug-in, and registers one element per effect ("ffgl-" + its file name).
#include <dlfcn.h>
#include <gst/gst.h>

#include <memory>
#include <string>
#include <vector>

#include "catalog.h"
#include "element.h"

#ifndef QKGST_BUILD_PLUGIN
#define QKGST_BUILD_PLUGIN ""
#endif
#ifndef QKGST_PLUGIN_FILE
#define QKGST_PLUGIN_FILE "QorKandorvale.so"
#endif
#ifndef QKGST_INSTALLED_PLUGIN_DIR
#define QKGST_INSTALLED_PLUGIN_DIR "../freeframe"
#endif
#ifndef QKGST_VERSION
#define QKGST_VERSION "1.0"
#endif

#define GST_CAT_DEFAULT ::qkgst::ffgl_debug
#define PACKAGE "qorkandorvale"

namespace {

const char kPathVariable[] = "FX_FREEFRAME_PATH";

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The folder this library was loaded from.
std::string ownFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&folderOf), &info) == 0 || !info.dli_fname) return ".";
    return folderOf(info.dli_fname);
}

// Effect descriptions live as long as the process: the element classes point into them.
std::vector<std::shared_ptr<qkgst::EffectDescription>>& keptEffects() {
    static auto* effects = new std::vector<std::shared_ptr<qkgst::EffectDescription>>;
    return *effects;
}

gboolean pluginInit(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(qkgst::ffgl_debug, "ffgl", 0, "FreeFrame GL effect elements");

    // The effects of this family follow the host's time instead of the wall clock when this
    // is set; the element's host time is the buffers' running time.
    g_setenv("FX_DEMO_CLOCK", "1", FALSE);

    // Installed: the plug-in lies in <libdir>/freeframe beside <libdir>/gstreamer-1.0; in the
    // build tree it is where the build made it.
    const std::string installed = ownFolder() + "/" QKGST_INSTALLED_PLUGIN_DIR "/" QKGST_PLUGIN_FILE;
    const std::string built = QKGST_BUILD_PLUGIN;

    // The registry looks again when the variable, those folders' .so files or our own plug-in change.
    gst_plugin_add_dependency_simple(plugin, kPathVariable, nullptr, ".so",
                                     GST_PLUGIN_DEPENDENCY_FLAG_FILE_NAME_IS_SUFFIX);
    const std::string ownFolders = folderOf(installed) + ":" + (built.empty() ? "." : folderOf(built));
    gst_plugin_add_dependency_simple(plugin, nullptr, ownFolders.c_str(), QKGST_PLUGIN_FILE,
                                     GST_PLUGIN_DEPENDENCY_FLAG_NONE);

    const char* variable = g_getenv(kPathVariable);
    std::vector<std::string> notes;
    const std::vector<std::string> files =
        qkgst::candidateFiles(qkgst::splitFolders(variable ? variable : ""), {installed, built}, notes);
    GST_INFO("%s=%s; %zu candidate files", kPathVariable, variable ? variable : "(not set)", files.size());
    auto effects = qkgst::scanEffects(files, qkgst::reservedNames(), notes);
    for (const std::string& note : notes) GST_INFO("%s", note.c_str());

    for (auto& effect : effects) {
        if (!qkgst::registerEffectElement(plugin, effect)) {
            GST_WARNING("could not register %s for '%s'", effect->elementName.c_str(), effect->path.c_str());
            continue;
        }
        keptEffects().push_back(effect);
    }
    return TRUE;
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, qorkandorvale,
                  "FreeFrame GL 2.x effect plug-ins as GStreamer GL filters", pluginInit, QKGST_VERSION,
                  "Proprietary", "Qor Kandorvale", "Qor Kandorvale")
