// A hostile host for the plug-in, driven by bytes: each input is a script of host calls through
// plugMain. The same interpreter runs under libFuzzer (fuzz_main.cpp) and replays the committed
// corpus in the ordinary test builds (replay_main.cpp).
//
// Script format: a sequence of operations, each an opcode byte (taken modulo 8) followed by
// its operands; operands past the end of the input read as zero bytes.
//
//   0 call     code, id, then the input the code takes (see buildInput): any code of the table
//              and beyond, with null or well-formed structures placed against a guard page
//   1 frame    id, framebuffer, viewport, input count, texture, size lie    (code 17)
//   2 create   width, height, shape                                          (code 18)
//   3 destroy  id                                                            (code 19)
//   4 time     id, seconds                                                   (code 20)
//   5 beat     id, bpm, bar phase                                            (code 38)
//   6 param    id, index, value                                              (code 8)
//   7 resize   id, width, height, shape                                      (code 23)
//
// An id byte picks (low two bits) a live instance, a destroyed one, a foreign id (zeros, the
// plug-in's own information blocks, a host pointer, small numbers) or null; the rest of the
// byte picks which. Numbers come from tables of edge values (NaN, infinities, denormals, the
// largest values, 0, -0, 1x1 to extreme aspect ratios) or from raw input bytes.
//
// After every call the host checks what a host can: its framebuffer bindings, viewport and
// program are as it set them and no GL error is pending; the answer is the code's failure value
// whenever the id is no live instance or the code is outside the table; a frame that draws
// leaves only finite values in the host's float framebuffer. A breach aborts the process, which
// libFuzzer records as a crash. At the end of the input every live instance is destroyed.
// With QK_FUZZ_TRACE set in the environment every call and its answer go to standard error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qkfuzz {

// Makes the GL context, the host's textures and framebuffers and one instance that lives for
// the whole process (so that the shared programs stay compiled between inputs). With warmUp it
// draws that instance with every material, stage and texture and target format, so that no
// input pays for compiling a program (a timeout under libFuzzer). False with a message on
// standard error when there is no GL context.
bool setUp(bool warmUp);

// Runs one script.
void run(const uint8_t* data, size_t size);

}  // namespace qkfuzz
