#include "gl/platform.h"

#include <direct.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace glplatform {

const void* currentContext() { return wglGetCurrentContext(); }

bool debuggerAttached() { return IsDebuggerPresent() != FALSE; }

void debuggerOutput(const std::string& text) {
    // OutputDebugStringA stops at the first NUL; compiler logs have none.
    OutputDebugStringA(text.c_str());
}

// ---- text and paths -------------------------------------------------------------------------

namespace {

// UTF-8 to UTF-16 for the wide functions; text that is not valid UTF-8 was written in the
// system's ANSI code page.
std::wstring toWide(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    UINT codePage = CP_UTF8;
    int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (n <= 0) {
        codePage = CP_ACP;
        n = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
        if (n <= 0) return {};
    }
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), n);
    return wide;
}

std::string toUtf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The length of the part of a path that names no folder to make: "C:\" (or "C:"), "\\server\share\"
// of a network path, "\" of a path from the drive's root; 0 for a relative path.
size_t rootLength(const std::wstring& path) {
    if (path.size() >= 2 && path[1] == L':') return path.size() >= 3 && isSeparator(path[2]) ? 3 : 2;
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        // \\server\share\: past the separators after the server and the share names
        size_t i = 2, separators = 0;
        for (; i < path.size() && separators < 2; ++i)
            if (isSeparator(path[i])) ++separators;
        return i;
    }
    return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

// The wide path without separators at its end (the C runtime's status functions do not accept
// them), except those that belong to its root.
std::wstring withoutTrailingSeparators(std::wstring path) {
    const size_t root = rootLength(path);
    while (path.size() > root && isSeparator(path.back())) path.pop_back();
    return path;
}

bool status(const std::wstring& path, struct _stat64& st) {
    return !path.empty() && _wstat64(withoutTrailingSeparators(path).c_str(), &st) == 0;
}

bool isFolder(const std::wstring& path) {
    struct _stat64 st;
    return status(path, st) && (st.st_mode & _S_IFDIR) != 0;
}

std::string environment(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value ? toUtf8(value) : std::string();
}

// The user's documents folder as the shell names it, asked once per process. shell32.dll is
// loaded only for this and stays loaded.
const std::string& shellDocumentsFolder() {
    static std::once_flag once;
    static std::string folder;
    std::call_once(once, [] {
        using GetFolderPath = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
        HMODULE shell = LoadLibraryW(L"shell32.dll");
        if (!shell) return;
        auto getFolderPath = reinterpret_cast<GetFolderPath>(
            reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")));
        if (!getFolderPath) return;
        wchar_t path[MAX_PATH] = {};
        const int kPersonal = 5;       // CSIDL_PERSONAL: the user's documents
        const DWORD kCurrentPath = 0;  // SHGFP_TYPE_CURRENT
        if (SUCCEEDED(getFolderPath(nullptr, kPersonal, nullptr, kCurrentPath, path))) folder = toUtf8(path);
    });
    return folder;
}

}  // namespace

// ---- files ----------------------------------------------------------------------------------

std::vector<std::string> documentFolders() {
    std::vector<std::string> folders;
    const std::string& documents = shellDocumentsFolder();
    if (!documents.empty()) folders.push_back(documents);
    for (const wchar_t* name : {L"OneDrive", L"USERPROFILE", L"PUBLIC"}) {
        const std::string value = environment(name);
        if (!value.empty()) folders.push_back(value + "\\Documents");
    }
    return folders;
}

bool fileExists(const std::string& path) {
    struct _stat64 st;
    return status(toWide(path), st);
}

std::FILE* openForAppend(const std::string& path) {
    const std::wstring wide = toWide(path);
    if (wide.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    return _wfopen(wide.c_str(), L"a");
}

bool makeFolders(const std::string& path) {
    const std::wstring wide = withoutTrailingSeparators(toWide(path));
    if (wide.empty()) return false;
    for (size_t i = rootLength(wide); i <= wide.size(); ++i) {
        if (i < wide.size() && !isSeparator(wide[i])) continue;
        const std::wstring part = wide.substr(0, i);
        if (part.empty() || isSeparator(part.back()) || isFolder(part)) continue;
        if (_wmkdir(part.c_str()) != 0 && errno != EEXIST) return false;
    }
    return isFolder(wide);
}

}  // namespace glplatform
