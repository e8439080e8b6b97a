// The program texts an effect's shader is turned into: the builtin substitution, the edits of
// the effect text, the fixed headers and mains, and the order in which the pieces are joined.
// Expected texts are written out character by character, except that the long fixed texts
// they contain are rewritten by the test's own copy of the rules; nothing here needs a GL
// context.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "effect/assembly_rules.h"
#include "framework/fxbase.h"
#include "framework/shader_assembly.h"
#include "glsl/common.h"
#include "glsl/fx_helpers.h"
#include "glsl/fx_safe.h"
#include "glsl/studio3d.h"
#include "glsl/wrapper_main.h"

namespace {

using assemblyrules::guardedCalls;
using fxassembly::substituteBuiltins;

// The common library as the effect programs receive it: its banner, the helpers it shares with
// the framework's passes, the effect vocabulary, the Studio 3D functions.
std::string commonLibraryText() {
    // The banner, then the shared helpers, the common vocabulary and the Studio 3D functions,
    // joined in that order. The composition tests pass this through guardedCalls, so its builtin
    // calls appear in the expected texts already renamed, e.g. sqrt( becomes fxSqrt(.
    return std::string("// ---------------------------------------------------------------- QorFX common\n") +
           glsl::fx_helpers + glsl::common + glsl::studio3d;
}

// ---- builtin substitution -------------------------------------------------------------------

struct SubstitutionCase {
    // Used both as the test-name suffix and by operator<<, so it must be unique in its table and
    // made only of letters, digits and underscores, as googletest requires of parameter names.
    const char* name;
    std::string input;
    std::string expected;
};

// Prints only the case name, so a failing parameterised test is reported by name rather than as a
// dump of the struct's bytes.
std::ostream& operator<<(std::ostream& out, const SubstitutionCase& c) { return out << c.name; }

class Substitution : public ::testing::TestWithParam<SubstitutionCase> {};

TEST_P(Substitution, RewritesExactlyTheBuiltinCalls) {
    const SubstitutionCase& c = GetParam();
    // The input is echoed between brackets so leading or trailing spaces, tabs and line breaks
    // stay visible in the failure message.
    EXPECT_EQ(substituteBuiltins(c.input), c.expected) << "input: [" << c.input << "]";
}

// The table pins the rule down: a builtin is renamed when the text starts there or the preceding
// character is not a letter, digit, dot or underscore, and only spaces or tabs come before the
// parenthesis. So "pow\n(" stays, "inversesqrt(" stays because 'e' precedes sqrt, and comments and
// macro bodies are rewritten like code. The AlreadyGuardedStays case holds because the guarded
// names carry a capital, e.g. fxPow contains Pow, never pow.
const SubstitutionCase kSubstitutionCases[] = {
    {"PowCall", "pow( x, 2.0 )", "fxPow( x, 2.0 )"},
    {"PowSpaceBeforeParen", "pow (x, 2.0)", "fxPow (x, 2.0)"},
    {"PowTabsAndSpacesBeforeParen", "pow \t (x, 2.0)", "fxPow \t (x, 2.0)"},
    {"PowAfterOperator", "y = 1.0+pow(x, 2.0);", "y = 1.0+fxPow(x, 2.0);"},
    {"PowInsideParens", "(pow(x, y))", "(fxPow(x, y))"},
    {"LetterBeforeStays", "mypow( x )", "mypow( x )"},
    {"UnderscoreBeforeStays", "_pow( x )", "_pow( x )"},
    {"DotBeforeStays", "v.pow( x )", "v.pow( x )"},
    {"DigitBeforeStays", "2pow( x )", "2pow( x )"},
    {"LineBreakBeforeParenStays", "pow\n( x )", "pow\n( x )"},
    {"CarriageReturnBeforeParenStays", "pow\r\n( x )", "pow\r\n( x )"},
    {"NotACallStays", "float pow2 = pow;", "float pow2 = pow;"},
    {"LongerNameStays", "powf( x ) + log2x( y )", "powf( x ) + log2x( y )"},
    {"UpperCaseStays", "POW( x ) + Sqrt( y )", "POW( x ) + Sqrt( y )"},
    {"NameAtVeryEndStays", "x = pow", "x = pow"},
    {"NameAndSpacesAtVeryEndStay", "x = sqrt  ", "x = sqrt  "},
    {"InverseSqrtStays", "inversesqrt( x )", "inversesqrt( x )"},
    {"Log2", "log2( x )", "fxLog2( x )"},
    {"Log", "log( x )", "fxLog( x )"},
    {"Log2AndLogTogether", "log2(a) * log(b)", "fxLog2(a) * fxLog(b)"},
    {"Atan", "atan( y, x ) + atan(t)", "fxAtan( y, x ) + fxAtan(t)"},
    {"Normalize", "vec3 n = normalize(v);", "vec3 n = fxNormalize(v);"},
    {"Smoothstep", "smoothstep(0.0, 1.0, t)", "fxSmoothstep(0.0, 1.0, t)"},
    {"Sqrt", "sqrt(x)", "fxSqrt(x)"},
    {"NestedRepeatedCalls", "pow(pow(a,b),c)", "fxPow(fxPow(a,b),c)"},
    {"AdjacentDifferentCalls", "sqrt(sqrt(x))+normalize(normalize(v))",
     "fxSqrt(fxSqrt(x))+fxNormalize(fxNormalize(v))"},
    {"AllSevenOnOneLine",
     "smoothstep(a,b,x)*normalize(v).x*sqrt(s)*pow(p,q)*atan(y,x)*log2(l)*log(m)",
     "fxSmoothstep(a,b,x)*fxNormalize(v).x*fxSqrt(s)*fxPow(p,q)*fxAtan(y,x)*fxLog2(l)*fxLog(m)"},
    {"InsideLineComment", "// sqrt( x ) keeps its name? no\n", "// fxSqrt( x ) keeps its name? no\n"},
    {"InsideBlockComment", "/* pow(a, b) */", "/* fxPow(a, b) */"},
    {"InsideMacroBody", "#define LEN(v) sqrt(dot(v, v))\n", "#define LEN(v) fxSqrt(dot(v, v))\n"},
    {"AtStartOfText", "normalize(v)", "fxNormalize(v)"},
    {"AfterLineBreak", "a;\nlog(x)", "a;\nfxLog(x)"},
    {"AlreadyGuardedStays", "fxPow(a, b) + fxLog2(c) + fxSmoothstep(0.0, 1.0, t)",
     "fxPow(a, b) + fxLog2(c) + fxSmoothstep(0.0, 1.0, t)"},
    {"EmptyText", "", ""},
};

// Turns each case name into the instance suffix, e.g.
// Builtins/Substitution.RewritesExactlyTheBuiltinCalls/PowCall.
INSTANTIATE_TEST_SUITE_P(Builtins, Substitution, ::testing::ValuesIn(kSubstitutionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Idempotence follows from the renaming: the first letter after fx is upper-cased, so "fxSqrt(" no
// longer contains a lower-case builtin name for a second pass to find.
TEST(SubstitutionRules, ApplyingTwiceChangesNothingMore) {
    const std::string once = substituteBuiltins(
        "vec3 n = normalize(v); float l = log(x) + log2(y); float a = atan(y, x); float s = sqrt(pow(t, 2.0));");
    EXPECT_EQ(substituteBuiltins(once), once);
}

// ---- edited effect texts ---------------------------------------------------------------------

struct EditCase {
    const char* name;
    std::string effect;
    // Expected main-program text: first exact "void main()" renamed to "void fxMainQor()", then
    // every i_uv turned into fxUV.
    std::string mainEdited;
    // Expected side-program text: the same first main renamed to "void fxUnusedMainQor()", with
    // i_uv left as it is.
    std::string sideEdited;
};

std::ostream& operator<<(std::ostream& out, const EditCase& c) { return out << c.name; }

class EffectEdits : public ::testing::TestWithParam<EditCase> {};

TEST_P(EffectEdits, MainAndSideTexts) {
    const EditCase& c = GetParam();
    // Both edits start from the same untouched effect text; neither is applied to the other's
    // output.
    EXPECT_EQ(fxassembly::mainEditedEffect(c.effect), c.mainEdited);
    EXPECT_EQ(fxassembly::sideEditedEffect(c.effect), c.sideEdited);
}

// Only the exact spelling "void main()" counts, and only its first occurrence, even inside a
// comment; later mains stay. i_uv is replaced anywhere, even inside longer names: in "i_i_uv" the
// match starts at index 2, giving "i_fxUV".
const EditCase kEditCases[] = {
    {"PlainPassThrough", "void main() { fragColor = texture( inputTexture, i_uv ); }",
     "void fxMainQor() { fragColor = texture( inputTexture, fxUV ); }",
     "void fxUnusedMainQor() { fragColor = texture( inputTexture, i_uv ); }"},
    {"OnlyFirstMainRenamed", "void main() {}\nvoid main() {}\n", "void fxMainQor() {}\nvoid main() {}\n",
     "void fxUnusedMainQor() {}\nvoid main() {}\n"},
    {"DifferentlySpacedMainStays", "void main () {}\nvoid  main() {}\n", "void main () {}\nvoid  main() {}\n",
     "void main () {}\nvoid  main() {}\n"},
    {"SpacedFormBeforeExactOne", "void main( ) {}\nvoid main() { x = i_uv; }",
     "void main( ) {}\nvoid fxMainQor() { x = fxUV; }", "void main( ) {}\nvoid fxUnusedMainQor() { x = i_uv; }"},
    {"MainInCommentIsTheFirst", "// void main() here\nvoid main() {}", "// void fxMainQor() here\nvoid main() {}",
     "// void fxUnusedMainQor() here\nvoid main() {}"},
    {"IuvInsideLongerNames", "vec2 hi_uv2 = i_uv; float i_uvx;", "vec2 hfxUV2 = fxUV; float fxUVx;",
     "vec2 hi_uv2 = i_uv; float i_uvx;"},
    {"IuvBackToBack", "i_uvi_uv i_i_uv", "fxUVfxUV i_fxUV", "i_uvi_uv i_i_uv"},
    {"IuvInCommentsAndMacros", "#define UV (i_uv / maxUV)\n// reads i_uv\n",
     "#define UV (fxUV / maxUV)\n// reads fxUV\n", "#define UV (i_uv / maxUV)\n// reads i_uv\n"},
    {"NoMainAtAll", "vec4 f() { return vec4(0.0); }", "vec4 f() { return vec4(0.0); }",
     "vec4 f() { return vec4(0.0); }"},
};

INSTANTIATE_TEST_SUITE_P(Texts, EffectEdits, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- fixed texts -----------------------------------------------------------------------------

TEST(FixedTexts, DefineHeaderLines) {
    // The tail is the same for every flag combination; only the three define values change.
    const std::string tail =
        "vec2 fxUV;\n"
        "vec2 fxUV0;\n"
        "uniform sampler2D revealField;\n"
        "uniform sampler2D inertiaField;\n"
        "uniform float fxInertiaPre;\n";
    EXPECT_EQ(fxassembly::defineHeader(false, false, false),
              "#define FX_GENERIC_INERTIA 0\n#define FX_MAKE_3D 0\n#define FX_MOTION_REVEAL 0\n" + tail);
    EXPECT_EQ(fxassembly::defineHeader(true, true, true),
              "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 1\n" + tail);
    // The mixed combinations tie the first argument to FX_GENERIC_INERTIA, the second to
    // FX_MAKE_3D and the third to FX_MOTION_REVEAL.
    EXPECT_EQ(fxassembly::defineHeader(true, false, true),
              "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 0\n#define FX_MOTION_REVEAL 1\n" + tail);
    EXPECT_EQ(fxassembly::defineHeader(false, true, false),
              "#define FX_GENERIC_INERTIA 0\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 0\n" + tail);
}

TEST(FixedTexts, PreAndStateHeadsAndMains) {
    // The pre and state heads differ only in their define line, and neither declares the inertia
    // field or fxInertiaPre. The mains call fxPre or fxState at i_uv / maxUV and clamp the result,
    // pre between -65000 and 65000, state between 0 and 65000.
    EXPECT_STREQ(fxassembly::kPreHead,
                 "#define FX_PRE 1\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n");
    EXPECT_STREQ(fxassembly::kStateHead,
                 "#define FX_STATE 1\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n");
    EXPECT_STREQ(fxassembly::kPreMain,
                 "\nvoid main() { fragColor = clamp( fxPre( i_uv / maxUV ), vec4( -65000.0 ), vec4( 65000.0 ) ); }\n");
    EXPECT_STREQ(fxassembly::kStateMain,
                 "\nvoid main() { fragColor = clamp( fxState( i_uv / maxUV ), vec4( 0.0 ), vec4( 65000.0 ) ); }\n");
}

// Every call of the seven builtins left in a text (a name not glued to a preceding identifier
// character or dot, then spaces or tabs, then a parenthesis), found by a plain scan.
std::vector<std::string> plainBuiltinCalls(const std::string& text) {
    // log2 and log are searched separately; "log2(" is not also reported as a log call, because
    // after "log" comes '2', not a blank or parenthesis.
    static const char* const names[] = {"smoothstep", "normalize", "sqrt", "pow", "atan", "log2", "log"};
    // Mirrors the header regex's excluded class [^A-Za-z0-9._]; the cast keeps std::isalnum
    // defined for bytes above 127.
    const auto glued = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
    std::vector<std::string> found;
    for (const char* name : names) {
        const std::string n = name;
        // Restarting at at + 1 examines every occurrence, including overlapping ones, and judges
        // each one on its own.
        for (size_t at = text.find(n); at != std::string::npos; at = text.find(n, at + 1)) {
            // An occurrence at index 0 has no preceding character and counts, like the regex's ^
            // alternative.
            if (at > 0 && glued(text[at - 1])) continue;
            size_t after = at + n.size();
            while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
            // A name at the very end of the text, or followed by a line break, is not counted. The
            // recorded string spans the name, the skipped blanks and the parenthesis, e.g. "pow \t
            // (".
            if (after < text.size() && text[after] == '(') found.push_back(text.substr(at, after + 1 - at));
        }
    }
    return found;
}

// The first check proves the scanner finds real calls, so the empty result of the second check
// means something.
TEST(FixedTexts, GuardedLibraryKeepsPlainBuiltinsAndCommonLibraryHasNone) {
    // The guarded functions are built on the builtins and are never rewritten...
    EXPECT_FALSE(plainBuiltinCalls(fxassembly::fxSafeLibrary()).empty());
    // ...while the library, after substitution, calls only the guarded ones.
    const std::vector<std::string> left = plainBuiltinCalls(substituteBuiltins(fxassembly::commonLibrary()));
    // Prints the first call left over, to show where the library escaped substitution.
    EXPECT_TRUE(left.empty()) << "first plain call: " << (left.empty() ? "" : left.front());
}

TEST(FixedTexts, CommonLibraryIsTheSharedPartFollowedByStudio3D) {
    const std::string lib = fxassembly::commonLibrary();
    // rfind with start position 0 can only match at index 0, so this is a starts-with test.
    EXPECT_EQ(lib.rfind("// ---------------------------------------------------------------- QorFX common", 0), 0u);
    const size_t endCommon = lib.find("// ---------------------------------------------------------------- end common");
    ASSERT_NE(endCommon, std::string::npos);
    // Each Studio 3D signature is found at its first occurrence, so any earlier mention before the
    // end-common marker, even in a comment, would fail the check.
    for (const char* after : {"vec2 bodyVelP(", "vec2 inertiaP(", "vec3 vol3D(", "vec4 vol3DPM(", "vec4 rimTube3(",
                              "vec4 make3DPM(", "void hudOver("}) {
        const size_t at = lib.find(after);
        ASSERT_NE(at, std::string::npos) << after;
        EXPECT_GT(at, endCommon) << after << " belongs after the end of the common section";
    }
}

// ---- effects built through the framework -----------------------------------------------------

// An effect of the family with a given shader text and optional pre and state programs.
class TextEffect : public FXBase {
public:
    // The Gain parameter (0.5 in the range 0 to 1) and both side flags are in place before
    // setupEffect runs last. The tests treat make3D as a switch: 0 gives FX_MAKE_3D 0, 5 gives 1.
    TextEffect(const char* shader, int make3D, bool pre = false, bool state = false) {
        declareParam(std::make_shared<ffglqs::ParamRange>("Gain", 0.5f, ffglqs::Range{0.0f, 1.0f}));
        preEnabled = pre;
        stateEnabled = state;
        setupEffect(shader, make3D, 0, 2);
    }
};

const char kPassThrough[] = "void main() { fragColor = texture( inputTexture, i_uv ); }";

// Without a line break, find returns npos and substr keeps the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(MainText, EffectStandsBetweenCommonLibraryAndWrapperMain) {
    TextEffect effect(kPassThrough, 1);
    const std::string header =
        "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 1\n"
        "vec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\nuniform sampler2D inertiaField;\n"
        "uniform float fxInertiaPre;\n";
    // Expected order: define header, guarded library unchanged, common library with guarded calls,
    // main-edited effect, substituted wrapper main. With make3D set and no inertia use in the
    // effect, all three defines are 1.
    const std::string expected = header + glsl::fx_safe + guardedCalls(commonLibraryText()) +
                                 "void fxMainQor() { fragColor = texture( inputTexture, fxUV ); }" +
                                 guardedCalls(fxassembly::wrapperMain());
    EXPECT_EQ(effect.fragmentBody(), expected);
}

TEST(MainText, WrapperMainIsTheOnlyMainAndComesLast) {
    TextEffect effect(kPassThrough, 1);
    const std::string& body = effect.fragmentBody();
    const size_t effectMain = body.find("void fxMainQor()");
    // The effect's own main was renamed, so the first exact "void main()" left must be the
    // wrapper's.
    const size_t wrapper = body.find("void main()");
    ASSERT_NE(effectMain, std::string::npos);
    ASSERT_NE(wrapper, std::string::npos);
    EXPECT_LT(effectMain, wrapper);
    // Searching again past the wrapper's main proves no second main remains anywhere after it.
    EXPECT_EQ(body.find("void main()", wrapper + 1), std::string::npos);
    // The wrapper calls the effect and its own smoothstep and sqrt are the guarded ones.
    const std::string tail = body.substr(wrapper);
    EXPECT_NE(tail.find("fxMainQor();"), std::string::npos);
    EXPECT_NE(tail.find("fxSmoothstep(0.0015, 0.005, dl)"), std::string::npos);
    EXPECT_NE(tail.find("fxDiscTap(k, aspYX)"), std::string::npos);
    // Searched in the whole body rather than only after the wrapper main.
    EXPECT_NE(body.find("0.04 * fxSqrt(float(k) / 8.0)"), std::string::npos);
    EXPECT_TRUE(plainBuiltinCalls(tail).empty());
}

TEST(MainText, SubstitutionReachesTheEffectButNotTheGuardedLibrary) {
    TextEffect effect(
        "// pow( a, b ) in a comment\n"
        "#define LEN(v) sqrt(dot(v, v))\n"
        "void main() { vec2 p = i_uv; fragColor = vec4(pow(p.x, 2.0), LEN(p), inversesqrt(2.0), 1.0); }\n",
        0);
    const std::string& body = effect.fragmentBody();
    // fx_safe must appear verbatim, which shows the substitution skipped it.
    const size_t safeAt = body.find(glsl::fx_safe);
    ASSERT_NE(safeAt, std::string::npos) << "the guarded library must appear unchanged";
    // The comment and the macro body are rewritten too; LEN(p) itself stays, since its sqrt was
    // renamed inside the define, and inversesqrt stays unguarded.
    EXPECT_NE(body.find("// fxPow( a, b ) in a comment\n#define LEN(v) fxSqrt(dot(v, v))\n"
                        "void fxMainQor() { vec2 p = fxUV; fragColor = vec4(fxPow(p.x, 2.0), LEN(p), "
                        "inversesqrt(2.0), 1.0); }\n"),
              std::string::npos);
    // Everything after the guarded library, the library, effect and wrapper, must hold no plain
    // builtin call; inversesqrt( is not counted because 'e' precedes sqrt.
    EXPECT_TRUE(plainBuiltinCalls(body.substr(safeAt + std::string(glsl::fx_safe).size())).empty());
}

TEST(MainText, ProductEffectTextIsMainEdited) {
    // The product's helper macro reads i_uv; in the main program it reads the displaced fxUV.
    TextEffect effect("#define SETUP vec2 uv = i_uv / maxUV;\nvoid main() { SETUP fragColor = srcPM(uv); }\n", 1);
    const std::string& body = effect.fragmentBody();
    EXPECT_NE(body.find("#define SETUP vec2 uv = fxUV / maxUV;\nvoid fxMainQor() { SETUP fragColor = srcPM(uv); }\n"),
              std::string::npos);
}

struct InertiaCase {
    const char* name;
    const char* shader;
    // The expected genericInertia() result and the value written on the header's first line.
    bool generic;
};

std::ostream& operator<<(std::ostream& out, const InertiaCase& c) { return out << c.name; }

class GenericInertia : public ::testing::TestWithParam<InertiaCase> {};

TEST_P(GenericInertia, SwitchFollowsTheEffectText) {
    const InertiaCase& c = GetParam();
    TextEffect effect(c.shader, 1);
    EXPECT_EQ(effect.genericInertia(), c.generic);
    // FX_GENERIC_INERTIA is the very first line of the main text, matching the header order.
    EXPECT_EQ(firstLine(effect.fragmentBody()),
              std::string("#define FX_GENERIC_INERTIA ") + (c.generic ? "1" : "0"));
}

// The table expects generic inertia to be switched off by the lower-case word inertia anywhere,
// even in a comment, or by a call to bodyVel or inertiaP. The capitalised Inertia leaves it on.
const InertiaCase kInertiaCases[] = {
    {"PlainEffect", "void main() { fragColor = srcPM(i_uv / maxUV); }", true},
    {"LowerCaseWordInComment", "// follows inertia itself\nvoid main() { fragColor = srcPM(i_uv / maxUV); }", false},
    {"CapitalisedParameterName", "// scaled by Inertia\nvoid main() { fragColor = srcPM(i_uv / maxUV) * Inertia; }",
     true},
    {"BodyVelocityCall", "void main() { vec2 v = bodyVel(i_uv / maxUV); fragColor = vec4(v, 0.0, 1.0); }", false},
    {"InertiaOffsetCall", "void main() { vec2 d = inertiaP(i_uv / maxUV); fragColor = srcPM(i_uv / maxUV + d); }",
     false},
};

INSTANTIATE_TEST_SUITE_P(Texts, GenericInertia, ::testing::ValuesIn(kInertiaCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MainText, Make3DSwitchIsWrittenIntoTheHeader) {
    TextEffect flat(kPassThrough, 0);
    TextEffect relief(kPassThrough, 5);
    // The leading line break makes the define match only as a whole line after the previous header
    // line.
    EXPECT_NE(flat.fragmentBody().find("\n#define FX_MAKE_3D 0\n"), std::string::npos);
    EXPECT_NE(relief.fragmentBody().find("\n#define FX_MAKE_3D 1\n"), std::string::npos);
    EXPECT_FALSE(flat.make3D());
    EXPECT_TRUE(relief.make3D());
}

// ---- pre and state texts ----------------------------------------------------------------------

const char kSideEffect[] =
    "vec4 fxPre(vec2 uv) { return vec4(sqrt(uv.x), i_uv, 1.0); }\n"
    "vec4 fxState(vec2 uv) { return stateAt(uv) * pow(0.5, stateDt); }\n"
    "void main() { fragColor = preAt(i_uv / maxUV) + stateAt(i_uv / maxUV); }\n";

// The pre text is its head, the guarded library, the guarded common library, the side-edited
// effect (builtins guarded, i_uv kept, main renamed to fxUnusedMainQor), then kPreMain. With state
// off, the state text stays empty.
TEST(SideTexts, PreTextComposition) {
    TextEffect effect(kSideEffect, 1, true, false);
    const std::string expected =
        std::string("#define FX_PRE 1\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n") + glsl::fx_safe +
        guardedCalls(commonLibraryText()) +
        "vec4 fxPre(vec2 uv) { return vec4(fxSqrt(uv.x), i_uv, 1.0); }\n"
        "vec4 fxState(vec2 uv) { return stateAt(uv) * fxPow(0.5, stateDt); }\n"
        "void fxUnusedMainQor() { fragColor = preAt(i_uv / maxUV) + stateAt(i_uv / maxUV); }\n"
        "\nvoid main() { fragColor = clamp( fxPre( i_uv / maxUV ), vec4( -65000.0 ), vec4( 65000.0 ) ); }\n";
    EXPECT_EQ(effect.preText(), expected);
    EXPECT_EQ(effect.stateText(), "");
}

// Same composition with the state head and kStateMain; with pre off, the pre text stays empty.
TEST(SideTexts, StateTextComposition) {
    TextEffect effect(kSideEffect, 1, false, true);
    const std::string expected =
        std::string("#define FX_STATE 1\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n") +
        glsl::fx_safe + guardedCalls(commonLibraryText()) +
        "vec4 fxPre(vec2 uv) { return vec4(fxSqrt(uv.x), i_uv, 1.0); }\n"
        "vec4 fxState(vec2 uv) { return stateAt(uv) * fxPow(0.5, stateDt); }\n"
        "void fxUnusedMainQor() { fragColor = preAt(i_uv / maxUV) + stateAt(i_uv / maxUV); }\n"
        "\nvoid main() { fragColor = clamp( fxState( i_uv / maxUV ), vec4( 0.0 ), vec4( 65000.0 ) ); }\n";
    EXPECT_EQ(effect.stateText(), expected);
    EXPECT_EQ(effect.preText(), "");
}

TEST(SideTexts, BuiltFromTheEffectTextAsPassed) {
    // The main program's edit (i_uv -> fxUV) must not leak into the pre and state programs.
    TextEffect effect(kSideEffect, 1, true, true);
    // Taking the addresses of the returned texts compiles only because both accessors return
    // lvalue references to strings held by the effect.
    for (const std::string* text : {&effect.preText(), &effect.stateText()}) {
        EXPECT_EQ(text->find("fxMainQor"), std::string::npos);
        EXPECT_NE(text->find("return vec4(fxSqrt(uv.x), i_uv, 1.0);"), std::string::npos);
        // The side texts keep i_uv, so the main program's fxUV / maxUV must not appear, and
        // neither may the main header's inertia define.
        EXPECT_EQ(text->find("fxUV / maxUV"), std::string::npos);
        EXPECT_EQ(text->find("#define FX_GENERIC_INERTIA"), std::string::npos);
    }
    // ...while the main text of the same effect has it.
    EXPECT_NE(effect.fragmentBody().find("return vec4(fxSqrt(uv.x), fxUV, 1.0);"), std::string::npos);
}

TEST(SideTexts, NotBuiltUnlessEnabled) {
    // With the pre and state flags left at their defaults of false, neither side text is built.
    TextEffect effect(kSideEffect, 1);
    EXPECT_EQ(effect.preText(), "");
    EXPECT_EQ(effect.stateText(), "");
}

}  // namespace
