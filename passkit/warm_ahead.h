// Whether stages spread the costs of a program's first use over earlier or later frames (work
// ahead while a stage is off, first draws one a frame): on unless FX_WARM_AHEAD is "0".
#pragma once

#include <cstdlib>
#include <cstring>

namespace fxkit {

inline bool warmAheadEnabled() {
    const char* value = std::getenv("FX_WARM_AHEAD");
    return !(value && std::strcmp(value, "0") == 0);
}

}  // namespace fxkit
