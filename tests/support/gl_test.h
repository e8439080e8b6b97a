// The fixture of every GL test: a current OpenGL 4.1 core debug context, made when the test
// starts (a test that cannot get one fails, it never skips), and checked when it ends: no GL
// error pending and no error in the driver's debug output. A failed check of the checked host
// (support/checked_instance.h) fails the running test. Beside it, access to the extra exports
// of a test plug-in.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fxhost/fxhost.h>

#include "support/checked_instance.h"
#include "support/image.h"

namespace qktest {

// The kind of context GL tests make: QK_GL_CONTEXT names it ("core41", "core46-debug",
// "compat45", ...; see fxhost::ContextKind), a 4.1 core debug context when it is unset. False
// when the variable names no kind; `name` is what was asked for.
bool testContextKind(fxhost::ContextKind& kind, std::string& name);
// The same for a test's further contexts (the default when the variable names none).
fxhost::ContextKind testContextKind();

// Each test has a context of its own, unless its fixture passes sharedContext(): then all
// tests of the program use that one, made by the first and released after the last, so that
// what a plug-in keeps per context (its compiled programs) is made once for the suite.
class GLTest : public ::testing::Test {
protected:
    GLTest() : context_(own_) {}
    explicit GLTest(fxhost::GLContext& context) : context_(context) {}

    static fxhost::GLContext& sharedContext();

    void SetUp() override;
    void TearDown() override;

    // Expects no error message in the debug output since the last call, then forgets them.
    void expectNoDriverErrors();

private:
    fxhost::GLContext own_;

protected:
    fxhost::GLContext& context_;
};

// A GL test with a small host framebuffer bound and a viewport that is not the framebuffer's
// full size, so a call that rebinds or resets either is seen.
class HostFramebufferTest : public GLTest {
protected:
    void SetUp() override;
    void TearDown() override;

    void bindHostTarget();

    fxhost::Framebuffer hostTarget_;
};

// A C function exported by an already loaded plug-in library, or null.
void* pluginSymbol(const std::string& libraryPath, const char* symbol);

template <typename Fn>
Fn pluginExport(const std::string& libraryPath, const char* symbol) {
    return reinterpret_cast<Fn>(pluginSymbol(libraryPath, symbol));
}

// Whether the current context can tell a texture's target from its name alone (a core context
// with direct state access), as the plug-in's input check asks it.
bool contextTellsTextureTargets();

// One line per entry of a newline-separated log.
std::vector<std::string> lines(const std::string& text);

}  // namespace qktest
