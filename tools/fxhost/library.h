// Plug-in libraries opened the way a host opens them, one implementation per system:
// library_linux.cpp (dlopen), library_windows.cpp (LoadLibraryW). Paths are UTF-8.
#pragma once

#include <string>

namespace fxhost::library {

// Loads the library with every reference resolved now. It stays mapped after close(), so that
// anything the plug-in left behind can still be traced to it. Null on failure, with the
// system's reason in `error`.
void* open(const std::string& path, std::string& error);

// The exported C symbol `name`, or null (with the reason in `error` when given).
void* symbol(void* library, const char* name, std::string* error = nullptr);

void close(void* library);

// The exported C symbol `name` of a library this process has already loaded from `path`, or
// null; loads nothing.
void* loadedSymbol(const std::string& path, const char* name);

}  // namespace fxhost::library
