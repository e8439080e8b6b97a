/*
 * Makes and checks each test's GL context. SetUp installs a breach handler that fails the running
 * test, then reuses a context that is already valid or makes one of the kind QK_GL_CONTEXT names.
 * It asserts that the driver gave that profile and at least that version. TearDown expects no
 * pending GL error and no debug-output errors. The shared context is made on first use and
 * released by a gtest environment after the last test.
 */
#include "support/gl_test.h"

#include <cstdlib>
#include <sstream>

#include <fxhost/library.h>

namespace qktest {

namespace {

// Never deleted; only its GL context is released, in the environment's TearDown.
fxhost::GLContext* gShared = nullptr;

// Releases the shared context once every test has run, while the process is whole.
class SharedContextRelease : public ::testing::Environment {
public:
    void TearDown() override {
        if (!gShared) return;
        // Made current so release() frees its objects in it; a context that is no longer valid is
        // released without that step.
        if (gShared->valid()) gShared->makeCurrent();
        gShared->release();
    }
};

// Registering during static initialisation puts the environment in place before the tests run;
// gtest takes ownership of it.
const ::testing::Environment* const kSharedContextRelease =
    ::testing::AddGlobalTestEnvironment(new SharedContextRelease);

// A failed check of the checked host fails the running test.
void failTheTest(const std::string& what) { ADD_FAILURE() << what; }

}  // namespace

fxhost::GLContext& GLTest::sharedContext() {
    if (!gShared) gShared = new fxhost::GLContext;
    return *gShared;
}

void GLTest::SetUp() {
    setBreachHandler(failTheTest);
    // A context that is already valid, as the shared one is after the first test, is made current.
    // Its old debug messages are dropped so they are not blamed on this test.
    if (context_.valid()) {
        ASSERT_TRUE(context_.makeCurrent()) << context_.error();
        context_.clearErrorMessages();
        return;
    }
    fxhost::ContextKind kind;
    std::string name;
    ASSERT_TRUE(testContextKind(kind, name)) << "QK_GL_CONTEXT names no context kind: '" << name
                                             << "' (core41, core46, compat45, ... with -fc and -debug)";
    ASSERT_TRUE(context_.create(kind)) << "no GL context of the kind " << name << ": " << context_.error();
    // A driver may hand out another kind than asked for; the run would then test the wrong thing.
    GLint major = 0, minor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    const bool compatibility = (profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0;
    ASSERT_EQ(compatibility, kind.compatibility) << "asked for " << name << ", got " << context_.version();
    // At least the asked version passes: asked for 4.1, got 4.6 passes; got 3.3 fails.
    ASSERT_TRUE(major > kind.major || (major == kind.major && minor >= kind.minor))
        << "asked for " << name << ", got " << context_.version();
}

bool testContextKind(fxhost::ContextKind& kind, std::string& name) {
    const char* chosen = std::getenv("QK_GL_CONTEXT");
    // An unset or empty variable means core41-debug.
    name = chosen && *chosen ? chosen : "core41-debug";
    return fxhost::ContextKind::parse(name, kind);
}

fxhost::ContextKind testContextKind() {
    fxhost::ContextKind kind;
    std::string name;
    if (!testContextKind(kind, name)) {
        // A name that does not parse falls back to a default kind with debug output on, instead of
        // failing.
        kind = fxhost::ContextKind{};
        kind.debug = true;
    }
    return kind;
}

void GLTest::TearDown() {
    if (!context_.valid()) return;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    expectNoDriverErrors();
}

void GLTest::expectNoDriverErrors() {
    std::string all;
    for (const auto& m : context_.errorMessages()) all += m + "\n";
    EXPECT_EQ(all, "") << "GL debug output reported errors";
    context_.clearErrorMessages();
}

void HostFramebufferTest::SetUp() {
    GLTest::SetUp();
    // An ASSERT in GLTest::SetUp returns only from that function, so its fatal failure is checked
    // here before the framebuffer is made.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(hostTarget_.create(8, 8)) << hostTarget_.error();
    bindHostTarget();
}

void HostFramebufferTest::TearDown() {
    GLTest::TearDown();
    // The framebuffer is freed only while a valid context exists.
    if (context_.valid()) hostTarget_.release();
}

void HostFramebufferTest::bindHostTarget() {
    hostTarget_.bind();
    // A viewport off the origin and smaller than the 8 x 8 target, so a call that resets it shows.
    glViewport(1, 2, 5, 4);
}

void* pluginSymbol(const std::string& libraryPath, const char* symbol) {
    return fxhost::library::loadedSymbol(libraryPath, symbol);
}

bool contextTellsTextureTargets() {
    GLint profile = 0, major = 0, minor = 0, count = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // A compatibility context answers false, whatever its version.
    if (!(profile & GL_CONTEXT_CORE_PROFILE_BIT)) return false;
    // From 4.5 on, direct state access is core; before that, the extension must be listed.
    if (major > 4 || (major == 4 && minor >= 5)) return true;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (name && std::string(name) == "GL_ARB_direct_state_access") return true;
    }
    return false;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace qktest
