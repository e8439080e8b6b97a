// fxrender: renders clips through a FreeFrame GL 2.x effect plug-in (see --help).
#include <cstdio>
#include <string>
#include <vector>

#include "render.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return fxrender::run(args, stdout, stderr);
}
