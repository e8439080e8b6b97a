/*
 * Windows counterpart of the loader, built on LoadLibraryExW and GetProcAddress. Paths are turned
 * from UTF-8 into wide text with backslashes. open searches the plug-in's own folder first for its
 * dependencies and pins the module so it stays mapped. Every failure becomes UTF-8 text from the
 * system's message table.
 */
#include "library.h"

#include <windows.h>

namespace fxhost::library {
namespace {

// UTF-8 path to the wide form the loader takes, with backslashes (LoadLibrary does not accept
// forward slashes everywhere).
std::wstring widePath(const std::string& path) {
    std::wstring wide;
    // With a null buffer the call only measures the wide characters needed; an empty or
    // unconvertible path gives 0 and so an empty result.
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    if (n > 0) {
        wide.resize(static_cast<size_t>(n));
        MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
    }
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return wide;
}

std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = "Windows error " + std::to_string(code);
    if (text) {
        // A length of -1 makes the count include the terminating NUL, hence the string of n - 1
        // characters and the check n > 1.
        const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
        if (n > 1) {
            std::string utf8(static_cast<size_t>(n - 1), '\0');
            WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
            // Trailing line breaks and spaces are cut so the text joins the report on one line.
            while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' '))
                utf8.pop_back();
            message += ": " + utf8;
        }
        LocalFree(text);
    }
    return message;
}

}  // namespace

void* open(const std::string& path, std::string& error) {
    const std::wstring wide = widePath(path);
    // Libraries the plug-in depends on are looked for next to it first, as hosts load plug-ins.
    HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        error = systemMessage(GetLastError());
        return nullptr;
    }
    HMODULE pinned = nullptr;
    // Pinning the module by an address inside it, its base, keeps it mapped past the FreeLibrary
    // in close().
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(module), &pinned);
    return module;
}

void* symbol(void* library, const char* name, std::string* error) {
    FARPROC found = GetProcAddress(static_cast<HMODULE>(library), name);
    if (!found && error) *error = systemMessage(GetLastError());
    return reinterpret_cast<void*>(found);
}

void close(void* library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

void* loadedSymbol(const std::string& path, const char* name) {
    // GetModuleHandleW only finds a module this process already loaded and takes no reference, so
    // nothing needs releasing.
    HMODULE module = GetModuleHandleW(widePath(path).c_str());
    return module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
}

}  // namespace fxhost::library
