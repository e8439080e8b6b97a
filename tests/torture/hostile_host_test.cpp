// A host that gets things wrong, against the product library: ids it destroyed already or
// never got, frames the plug-in cannot draw, GL errors it left pending itself. The plug-in
// answers failure values, touches none of the host's GL state and leaves no GL error; the
// host's own check of that state is shown to see every piece it watches.
#include <GL/glew.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "support/bad_textures.h"
#include "support/gl_test.h"

namespace {

using qktest::keepsHostState;

using ffgl::FF_FAIL;

template <typename T>
uint64_t bits(const T* p) {
    return ffgl::pointerBits(p);
}

class HostileHost : public qktest::HostFramebufferTest {
protected:
    void SetUp() override {
        HostFramebufferTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(plugin_.load(QK_PLUGIN_QORKANDORVALE)) << plugin_.error();
        ASSERT_TRUE(input_.create(16, 8, 32, 8)) << input_.error();
        ASSERT_TRUE(out_.create(16, 8)) << out_.error();
    }
    void TearDown() override {
        for (auto& i : instances_) i.destroy();
        input_.release();
        out_.release();
        HostFramebufferTest::TearDown();
    }

    fxhost::Instance& make(uint32_t w = 16, uint32_t h = 8) {
        instances_.emplace_back();
        EXPECT_TRUE(keepsHostState("create", [&] { return instances_.back().create(plugin_, w, h); }))
            << instances_.back().error();
        return instances_.back();
    }

    // Code 17 with this frame structure into out_, checked for the host's GL state.
    uint64_t frame(void* id, ffgl::FrameInput& frame) {
        out_.clear();
        frame.hostFramebuffer = out_.fbo();
        fxhost::HostStateCheck check;
        const uint64_t answer = plugin_.call(ffgl::kProcessOpenGL, &frame, id);
        EXPECT_EQ(check.verify(), "") << "host state after code 17";
        return answer;
    }
    uint64_t goodFrame(void* id) {
        ffgl::TextureDescription info = input_.info();
        ffgl::TextureDescription* inputs[1] = {&info};
        ffgl::FrameInput f{1, inputs, 0};
        return frame(id, f);
    }

