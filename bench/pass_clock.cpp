// The bench build's pass clock: at every pass boundary of a frame it finishes the GL work and
// adds the wall time since the last boundary to the pass that ran, so that the benchmark can
// split a frame into its passes. Linked only into the bench build of the plug-in.
#include <GL/glew.h>

#include <chrono>

#include "framework/perf.h"

namespace {

constexpr int kPasses = 8;
double g_ms[kPasses] = {};
int g_current = -1;
std::chrono::steady_clock::time_point g_last;

void mark(int pass) {
    glFinish();
    const auto now = std::chrono::steady_clock::now();
    if (g_current >= 0 && g_current < kPasses)
        g_ms[g_current] += std::chrono::duration<double, std::milli>(now - g_last).count();
    g_current = pass;
    g_last = now;
}

struct Install {
    Install() { g_passBoundaryHook = mark; }
} g_install;

}  // namespace

// Copies up to n pass times (ms since the last call, in pass order: stab, fields, hist, pre,
// state, main, blit, debris) into out, resets them and answers the number of passes.
extern "C" __attribute__((visibility("default"))) int qkBenchPassTimes(double* out, int n) {
    for (int p = 0; p < kPasses && out && p < n; ++p) out[p] = g_ms[p];
    for (double& v : g_ms) v = 0.0;
    g_current = -1;
    return kPasses;
}
