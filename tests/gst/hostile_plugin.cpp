// A FreeFrame GL plug-in that takes down whoever asks it about itself: built once with
// HOSTILE_CRASH (plugMain writes through a null pointer when asked for its information) and
// once with HOSTILE_HANG (plugMain never returns when asked for its parameter count). A scan
// must survive both and still offer the good plug-ins beside them.
#include <unistd.h>

#include <cstdint>

#include "abi/ffgl.h"


#ifdef HOSTILE_CRASH
namespace {
volatile int* gNowhere = nullptr;
}
#endif

extern "C" __attribute__((visibility("default"))) uint64_t plugMain(uint32_t code, uint64_t, void*) {
    static ffgl::PluginInfoBlock info{2, 1, {'H', 'O', 'S', 'T'}, "Hostile", 0};
    switch (code) {
    case 0:
#ifdef HOSTILE_CRASH
        *gNowhere = 1;
#endif
        return ffgl::pointerBits(&info);
    case 4:
#ifdef HOSTILE_HANG
        for (;;) pause();
#endif
        return 0;
    default: return ffgl::FF_FAIL;
    }
}
