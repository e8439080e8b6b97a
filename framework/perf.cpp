#include "framework/perf.h"

// Frame logging and pass timing arrive with the monitoring work; until then the pipeline's
// calls cost nothing.
void PerfMonitor::frameBegin() {}
void PerfMonitor::frameEnd(int32_t, int32_t, float) {}
void PerfMonitor::release() {}
void (*g_passBoundaryHook)(int) = nullptr;
void beginPassTimer(int pass) {
    if (g_passBoundaryHook) g_passBoundaryHook(pass);
}
void passTimesReport() {
    if (g_passBoundaryHook) g_passBoundaryHook(-1);
}
