// The perf probe plug-in (see perf_probe.h).
#include "perf_probe.h"

#include <new>

#include "framework/fxbase.h"
#include "framework/perf.h"
#include "host/plugin_entry.h"

namespace {

// Current time of the test clock: qkPerfProbeSetTime sets it and each frame adds gFrameCost to it.
double gNow = 0.0;
double gFrameCost = 0.0;

double testClock() { return gNow; }

class PerfProbe : public FXBase {
public:
    PerfProbe() { setupEffect("void main()\n{\n    fragColor = texture(inputTexture, i_uv);\n}\n", 0, 0, 2); }

    // Runs inside each frame just before the main draw, so the frame log sees that frame take
    // gFrameCost seconds; with time 1.0 and cost 0.02, later readings in the frame give 1.02.
    void beforeMainDraw() override { gNow += gFrameCost; }
};

}  // namespace

ffgl::FFResult createPluginInstance(CFFGLPlugin** out) {
    if (!out) return ffgl::FF_FAIL;
    *out = new (std::nothrow) PerfProbe();
    return *out ? ffgl::FF_SUCCESS : ffgl::FF_FAIL;
}

extern "C" {

__attribute__((visibility("default"))) void qkPerfProbeSetTime(double seconds) {
    // Points the framework's perf clock at testClock before setting gNow, so from here on the
    // frame log reads only the time the test sets.
    fxperf::setClock(testClock);
    gNow = seconds;
}

__attribute__((visibility("default"))) void qkPerfProbeSetFrameCost(double seconds) { gFrameCost = seconds; }

}  // extern "C"
