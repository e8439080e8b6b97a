// Linked programs kept on disk between runs (GL_ARB_get_program_binary), so a show after the
// first starts without compiling. One file per driver and program text, in the user's cache
// folder: $XDG_CACHE_HOME/qor-kandorvale/programs (else ~/.cache/...; on Windows
// %LOCALAPPDATA%\qor-kandorvale\programs). A file is used only when its driver, its text and
// its bytes check out and the driver links it; anything else is built from the text again.
// A folder that cannot be made or written only costs the saving.
#pragma once

#include <GL/glew.h>

#include <string>

namespace ffglex {

// Links `program` from the file kept for this driver and text. False (and the program as it
// was, with no GL error) when there is none or it does not check out.
bool loadProgramBinary(GLuint program, const std::string& text);

// Before glLinkProgram: asks the driver to keep the program's binary retrievable.
void markBinaryRetrievable(GLuint program);

// After a link from the text: writes the program's binary for the next run (a new file beside
// the final name, then renamed over it). Failures are ignored.
void storeProgramBinary(GLuint program, const std::string& text);

// What the kept programs did in this process (for diagnostics and tests).
struct ProgramBinaryCounts {
    int loaded = 0;    // programs linked from a file
    int rejected = 0;  // files found but not used (corrupt, another driver, another text, refused)
    int stored = 0;    // files written
};
ProgramBinaryCounts programBinaryCounts();

// The folder in use for the current environment, empty when there is none (the saving is off).
std::string programBinaryFolder();

}  // namespace ffglex
