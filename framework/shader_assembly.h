// Turns an effect's fragment shader into the framework's main, pre and state program texts.
#pragma once

#include <initializer_list>
#include <string>

#include "gl/shader_program.h"

namespace fxassembly {

// Replaces calls of the GLSL builtins that misbehave at degenerate inputs by their guarded
// fx versions (smoothstep, normalize, sqrt, pow, atan, log2, log).
std::string substituteBuiltins(std::string text);

// The effect's text for the main program: its main renamed and i_uv replaced by fxUV.
std::string mainEditedEffect(const std::string& effect);
// The effect's text for the pre and state programs: only its main renamed.
std::string sideEditedEffect(const std::string& effect);

std::string defineHeader(bool genericInertia, bool make3D, bool motionReveal);

// The common library: its banner, the helpers shared with the framework's passes, the effect
// vocabulary and the Studio 3D functions.
std::string commonLibrary();
extern const char kCommonBanner[];
const char* fxSafeLibrary();
const char* helperLibrary();
const char* wrapperMain();

extern const char kPreHead[];
extern const char kPreMain[];
extern const char kStateHead[];
extern const char kStateMain[];

std::string assembleMainText(const std::string& effect, bool genericInertia, bool make3D, bool motionReveal);
std::string assemblePreText(const std::string& effect);
std::string assembleStateText(const std::string& effect);

}  // namespace fxassembly
