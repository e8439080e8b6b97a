// The field probe plug-in (see field_probe.h): an FXBase effect configured from a process-wide
// configuration that the tests set through qkFieldProbeConfigure before making an instance.
#include "field_probe.h"

#include <memory>
#include <new>
#include <string>

#include "framework/fxbase.h"
#include "passkit/target_pool.h"
#include "host/plugin_entry.h"

namespace {

using Config = fieldprobe::Setup;

// A function-local static, so it exists before any instance; each FieldProbe reads it only in its
// constructor, so a change affects only instances constructed afterwards.
Config& config() {
    static Config c;
    return c;
}

class FieldProbe : public FXBase {
public:
    FieldProbe() {
        const Config& c = config();
        declareParam(std::make_shared<ffglqs::ParamRange>("Show", 0.0f, ffglqs::Range{0.0f, 64.0f}));
        // A negative delayParam leaves the effect with no "Delay" parameter; the echo tests then
        // expect echoDelayDefault to set the capture interval.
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
        // Comes after every setting above is copied, because these are the settings an effect may
        // change before setupEffect.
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

// A null pointer restores the default Setup; the shader text is copied into a std::string, so the
// caller's buffer need not outlive this call.
__attribute__((visibility("default"))) void qkFieldProbeConfigure(const QkFieldProbeConfig* in) {
    Config c;
    if (in) c = fieldprobe::fromConfig(*in);
    config() = c;
}

__attribute__((visibility("default"))) size_t qkFieldProbePooledTargets() { return pooledTargetCount(); }

}  // extern "C"
