// A minimal FreeFrame GL 2.x plug-in for the fxrender tests: one input, one parameter
// ("Level"), draws nothing. The environment steers it:
//   FXRENDER_STUB_TYPE=N        plug-in type in the information block (0 effect, 1 source)
//   FXRENDER_STUB_FAIL_FRAME=K  the frame call with index K (counting from 0) answers FF_FAIL
//   FXRENDER_STUB_BEAT_LOG=FILE every frame call appends "frame bpm barPhase" (the last beat
//                               the host sent) as one line to FILE
// Built with FXRENDER_STUB_NO_ENTRY it exports no plugMain at all.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "abi/ffgl.h"


#ifndef FXRENDER_STUB_NO_ENTRY
namespace {

struct StubInstance {
    long frames = 0;
    float level = 0.25f;
    float bpm = 0.0f, barPhase = 0.0f;
};

void logBeat(const StubInstance& self, long frame) {
    const char* path = std::getenv("FXRENDER_STUB_BEAT_LOG");
    if (!path) return;
    if (FILE* log = std::fopen(path, "a")) {
        std::fprintf(log, "%ld %.6f %.6f\n", frame, self.bpm, self.barPhase);
        std::fclose(log);
    }
}

long envNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text ? std::atol(text) : fallback;
}

ffgl::PluginInfoBlock infoBlock() {
    ffgl::PluginInfoBlock block{};
    block.apiMajorVersion = 2;
    block.apiMinorVersion = 1;
    std::memcpy(block.uniqueId, "FXST", 4);
    std::strncpy(block.name, "fxrender stub", sizeof block.name);
    block.type = static_cast<uint32_t>(envNumber("FXRENDER_STUB_TYPE", 0));
    return block;
}

const char kName[] = "Level";

}  // namespace

extern "C" __attribute__((visibility("default"))) uint64_t plugMain(uint32_t code, uint64_t input,
                                                                   void* instance) {
    static ffgl::PluginInfoBlock info;
    static ffgl::PluginExtendedInfoBlock extended{1, 0, "", "", 0, nullptr};
    auto* self = static_cast<StubInstance*>(instance);
    switch (code) {
    case 0:
        info = infoBlock();
        return ffgl::pointerBits(&info);
    case 13: return ffgl::pointerBits(&extended);
    case 2: return ffgl::FF_SUCCESS;
    case 4: return 1;
    case 5: return input == 0 ? ffgl::pointerBits(kName) : 0;
    case 6: return input == 0 ? ffgl::floatBits(0.25f) : ffgl::FF_FAIL;
    case 15: return input == 0 ? 10 : ffgl::FF_FAIL;
    case 31: return input == 0 ? 1 : ffgl::FF_FAIL;
    case 35: return ffgl::pointerBits("");  // the one element of a ranged parameter
    case 36: return ffgl::floatBits(0.0f);
    case 41: {
        auto* range = ffgl::bitsToPointer<ffgl::RangeAnswer>(input);
        if (!range) return ffgl::FF_FAIL;
        range->minimum = 0.0f;
        range->maximum = 1.0f;
        return ffgl::FF_SUCCESS;
    }
    case 10: return (input == 5 || input == 10 || input == 11) ? 1 : 0;
    case 18: return ffgl::pointerBits(new StubInstance);
    case 19:
        delete self;
        return ffgl::FF_SUCCESS;
    case 8: {
        auto* request = ffgl::bitsToPointer<ffgl::SetValueRequest>(input);
        if (!self || !request || request->index != 0) return ffgl::FF_FAIL;
        self->level = ffgl::bitsFloat(request->value);
        return ffgl::FF_SUCCESS;
    }
    case 9: return (self && input == 0) ? ffgl::floatBits(self->level) : ffgl::FF_FAIL;
    case 17: {
        if (!self) return ffgl::FF_FAIL;
        const long index = self->frames++;
        logBeat(*self, index);
        return index == envNumber("FXRENDER_STUB_FAIL_FRAME", -1) ? ffgl::FF_FAIL : ffgl::FF_SUCCESS;
    }
    case 38: {
        auto* beat = ffgl::bitsToPointer<ffgl::Beat>(input);
        if (!self || !beat) return ffgl::FF_FAIL;
        self->bpm = beat->bpm;
        self->barPhase = beat->barPhase;
        return ffgl::FF_SUCCESS;
    }
    case 20: case 21: case 22: case 23: return self ? ffgl::FF_SUCCESS : ffgl::FF_FAIL;
    default: return ffgl::FF_FAIL;
    }
}
#else
extern "C" __attribute__((visibility("default"))) int fxrenderStubWithoutEntry() { return 1; }
#endif
