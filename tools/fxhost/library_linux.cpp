/*
 * Wraps dlopen and dlsym: open maps a plug-in with every reference bound at once and keeps it
 * mapped after close, and loadedSymbol looks up exports of a library already in the process
 * without loading anything.
 */
#include "library.h"

#include <dlfcn.h>

namespace fxhost::library {
namespace {

std::string dlErrorText() {
    const char* text = dlerror();
    return text ? text : "unknown dynamic loader error";
}

}  // namespace

void* open(const std::string& path, std::string& error) {
    dlerror();  // clear any stale message
    // RTLD_NODELETE keeps the mapping after dlclose, and RTLD_LOCAL keeps the plug-in's symbols
    // from resolving later loads.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) error = dlErrorText();
    return library;
}

void* symbol(void* library, const char* name, std::string* error) {
    dlerror();
    void* found = dlsym(library, name);
    if (!found && error) *error = dlErrorText();
    dlerror();
    return found;
}

void close(void* library) {
    if (library) dlclose(library);
}

void* loadedSymbol(const std::string& path, const char* name) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return nullptr;
    void* found = dlsym(handle, name);
    dlclose(handle);  // the loader keeps it open for whoever loaded it first
    return found;
}

}  // namespace fxhost::library
