// The fxrender program: loads the plug-in, opens the input, renders every frame through
// the plug-in in a headless GL context and writes the outputs.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace fxrender {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // something went wrong while preparing or rendering
constexpr int kExitUsage = 2;    // the command line is wrong

// Where the default plug-in is: the first of <exe dir>/QorKandorvale.so,
// <exe dir>/../<libdir>/freeframe/QorKandorvale.so (as installed), <exe dir>/../QorKandorvale.so,
// <exe dir>/../../QorKandorvale.so that exists, else the path of the build that made fxrender.
std::string defaultPluginPath();

// Runs fxrender with argv[1..]; messages go to `out` (listings, help) and `err`.
int run(const std::vector<std::string>& args, FILE* out, FILE* err);

}  // namespace fxrender
