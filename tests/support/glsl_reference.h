// GLSL built-ins as the CPU references of the tests compute them, in double precision.
#pragma once

#include <algorithm>

namespace qktest {

// smoothstep(e0, e1, x) for e0 != e1.
inline double smoothstep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

}  // namespace qktest
