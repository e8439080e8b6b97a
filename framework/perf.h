// Opt-in frame timing: the per-instance frame log and the process-wide pass timers.
#pragma once

#include <cstdint>

struct PerfState;

enum PassTimer : int {
    kPassStab = 0,
    kPassFields,
    kPassHist,
    kPassPre,
    kPassState,
    kPassMain,
    kPassBlit,
    kPassDebris,
};

// The frame log of one instance.
class PerfMonitor {
public:
    void frameBegin();
    void frameEnd(int32_t width, int32_t height, float scale);
    void release();
};

void beginPassTimer(int pass);

// Called at every pass boundary with the pass that starts (-1 when the frame ends), when set.
// Only the benchmark build of the plug-in sets it; the product never does.
extern void (*g_passBoundaryHook)(int pass);
void passTimesReport();
