// The few things the plug-in needs from the operating system around OpenGL: which context is
// current, where diagnostic text goes, and the files of the frame log. Everything here has one
// implementation file per system (platform_linux.cpp; a Windows file answers the same calls
// with wglGetCurrentContext, OutputDebugStringA, SHGetFolderPathW and the wide-character file
// functions). Paths are UTF-8 text: on Linux the bytes the system gives, on Windows converted
// to UTF-16 for the wide file functions (from the ANSI code page when a text is not UTF-8).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace glplatform {

// Identity of the GL context current on this thread: the EGL context when one is current,
// otherwise the GLX context; null when none is current. Stable for a context's life and
// different between contexts.
const void* currentContext();

// The debugger output channel: standard error while a debugger (any tracer) is attached to the
// process, nothing otherwise.
bool debuggerAttached();
void debuggerOutput(const std::string& text);

// ---- files ----------------------------------------------------------------------------------

// Separator between the parts of a path.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// The folders of the user's documents in which the plug-in keeps its diagnostics, most
// personal first, without a trailing separator; empty when the system names none. On Linux:
// the XDG documents folder (XDG_DOCUMENTS_DIR in $XDG_CONFIG_HOME/user-dirs.dirs, ~/.config
// when XDG_CONFIG_HOME is unset; ~/Documents when the file names none), ~/Documents, and the
// XDG public-share folder (XDG_PUBLICSHARE_DIR, ~/Public when unnamed). Read anew on every call.
std::vector<std::string> documentFolders();

// Whether something exists at the path (its status can be read).
bool fileExists(const std::string& path);

// Opens the file for appending text, creating it when missing; null when that fails (errno
// tells why).
std::FILE* openForAppend(const std::string& path);

// Makes the folder and every missing parent. True when the folder exists afterwards.
bool makeFolders(const std::string& path);

}  // namespace glplatform