    fxhost::Plugin plugin_;
    fxhost::Texture input_;
    fxhost::Framebuffer out_;
    std::deque<fxhost::Instance> instances_;  // references to them stay valid
};

// ---- ids that are not live instances ---------------------------------------------------------

// Every code that uses the instance it is given, with a well-formed input, and the code's
// failure value. Element names answer null; everything else FF_FAIL.
struct InstanceCall {
    const char* what;
    uint32_t code;
    uint64_t input;
    uint64_t failure;
};

TEST_F(HostileHost, IdsThatAreNotLiveInstancesAnswerTheFailureValues) {
    fxhost::Instance& live = make();
    fxhost::Instance& gone = make();
    void* const destroyed = gone.handle();
    EXPECT_EQ(keepsHostState("destroy", [&] { return gone.destroy(); }), ffgl::FF_SUCCESS);
    EXPECT_EQ(keepsHostState("destroy again", [&] { return plugin_.call(ffgl::kDeinstantiateGL, 0, destroyed); }),
              FF_FAIL)
        << "destroying twice";

    alignas(16) static unsigned char zeros[4096] = {};
    void* const info = ffgl::bitsToPointer<void>(plugin_.call(ffgl::kGetInfo));
    void* const extended = ffgl::bitsToPointer<void>(plugin_.call(ffgl::kGetExtendedInfo));
    ASSERT_NE(info, nullptr);
    const struct {
        const char* name;
        void* id;
    } ids[] = {
        {"a destroyed instance", destroyed},
        {"an id of zeros", zeros},
        {"the plug-in's information block", info},
        {"the plug-in's extended information block", extended},
        {"a pointer into the host's memory", &out_},
    };

    double seconds = 2.0;
    ffgl::Viewport viewport{0, 0, 32, 16};
    ffgl::SetValueRequest set{0, ffgl::floatBits(0.5f)};
    ffgl::ElementQuery element{0, 0};
    ffgl::ElementRequest setElement{0, 0, 1.0f};
    ffgl::Beat beat{120.0f, 0.25f};
    ffgl::HostIdentity host{"host", "1"};
    ffgl::EventEntry entries[4] = {};
    ffgl::EventList events{4, entries};
    char buffer[16] = {};
    ffgl::TextRequest text{0, buffer, sizeof buffer};
    ffgl::TextureDescription texture = input_.info();
    ffgl::TextureDescription* inputs[1] = {&texture};
    ffgl::FrameInput frameInput{1, inputs, out_.fbo()};
    const InstanceCall calls[] = {
        {"display text", 7, 0, FF_FAIL},
        {"set parameter", 8, bits(&set), FF_FAIL},
        {"get parameter", 9, 0, FF_FAIL},
        {"input status", 16, 0, FF_FAIL},
        {"process frame", 17, bits(&frameInput), FF_FAIL},
        {"set time", 20, bits(&seconds), FF_FAIL},
        {"connect", 21, 0, FF_FAIL},
        {"disconnect", 22, 0, FF_FAIL},
        {"resize", 23, bits(&viewport), FF_FAIL},
        {"element count", 31, 0, FF_FAIL},
        {"element name", 35, bits(&element), 0},
        {"element value", 36, bits(&element), FF_FAIL},
        {"set element value", 37, bits(&setElement), FF_FAIL},
        {"beat", 38, bits(&beat), FF_FAIL},
        {"host identity", 39, bits(&host), FF_FAIL},
        {"sample rate", 40, 48000, FF_FAIL},
        {"parameter visibility", 45, 0, FF_FAIL},
        {"events", 46, bits(&events), FF_FAIL},
        {"display name", 51, bits(&text), FF_FAIL},
        {"destroy", 19, 0, FF_FAIL},
    };
    for (const auto& id : ids) {
        SCOPED_TRACE(id.name);
        for (const InstanceCall& c : calls) {
            const uint64_t answer = keepsHostState(c.what, [&] { return plugin_.call(c.code, c.input, id.id); });
            EXPECT_EQ(answer, c.failure) << c.what;
        }
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0')) << "a display name was copied";
        EXPECT_EQ(events.count, 4u) << "events were written";
        EXPECT_TRUE(std::all_of(std::begin(zeros), std::end(zeros), [](unsigned char b) { return b == 0; }))
            << "the zeros were written";
    }

    // The live instance and the prototype still answer.
    EXPECT_EQ(goodFrame(live.handle()), ffgl::FF_SUCCESS);
    EXPECT_EQ(plugin_.call(ffgl::kGetNumElements, 0, live.handle()), 2u) << "\"Mode\" has two options";
    EXPECT_EQ(plugin_.call(ffgl::kGetNumElements, 0, nullptr), 2u);
    void* const liveId = live.handle();
    EXPECT_EQ(keepsHostState("destroy", [&] { return live.destroy(); }), ffgl::FF_SUCCESS);
    EXPECT_EQ(keepsHostState("destroy again", [&] { return plugin_.call(ffgl::kDeinstantiateGL, 0, liveId); }),
              FF_FAIL);
    EXPECT_EQ(goodFrame(liveId), FF_FAIL) << "a frame for a destroyed instance";
}

// Codes that take no instance ignore whatever id comes along, stale or not.
TEST_F(HostileHost, CodesWithoutAnInstanceIgnoreTheId) {
    fxhost::Instance& gone = make();
    void* const destroyed = gone.handle();
    ASSERT_EQ(gone.destroy(), ffgl::FF_SUCCESS);
    const uint64_t count = plugin_.call(ffgl::kGetNumParameters);
    ASSERT_GT(count, 0u);
    EXPECT_EQ(plugin_.call(ffgl::kGetNumParameters, 0, destroyed), count);
    EXPECT_EQ(plugin_.call(ffgl::kGetInfo, 0, destroyed), plugin_.call(ffgl::kGetInfo));
    ffgl::Viewport viewport{0, 0, 16, 8};
    const uint64_t made = keepsHostState("create", [&] { return plugin_.call(ffgl::kInstantiateGL, &viewport, destroyed); });
    ASSERT_NE(made, FF_FAIL);
    EXPECT_EQ(keepsHostState("destroy", [&] { return plugin_.call(ffgl::kDeinstantiateGL, 0, ffgl::bitsToPointer<void>(made)); }),
              ffgl::FF_SUCCESS);
}

// ---- frames that cannot be drawn --------------------------------------------------------------

TEST_F(HostileHost, FramesThatFailLeaveNoGLError) {
    fxhost::Instance& instance = make();
    ASSERT_TRUE(instance.valid());
    qktest::BadTextures bad;
    ASSERT_TRUE(bad.create());
    const GLuint deleted = bad.deleted(), volume = bad.volume(), emptyFbo = bad.incompleteFramebuffer();

    const ffgl::TextureDescription good = input_.info();
    // Only a core context with direct state access can tell a 3D texture from a 2D one without
    // raising an error; elsewhere the frame draws with it (it samples as incomplete).
    const bool targetKnown = qktest::contextTellsTextureTargets();

    const struct Row {
        const char* name;
        uint32_t inputCount;
        bool nullEntry;
        ffgl::TextureDescription texture;
        GLuint hostFbo;    // 0: the host's own complete framebuffer
        const char* said;  // what the message on standard error says
    } rows[] = {
        {"no input", 0, false, good, 0, "(input): the host passed no input texture"},
        {"a null input entry", 1, true, good, 0, "(input): the host's entry for the input texture is null"},
        {"texture name 0", 1, false, {16, 8, 32, 8, 0}, 0, "the input texture 0 is not a 2D texture"},
        {"a name that is no texture", 1, false, {16, 8, 32, 8, qktest::BadTextures::kNeverMade}, 0,
         "the input texture 987654 is not a 2D texture"},
        {"a deleted texture", 1, false, {16, 8, 32, 8, deleted}, 0, "is not a 2D texture"},
        {"a 3D texture", 1, false, {4, 4, 4, 4, volume}, 0, targetKnown ? "is not a 2D texture" : nullptr},
        {"width 0", 1, false, {0, 8, 32, 8, good.handle}, 0, "the input texture's size is 0x8 in a texture of 32x8"},
        {"hardware height 0", 1, false, {16, 8, 32, 0, good.handle}, 0, "size is 16x8 in a texture of 32x0"},
        {"an incomplete host framebuffer", 1, false, good, emptyFbo,
         "(host framebuffer): the host's bound draw framebuffer is not complete"},
    };
    auto frameWith = [&](const Row& row) {
        ffgl::TextureDescription texture = row.texture;
        ffgl::TextureDescription* inputs[1] = {row.nullEntry ? nullptr : &texture};
        ffgl::FrameInput f{row.inputCount, inputs, 0};
        glBindFramebuffer(GL_FRAMEBUFFER, row.hostFbo ? row.hostFbo : out_.fbo());
        glViewport(0, 0, 16, 8);
        fxhost::HostStateCheck check;
        ::testing::internal::CaptureStderr();
        const uint64_t answer = plugin_.call(ffgl::kProcessOpenGL, &f, instance.handle());
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(check.verify(), "") << "host state after code 17";
        expectNoDriverErrors();
        return std::make_pair(answer, said);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.said) continue;
        const auto [answer, said] = frameWith(row);
        EXPECT_EQ(answer, FF_FAIL);
        EXPECT_EQ(qktest::lines(said).size(), 1u) << said;
        EXPECT_NE(said.find("Qor Kandorvale: frame not drawn "), std::string::npos) << said;
        EXPECT_NE(said.find(row.said), std::string::npos) << said;
        // The instance is unharmed: the next good frame draws.
        EXPECT_EQ(goodFrame(instance.handle()), ffgl::FF_SUCCESS);
    }
    // A reason is said once: a host that repeats a bad frame is not flooded.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " again");
        if (!row.said) continue;
        const auto [answer, said] = frameWith(row);
        EXPECT_EQ(answer, FF_FAIL);
        EXPECT_EQ(said, "");
    }
    bad.release();
    bindHostTarget();
}

