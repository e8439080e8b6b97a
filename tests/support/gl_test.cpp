#include "support/gl_test.h"

#include <sstream>

#include <fxhost/library.h>

namespace qktest {

namespace {

fxhost::GLContext* gShared = nullptr;

// Releases the shared context once every test has run, while the process is whole.
class SharedContextRelease : public ::testing::Environment {
public:
    void TearDown() override {
        if (!gShared) return;
        if (gShared->valid()) gShared->makeCurrent();
        gShared->release();
    }
};

const ::testing::Environment* const kSharedContextRelease =
    ::testing::AddGlobalTestEnvironment(new SharedContextRelease);

}  // namespace

fxhost::GLContext& GLTest::sharedContext() {
    if (!gShared) gShared = new fxhost::GLContext;
    return *gShared;
}

void GLTest::SetUp() {
    if (context_.valid()) {
        ASSERT_TRUE(context_.makeCurrent()) << context_.error();
        context_.clearErrorMessages();
        return;
    }
    ASSERT_TRUE(context_.create(true)) << "no GL context: " << context_.error();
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
    if (HasFatalFailure()) return;
    ASSERT_TRUE(hostTarget_.create(8, 8)) << hostTarget_.error();
    bindHostTarget();
}

void HostFramebufferTest::TearDown() {
    GLTest::TearDown();
    if (context_.valid()) hostTarget_.release();
}

void HostFramebufferTest::bindHostTarget() {
    hostTarget_.bind();
    glViewport(1, 2, 5, 4);
}

void* pluginSymbol(const std::string& libraryPath, const char* symbol) {
    return fxhost::library::loadedSymbol(libraryPath, symbol);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace qktest
