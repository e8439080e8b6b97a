// The field probe plug-in (see field_probe.h): an FXBase effect configured from a process-wide
// configuration that the tests set through qkFieldProbeConfigure before making an instance.
#include "field_probe.h"

#include <memory>
#include <new>
#include <string>

#include "framework/fxbase.h"
#include "framework/target_pool.h"
#include "host/plugin_entry.h"

namespace {

struct Config {
    std::string shader = fieldprobe::kProbeText;
    int make3D = 0;
    int defaultScope = 2;
    bool preEnabled = false;
    float preScale = 0.5f;
    double preMaxPixels = 1036800.0;
    int preFixed[2] = {0, 0};
    bool stateEnabled = false;
    int statePasses = 1;
    int echoCount = 0;
    float echoScale = 0.5f;
    float echoDelayDefault = 0.1f;
    float delayParam = -1.0f;
};

Config& config() {
    static Config c;
    return c;
}

class FieldProbe : public FXBase {
public:
    FieldProbe() {
        const Config& c = config();
        declareParam(std::make_shared<ffglqs::ParamRange>("Show", 0.0f, ffglqs::Range{0.0f, 64.0f}));
        if (c.delayParam >= 0.0f)
            declareParam(std::make_shared<ffglqs::ParamRange>("Delay", c.delayParam, ffglqs::Range{0.0f, 4.0f}));
        preEnabled = c.preEnabled;
        preScale = c.preScale;
        preMaxPixels = c.preMaxPixels;
        preFixedSize[0] = c.preFixed[0];
        preFixedSize[1] = c.preFixed[1];
        stateEnabled = c.stateEnabled;
        statePasses = c.statePasses;
        echoCount = c.echoCount;
        echoScale = c.echoScale;
        echoDelayDefault = c.echoDelayDefault;
        setupEffect(c.shader.c_str(), c.make3D, 0, c.defaultScope);
    }
};

}  // namespace

ffgl::FFResult createPluginInstance(CFFGLPlugin** out) {
    if (!out) return ffgl::FF_FAIL;
    *out = new (std::nothrow) FieldProbe();
    return *out ? ffgl::FF_SUCCESS : ffgl::FF_FAIL;
}

extern "C" {

__attribute__((visibility("default"))) void qkFieldProbeConfigure(const QkFieldProbeConfig* in) {
    Config c;
    if (in) {
        c.shader = in->shader ? in->shader : "";
        c.make3D = in->make3D;
        c.defaultScope = in->defaultScope;
        c.preEnabled = in->preEnabled != 0;
        c.preScale = in->preScale;
        c.preMaxPixels = in->preMaxPixels;
        c.preFixed[0] = in->preFixedWidth;
        c.preFixed[1] = in->preFixedHeight;
        c.stateEnabled = in->stateEnabled != 0;
        c.statePasses = in->statePasses;
        c.echoCount = in->echoCount;
        c.echoScale = in->echoScale;
        c.echoDelayDefault = in->echoDelayDefault;
        c.delayParam = in->delayParam;
    }
    config() = c;
}

__attribute__((visibility("default"))) size_t qkFieldProbePooledTargets() { return pooledTargetCount(); }

}  // extern "C"