// The host's own check sees every piece it watches: a call that changes one fails the test and
// names it, so that a check that has stopped looking cannot pass the plug-in unseen.
TEST_F(HostileHost, TheHostsCheckSeesEveryChange) {
    GLuint program = 0;
    const struct {
        const char* name;
        void (*change)(GLuint hostFbo, GLuint program);
        const char* said;
    } rows[] = {
        {"viewport", [](GLuint, GLuint) { glViewport(0, 0, 3, 3); }, "GL_VIEWPORT changed"},
        {"draw framebuffer", [](GLuint fbo, GLuint) { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo); },
         "GL_DRAW_FRAMEBUFFER_BINDING changed"},
        {"read framebuffer", [](GLuint fbo, GLuint) { glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo); },
         "GL_READ_FRAMEBUFFER_BINDING changed"},
        {"program", [](GLuint, GLuint p) { glUseProgram(p); }, "GL_CURRENT_PROGRAM changed"},
        {"GL error", [](GLuint, GLuint) { glUseProgram(987654); }, "GL_INVALID_VALUE raised"},
    };
    // A program that links: a vertex shader alone.
    const GLuint vertex = glCreateShader(GL_VERTEX_SHADER);
    const char* text = "#version 410 core\nvoid main() { gl_Position = vec4(0.0); }\n";
    glShaderSource(vertex, 1, &text, nullptr);
    glCompileShader(vertex);
    program = glCreateProgram();
    glAttachShader(program, vertex);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_EQ(linked, GL_TRUE);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NONFATAL_FAILURE(qktest::keepsHostState(row.name, [&] {
                                    row.change(out_.fbo(), program);
                                    return 0;
                                }),
                                row.said);
        glUseProgram(0);
        bindHostTarget();
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    glDeleteProgram(program);
    glDeleteShader(vertex);
    context_.clearErrorMessages();  // the error row reached the debug output
}

// An error the host left pending before a frame is still there for the host afterwards, after
// a frame that draws and after one that fails.
TEST_F(HostileHost, ErrorsTheHostLeftStayPending) {
    fxhost::Instance& instance = make();
    for (bool drawable : {true, false}) {
        SCOPED_TRACE(drawable ? "a frame that draws" : "a frame that fails");
        while (glGetError() != GL_NO_ERROR) {
        }
        glUseProgram(987654);  // no such program: GL_INVALID_VALUE in every profile
        ffgl::TextureDescription info = input_.info();
        if (!drawable) info.handle = 0;
        ffgl::TextureDescription* inputs[1] = {&info};
        ffgl::FrameInput f{1, inputs, out_.fbo()};
        out_.bind();
        EXPECT_EQ(plugin_.call(ffgl::kProcessOpenGL, &f, instance.handle()), drawable ? ffgl::FF_SUCCESS : FF_FAIL);
        EXPECT_EQ(fxhost::glErrorName(glGetError()), "GL_INVALID_VALUE");
        EXPECT_EQ(fxhost::glErrorName(glGetError()), "GL_NO_ERROR");
        context_.clearErrorMessages();  // the host's own error reached the debug output
    }
    bindHostTarget();
}

}  // namespace
