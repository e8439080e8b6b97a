/*
 * Builds the GLSL source of an effect's main, pre and state programs by splicing text. Each
 * assemble function puts a define header first and the safe library after it, both unchanged. It
 * then runs substituteBuiltins over the common library, the edited effect and a closing main. For
 * the main program, the effect's main becomes fxMainQor, fxUV replaces i_uv, and the wrapper
 * closes the text. The pre and state programs rename the effect's main to fxUnusedMainQor and end
 * with their own main, which calls fxPre or fxState and clamps the result.
 */
#include "framework/shader_assembly.h"

#include "glsl/common.h"
#include "glsl/fx_helpers.h"
#include "glsl/fx_safe.h"
#include "glsl/studio3d.h"
#include "glsl/inertia_rest_check.h"
#include "glsl/wrapper_main.h"

namespace fxassembly {

const char kPreHead[] =
    "#define FX_PRE 1\n"
    "vec2 fxUV;\n"
    "vec2 fxUV0;\n"
    "uniform sampler2D revealField;\n";
// Divides i_uv by maxUV before calling fxPre and clamps the colour to ±65000; the state main below
// clamps to 0..65000 instead.
const char kPreMain[] = "\nvoid main() { fragColor = clamp( fxPre( i_uv / maxUV ), vec4( -65000.0 ), vec4( 65000.0 ) ); }\n";
const char kStateHead[] =
    "#define FX_STATE 1\n"
    "vec2 fxUV;\n"
    "vec2 fxUV0;\n"
    "uniform sampler2D revealField;\n";
const char kStateMain[] = "\nvoid main() { fragColor = clamp( fxState( i_uv / maxUV ), vec4( 0.0 ), vec4( 65000.0 ) ); }\n";

namespace {

bool isIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void substituteOne(std::string& text, const std::string& name, const std::string& replacement) {
    size_t pos = text.find(name);
    while (pos != std::string::npos) {
        // A match counts only at an identifier start not preceded by '.', so member calls and
        // longer names ending in the name stay. The next non-blank character must also be '(', so
        // atan2( keeps its atan because '2' follows.
        const bool startsIdentifier = pos == 0 || (!isIdentChar(text[pos - 1]) && text[pos - 1] != '.');
        size_t after = pos + name.size();
        while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
        const bool isCall = after < text.size() && text[after] == '(';
        if (startsIdentifier && isCall) {
            text.replace(pos, name.size(), replacement);
            // Moves pos to the replacement's last character, so the search resumes right after it
            // and never rescans the inserted text.
            pos += replacement.size() - 1;
        }
        pos = text.find(name, pos + 1);
    }
}

std::string replaceFirst(std::string text, const std::string& from, const std::string& to) {
    const size_t pos = text.find(from);
    if (pos != std::string::npos) text.replace(pos, from.size(), to);
    return text;
}

}  // namespace

std::string substituteBuiltins(std::string text) {
    // Each rule runs over the whole text in turn. Matching is case-sensitive, so the capitalised
    // fx names already inserted are not matched again.
    static const char* const rules[][2] = {
        {"smoothstep", "fxSmoothstep"}, {"normalize", "fxNormalize"}, {"sqrt", "fxSqrt"}, {"pow", "fxPow"},
        {"atan", "fxAtan"},             {"log2", "fxLog2"},           {"log", "fxLog"},
    };
    for (const auto& rule : rules) substituteOne(text, rule[0], rule[1]);
    return text;
}

std::string mainEditedEffect(const std::string& effect) {
    std::string text = replaceFirst(effect, "void main()", "void fxMainQor()");
    size_t pos = 0;
    // Replaces every occurrence as plain text, inside longer identifiers too, and continues after
    // the four inserted characters.
    while ((pos = text.find("i_uv", pos)) != std::string::npos) {
        text.replace(pos, 4, "fxUV");
        pos += 4;
    }
    return text;
}

std::string sideEditedEffect(const std::string& effect) {
    return replaceFirst(effect, "void main()", "void fxUnusedMainQor()");
}

std::string defineHeader(bool genericInertia, bool make3D, bool motionReveal) {
    std::string h;
    h += std::string("#define FX_GENERIC_INERTIA ") + (genericInertia ? "1" : "0") + "\n";
    h += std::string("#define FX_MAKE_3D ") + (make3D ? "1" : "0") + "\n";
    h += std::string("#define FX_MOTION_REVEAL ") + (motionReveal ? "1" : "0") + "\n";
    h += "vec2 fxUV;\n";
    h += "vec2 fxUV0;\n";
    h += "uniform sampler2D revealField;\n";
    h += "uniform sampler2D inertiaField;\n";
    h += "uniform float fxInertiaPre;\n";
    return h;
}

const char kCommonBanner[] = "// ---------------------------------------------------------------- QorFX common\n";
std::string commonLibrary() {
    return std::string(kCommonBanner) + glsl::fx_helpers + glsl::common + glsl::studio3d;
}
const char* fxSafeLibrary() { return glsl::fx_safe; }
const char* helperLibrary() { return glsl::fx_helpers; }
const char* wrapperMain() {
    // The rest check the wrapper's inertia disc asks first, then the wrapper itself.
    static const std::string text = std::string(glsl::inertia_rest_check) + glsl::wrapper_main;
    return text.c_str();
}
std::string assembleMainText(const std::string& effect, bool genericInertia, bool make3D, bool motionReveal) {
    return defineHeader(genericInertia, make3D, motionReveal) + fxSafeLibrary() +
           substituteBuiltins(commonLibrary() + mainEditedEffect(effect) + wrapperMain());
}

std::string assemblePreText(const std::string& effect) {
    return kPreHead + std::string(fxSafeLibrary()) +
           substituteBuiltins(commonLibrary() + sideEditedEffect(effect) + kPreMain);
}

std::string assembleStateText(const std::string& effect) {
    return kStateHead + std::string(fxSafeLibrary()) +
           substituteBuiltins(commonLibrary() + sideEditedEffect(effect) + kStateMain);
}

}  // namespace fxassembly
