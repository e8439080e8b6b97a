// Every program text the framework can build, checked by the reference GLSL compiler
// (glslangValidator) as a linked vertex + fragment pair. Mesa accepts some GLSL that stricter
// drivers reject; this catches it without a GPU. The framework's passes are also linked in a
// real context with the vertex shader the framework gives them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "debris/presets.h"
#include "effect/assembly_rules.h"
#include "effects/vexa_kandorvale.h"
#include "framework/fxbase.h"
#include "framework/shader_assembly.h"
#include "passkit/pass_program.h"
#include "glsl/fx_helpers.h"
#include "glsl/fx_safe.h"
#include "glsl/common.h"
#include "glsl/fx_vertex.h"
#include "glsl/studio3d.h"
#include "glsl/vexa_kandorvale.h"
#include "glsl/wrapper_main.h"
#include "runtime/plugin.h"
#include "support/gl_test.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Verdict {
    int exitCode = -1;
    std::string output;
};

// Runs a command and collects its standard output and error.
Verdict run(const std::string& command) {
    Verdict v;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        v.output = "could not start: " + command;
        return v;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) v.output.append(buffer, n);
    const int status = pclose(pipe);
    v.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return v;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Writes the pair as <name>.vert and <name>.frag and links them with glslangValidator.
::testing::AssertionResult validates(const std::string& name, const std::string& vertex, const std::string& fragment) {
    const std::string validator = QK_GLSLANG_VALIDATOR;
    if (validator.empty())
        return ::testing::AssertionFailure()
               << "glslangValidator was not found when the tests were configured (install glslang-tools)";
    const qktest::TempDir dir("qk_glsl_");
    if (dir.path().empty()) return ::testing::AssertionFailure() << "no scratch folder";
    const fs::path vert = dir.path() / (name + ".vert");
    const fs::path frag = dir.path() / (name + ".frag");
    std::ofstream(vert) << vertex;
    std::ofstream(frag) << fragment;
    const Verdict v = run("'" + validator + "' -l " + quoted(vert) + " " + quoted(frag));
    if (v.exitCode == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << ": glslangValidator exit code " << v.exitCode << "\n"
                                         << v.output;
}

// A family effect that switches on the pre and state programs the product does not use, and
// reads the fields, memories and guarded functions an effect may use.
class SidePassEffect : public FXBase {
public:
    SidePassEffect() {
        declareParam(std::make_shared<ffglqs::ParamRange>("Gain", 0.5f, ffglqs::Range{0.0f, 1.0f}));
        declareParam(std::make_shared<ffglqs::ParamOption>(
            "Look", std::vector<ffglqs::ParamOption::Element>{{"A", 0.0f}, {"B", 1.0f}}, 0));
        preEnabled = true;
        stateEnabled = true;
        echoCount = 2;
        setupEffect(kShader, 1, 3, 1);
    }

    static constexpr const char* kShader = R"(
vec4 fxPre(vec2 uv)
{
    vec4 f = field(uv);
    vec2 g = fieldGrad(uv, 2);
    float n = fbm2(uv * 8.0) + fbm3(vec3(uv, time)) + snoise(vec3(uv * 3.0, 0.5));
    return vec4(normalize(vec3(g, 1.0)) * Gain, f.r + n + atan(g.y, g.x) + log(f.a + 1.0));
}

vec4 fxState(vec2 uv)
{
    vec4 prev = stateCell(uv);
    vec4 m = motionAt(uv);
    vec2 v = bodyVelP(uv) + inertiaP(uv);
    float fade = pow(0.5, stateDt * 60.0) * smoothstep(0.0, 1.0, m.r);
    return max(prev * fade, vec4(sqrt(dot(v, v)), preCell(uv).r, preAt(uv).g, float(stateIter)));
}

void main()
{
    vec2 uv = i_uv / maxUV;
    vec4 c = srcPM(uv);
    vec4 e = echoAt(1, uv) * echoAge.x + echoAt(3, uv) * float(echoCount);
    vec3 col = grad4(luma(srcRGB(uv)), hex(0x102030), vec3(0.2), vec3(0.6), vec3(1.0));
    col = vol3D(col, uv, Look) + log2(vec3(1.5)) * 0.0;
    vec4 o = over(vec4(col * c.a, c.a), e * 0.1 + stateAt(uv) * 0.1);
    float a = o.a;
    hudOver(col, a, preAt(uv));
    fragColor = safePM(vol3DPM(outPM(col, a), uv, maskAt(uv)) + vec4(hash32(uv).x, hash22(uv).y, hash11(uv.x), 0.0) * 0.0 * float(int(beatClock)) * toUV(toP(uv)).x * PX() * ASPECT() * rot2(TAU)[0][0] * PI);
}
)";
};

