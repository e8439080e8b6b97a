// The GStreamer plug-in library: at load it looks for FreeFrame GL 2.x effect plug-ins in
// the folders of FX_FREEFRAME_PATH (colon-separated) and in the place of this build's own
// plug-in, and registers one element per effect ("ffgl-" + its file name). Each file is first
// checked by the helper ffgl-check in a process of its own (verdicts cached in the user's
// cache folder), so no file can take the scan down.
#include <dlfcn.h>
#include <gst/gst.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "catalog.h"
#include "check.h"
#include "beat_follow.h"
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
#ifndef QKGST_INSTALLED_CHECKER
#define QKGST_INSTALLED_CHECKER "../../libexec/qorkandorvale/ffgl-check"
#endif
#ifndef QKGST_ORIGIN
#define QKGST_ORIGIN "Qor Kandorvale, FreeFrame GL 2.x effect project"
#endif
#ifndef QKGST_VERSION
#define QKGST_VERSION "1.0"
#endif

#define GST_CAT_DEFAULT ::qkgst::ffgl_debug
#define PACKAGE "qorkandorvale"

namespace {

const char kPathVariable[] = "FX_FREEFRAME_PATH";
const char kTimeoutVariable[] = "FX_FREEFRAME_CHECK_TIMEOUT";
constexpr double kDefaultCheckSeconds = 10.0;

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

// The checker beside this library (the build tree), else where the install puts it.
std::string findChecker() {
    for (const std::string& candidate : {ownFolder() + "/ffgl-check", ownFolder() + "/" QKGST_INSTALLED_CHECKER})
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    return "";
}

double checkSeconds() {
    const char* text = g_getenv(kTimeoutVariable);
    if (!text || !*text) return kDefaultCheckSeconds;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (end == text || *end || !(seconds > 0.0)) {
        GST_WARNING("%s=%s is not a number of seconds above 0; using %g", kTimeoutVariable, text, kDefaultCheckSeconds);
        return kDefaultCheckSeconds;
    }
    return seconds;
}

std::string realPathOf(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// Lets a file into this process only when a check in a process of its own answered (now or
// in an earlier scan, as the cache remembers). A file that crashed or hung is reported once,
// when it is checked; later scans note it at the info level.
class Gate {
public:
    Gate()
        : checker_(findChecker()), seconds_(checkSeconds()),
          cache_(std::string(g_get_user_cache_dir()) + "/qorkandorvale/ffgl-checks") {
        if (checker_.empty())
            GST_WARNING("the checker ffgl-check is neither beside this library (%s) nor at %s: effect plug-ins are "
                        "loaded unchecked, and a broken one can crash this process; reinstall to restore it",
                        ownFolder().c_str(), QKGST_INSTALLED_CHECKER);
    }

    ~Gate() {
        std::string error;
        if (!cache_.save(error)) GST_WARNING("cannot keep the plug-in checks: %s", error.c_str());
    }

    bool operator()(const std::string& file, std::string& reason) {
        if (checker_.empty()) return true;
        const std::string path = realPathOf(file);
        qkgst::FileStamp stamp;
        if (!qkgst::stampOf(path, stamp)) {
            reason = "cannot read it";
            return false;
        }
        qkgst::CheckVerdict verdict;
        if (cache_.find(path, stamp, verdict)) {
            GST_DEBUG("'%s' was checked before: %s", path.c_str(), qkgst::verdictWord(verdict.kind));
            return admit(file, verdict, false, reason);
        }
        verdict = qkgst::runCheck(checker_, path, seconds_);
        if (!verdict.ran) {
            GST_WARNING("%s; '%s' is loaded unchecked", verdict.detail.c_str(), path.c_str());
            return true;
        }
        GST_DEBUG("checked '%s': %s %s", path.c_str(), qkgst::verdictWord(verdict.kind), verdict.detail.c_str());
        cache_.remember(path, stamp, verdict);
        return admit(file, verdict, true, reason);
    }

private:
    bool admit(const std::string& path, const qkgst::CheckVerdict& verdict, bool fresh, std::string& reason) {
        switch (verdict.kind) {
        case qkgst::CheckVerdict::Answered: return true;
        case qkgst::CheckVerdict::Refused: reason = verdict.detail; return false;
        case qkgst::CheckVerdict::Crashed:
        case qkgst::CheckVerdict::Hung: break;
        }
        const std::string what = verdict.kind == qkgst::CheckVerdict::Crashed ? "crashed" : "hung";
        reason = "it " + what + (fresh ? " when it was checked" : " when it was checked before") + " (" +
                 verdict.detail + "); it stays out until the file changes";
        // Reported once, when it happened; the cache keeps later scans quiet about it.
        if (fresh) GST_WARNING("left out '%s': %s", path.c_str(), reason.c_str());
        return false;
    }

    std::string checker_;
    double seconds_;
    qkgst::CheckCache cache_;
};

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
    std::vector<std::shared_ptr<qkgst::EffectDescription>> effects;
    {
        Gate gate;
        effects = qkgst::scanEffects(files, qkgst::reservedNames(), notes,
                                     [&gate](const std::string& path, std::string& reason) { return gate(path, reason); });
    }
    for (const std::string& note : notes) GST_INFO("%s", note.c_str());

    if (!qkgst::registerBeatFollowElement(plugin)) GST_WARNING("could not register qkbeatfollow");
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
                  "Proprietary", "Qor Kandorvale", QKGST_ORIGIN)
