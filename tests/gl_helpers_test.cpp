// The GL helper layer on its own: programs and the process-wide program cache, uniform
// locations, error reporting, render targets, the screen quad and the scoped bindings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gl/program_binary.h"
#include "gl/release_check.h"
#include "gl/render_target.h"
#include "gl/scoped.h"
#include "gl/shader_program.h"
#include "support/gl_test.h"

namespace {

using ffglex::ProgramCacheEntry;
using ffglex::programCacheSize;
using ffglex::RenderTarget;
using ffglex::ScreenQuad;
using ffglex::ShaderProgram;
using qktest::describe;
using qktest::keepsHostState;
using qktest::Image;
using qktest::worstDifference;
using Rgba = std::array<float, 4>;

// The position and UV are read from attribute locations 0 and 1, so the screen quad's vertex
// layout must feed exactly those; the UV is passed on as `uv` to whichever stage follows.
const char kVertex[] = R"(#version 410 core
layout(location = 0) in vec4 vPosition;
layout(location = 1) in vec2 vUV;
out vec2 uv;
void main() { gl_Position = vPosition; uv = vUV; }
)";

// Every fragment takes the `tint` uniform unchanged, so one pixel read back shows exactly the
// value that was set; the `uv` input is declared only so the interface matches the vertex stage.
const char kTintFragment[] = R"(#version 410 core
in vec2 uv;
out vec4 fragColor;
uniform vec4 tint;
void main() { fragColor = tint; }
)";

// Same inputs and uniform as the tint text, but red and blue swap places. A program mixed up with
// the tint one shows in the colour, and the two texts give the cache two distinct programs.
const char kOtherFragment[] = R"(#version 410 core
in vec2 uv;
out vec4 fragColor;
uniform vec4 tint;
void main() { fragColor = tint.bgra; }
)";

// Samples `tex` at the quad's UV. With the uniform set to unit 0, it draws whatever 2D texture is
// bound there.
const char kTextureFragment[] = R"(#version 410 core
in vec2 uv;
out vec4 fragColor;
uniform sampler2D tex;
void main() { fragColor = texture(tex, uv); }
)";

// Passes each triangle through unchanged and renames the UV to `guv`, so a fragment text used
// after it must read `guv`, not `uv`.
const char kGeometry[] = R"(#version 410 core
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec2 uv[];
out vec2 guv;
void main() { for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; guv = uv[i]; EmitVertex(); } }
)";

// Fails in the vertex stage: the name it assigns from is never declared.
const char kBrokenVertex[] = "#version 410 core\nvoid main() { gl_Position = undeclaredPosition; }\n";
// Fails in the geometry stage with a syntax error in the EmitVertex call.
const char kBrokenGeometry[] = "#version 410 core\nlayout(triangles) in;\nvoid main() { EmitVertex(; }\n";
// Fails in the fragment stage: `nope` is not declared.
const char kBrokenFragment[] = "#version 410 core\nout vec4 fragColor;\nvoid main() { fragColor = vec4(nope); }\n";
// Each stage compiles on its own, but linking fails: `elsewhere` is declared and called but has no
// body anywhere.
const char kUnlinkableFragment[] =
    "#version 410 core\nout vec4 fragColor;\nvec4 elsewhere();\nvoid main() { fragColor = elsewhere(); }\n";

// Every test draws into one 4 x 4 float framebuffer through one screen quad. The program cache
// size at the start is kept so tests can check that they leave the process-wide cache as they
// found it.
class GLHelpers : public qktest::HostFramebufferTest {
protected:
    void SetUp() override {
        HostFramebufferTest::SetUp();
        // If the base setup failed, nothing is created here, and the test stops through the fatal
        // failure.
        if (HasFatalFailure()) return;
        // A 32-bit float target stores values such as 0.25 and 0.125 exactly, which expectColour
        // needs, because it allows no difference at all.
        ASSERT_TRUE(target_.create(4, 4, fxhost::PixelFormat::RGBA32F)) << target_.error();
        ASSERT_TRUE(quad_.create());
        bindHostTarget();
        // The size is taken after the fixture's own setup, so programs already cached by earlier
        // tests do not count against this one.
        programsBefore_ = programCacheSize();
    }

    void TearDown() override {
        // The quad and target are released only while the context is valid, because both releases
        // issue GL calls.
        if (context_.valid()) {
            quad_.release();
            target_.release();
        }
        HostFramebufferTest::TearDown();
    }

