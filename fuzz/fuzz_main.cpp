// libFuzzer's entry points: every input is a script of host calls (host_script.h).
#include <cstdio>
#include <cstdlib>

#include "host_script.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!qkfuzz::setUp(true)) {
        std::fprintf(stderr, "the fuzzer needs a GL context (Mesa's EGL and software driver)\n");
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qkfuzz::run(data, size);
    return 0;
}
