// The few things the plug-in needs from the operating system around OpenGL: which context is
// current, where diagnostic text goes, and the files of the frame log. One implementation file
// per system: platform_linux.cpp, platform_windows.cpp (wglGetCurrentContext, OutputDebugStringA,
// SHGetFolderPathW and the wide-character file functions). Paths are UTF-8 text: on Linux the
// bytes the system gives, on Windows converted to UTF-16 for the wide file functions (from the
// ANSI code page when a text is not UTF-8).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace glplatform {

// Identity of the GL context current on this thread, null when none is current; stable for a
// context's life and different between contexts. Linux: the EGL context when one is current,
// otherwise the GLX context. Windows: wglGetCurrentContext.
const void* currentContext();

// The debugger output channel. Linux: standard error while a debugger (any tracer) is attached to
// the process, nothing otherwise. Windows: OutputDebugStringA, which an attached debugger or a
// debug-output viewer receives.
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
// XDG public-share folder (XDG_PUBLICSHARE_DIR, ~/Public when unnamed). On Windows: the
// documents folder the shell names (SHGetFolderPathW from shell32.dll, loaded and asked once per
// process), then "Documents" below the folders in the environment variables "OneDrive",
// "USERPROFILE" and "PUBLIC", those that are set. Read anew on every call (but for the shell's
// answer).
std::vector<std::string> documentFolders();

// Whether something exists at the path (its status can be read).
bool fileExists(const std::string& path);

// Opens the file for appending text, creating it when missing; null when that fails (errno
// tells why).
std::FILE* openForAppend(const std::string& path);

// Makes the folder and every missing parent. True when the folder exists afterwards.
bool makeFolders(const std::string& path);

}  // namespace glplatform