    // Draws the quad with `program`, the tint uniform set to `tint`, and answers pixel (0, 0).
    Rgba drawTint(ShaderProgram& program, const Rgba& tint) {
        // The clear to 0.5 in every channel marks undrawn pixels, so a pixel the quad missed shows
        // as grey instead of the tint.
        target_.clear(fxhost::Color{0.5f, 0.5f, 0.5f, 0.5f});
        glUseProgram(program.program());
        program.setVec4("tint", tint[0], tint[1], tint[2], tint[3]);
        // Setting a uniform the program does not have must raise no GL error; the EXPECT after the
        // draw checks that for both uniform calls.
        program.setFloat("notUsedByTheProgram", 3.0f);
        quad_.draw();
        glUseProgram(0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // Only pixel (0, 0) is read; the tint shaders give every covered pixel the same colour, so
        // one pixel stands for all.
        const Rgba c = Image(target_).at(0, 0);
        // The host binding is set again after the read, so the next draw starts from the same
        // binding setup left.
        bindHostTarget();
        return c;
    }

    // The 4 x 4 RGBA32F framebuffer that drawTint and the quad tests draw into and read back.
    fxhost::Framebuffer target_;
    ScreenQuad quad_;
    // Compared with programCacheSize() at the end of a test; for example, two programs built from
    // one text raise the size by one, not two.
    size_t programsBefore_ = 0;
};

void expectColour(const Rgba& actual, const Rgba& expected, const std::string& what) {
    // worstDifference must be at most 0, so only an exact match passes; the message shows the
    // colour actually read.
    EXPECT_LE(worstDifference(actual, expected), 0.0f) << what << ": got " << describe(actual);
}

// ---- programs kept on disk ------------------------------------------------------------------
// (Linux only: the folder rules and the full-disk limit are its own.)
#ifndef _WIN32

// Programs kept between runs in a cache folder of the test's own (XDG_CACHE_HOME); every case
// builds a program, so a file is written, then builds it again after spoiling that file.
class KeptPrograms : public GLHelpers {
protected:
    // Each case gets a fresh temporary folder as XDG_CACHE_HOME, so program files kept by earlier
    // runs or other cases are never found.
    void SetUp() override {
        GLHelpers::SetUp();
        if (HasFatalFailure()) return;
        // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array rather
        // than a string literal.
        char pattern[] = "/tmp/qk-kept-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        const char* old = std::getenv("XDG_CACHE_HOME");
        // hadOld_ separates "unset" from "set to an empty string": TearDown then either restores
        // the old value or unsets the variable.
        hadOld_ = old != nullptr;
        if (old) old_ = old;
        setenv("XDG_CACHE_HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        // The variable is restored before the folder is removed, so later code never points at a
        // folder that is gone.
        if (hadOld_) setenv("XDG_CACHE_HOME", old_.c_str(), 1);
        else unsetenv("XDG_CACHE_HOME");
        // remove_all with an error_code reports failure there instead of throwing, so TearDown
        // always reaches the base teardown.
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
        GLHelpers::TearDown();
    }

    // Every file in the programs folder.
    std::vector<std::filesystem::path> keptFiles() const {
        std::vector<std::filesystem::path> files;
        std::error_code e;
        const std::string folder = ffglex::programBinaryFolder();
        if (std::filesystem::is_directory(folder, e))
            for (const auto& entry : std::filesystem::directory_iterator(folder, e)) files.push_back(entry.path());
        return files;
    }

    // Builds the text, draws it, and answers how the kept files counted that build.
    ffglex::ProgramBinaryCounts buildAndDraw(const std::string& fragment, const Rgba& tint, const Rgba& expected,
                                             const std::string& what) {
        // The counters are process-wide totals, so only their change across this build belongs to
        // it. For example, loaded going from 3 to 4 answers loaded 1.
        const ffglex::ProgramBinaryCounts before = ffglex::programBinaryCounts();
        ShaderProgram program;
        EXPECT_TRUE(program.build(kVertex, fragment.c_str())) << what;
        expectColour(drawTint(program, tint), expected, what);
        // Releasing drops the only cache reference, so the next build of the same text cannot
        // reuse an in-memory program and must use the kept file or compile.
        program.release();
        const ffglex::ProgramBinaryCounts after = ffglex::programBinaryCounts();
        // The fields are, in order: loaded, rejected and stored.
        return {after.loaded - before.loaded, after.rejected - before.rejected, after.stored - before.stored};
    }

    // home_ is the temporary cache folder; old_ holds the XDG_CACHE_HOME value that was there
    // before, if any.
    std::string home_, old_;
    bool hadOld_ = false;
};

std::string uniqueTint(const char* tag) {
    // The tag keeps the texts of different cases apart, so each case starts without a kept file of
    // its own text. The appended line is a GLSL comment, so the program still draws the plain
    // tint.
    return std::string(kTintFragment) + "// " + tag + " " + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "\n";
}

std::vector<char> fileBytes(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::filesystem::path& path, const std::vector<char>& bytes) {
    // trunc drops the old contents, so writing fewer bytes also shortens the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct SpoiltCase {
    // The name is used both as the test-name suffix and when the case is printed.
    const char* name;
    // Spoils the kept file of the program (`other`: the file of another program's text).
    void (*spoil)(const std::filesystem::path& file, const std::filesystem::path& other);
};

// Lets gtest print a case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const SpoiltCase& c) { return out << c.name; }

class SpoiltKeptPrograms : public KeptPrograms, public ::testing::WithParamInterface<SpoiltCase> {};

TEST_P(SpoiltKeptPrograms, AreBuiltFromTheTextAgainAndDrawRight) {
    // The other text draws the tint's channels in another order: a file of it taken for this
    // text would show.
    const std::string text = uniqueTint("spoilt");
    std::string otherText = text;
    // 17 is the length of "fragColor = tint;", so exactly that statement becomes the swapped one
    // and the rest of the text stays the same.
    otherText.replace(otherText.find("fragColor = tint;"), 17, "fragColor = tint.bgra;");
    // Red and blue differ (0.25 and 0.5), so the swapped text's output {0.5, 0.75, 0.25, 1} can be
    // told apart from the tint.
    const Rgba tint = {0.25f, 0.75f, 0.5f, 1.0f};
    // The first build of a fresh text finds no file, so it must compile and store exactly one.
    ffglex::ProgramBinaryCounts first = buildAndDraw(text, tint, tint, "first build");
    ASSERT_EQ(first.stored, 1) << "the first build keeps its program";
    ffglex::ProgramBinaryCounts again = buildAndDraw(text, tint, tint, "from the kept file");
    EXPECT_EQ(again.loaded, 1) << "a sound file is used";
    // The list is taken before the other text is built, so its single entry is this text's file.
    const std::vector<std::filesystem::path> mine = keptFiles();
    ASSERT_EQ(mine.size(), 1u);
    // The expected colour is the tint with red and blue swapped, which is what the swapped text
    // draws.
    buildAndDraw(otherText, tint, {tint[2], tint[1], tint[0], tint[3]}, "another text");
    std::vector<std::filesystem::path> all = keptFiles();
    ASSERT_EQ(all.size(), 2u);
    // The iteration order is unspecified, so the other program's file is found by comparing with
    // this text's file instead of by position.
    const std::filesystem::path other = all[0] == mine[0] ? all[1] : all[0];

    // After the file is spoilt, the build must reject it, compile from the text, draw the plain
    // tint and store a sound file in its place.
    GetParam().spoil(mine[0], other);
    const ffglex::ProgramBinaryCounts spoilt = buildAndDraw(text, tint, tint, "after the file was spoilt");
    EXPECT_EQ(spoilt.loaded, 0);
    EXPECT_EQ(spoilt.rejected, 1);
    EXPECT_EQ(spoilt.stored, 1) << "the rebuilt program is kept again";
    // The file written after the rejection is sound, so the next build loads it.
    EXPECT_EQ(buildAndDraw(text, tint, tint, "from the file kept again").loaded, 1);
}

const SpoiltCase kSpoiltCases[] = {
    {"ABinaryByteChanged",
     [](const std::filesystem::path& file, const std::filesystem::path&) {
         std::vector<char> bytes = fileBytes(file);
         // Flips bits in one byte 24 from the end. The file keeps its length, so only a check of
         // the contents can find the change.
         bytes[bytes.size() - 24] ^= 0x5a;
         writeBytes(file, bytes);
     }},
    {"Truncated",
     [](const std::filesystem::path& file, const std::filesystem::path&) {
         std::vector<char> bytes = fileBytes(file);
         // Keeps only the first half of the bytes, so the file ends partway through.
         bytes.resize(bytes.size() / 2);
         writeBytes(file, bytes);
     }},
    {"FromAnotherDriver",
     [](const std::filesystem::path& file, const std::filesystem::path&) {
         // the driver's name follows the 8-byte mark and its 4-byte length
         std::vector<char> bytes = fileBytes(file);
         // Picks 'Y' when the byte is 'X' and 'X' otherwise, so the byte always ends up different.
         bytes[12] = bytes[12] == 'X' ? 'Y' : 'X';
         writeBytes(file, bytes);
     }},
    {"OfAnotherText",
     [](const std::filesystem::path& file, const std::filesystem::path& other) {
         // Puts a sound file of the swapped text in place. If it were taken for this text, the
         // draw would show red and blue swapped.
         writeBytes(file, fileBytes(other));
     }},
    {"NotAProgramFile",
     [](const std::filesystem::path& file, const std::filesystem::path&) {
         // 4096 identical bytes that share nothing with the file's layout.
         writeBytes(file, std::vector<char>(4096, 'q'));
     }},
};

// The case name becomes the test name's suffix, for example
// Files/SpoiltKeptPrograms.Truncated/....
INSTANTIATE_TEST_SUITE_P(Files, SpoiltKeptPrograms, ::testing::ValuesIn(kSpoiltCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A cache folder that cannot be made or a disk that takes no more bytes only costs the saving:
// the program builds and draws, and no half-written file is left to be read next time.
TEST_F(KeptPrograms, AFolderThatCannotBeWrittenOnlyCostsTheSaving) {
    const Rgba tint = {0.5f, 0.25f, 0.125f, 1.0f};
    // XDG_CACHE_HOME names a plain file: no folder can be made below it.
    const std::string plain = home_ + "/plain";
    // A one-byte plain file stands where the cache folder's parent should be.
    writeBytes(plain, {'x'});
    setenv("XDG_CACHE_HOME", plain.c_str(), 1);
    ffglex::ProgramBinaryCounts counts = buildAndDraw(uniqueTint("no folder"), tint, tint, "no folder");
    EXPECT_EQ(counts.stored, 0);
    // With no folder there is nothing to load or reject either, so both counts stay 0.
    EXPECT_EQ(counts.loaded + counts.rejected, 0);

    // A full disk: files may not grow beyond a few bytes (and writing past that is no signal).
    setenv("XDG_CACHE_HOME", home_.c_str(), 1);
    // The current limit is kept so it can be put back after the limited build.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Ignoring SIGXFSZ makes an oversize write fail instead of ending the process; the previous
    // handler is kept so it can be restored.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit drops to 64 bytes. The hard limit stays, so setrlimit can raise it again
    // afterwards.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    counts = buildAndDraw(uniqueTint("full disk"), tint, tint, "full disk");
    // The limit and the signal handler are restored before any check, so the later builds write
    // without the limit.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(counts.stored, 0);
    // Whatever was written before the write failed must have been removed, leaving the folder
    // empty.
    EXPECT_TRUE(keptFiles().empty()) << "no half-written file is left";
    // The same text again loads nothing, which shows no partial file was left to be read; with the
    // limit lifted, this build can store normally.
    EXPECT_EQ(buildAndDraw(uniqueTint("full disk"), tint, tint, "full disk, built again").loaded, 0);
}
#endif  // _WIN32

// ---- program cache --------------------------------------------------------------------------

TEST_F(GLHelpers, SameTextsInOneContextCompileOnce) {
    ShaderProgram a, b, other;
    // keepsHostState also checks that building leaves the host's GL state as it was.
    ASSERT_TRUE(keepsHostState("build", [&] { return a.build(kVertex, kTintFragment); }));
    ASSERT_TRUE(keepsHostState("build", [&] { return b.build(kVertex, kTintFragment); }));
    ASSERT_TRUE(keepsHostState("build", [&] { return other.build(kVertex, kOtherFragment); }));
    // b's build finds a's entry for the same texts in the same context and shares its GL program
    // instead of compiling again.
    EXPECT_EQ(a.program(), b.program());
    ASSERT_NE(a.cacheEntry(), nullptr);
    EXPECT_EQ(a.cacheEntry(), b.cacheEntry());
    EXPECT_EQ(a.cacheEntry()->refCount, 2);
    EXPECT_NE(other.program(), a.program()) << "another text is another program";
    // Two entries: one shared by a and b, and one for the swapped text.
    EXPECT_EQ(programCacheSize(), programsBefore_ + 2);

    const GLuint shared = b.program();
    // Releasing one of two holders only lowers the count from 2 to 1; the GL program stays.
    a.release();
    EXPECT_EQ(a.program(), 0u);
    EXPECT_EQ(b.cacheEntry()->refCount, 1);
    EXPECT_EQ(glIsProgram(shared), GL_TRUE) << "the other holder keeps it";
    expectColour(drawTint(b, {0.25f, 0.5f, 0.75f, 1.0f}), {0.25f, 0.5f, 0.75f, 1.0f}, "drawn with the kept program");

    // Dropping the count to 0 deletes the GL program and removes the entry, so the cache shrinks
    // by one.
    b.release();
    EXPECT_EQ(glIsProgram(shared), GL_FALSE) << "the last holder deletes it";
    EXPECT_EQ(programCacheSize(), programsBefore_ + 1);
    // b already holds nothing, so the second release touches neither the cache nor GL.
    b.release();  // again: nothing left to do
    other.release();
    // other held the last entry these programs added, so the cache is back to its starting size.
    EXPECT_EQ(programCacheSize(), programsBefore_);
}

// The names a program's texts declare as uniforms, whether the compiler kept them or not (the
// effect binding checks its names against them in debug builds), from both kinds of build.
TEST_F(GLHelpers, KnowsTheUniformNamesItsTextsDeclare) {
    // `unused` is never read, so the compiler may drop it as an active uniform; declares must
    // still answer true for it because the answer comes from the texts.
    const std::string fragment = "#version 410 core\nout vec4 fragColor;\n"
                                 "uniform float gain, unused[2];\nuniform sampler2D tex;\n"
                                 "uniform vec4 tint;\nvoid main() { fragColor = tint * gain + texture(tex, vec2(0.5)); }\n";
    ShaderProgram waited, started;
    ASSERT_TRUE(waited.build(kVertex, fragment.c_str()));
    // start must not report Failed. The names are checked whatever state the build is in.
    ASSERT_NE(started.start(kVertex, fragment), ShaderProgram::BuildState::Failed);
    for (ShaderProgram* program : {&waited, &started}) {
        for (const char* name : {"gain", "unused", "tex", "tint"}) EXPECT_TRUE(program->declares(name)) << name;
        // A misspelling, a type keyword, an output and a vertex attribute all appear in the texts
        // but are not uniforms, so none of them count.
        for (const char* name : {"gian", "float", "fragColor", "vPosition"}) EXPECT_FALSE(program->declares(name)) << name;
    }
    waited.release();
    started.release();
    EXPECT_FALSE(waited.declares("gain")) << "a released program declares nothing";
}

TEST_F(GLHelpers, EachContextGetsItsOwnProgram) {
    // Even a context sharing objects with the first gets a program of its own.
    fxhost::GLContext second;
    // The second context is created sharing objects with the fixture's context.
    ASSERT_TRUE(second.create(qktest::testContextKind(), &context_)) << second.error();
    // The fixture's context is made current again, so `first` is built there.
    ASSERT_TRUE(context_.makeCurrent());

    ShaderProgram first, inSecond;
    ASSERT_TRUE(first.build(kVertex, kTintFragment));
    ASSERT_TRUE(second.makeCurrent());
    ASSERT_TRUE(inSecond.build(kVertex, kTintFragment));
    // Same texts, but in another context, so the cache makes a separate entry, each with one
    // holder.
    EXPECT_NE(inSecond.cacheEntry(), first.cacheEntry());
    EXPECT_EQ(inSecond.cacheEntry()->refCount, 1);
    EXPECT_EQ(first.cacheEntry()->refCount, 1);
    EXPECT_EQ(programCacheSize(), programsBefore_ + 2);
    // Released while its own context is current, so its GL program is deleted where it was made.
    inSecond.release();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Back in the first context, its program must still draw the tint.
    ASSERT_TRUE(context_.makeCurrent());
    bindHostTarget();
    expectColour(drawTint(first, {1.0f, 0.0f, 0.5f, 1.0f}), {1.0f, 0.0f, 0.5f, 1.0f}, "first context's program");
    first.release();
    EXPECT_EQ(programCacheSize(), programsBefore_);
    second.release();
    // The fixture's context is made current and the host target bound again, so TearDown releases
    // in the context the quad and target were made in.
    ASSERT_TRUE(context_.makeCurrent());
    bindHostTarget();
}

TEST_F(GLHelpers, EntryWhoseProgramWasDeletedIsSkipped) {
    ShaderProgram stale, fresh;
    ASSERT_TRUE(stale.build(kVertex, kTintFragment));
    // The entry keeps the deleted name and its count of 1.
    glDeleteProgram(stale.program());  // behind the cache's back
    // The lookup sees that the entry's name is no longer a program and makes a new entry instead
    // of handing out the dead name.
    ASSERT_TRUE(fresh.build(kVertex, kTintFragment));
    EXPECT_NE(fresh.cacheEntry(), stale.cacheEntry()) << "a new entry is made";
    EXPECT_EQ(fresh.cacheEntry()->refCount, 1);
    EXPECT_EQ(programCacheSize(), programsBefore_ + 2) << "the stale entry stays until released";
    expectColour(drawTint(fresh, {0.0f, 1.0f, 0.0f, 1.0f}), {0.0f, 1.0f, 0.0f, 1.0f}, "new program");

    // Releasing the stale holder removes only its own entry; fresh's program is untouched.
    stale.release();
    EXPECT_EQ(programCacheSize(), programsBefore_ + 1);
    EXPECT_EQ(glIsProgram(fresh.program()), GL_TRUE);
    expectColour(drawTint(fresh, {0.0f, 0.0f, 1.0f, 1.0f}), {0.0f, 0.0f, 1.0f, 1.0f}, "after the stale one went");
    fresh.release();
    EXPECT_EQ(programCacheSize(), programsBefore_);
}

struct RefusedBuildRow {
    const char* what;
    const char* vertex;
    const char* fragment;
};

TEST_F(GLHelpers, BuildWithoutTheNeededTextsKeepsWhatIsHeld) {
    // Each row lacks a vertex or a fragment text, either null or empty.
    const RefusedBuildRow rows[] = {
        {"empty vertex text", "", kOtherFragment},
        {"no vertex text", nullptr, kOtherFragment},
        {"vertex text only", kVertex, nullptr},
        {"empty fragment text", kVertex, ""},
    };
    ShaderProgram held;
    ASSERT_TRUE(held.build(kVertex, kTintFragment));
    const GLuint program = held.program();
    for (const auto& row : rows) {
        // The three-argument form with no geometry text; each refused build must keep the program
        // already held.
        EXPECT_FALSE(held.build(row.vertex, nullptr, row.fragment)) << row.what;
        EXPECT_EQ(held.program(), program) << row.what;
        // A refused build neither adds a reference nor drops the one held.
        EXPECT_EQ(held.cacheEntry()->refCount, 1) << row.what;
        EXPECT_EQ(programCacheSize(), programsBefore_ + 1) << row.what;
    }
    expectColour(drawTint(held, {1.0f, 1.0f, 0.0f, 1.0f}), {1.0f, 1.0f, 0.0f, 1.0f}, "still usable");
    held.release();
}

struct FailedBuildRow {
    const char* what;
    const char* vertex;
    const char* geometry;
    const char* fragment;
    const char* reported;    // a line of standard output begins with it
    const char* notReported; // no line begins with it (later stages are not compiled)
};

TEST_F(GLHelpers, CompileAndLinkFailuresAreReported) {
    // The link row expects its report under the fragment prefix and none under the vertex prefix.
    const FailedBuildRow rows[] = {
        {"vertex stage", kBrokenVertex, nullptr, kBrokenFragment, "Vertex Shader error: ", "Fragment Shader error: "},
        {"geometry stage", kVertex, kBrokenGeometry, kBrokenFragment, "Geometry Shader error: ",
         "Fragment Shader error: "},
        {"fragment stage", kVertex, nullptr, kBrokenFragment, "Fragment Shader error: ", "Vertex Shader error: "},
        {"link", kVertex, nullptr, kUnlinkableFragment, "Fragment Shader error: ", "Vertex Shader error: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ShaderProgram program;
        ASSERT_TRUE(program.build(kVertex, kTintFragment));  // released by the failing build

        // Standard output is captured only around the build, so the lines checked come from it
        // alone.
        testing::internal::CaptureStdout();
        // Even a failing build must leave the host's GL state unchanged.
        const bool built = keepsHostState("build", [&] { return program.build(row.vertex, row.geometry, row.fragment); });
        const std::string printed = testing::internal::GetCapturedStdout();

        EXPECT_FALSE(built);
        // The earlier program was released by the failing build, so no name and no entry remain,
        // and the cache is back to its starting size.
        EXPECT_EQ(program.program(), 0u);
        EXPECT_EQ(program.cacheEntry(), nullptr);
        EXPECT_EQ(programCacheSize(), programsBefore_);
        bool reported = false, other = false;
        for (const auto& line : qktest::lines(printed)) {
            // rfind with position 0 only matches at the start, so this tests whether the line
            // begins with the prefix.
            reported = reported || line.rfind(row.reported, 0) == 0;
            other = other || line.rfind(row.notReported, 0) == 0;
        }
        EXPECT_TRUE(reported) << "standard output was:\n" << printed;
        EXPECT_FALSE(other) << "standard output was:\n" << printed;
        program.release();
        context_.clearErrorMessages();  // the driver may report the failure there as well
    }
}

TEST_F(GLHelpers, GeometryStageIsBuiltWhenGiven) {
    // Reads `guv` from the geometry stage, since the vertex stage's `uv` does not reach it
    // directly.
    const char fragment[] = "#version 410 core\nin vec2 guv;\nout vec4 fragColor;\nuniform vec4 tint;\n"
                            "void main() { fragColor = tint; }\n";
    ShaderProgram program;
    ASSERT_TRUE(program.build(kVertex, kGeometry, fragment));
    expectColour(drawTint(program, {0.5f, 0.25f, 1.0f, 1.0f}), {0.5f, 0.25f, 1.0f, 1.0f}, "through the geometry stage");
    program.release();
}

TEST_F(GLHelpers, UniformLocationsAreCachedUnknownOnesToo) {
    ShaderProgram program;
    ASSERT_TRUE(program.build(kVertex, kTintFragment));
    // The first lookup asks GL, and its answer is cached with the program.
    const GLint tint = program.uniformLocation("tint");
    EXPECT_GE(tint, 0);
    // An unknown name answers -1, and that answer is cached as well.
    EXPECT_EQ(program.uniformLocation("missing"), -1);
    // Setting an unknown name changes nothing.
    expectColour(drawTint(program, {0.125f, 0.25f, 0.5f, 1.0f}), {0.125f, 0.25f, 0.5f, 1.0f}, "tint with a stray uniform");

    // With the program gone, asking GL would raise GL_INVALID_VALUE; cached answers do not.
    glDeleteProgram(program.program());
    // Both answers come from the cache even though the program is gone.
    EXPECT_EQ(program.uniformLocation("tint"), tint);
    EXPECT_EQ(program.uniformLocation("missing"), -1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "a lookup went to GL";
    // Releasing after an outside delete still drops the entry and restores the cache size.
    program.release();
    EXPECT_EQ(programCacheSize(), programsBefore_);
}

// ---- render targets -------------------------------------------------------------------------

TEST_F(GLHelpers, CreateOnACompleteTargetIsRefused) {
    RenderTarget t;
    // The first create on an empty target makes an 8 x 4 RGBA8 framebuffer with its texture.
    ASSERT_TRUE(keepsHostState("create", [&] { return t.create(8, 4, GL_RGBA8); }));
    const GLuint fbo = t.framebuffer(), tex = t.texture();
    EXPECT_NE(fbo, 0u);
    EXPECT_NE(tex, 0u);
    // A second create on a complete target is refused without touching host state, and the old
    // names and size are kept.
    EXPECT_FALSE(keepsHostState("create again", [&] { return t.create(16, 16, GL_RGBA16F); }));
    EXPECT_EQ(t.framebuffer(), fbo);
    EXPECT_EQ(t.texture(), tex);
    EXPECT_EQ(t.width(), 8);
    EXPECT_EQ(t.height(), 4);
    EXPECT_EQ(t.internalFormat(), static_cast<GLenum>(GL_RGBA8));
    t.release();
}

struct FormatRow {
    const char* what;
    GLenum format;
    GLint componentType;
};

TEST_F(GLHelpers, TargetsAreAllocatedInTheirFormat) {
    // The expected component type is what GL_TEXTURE_RED_TYPE reports: normalized unsigned for
    // RGBA8, float for both float formats.
    const FormatRow rows[] = {
        {"8-bit", GL_RGBA8, GL_UNSIGNED_NORMALIZED},
        {"half float", GL_RGBA16F, GL_FLOAT},
        {"float", GL_RGBA32F, GL_FLOAT},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RenderTarget t;
        ASSERT_TRUE(keepsHostState("create", [&] { return t.create(6, 3, row.format); }));
        // Starting the binding at -1 means a query that wrote nothing cannot pass as 0.
        GLint textureBinding = -1, internal = 0, type = 0, minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &textureBinding);
        // create must leave the 2D binding at 0, so the test binds the texture itself to read its
        // parameters.
        EXPECT_EQ(textureBinding, 0) << "create leaves no texture bound";
        glBindTexture(GL_TEXTURE_2D, t.texture());
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_RED_TYPE, &type);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(internal, static_cast<GLint>(row.format));
        EXPECT_EQ(type, row.componentType);
        EXPECT_EQ(minFilter, GL_LINEAR);
        EXPECT_EQ(magFilter, GL_LINEAR);
        EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
        EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);

        glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer());
        // The texture alone must make the framebuffer complete in every format.
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        bindHostTarget();

        // The hardware size equals the asked size, so no padding is reported.
        const auto d = t.textureDescription();
        EXPECT_EQ(d.width, 6u);
        EXPECT_EQ(d.height, 3u);
        EXPECT_EQ(d.hardwareWidth, 6u);
        EXPECT_EQ(d.hardwareHeight, 3u);
        EXPECT_EQ(d.handle, t.texture());
        t.release();
    }
}

// A size the context cannot make is refused before any GL call that would leave an error; the
// largest it can make is made.
TEST_F(GLHelpers, SizesBeyondTheContextsLimitAreRefusedWithoutAGLError) {
    GLint maxTexture = 0, maxRenderbuffer = 0, maxViewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    int maxW = 0, maxH = 0;
    // Each axis is the smallest of the texture, renderbuffer and viewport limits. For example,
    // with 16384, 8192 and 32768 x 32768, both maxW and maxH are 8192.
    ffglex::maxTargetSize(maxW, maxH);
    EXPECT_EQ(maxW, std::min({maxTexture, maxRenderbuffer, maxViewport[0]}));
    EXPECT_EQ(maxH, std::min({maxTexture, maxRenderbuffer, maxViewport[1]}));
    const struct {
        const char* what;
        int w, h;
        bool made;
    } rows[] = {
        {"one column as tall as allowed", 1, maxH, true},
        {"one taller", 1, maxH + 1, false},
        {"one wider", maxW + 1, 1, false},
        {"480 x 120000", 480, 120000, false},
        {"width 0", 0, 4, false},
        {"height below 0", 4, -1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RenderTarget t;
        // A refused size must leave host state unchanged, and the target invalid with width 0.
        EXPECT_EQ(keepsHostState("create", [&] { return t.create(row.w, row.h, GL_RGBA8); }), row.made);
        EXPECT_EQ(t.valid(), row.made);
        EXPECT_EQ(t.width(), row.made ? row.w : 0);
        t.release();
    }
    // Also checks that the driver reported no errors for the refused sizes.
    expectNoDriverErrors();
}

// Only a name of a 2D texture passes: not 0, no name that was never made or was deleted, and,
// where the context can tell (a core context with direct state access), no texture of another
// target.
// Elsewhere the target is unknown and taken as 2D, without a GL error.
TEST_F(GLHelpers, OnlyTwoDimensionalTexturesAreTakenForInput) {
    // A name becomes a texture of a given target when first bound to it: flat becomes 2D, volume
    // becomes 3D, and deleted is made 2D and then deleted.
    GLuint flat = 0, volume = 0, deleted = 0;
    glGenTextures(1, &flat);
    glBindTexture(GL_TEXTURE_2D, flat);
    glGenTextures(1, &volume);
    glBindTexture(GL_TEXTURE_3D, volume);
    glBindTexture(GL_TEXTURE_3D, 0);
    glGenTextures(1, &deleted);
    glBindTexture(GL_TEXTURE_2D, deleted);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &deleted);
    // Says whether this context can report a texture's target, which decides the answer for the 3D
    // texture.
    const bool targetKnown = qktest::contextTellsTextureTargets();
    EXPECT_TRUE(ffglex::isTexture2D(flat));
    EXPECT_FALSE(ffglex::isTexture2D(0));
    // The 3D texture passes only where the target cannot be asked for and is taken as 2D.
    EXPECT_EQ(ffglex::isTexture2D(volume), !targetKnown);
    EXPECT_FALSE(ffglex::isTexture2D(deleted));
    EXPECT_FALSE(ffglex::isTexture2D(987654));
    // None of the checks may leave a GL error, whether the name was valid or not.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteTextures(1, &flat);
    glDeleteTextures(1, &volume);
}

TEST_F(GLHelpers, ReleaseIsRepeatable) {
    RenderTarget t;
    // Releasing an empty target issues no GL call and raises no error.
    t.release();  // empty: nothing happens
    ASSERT_TRUE(t.create(4, 4, GL_RGBA16F));
    const GLuint fbo = t.framebuffer(), tex = t.texture();
    t.release();
    EXPECT_EQ(t.framebuffer(), 0u);
    EXPECT_EQ(t.texture(), 0u);
    EXPECT_EQ(t.width(), 0);
    EXPECT_EQ(t.height(), 0);
    // Width and height go back to 0, but the format stays as it was.
    EXPECT_EQ(t.internalFormat(), static_cast<GLenum>(GL_RGBA16F)) << "the format is kept";
    EXPECT_EQ(glIsFramebuffer(fbo), GL_FALSE);
    EXPECT_EQ(glIsTexture(tex), GL_FALSE);
    t.release();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // A released target accepts create again, with another size and format.
    ASSERT_TRUE(t.create(2, 2, GL_RGBA8)) << "a released target can be made again";
    t.release();
}

// ---- screen quad ----------------------------------------------------------------------------

TEST_F(GLHelpers, QuadDrawsATextureUpright) {
    // 2 x 2 texture, rows bottom to top: red, green / blue, white.
    const uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    GLuint texture = 0;
    // NEAREST filtering makes each texel cover exactly a 2 x 2 block of the 4 x 4 target, so
    // corner pixels show pure texel colours.
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    ShaderProgram program;
    ASSERT_TRUE(program.build(kVertex, kTextureFragment));
    target_.clear(fxhost::Color{0.5f, 0.5f, 0.5f, 0.5f});
    glUseProgram(program.program());
    // The texture is bound on unit 0, the default active unit, so the sampler reads from unit 0.
    program.setInt("tex", 0);
    quad_.draw();
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    GLint vertexArray = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    // draw must leave the vertex-array binding at 0.
    EXPECT_EQ(vertexArray, 0) << "draw unbinds its vertex array";

    // GL textures start at the bottom row, and pixel (0, 0) is bottom-left, so the first texel
    // (red) must land at pixel (0, 0) if the quad is upright.
    const Image pixels(target_);
    struct Corner {
        const char* what;
        uint32_t x, y;
        Rgba colour;
    } corners[] = {{"bottom-left", 0, 0, {1, 0, 0, 1}},
                   {"bottom-right", 3, 0, {0, 1, 0, 1}},
                   {"top-left", 0, 3, {0, 0, 1, 1}},
                   {"top-right", 3, 3, {1, 1, 1, 1}}};
    for (const auto& c : corners) expectColour(pixels.at(c.x, c.y), c.colour, c.what);
    // No pixel keeps the clear's alpha of 0.5, so the quad covers the whole target.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) EXPECT_NE(pixels.at(x, y)[3], 0.5f) << "pixel " << x << ", " << y << " not covered";

    program.release();
    glDeleteTextures(1, &texture);
    bindHostTarget();
}

TEST_F(GLHelpers, ReleasedQuadDrawsNothing) {
    ShaderProgram program;
    ASSERT_TRUE(program.build(kVertex, kTintFragment));
    ScreenQuad quad;
    ASSERT_TRUE(quad.create());
    GLint arrayBuffer = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    // create must leave the array-buffer binding at 0.
    EXPECT_EQ(arrayBuffer, 0) << "create unbinds its buffer";
    quad.release();
    // A second release of the quad is repeated on purpose and must do nothing.
    quad.release();
    target_.clear(fxhost::Color{0.5f, 0.5f, 0.5f, 0.5f});
    glUseProgram(program.program());
    program.setVec4("tint", 1, 0, 0, 1);
    // A released quad draws nothing, so the pixel keeps the clear colour.
    quad.draw();
    glUseProgram(0);
    expectColour(Image(target_).at(1, 1), {0.5f, 0.5f, 0.5f, 0.5f}, "untouched");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    program.release();
    bindHostTarget();
}

// ---- moving and destroying value objects ---------------------------------------------------

TEST_F(GLHelpers, MovingHandsTheNamesOverAndEmptiesTheSource) {
    RenderTarget target;
    ASSERT_TRUE(target.create(4, 2, GL_RGBA16F));
    const GLuint fbo = target.framebuffer(), tex = target.texture();
    // Move construction, then move assignment, so both kinds of move are checked on every type.
    RenderTarget constructed(std::move(target));
    RenderTarget assigned;
    assigned = std::move(constructed);
    // Both sources end empty: no names, size 0 and invalid.
    for (const RenderTarget* from : {&target, &constructed}) {
        EXPECT_EQ(from->framebuffer(), 0u);
        EXPECT_EQ(from->texture(), 0u);
        EXPECT_EQ(from->width(), 0);
        EXPECT_EQ(from->height(), 0);
        EXPECT_FALSE(from->valid());
    }
    EXPECT_EQ(assigned.framebuffer(), fbo);
    EXPECT_EQ(assigned.texture(), tex);
    EXPECT_EQ(assigned.width(), 4);
    EXPECT_EQ(assigned.height(), 2);
    EXPECT_EQ(assigned.internalFormat(), static_cast<GLenum>(GL_RGBA16F));
    // Moves only hand names over; no GL object is deleted along the way.
    EXPECT_EQ(glIsFramebuffer(fbo), GL_TRUE) << "moving deletes nothing";
    EXPECT_EQ(glIsTexture(tex), GL_TRUE) << "moving deletes nothing";

    ScreenQuad quad;
    ASSERT_TRUE(quad.create());
    const GLuint vao = quad.vertexArray(), vbo = quad.buffer();
    ScreenQuad movedQuad(std::move(quad));
    ScreenQuad assignedQuad;
    assignedQuad = std::move(movedQuad);
    EXPECT_EQ(quad.vertexArray(), 0u);
    EXPECT_EQ(quad.buffer(), 0u);
    EXPECT_EQ(movedQuad.vertexArray(), 0u);
    EXPECT_EQ(movedQuad.buffer(), 0u);
    EXPECT_EQ(assignedQuad.vertexArray(), vao);
    EXPECT_EQ(assignedQuad.buffer(), vbo);

    ShaderProgram program;
    ASSERT_TRUE(program.build(kVertex, kTintFragment));
    const GLuint name = program.program();
    const ProgramCacheEntry* entry = program.cacheEntry();
    ShaderProgram movedProgram(std::move(program));
    ShaderProgram assignedProgram;
    assignedProgram = std::move(movedProgram);
    EXPECT_EQ(program.program(), 0u);
    EXPECT_EQ(program.cacheEntry(), nullptr);
    EXPECT_EQ(movedProgram.program(), 0u);
    EXPECT_EQ(movedProgram.cacheEntry(), nullptr);
    EXPECT_EQ(assignedProgram.program(), name);
    EXPECT_EQ(assignedProgram.cacheEntry(), entry);
    // Moving hands the one reference on without adding one, so the count stays at 1.
    EXPECT_EQ(entry->refCount, 1) << "one holder, as before the moves";

    // The objects that moved on draw as the originals would have.
    target_.clear(fxhost::Color{0.5f, 0.5f, 0.5f, 0.5f});
    glUseProgram(assignedProgram.program());
    assignedProgram.setVec4("tint", 0.25f, 0.75f, 0.5f, 1.0f);
    assignedQuad.draw();
    glUseProgram(0);
    // Pixel (2, 2) is inside the quad, so it shows the tint only if the moved program and quad
    // work.
    expectColour(Image(target_).at(2, 2), {0.25f, 0.75f, 0.5f, 1.0f}, "moved program and quad");
    bindHostTarget();

    // Releasing the moved-from objects touches nothing of the new holders.
    target.release();
    constructed.release();
    quad.release();
    movedQuad.release();
    program.release();
    movedProgram.release();
    EXPECT_EQ(glIsFramebuffer(fbo), GL_TRUE);
    EXPECT_EQ(glIsVertexArray(vao), GL_TRUE);
    EXPECT_EQ(glIsProgram(name), GL_TRUE);
    assigned.release();
    assignedQuad.release();
    assignedProgram.release();
    // Only assignedProgram held a cache reference, so after its release the cache is back to its
    // starting size.
    EXPECT_EQ(programCacheSize(), programsBefore_);
}

TEST_F(GLHelpers, MovingOntoALiveObjectReleasesWhatItHeld) {
    RenderTarget target, incoming;
    // The format argument is left out, so the default format is used.
    ASSERT_TRUE(target.create(2, 2));
    ASSERT_TRUE(incoming.create(4, 4));
    const GLuint oldFbo = target.framebuffer(), oldTex = target.texture();
    // Assigning onto a live target first deletes its own framebuffer and texture, then takes the
    // incoming ones.
    target = std::move(incoming);
    EXPECT_EQ(glIsFramebuffer(oldFbo), GL_FALSE);
    EXPECT_EQ(glIsTexture(oldTex), GL_FALSE);
    EXPECT_EQ(target.width(), 4);
    EXPECT_EQ(glIsFramebuffer(target.framebuffer()), GL_TRUE);

    ScreenQuad quad, incomingQuad;
    ASSERT_TRUE(quad.create());
    ASSERT_TRUE(incomingQuad.create());
    const GLuint oldVao = quad.vertexArray(), oldVbo = quad.buffer();
    // The old vertex array and buffer are deleted by the assignment.
    quad = std::move(incomingQuad);
    EXPECT_EQ(glIsVertexArray(oldVao), GL_FALSE);
    EXPECT_EQ(glIsBuffer(oldVbo), GL_FALSE);
    EXPECT_EQ(glIsVertexArray(quad.vertexArray()), GL_TRUE);

    // A program drops its cache reference: the only holder's program is deleted, a shared one
    // loses one reference.
    ShaderProgram alone, shared, sharer, incomingProgram;
    ASSERT_TRUE(alone.build(kVertex, kTintFragment));
    ASSERT_TRUE(shared.build(kVertex, kOtherFragment));
    ASSERT_TRUE(sharer.build(kVertex, kOtherFragment));
    const GLuint aloneName = alone.program(), sharedName = shared.program();
    // Three entries now: tint (one holder), swapped (two holders) and texture (one holder), so the
    // cache is at +3.
    ASSERT_TRUE(incomingProgram.build(kVertex, kTextureFragment));
    // alone was the only tint holder, so its program is deleted and the cache drops from +3 to +2.
    alone = std::move(incomingProgram);
    EXPECT_EQ(glIsProgram(aloneName), GL_FALSE);
    EXPECT_EQ(programCacheSize(), programsBefore_ + 2);
    // shared drops its reference on the swapped entry (2 to 1) and takes the texture entry, so the
    // size stays at +2 and the program name survives.
    shared = std::move(alone);
    EXPECT_EQ(glIsProgram(sharedName), GL_TRUE);
    EXPECT_EQ(sharer.cacheEntry()->refCount, 1);
    EXPECT_EQ(programCacheSize(), programsBefore_ + 2);

    target.release();
    quad.release();
    // shared holds the texture entry and sharer the swapped one; alone and incomingProgram are
    // already empty.
    shared.release();
    sharer.release();
    EXPECT_EQ(programCacheSize(), programsBefore_);
}

// Answers what `scope` wrote to standard error.
template <typename Scope>
std::string standardErrorOf(Scope&& scope) {
    // Captures standard error only around the call, so the text is what the scope wrote while its
    // objects were destroyed.
    testing::internal::CaptureStderr();
    scope();
    return testing::internal::GetCapturedStderr();
}

TEST_F(GLHelpers, DestroyingAnUnreleasedObjectIsReported) {
    GLuint fbo = 0, tex = 0, vao = 0, vbo = 0;
    // The target leaves the lambda unreleased, so its destructor runs while standard error is
    // being captured.
    const std::string target = standardErrorOf([&] {
        RenderTarget t;
        // If create fails, fbo stays 0 and the ASSERT below stops the test.
        if (!t.create(2, 2)) return;
        fbo = t.framebuffer();
        tex = t.texture();
    });
    const std::string quad = standardErrorOf([&] {
        ScreenQuad q;
        if (!q.create()) return;
        vao = q.vertexArray();
        vbo = q.buffer();
    });
    ASSERT_NE(fbo, 0u);
    ASSERT_NE(vao, 0u);
    // The names are left behind; the test deletes them.
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(1, &vbo);

    // Released objects, moved-from objects and objects never created must print nothing.
    const std::string released = standardErrorOf([&] {
        RenderTarget t;
        ScreenQuad q;
        ShaderProgram p;
        if (t.create(2, 2)) t.release();
        if (q.create()) q.release();
        if (p.build(kVertex, kTintFragment)) p.release();
    });
    const std::string movedFrom = standardErrorOf([&] {
        RenderTarget t;
        if (!t.create(2, 2)) return;
        RenderTarget taker(std::move(t));
        taker.release();
    });
    const std::string empty = standardErrorOf([] {
        RenderTarget t;
        ScreenQuad q;
        ShaderProgram p;
    });

    // Whether a destructor reports at all depends on this switch; when it is off, every row
    // expects an empty text.
    const bool checks = ffglex::releaseChecksEnabled();
    const auto text = [](GLuint name) { return std::to_string(name); };
    const struct {
        const char* what;
        std::string printed;
        std::string expected;  // with the check on; nothing is printed without it
    } rows[] = {
        {"target", target,
         "ffglex::RenderTarget destroyed without release(): framebuffer " + text(fbo) + ", texture " + text(tex) + "\n"},
        {"quad", quad,
         "ffglex::ScreenQuad destroyed without release(): vertex array " + text(vao) + ", buffer " + text(vbo) + "\n"},
        {"released objects", released, ""},
        {"moved-from target", movedFrom, ""},
        {"empty objects", empty, ""},
    };
    // Each row compares the full text, so the report format, the names and the single trailing
    // newline all count.
    for (const auto& row : rows) EXPECT_EQ(row.printed, checks ? row.expected : "") << row.what;
}

TEST_F(GLHelpers, DestroyingAnUnreleasedProgramIsReported) {
    // An unreleased program keeps its cache reference for good, so it is dropped in a child
    // process (which runs this test up to here again) that ends at once.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ShaderProgram program;
    ASSERT_TRUE(program.build(kVertex, kTintFragment));
    // Parentheses are escaped because the text is a regex; the empty pattern matches any output
    // when checks are off.
    const char* reported =
        ffglex::releaseChecksEnabled() ? "ffglex::ShaderProgram destroyed without release\\(\\): program [0-9]+" : "";
    EXPECT_EXIT(
        {
            { ShaderProgram dropped(std::move(program)); }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), reported);
    // The body ran only in the child, so the parent still holds the program and releases it here.
    program.release();
}

// ---- scoped bindings ------------------------------------------------------------------------

TEST_F(GLHelpers, FramebufferScopeRestoresDrawAndReadSeparately) {
    RenderTarget drawTarget, readTarget, inner;
    ASSERT_TRUE(drawTarget.create(2, 2));
    ASSERT_TRUE(readTarget.create(2, 2));
    ASSERT_TRUE(inner.create(2, 2));
    // Different draw and read bindings show whether the scope restores each one on its own.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawTarget.framebuffer());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readTarget.framebuffer());
    auto bound = [](GLenum which) {
        GLint name = -1;
        glGetIntegerv(which, &name);
        return static_cast<GLuint>(name);
    };
    {
        // The scope binds inner to both the draw and the read target.
        ffglex::ScopedFBOBinding scope(inner.framebuffer());
        EXPECT_EQ(bound(GL_DRAW_FRAMEBUFFER_BINDING), inner.framebuffer());
        EXPECT_EQ(bound(GL_READ_FRAMEBUFFER_BINDING), inner.framebuffer());
        // end restores the two earlier bindings separately, and the destructor then does nothing.
        scope.end();
        EXPECT_EQ(bound(GL_DRAW_FRAMEBUFFER_BINDING), drawTarget.framebuffer());
        EXPECT_EQ(bound(GL_READ_FRAMEBUFFER_BINDING), readTarget.framebuffer());
        glBindFramebuffer(GL_FRAMEBUFFER, inner.framebuffer());  // ended: leaving the scope changes nothing
    }
    // The inner binding made after end survives the scope's destructor.
    EXPECT_EQ(bound(GL_DRAW_FRAMEBUFFER_BINDING), inner.framebuffer());
    {
        // Destroyed in reverse order: the texture binding is restored while unit 3 is still
        // active, then the active unit, then the program.
        ffglex::ScopedShaderBinding program(0);
        ffglex::ScopedSamplerActivation unit(3);
        ffglex::Scoped2DTextureBinding texture(inner.texture());
        GLint active = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        EXPECT_EQ(active, GL_TEXTURE3);
    }
    GLint active = 0, texture = -1;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    // Unit 3 is made active only long enough to read its 2D binding, then unit 0 is active again.
    glActiveTexture(GL_TEXTURE3);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(active, GL_TEXTURE0);
    // Unit 0 is active again and unit 3 has no 2D texture, so both scopes restored their state.
    EXPECT_EQ(texture, 0);
    // inner is still bound from the ended scope, so the host target is bound again before the
    // targets are deleted.
    bindHostTarget();
    drawTarget.release();
    readTarget.release();
    inner.release();
}

}  // namespace