TEST(GlslValidation, ProductMainProgram) {
    Vexa_Kandorvale effect;
    EXPECT_TRUE(validates("product_main", effect.vertexSource(),
                          ffglqs::composeFragmentSource(effect, effect.fragmentBody())));
}

// Every switch fixed at 0 at once: a switch name used as anything but the uniform would break
// the text here.
TEST(GlslValidation, ProductMainProgramWithEverySwitchFixed) {
    Vexa_Kandorvale effect;
    const std::string defines = effect.mainVariants().definesFor(0xffffffffu);
    EXPECT_NE(defines.find("#define Studio_3D 0.0\n"), std::string::npos);
    EXPECT_NE(defines.find("#define Volume_3D 0.0\n"), std::string::npos);
    EXPECT_TRUE(validates("product_main_fixed", effect.vertexSource(),
                          ffglqs::composeFragmentSource(effect, defines + effect.fragmentBody())));
}

TEST(ProductMainText, DefineHeaderGuardedLibraryThenSubstitutedLibraryEffectAndWrapper) {
    Vexa_Kandorvale effect;
    const std::string header =
        "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 1\n"
        "vec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\n"
        "uniform sampler2D inertiaField;\nuniform float fxInertiaPre;\n";
    EXPECT_EQ(effect.fragmentBody(),
              header + glsl::fx_safe +
                  assemblyrules::guardedCalls(
                      std::string("// ---------------------------------------------------------------- QorFX common\n") +
                      glsl::fx_helpers + glsl::common + glsl::studio3d + assemblyrules::mainEdited(glsl::vexa_kandorvale) +
                      std::string(fxassembly::wrapperMain())));
}

TEST(ProductMainText, PiecesStandInOrderWithEveryStageSwitchedOn) {
    // Every switch is on, so the validation of this text compiles the wrapper's inertia,
    // Studio 3D and reveal code too.
    Vexa_Kandorvale effect;
    EXPECT_TRUE(effect.genericInertia());
    EXPECT_TRUE(effect.make3D());
    EXPECT_TRUE(effect.revealStage());
    const std::string& body = effect.fragmentBody();
    const size_t common = body.find("// ---------------------------------------------------------------- QorFX common");
    const size_t endCommon = body.find("// ---------------------------------------------------------------- end common");
    const size_t studio = body.find("vec4 make3DPM(");
    const size_t helpers = body.find("// ---------------------------------------------------------------- Vexa helpers");
    const size_t effectMain = body.find("void fxMainQor()");
    const size_t wrapperMain = body.find("void main()");
    ASSERT_NE(wrapperMain, std::string::npos);
    EXPECT_EQ(body.rfind("#define FX_GENERIC_INERTIA 1\n", 0), 0u);
    EXPECT_LT(body.find(glsl::fx_safe), common);
    EXPECT_LT(common, endCommon);
    EXPECT_LT(endCommon, studio);
    EXPECT_LT(studio, helpers);
    EXPECT_LT(helpers, effectMain);
    EXPECT_LT(effectMain, wrapperMain);
    EXPECT_EQ(body.find("void main()", wrapperMain + 1), std::string::npos);
    EXPECT_NE(body.find("#define SETUP vec2 uv = fxUV / maxUV;"), std::string::npos);
    EXPECT_GT(body.find("i_uv"), wrapperMain) << "only the wrapper main reads i_uv";
}

TEST(GlslValidation, MainPreAndStateProgramsOfAnEffectUsingThem) {
    SidePassEffect effect;
    ASSERT_FALSE(effect.preText().empty());
    ASSERT_FALSE(effect.stateText().empty());
    EXPECT_FALSE(effect.genericInertia());  // reads bodyVelP / inertiaP
    EXPECT_TRUE(validates("side_main", effect.vertexSource(),
                          ffglqs::composeFragmentSource(effect, effect.fragmentBody())));
    EXPECT_TRUE(validates("side_pre", effect.vertexSource(), ffglqs::composeFragmentSource(effect, effect.preText())));
    EXPECT_TRUE(
        validates("side_state", effect.vertexSource(), ffglqs::composeFragmentSource(effect, effect.stateText())));
}

