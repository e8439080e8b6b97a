/*
 * Declares the beat streak's ten parameters and marks Volume_3D and Mode as program switches, so
 * the main program's variants can fix them at 0. It then passes the shader to setupEffect, which
 * appends the framework's rows after these. createPluginInstance is the host's entry for making
 * one instance.
 */
#include "effects/vexa_kandorvale.h"

#include <new>

#include "debris/presets.h"
#include "framework/framework_params.h"
#include "glsl/vexa_kandorvale.h"
#include "host/plugin_entry.h"

using ffglqs::ParamOption;
using ffglqs::ParamRange;

Vexa_Kandorvale::Vexa_Kandorvale() {
    declareParam(std::make_shared<ParamOption>(
        "Mode", std::vector<ParamOption::Element>{{"Streak", 0.0f}, {"Sepia Poster", 1.0f}}, 0));
    declareParam(std::make_shared<ParamRange>("Desat", 0.7f, ffglqs::Range{0.0f, 1.0f}));
    declareParam(std::make_shared<ParamRange>("Amount", 0.85f, ffglqs::Range{0.0f, 1.0f}));
    declareParam(std::make_shared<ParamRange>("Center_X", 0.5f, ffglqs::Range{0.0f, 1.0f}));
    declareParam(std::make_shared<ParamRange>("Center_Y", 0.5f, ffglqs::Range{0.0f, 1.0f}));
    declareParam(std::make_shared<ParamRange>("Pulse", 0.5f, ffglqs::Range{0.0f, 1.0f}));
    declareParam(std::make_shared<ParamRange>("Threshold", 0.45f, ffglqs::Range{0.0f, 1.0f}));
    declareParam(std::make_shared<ParamRange>("Levels", 5.0f, ffglqs::Range{2.0f, 10.0f}));
    declareParam(std::make_shared<ParamRange>("Volume_3D", 0.0f, ffglqs::Range{0.0f, 1.0f}));
    declareParam(std::make_shared<ParamRange>("Mix", 1.0f, ffglqs::Range{0.0f, 1.0f}));
    // Both names must already be declared above; Mode at 0 is Streak.
    addProgramSwitch("Volume_3D");
    addProgramSwitch("Mode");
    // kMake3D adds the Studio_3D row. kScopeFullFrame makes scopeDefault pick entry 0 (Full Frame)
    // and maskSourceDefault pick entry 0 (Alpha).
    setupEffect(glsl::vexa_kandorvale, kMake3D, fxdebris::materialNamed("Light"), fxparams::kScopeFullFrame);
}

ffgl::FFResult createPluginInstance(CFFGLPlugin** out) {
    if (!out) return ffgl::FF_FAIL;
    *out = new (std::nothrow) Vexa_Kandorvale();
    return *out ? ffgl::FF_SUCCESS : ffgl::FF_FAIL;
}
