// The platform layer on Linux (see platform.h).
#include "gl/platform.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace glplatform {

namespace {

using GetContextFn = void* (*)();

// Looked up at run time so that a host on either window-system binding works, and so that the
// plug-in does not force a particular one on the process.
GetContextFn lookup(const char* library, const char* symbol) {
    void* fn = dlsym(RTLD_DEFAULT, symbol);
    if (!fn) {
        void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
        if (!handle) handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
        if (handle) fn = dlsym(handle, symbol);
    }
    return reinterpret_cast<GetContextFn>(fn);
}

}  // namespace

const void* currentContext() {
    static GetContextFn eglCurrent = lookup("libEGL.so.1", "eglGetCurrentContext");
    static GetContextFn glxCurrent = lookup("libGLX.so.0", "glXGetCurrentContext");
    if (eglCurrent) {
        if (void* c = eglCurrent()) return c;
    }
    if (glxCurrent) {
        if (void* c = glxCurrent()) return c;
    }
    return nullptr;
}

bool debuggerAttached() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return false;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "TracerPid: %ld", &tracer) == 1) break;
    }
    std::fclose(f);
    return tracer != 0;
}

void debuggerOutput(const std::string& text) {
    // Like a debugger output channel: the text reaches an attached debugger's terminal and
    // goes nowhere otherwise.
    if (!debuggerAttached()) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// ---- files ----------------------------------------------------------------------------------

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string readText(const std::string& path) {
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// The folder a user-dirs.dirs text names for `key` ("" when it names none usable). The file is
// shell syntax written by xdg-user-dirs: lines KEY="value" where the value is "$HOME" alone or
// followed by a path below it, or an absolute path, with \ escapes; later lines override
// earlier ones, anything else is ignored.
std::string userDir(const std::string& text, const std::string& key, const std::string& home) {
    std::string found;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;

        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line.compare(i, key.size(), key) != 0) continue;
        i = line.find_first_not_of(" \t", i + key.size());
        if (i == std::string::npos || line[i] != '=') continue;
        i = line.find_first_not_of(" \t", i + 1);
        if (i == std::string::npos || line[i] != '"') continue;
        ++i;

        std::string value;
        if (line.compare(i, 5, "$HOME") == 0 && (i + 5 >= line.size() || line[i + 5] == '/' || line[i + 5] == '"')) {
            if (home.empty()) continue;
            value = home;
            i += 5;
        } else if (i >= line.size() || line[i] != '/') {
            continue;
        }
        bool closed = false;
        for (; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (closed) found = value;
    }
    return found;
}

// Runs of separators collapsed into one and a trailing separator dropped (the root stays "/").
std::string tidy(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

bool isFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<std::string> documentFolders() {
    const std::string home = environment("HOME");
    std::string config = environment("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME counts; otherwise the default below the home folder.
    if (config.empty() || config[0] != '/') config = home.empty() ? "" : home + "/.config";
    const std::string dirs = config.empty() ? "" : readText(config + "/user-dirs.dirs");

    const std::string homeDocuments = home.empty() ? "" : home + "/Documents";
    std::string documents = userDir(dirs, "XDG_DOCUMENTS_DIR", home);
    if (documents.empty()) documents = homeDocuments;
    std::string publicShare = userDir(dirs, "XDG_PUBLICSHARE_DIR", home);
    if (publicShare.empty() && !home.empty()) publicShare = home + "/Public";

    std::vector<std::string> folders;
    for (const std::string& f : {documents, homeDocuments, publicShare}) {
        if (!f.empty()) folders.push_back(tidy(f));
    }
    return folders;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::FILE* openForAppend(const std::string& path) { return std::fopen(path.c_str(), "a"); }

bool makeFolders(const std::string& path) {
    if (path.empty()) return false;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (part.back() == '/' || isFolder(part)) continue;
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return isFolder(path);
}

}  // namespace glplatform
