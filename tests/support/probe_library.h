// The probe plug-in loaded the way a host loads it, plus its extra exports.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fxhost/fxhost.h>

#include "plugins/probe_effect.h"
#include "support/gl_test.h"

namespace qktest {

class ProbeLibrary {
public:
    // Loads the library and looks its exports up; answers a message, or "" on success.
    std::string load() {
        if (!plugin.load(QK_PLUGIN_QK_PROBE)) return plugin.error();
        configure_ = pluginExport<QkProbeConfigureFn>(QK_PLUGIN_QK_PROBE, "qkProbeConfigure");
        log_ = pluginExport<QkProbeLogFn>(QK_PLUGIN_QK_PROBE, "qkProbeLog");
        clearLog_ = pluginExport<QkProbeClearLogFn>(QK_PLUGIN_QK_PROBE, "qkProbeClearLog");
        cacheSize_ = pluginExport<QkProbeCacheSizeFn>(QK_PLUGIN_QK_PROBE, "qkProbeCacheSize");
        if (!configure_ || !log_ || !clearLog_ || !cacheSize_) return "the probe's extra exports are missing";
        return "";
    }

    // Sets the construction options and drops the prototype, so that the next query builds
    // a new one with them.
    void configure(unsigned flags) {
        configure_(flags);
        plugin.call(ffgl::kDeinitialise);
        clearLog_();
    }

    std::vector<std::string> log() const { return lines(log_()); }
    void clearLog() { clearLog_(); }
    size_t cacheSize() const { return cacheSize_(); }

    fxhost::Plugin plugin;

private:
    QkProbeConfigureFn configure_ = nullptr;
    QkProbeLogFn log_ = nullptr;
    QkProbeClearLogFn clearLog_ = nullptr;
    QkProbeCacheSizeFn cacheSize_ = nullptr;
};

}  // namespace qktest
