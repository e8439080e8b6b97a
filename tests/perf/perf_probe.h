// The perf probe: a plain pass-through effect on the framework whose frame log reads a clock the
// test sets, so that seconds of frames take no time. Each frame can also be given a cost: the
// clock moves on by it inside the frame, just before the main draw.
#pragma once

extern "C" {
// Puts the test's clock in place (on first use) and sets it to `seconds`.
using QkPerfProbeSetTimeFn = void (*)(double seconds);
// Seconds the clock moves on during every following frame.
using QkPerfProbeSetFrameCostFn = void (*)(double seconds);
}
