// Whether stages spread the costs of a program's first use over earlier or later frames (work
// ahead while a stage is off, first draws one a frame): on unless FX_WARM_AHEAD is "0".
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace fxkit {

inline bool warmAheadEnabled() {
    const char* value = std::getenv("FX_WARM_AHEAD");
    return !(value && std::strcmp(value, "0") == 0);
}

// The side of a target made to warm a program ahead for one of `side` texels: a few texels, a
// power of two where `side` is. A rasteriser's code depends on the formats, the sampling and
// that, not on the sizes.
inline int warmSide(uint64_t side) { return side != 0 && (side & (side - 1)) == 0 ? 2 : 3; }

}  // namespace fxkit
