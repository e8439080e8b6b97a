// Instances from creation to destruction as the probe's hooks see them: connection on the first
// frame or on request, disconnection before GL release, failed creations that leave nothing
// behind, and many instances sharing one program.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gl_test.h"
#include "support/probe_library.h"

namespace {

using namespace qkprobe;
using qktest::keepsHostState;
using Log = std::vector<std::string>;

// Counts calls to the host log callback that FailedCreationLeavesNothingBehind installs; that test
// sets it to 0 first and expects it still at 0 after all its rows.
int gHostLogCalls = 0;
void countHostLog(const char*) { ++gHostLogCalls; }

// Each test gets a probe library loaded, a 4x4 input texture and a 4x4 output framebuffer, and the
// host's own target bound again, so every hook call starts from the host's state.
class ProbeLifecycle : public qktest::HostFramebufferTest {
protected:
    void SetUp() override {
        HostFramebufferTest::SetUp();
        // A fatal failure in the base SetUp leaves nothing to build on, so the probe and GL
        // objects are not touched.
        if (HasFatalFailure()) return;
        // The assertion expects no error text from load(); any text it answers is shown as the
        // failure.
        ASSERT_EQ(probe_.load(), "");
        ASSERT_TRUE(input_.create(4, 4)) << input_.error();
        ASSERT_TRUE(out_.create(4, 4)) << out_.error();
        // Called last, after input_ and out_ were made, so the bindings their creation may have
        // left are replaced by the host's before a test runs.
        bindHostTarget();
    }

    void TearDown() override {
        // Released in reverse order of creation, before the base TearDown runs.
        out_.release();
        input_.release();
        HostFramebufferTest::TearDown();
    }

    // Options for the next instances; the prototype is made now so that the log shows only
    // what instances do.
    void prepare(unsigned flags) {
        // A failing ASSERT here returns from prepare only; the calling test goes on.
        probe_.configure(flags);
        ASSERT_EQ(probe_.plugin.call(ffgl::kInitialise), ffgl::FF_SUCCESS);
        probe_.clearLog();
    }

    // Draws one frame with a default Color; report collects any host state the draw left changed
    // and must stay empty; the host target is bound again so the next step starts clean; the
    // draw's answer is returned.
    uint64_t frame(fxhost::Instance& instance) {
        std::string report;
        const uint64_t answer = instance.drawFrame(input_, out_, fxhost::Color{}, &report);
        EXPECT_EQ(report, "") << "host state after code 17";
        bindHostTarget();
        return answer;
    }