// Every program the stages can build: the product's, and those of the stages only an effect
// that uses them builds (its pre, state and echo programs).
fxkit::ProgramTexts everyProgram() {
    Vexa_Kandorvale product;
    SidePassEffect side;
    fxkit::ProgramTexts texts = product.programTexts();
    for (fxkit::ProgramText& t : side.programTexts()) {
        const bool known = std::any_of(texts.begin(), texts.end(),
                                       [&](const fxkit::ProgramText& p) { return p.name == t.name; });
        if (!known) texts.push_back(std::move(t));
    }
    return texts;
}

TEST(GlslValidation, EveryProgramTheStagesBuild) {
    for (const fxkit::ProgramText& t : everyProgram()) EXPECT_TRUE(validates(t.name, t.vertex, t.fragment));
}

// Compiles and links a vertex + fragment pair in the current context; answers the program, or 0
// with the driver's log in `log`.
GLuint linkInContext(const char* vertex, const char* fragment, std::string& log) {
    const auto shader = [&log](GLenum stage, const char* text) {
        const GLuint s = glCreateShader(stage);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        GLint ok = GL_FALSE;
        glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char text_[4096] = {};
            glGetShaderInfoLog(s, sizeof text_, nullptr, text_);
            log += text_;
        }
        return s;
    };
    const GLuint vs = shader(GL_VERTEX_SHADER, vertex), fs = shader(GL_FRAGMENT_SHADER, fragment);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok) return program;
    char text[4096] = {};
    glGetProgramInfoLog(program, sizeof text, nullptr, text);
    log += text;
    glDeleteProgram(program);
    return 0;
}

// The framework draws every pass with its own vertex shader over the screen quad, which feeds
// the position to attribute 0 and the uv to attribute 1: each program links in a real context
// (the driver matches what the fragment reads against what the vertex shader writes), and in the
// passes with the framework's vertex shader the attributes sit where the quad feeds them.
class StageProgramsInContext : public qktest::GLTest {};

TEST_F(StageProgramsInContext, LinkAndTakeTheQuadsAttributes) {
    for (const fxkit::ProgramText& t : everyProgram()) {
        SCOPED_TRACE(t.name);
        std::string log;
        const GLuint program = linkInContext(t.vertex.c_str(), t.fragment.c_str(), log);
        ASSERT_NE(program, 0u) << log;
        if (t.vertex == fxkit::fieldVertexShader()) {
            // a pass that finds its texel by gl_FragCoord leaves vUV inactive: its own text,
            // after the shared helpers, names uv nowhere but in its declaration
            const size_t declared = t.fragment.rfind("\nin vec2 uv;");
            const std::string own = declared == std::string::npos ? "" : t.fragment.substr(declared + 12);
            const bool readsUv = std::regex_search(own, std::regex("\\buv\\b"));
            EXPECT_EQ(glGetAttribLocation(program, "vPosition"), 0);
            EXPECT_EQ(glGetAttribLocation(program, "vUV"), readsUv ? 1 : -1);
        }
        glDeleteProgram(program);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

// The link in a context must be able to fail: a pass that reads the uv as another type than
// the vertex shader writes is refused.
class FrameworkVertexShaderInContext : public qktest::GLTest {};

TEST_F(FrameworkVertexShaderInContext, RefusesAPassReadingTheUvAsAnotherType) {
    std::string log;
    const GLuint program = linkInContext(
        fxkit::fieldVertexShader(),
        "#version 410 core\nin vec3 uv;\nout vec4 fragColor;\nvoid main() { fragColor = vec4(uv, 1.0); }\n", log);
    EXPECT_EQ(program, 0u);
    if (program) glDeleteProgram(program);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    context_.clearErrorMessages();  // the driver may report the failed link there as well
}

// The checker itself: a pair with a well-known portability trap must be rejected, or a green
// result above would mean nothing.
TEST(GlslValidation, RejectsAVectorNarrowingWithoutConstructor) {
    const std::string fragment =
        "#version 410 core\nin vec2 uv;\nout vec4 fragColor;\nvoid main() { vec3 c = vec4(uv, 0.0, 1.0); "
        "fragColor = vec4(c, 1.0); }\n";
    EXPECT_FALSE(validates("narrowing", glsl::fx_vertex, fragment));
}

TEST(GlslValidation, RejectsAConstantAndAFunctionOfTheSameName) {
    const std::string fragment =
        "#version 410 core\nin vec2 uv;\nout vec4 fragColor;\nconst mat3 rot2 = mat3(1.0);\n"
        "mat2 rot2(float a) { return mat2(a); }\nvoid main() { fragColor = vec4(rot2(uv.x)[0], 0.0, 1.0); }\n";
    EXPECT_FALSE(validates("name_clash", glsl::fx_vertex, fragment));
}

}  // namespace
