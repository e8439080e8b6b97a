// A host's own small GL programs (format conversions around the plug-in): a vertex and a
// fragment text compiled and linked on the current context.
#pragma once

#include <string>

namespace fxhost {

// The program's name, or 0 with `log` saying which stage failed and what the driver said.
// Leaves no shader object behind either way.
unsigned linkProgram(const char* vertex, const char* fragment, std::string& log);

}  // namespace fxhost