    qktest::ProbeLibrary probe_;
    fxhost::Texture input_;
    fxhost::Framebuffer out_;
};

// Connection is lazy: create logs only construct and ready, the first frame logs connect, and
// destroy disconnects while the program is still alive, then releases GL, then destructs.
TEST_F(ProbeLifecycle, FirstFrameConnectsAndDestroyDisconnectsBeforeGLRelease) {
    prepare(0);
    fxhost::Instance instance;
    // keepsHostState checks the host's GL state around the call and answers the call's own result.
    ASSERT_TRUE(keepsHostState("create", [&] { return instance.create(probe_.plugin, 4, 4); })) << instance.error();
    EXPECT_EQ(probe_.log(), (Log{"construct", "ready"}));
    EXPECT_EQ(frame(instance), ffgl::FF_SUCCESS);
    EXPECT_EQ(frame(instance), ffgl::FF_SUCCESS);
    EXPECT_EQ(keepsHostState("destroy", [&] { return instance.destroy(); }), ffgl::FF_SUCCESS);
    EXPECT_EQ(probe_.log(), (Log{"construct", "ready", "connect", "draw kick=0", "draw kick=0",
                                 "disconnect program=alive", "release", "destruct"}));
}

enum class Step { Connect, Disconnect, Frame };

// One scenario: flags for prepare, steps run in order after creation, and the hook log expected up
// to destruction.
struct ConnectionRow {
    const char* what;
    unsigned flags;
    std::vector<std::pair<Step, uint64_t>> steps;  // step and its expected answer
    Log log;  // hook calls from the first step to the end of code 19
};

// Each row runs on a fresh instance and prepares the prototype again with its own flags.
TEST_F(ProbeLifecycle, ConnectionFollowsTheHooksAnswers) {
    const ConnectionRow rows[] = {
        {"connect before the first frame",
         0,
         {{Step::Connect, ffgl::FF_SUCCESS}, {Step::Frame, ffgl::FF_SUCCESS}},
         {"connect", "draw kick=0", "disconnect program=alive", "release", "destruct"}},
        {"disconnected before destroy",
         0,
         {{Step::Frame, ffgl::FF_SUCCESS}, {Step::Disconnect, ffgl::FF_SUCCESS}},
         {"connect", "draw kick=0", "disconnect program=alive", "release", "destruct"}},
        {"refused connect leaves it unconnected",
         kFailConnect,
         {{Step::Connect, ffgl::FF_FAIL}, {Step::Frame, ffgl::FF_SUCCESS}},
         {"connect", "connect", "draw kick=0", "disconnect program=alive", "release", "destruct"}},
        {"refused disconnect leaves it connected",
         kFailDisconnect,
         {{Step::Frame, ffgl::FF_SUCCESS}, {Step::Disconnect, ffgl::FF_FAIL}},
         {"connect", "draw kick=0", "disconnect program=alive", "disconnect program=alive", "release",
          "destruct"}},
        {"never connected",
         0,
         {},
         {"release", "destruct"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        prepare(row.flags);
        fxhost::Instance instance;
        ASSERT_TRUE(keepsHostState("create", [&] { return instance.create(probe_.plugin, 4, 4); }));
        // Creation's construct and ready are dropped, so row.log begins with the hooks of the
        // first step.
        probe_.clearLog();
        // In the refused-connect row, connect answers FF_FAIL and leaves the instance unconnected,
        // so the first frame connects again: the log shows connect twice before the draw.
        for (const auto& [step, answer] : row.steps) {
            switch (step) {
            case Step::Connect:
                EXPECT_EQ(keepsHostState("connect", [&] { return instance.connect(); }), answer);
                break;
            case Step::Disconnect:
                EXPECT_EQ(keepsHostState("disconnect", [&] { return instance.disconnect(); }), answer);
                break;
            case Step::Frame:
                EXPECT_EQ(frame(instance), answer);
                break;
            }
        }
        // Destroy succeeds in every row: after a refused disconnect it disconnects once more, and
        // for an instance never connected it logs only release and destruct.
        EXPECT_EQ(keepsHostState("destroy", [&] { return instance.destroy(); }), ffgl::FF_SUCCESS);
        EXPECT_EQ(probe_.log(), row.log);
    }
}

// One way creation can fail, with the flag that causes it, the start of a line expected on
// standard output, and the hook log.
struct FailedCreationRow {
    const char* what;
    unsigned flags;
    const char* stdoutPrefix;  // a line of standard output must begin with it; null: nothing printed
    Log log;
};

TEST_F(ProbeLifecycle, FailedCreationLeavesNothingBehind) {
    // A failed attach releases GL itself, and creation releases once more before destroying.
    const FailedCreationRow rows[] = {
        {"fragment body does not compile", kBrokenBody, "Fragment Shader error: ",
         {"construct", "release", "release", "destruct"}},
        {"fragment body does not link", kUnlinkableBody, "Fragment Shader error: ",
         {"construct", "release", "release", "destruct"}},
        {"onGLReady fails", kFailGLReady, nullptr, {"construct", "ready", "release", "release", "destruct"}},
        {"a default is refused", kRefuseNumbers, nullptr, {"construct", "destruct"}},
    };
    // Reset before the callback is installed, so the final check sees only calls made by these
    // rows.
    gHostLogCalls = 0;
    ASSERT_TRUE(probe_.plugin.setLogCallback(&countHostLog));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        prepare(row.flags);
        // Taken per row so that a program left behind by a failed creation shows as a grown cache.
        const size_t programsBefore = probe_.cacheSize();

        ffgl::Viewport viewport{0, 0, 4, 4};
        // Creation goes straight through kInstantiateGL with a viewport so the raw answer and the
        // printed output of that single call are what is checked.
        testing::internal::CaptureStdout();
        const uint64_t answer =
            keepsHostState("create", [&] { return probe_.plugin.call(ffgl::kInstantiateGL, &viewport); });
        const std::string printed = testing::internal::GetCapturedStdout();

        EXPECT_EQ(answer, ffgl::FF_FAIL);
        EXPECT_EQ(probe_.log(), row.log);
        EXPECT_EQ(probe_.cacheSize(), programsBefore) << "no program stays in the cache";
        // rfind(prefix, 0) == 0 is a starts-with test; with a null prefix found stays false and
        // the output must instead be empty.
        bool found = false;
        for (const auto& line : qktest::lines(printed))
            found = found || (row.stdoutPrefix && line.rfind(row.stdoutPrefix, 0) == 0);
        if (row.stdoutPrefix)
            EXPECT_TRUE(found) << "standard output was:\n" << printed;
        else
            EXPECT_EQ(printed, "");
        // A compile failure may also reach the driver's debug output; that is not an error here.
        context_.clearErrorMessages();
    }
    // Checked once after every row, since all rows share the one callback.
    EXPECT_EQ(gHostLogCalls, 0) << "the host's log callback receives nothing";
}

// Creation needs OpenGL 4.1, in either profile. In an older context it is refused, and the
// message names the version found. (The suite runs once in a context that reports 3.3.)
TEST_F(ProbeLifecycle, CreationNeedsAContextOfOpenGL41) {
    // The prototype is made before the version check, so the log of a refused creation holds only
    // instance hooks.
    prepare(0);
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // For example 4.1, 4.6 or 5.0 are enough; 3.3 and 4.0 are not.
    const bool enough = major > 4 || (major == 4 && minor >= 1);
    ffgl::Viewport viewport{0, 0, 4, 4};
    testing::internal::CaptureStderr();
    const uint64_t answer =
        keepsHostState("create", [&] { return probe_.plugin.call(ffgl::kInstantiateGL, &viewport); });
    const std::string said = testing::internal::GetCapturedStderr();
    if (enough) {
        EXPECT_NE(answer, ffgl::FF_FAIL);
        EXPECT_EQ(said, "");
        if (answer != ffgl::FF_FAIL) {
            // On success the answer is the instance handle, passed back as a pointer to free the
            // instance.
            EXPECT_EQ(probe_.plugin.call(ffgl::kDeinstantiateGL, 0, reinterpret_cast<void*>(answer)),
                      ffgl::FF_SUCCESS);
        }
    } else {
        // For the 3.3 context this is "3.3", which the message must name.
        const std::string version = std::to_string(major) + "." + std::to_string(minor);
        EXPECT_EQ(answer, ffgl::FF_FAIL);
        EXPECT_NE(said.find("needs OpenGL 4.1 or newer"), std::string::npos) << said;
        EXPECT_NE(said.find("offers OpenGL " + version), std::string::npos) << said;
        // Refusal comes before onGLReady, so neither ready nor release appears.
        EXPECT_EQ(probe_.log(), Log({"construct", "destruct"}));
    }
}

TEST_F(ProbeLifecycle, HundredInstancesShareOneProgramAndLeaveNoTrace) {
    prepare(0);
    const size_t programsBefore = probe_.cacheSize();
    // A hundred default-constructed instances, created one after another below.
    std::vector<fxhost::Instance> instances(100);
    for (auto& instance : instances) {
        ASSERT_TRUE(keepsHostState("create", [&] { return instance.create(probe_.plugin, 4, 4); }))
            << instance.error();
        // Checked after every creation: the first adds one program and the other 99 reuse it.
        ASSERT_EQ(probe_.cacheSize(), programsBefore + 1) << "identical sources are compiled once";
    }
    // The first and last instances both draw with the shared program.
    EXPECT_EQ(frame(instances.front()), ffgl::FF_SUCCESS);
    EXPECT_EQ(frame(instances.back()), ffgl::FF_SUCCESS);
    for (auto& instance : instances)
        EXPECT_EQ(keepsHostState("destroy", [&] { return instance.destroy(); }), ffgl::FF_SUCCESS);
    // After the last destroy the cache is back where it began, so the shared program lives only
    // while an instance uses it.
    EXPECT_EQ(probe_.cacheSize(), programsBefore);

    // The program is made again for the next instance.
    fxhost::Instance again;
    ASSERT_TRUE(keepsHostState("create", [&] { return again.create(probe_.plugin, 4, 4); })) << again.error();
    // The next creation compiles the program again, adding one entry.
    EXPECT_EQ(probe_.cacheSize(), programsBefore + 1);
    EXPECT_EQ(frame(again), ffgl::FF_SUCCESS);
    EXPECT_EQ(keepsHostState("destroy", [&] { return again.destroy(); }), ffgl::FF_SUCCESS);
    EXPECT_EQ(probe_.cacheSize(), programsBefore);
}

}  // namespace
