// The frei0r filter driven as a frei0r host drives it, from this program: what it lists, its
// parameters, frames of any size with the effect mixed out, two instances on two threads, and
// the GL context of the calling thread, which must be current again after every call.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glew.h>

#include <gtest/gtest.h>

#include <fxhost/fxhost.h>

#include "frei0r_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace frei0rtest;

// Registering at static initialisation makes GoogleTest own the environment and set it up before
// any test in this program runs; the pointer is kept only so the call has somewhere to happen.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new FilterEnvironment);

// The largest difference found and the index of the pixel where it first appears; both stay 0 when
// the frames match or either is empty.
struct Worst {
    int difference = 0;
    size_t at = 0;
};

// The largest channel difference between two frames, and where.
Worst worstDifference(const Frame& a, const Frame& b) {
    Worst w;
    // Only pixels that both frames have are compared, so a short output is never read past its
    // end; callers that care about size check it separately, as the threaded test does. All four
    // channels count, alpha included.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (int c = 0; c < 4; ++c) {
            const int d = std::abs(channel(a[i], c) - channel(b[i], c));
            // The strict comparison keeps the first pixel with the worst difference: a difference
            // of 3 at pixel 5 and again at pixel 9 reports pixel 5.
            if (d > w.difference) {
                w.difference = d;
                w.at = i;
            }
        }
    return w;
}

// What the filter gives back of a straight-alpha frame that passes through it unchanged: the
// same pixels, and transparent black where alpha is 0 (no colour survives premultiplication).
Frame dry(const Frame& in) {
    Frame out = in;
    // The whole pixel is replaced, not just its alpha: a pixel (200, 100, 50, 0) is expected back
    // as (0, 0, 0, 0), while any pixel with alpha above 0 is expected with its colour as given.
    for (uint32_t& p : out)
        if (channel(p, 3) == 0) p = pack(0, 0, 0, 0);
    return out;
}

// An instance that draws its input back: the effect's colour mixed out and its spring at rest.
f0r_instance_t dryInstance(unsigned w, unsigned h) {
    // A failed construction is passed on as null so that callers can assert on it or return early.
    f0r_instance_t instance = filter().construct(w, h);
    if (!instance) return nullptr;
    // Both are set before the first update, so even frame 0 is expected to come back dry.
    filter().set(instance, "Mix", 0.0);
    filter().set(instance, "Inertia", 0.0);
    return instance;
}

TEST(Frei0rFilter, ListsItselfAndEveryParameter) {
    f0r_plugin_info_t info{};
    filter().pluginInfo(&info);
    EXPECT_STREQ(info.name, "Qor Kandorvale");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    ASSERT_NE(info.explanation, nullptr);
    EXPECT_GT(std::strlen(info.explanation), 10u);

    // Every parameter of the plug-in (read here through the FreeFrame interface), then the tempo
    // and the rate frames are counted at when the host gives no time.
    fxhost::Plugin plugin;
    ASSERT_TRUE(plugin.load(QK_PLUGIN_QORKANDORVALE)) << plugin.error();
    const std::vector<fxhost::ParamInfo> params = plugin.parameters();
    // Three string parameters follow the plug-in's own, so a plug-in with 12 parameters is listed
    // with 15.
    ASSERT_EQ(info.num_params, static_cast<int>(params.size()) + 3);
    for (int i = 0; i < info.num_params; ++i) {
        f0r_param_info_t p{};
        filter().paramInfo(&p, i);
        ASSERT_NE(p.name, nullptr);
        ASSERT_NE(p.explanation, nullptr);
        SCOPED_TRACE(p.name);
        EXPECT_GT(std::strlen(p.explanation), 10u);
        // The trailing tempo and rate strings have no FreeFrame counterpart to compare with; they
        // are checked by name after the loop.
        if (i >= static_cast<int>(params.size())) {
            EXPECT_EQ(p.type, F0R_PARAM_STRING);
            continue;
        }
        std::string shown = params[static_cast<size_t>(i)].name;
        // The frei0r name is the plug-in's with underscores shown as spaces, so a name A_B is
        // expected as "A B".
        std::replace(shown.begin(), shown.end(), '_', ' ');
        EXPECT_EQ(p.name, shown);
        // Option parameters are listed as strings, every other type as a double.
        const bool option = params[static_cast<size_t>(i)].type == ffgl::kTypeOption;
        EXPECT_EQ(p.type, option ? F0R_PARAM_STRING : F0R_PARAM_DOUBLE);
    }
    f0r_param_info_t last{};
    filter().paramInfo(&last, info.num_params - 3);
    EXPECT_STREQ(last.name, "BPM");
    filter().paramInfo(&last, info.num_params - 2);
    EXPECT_STREQ(last.name, "Beat Offset");
    filter().paramInfo(&last, info.num_params - 1);
    EXPECT_STREQ(last.name, "Frame Rate");
}

TEST(Frei0rFilter, ParametersKeepWhatTheHostSets) {
    f0r_instance_t instance = filter().construct(32, 18);
    ASSERT_NE(instance, nullptr);
    // Defaults as 0..1 of the plug-in's ranges.
    EXPECT_NEAR(filter().number(instance, "Amount"), 0.85, 1e-6);
    EXPECT_NEAR(filter().number(instance, "Inertia"), 0.5, 1e-6);   // 1 of 0..2
    EXPECT_NEAR(filter().number(instance, "Levels"), 0.375, 1e-6);  // 5 of 2..10
    // Options and the three tempo strings read back as text, not as numbers.
    EXPECT_EQ(filter().text(instance, "Mode"), "Streak");
    EXPECT_EQ(filter().text(instance, "BPM"), "120");
    EXPECT_EQ(filter().text(instance, "Beat Offset"), "0");
    EXPECT_EQ(filter().text(instance, "Frame Rate"), "30");

    // The rows run in order on one instance, so a rejected value is checked against what the row
    // before it left: "fast" for BPM leaves the 128 set just before.
    struct Row {
        const char* name;
        const char* given;  // a text, or null for `number`
        double number;
        const char* expectText;
        double expectNumber;
    };
    const Row rows[] = {
        {"Amount", nullptr, 0.3, nullptr, 0.3},
        {"Amount", nullptr, 4.0, nullptr, 1.0},  // held to 0..1
        {"Mode", "Sepia Poster", 0, "Sepia Poster", 0},
        {"Mode", "streak", 0, "Streak", 0},
        {"Mode", "1", 0, "Sepia Poster", 0},      // an option's number
        {"Mode", "Blur", 0, "Sepia Poster", 0},   // not an option: unchanged
        {"Render Scale", "50%", 0, "50%", 0},
        {"BPM", "128", 0, "128", 0},
        {"BPM", "fast", 0, "128", 0},
        {"Beat Offset", "-1.5", 0, "-1.5", 0},
        {"Frame Rate", "25", 0, "25", 0},
        {"Frame Rate", "30000/1001", 0, "30000/1001", 0},
        {"Frame Rate", "0", 0, "30000/1001", 0},  // not a rate: unchanged
        {"Frame Rate", "24/0", 0, "30000/1001", 0},
        {"Frame Rate", "fast", 0, "30000/1001", 0},
    };
    for (const Row& r : rows) {
        // The trace shows the text given, or the number when the row has none.
        SCOPED_TRACE(std::string(r.name) + " " + (r.given ? r.given : std::to_string(r.number)));
        if (r.given) {
            filter().set(instance, r.name, r.given);
            EXPECT_EQ(filter().text(instance, r.name), r.expectText);
        } else {
            filter().set(instance, r.name, r.number);
            EXPECT_NEAR(filter().number(instance, r.name), r.expectNumber, 1e-9);
        }
    }
    filter().destruct(instance);
}

TEST(Frei0rFilter, MixedOutGivesTheInputBackAtAnySize) {
    struct Row {
        unsigned w, h;
        bool opaque;
    };
    // frei0r asks for multiples of 8; hosts do not always keep to it.
    const Row rows[] = {{160, 90, true}, {160, 90, false}, {161, 91, false}, {7, 3, false}, {1, 1, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + (r.opaque ? " opaque" : " with alpha"));
        // A fresh instance for each size, since a frei0r instance's frame size is fixed when it is
        // constructed.
        f0r_instance_t instance = dryInstance(r.w, r.h);
        ASSERT_NE(instance, nullptr);
        // Three frames of a changing pattern, so that anything the instance carries from one frame
        // to the next would show in frames 1 and 2.
        for (int frame = 0; frame < 3; ++frame) {
            const Frame in = pattern(r.w, r.h, frame, r.opaque);
            // The output starts filled with a value that is not transparent black, so a pixel the
            // filter never writes differs by more than the allowed 1 instead of passing as zeros.
            Frame out(in.size(), pack(1, 2, 3, 4));
            filter().update(instance, frame / 10.0, in.data(), out.data());
            const Worst w = worstDifference(out, dry(in));
            // A difference of 1 allows for rounding through the GPU and back.
            EXPECT_LE(w.difference, 1) << "frame " << frame << " at pixel " << w.at;
        }
        filter().destruct(instance);
    }
}

TEST(Frei0rFilter, AFrameTooLargeToDrawPassesThrough) {
    const unsigned w = 40000, h = 2;  // wider than any texture llvmpipe makes
    f0r_instance_t instance = filter().construct(w, h);
    ASSERT_NE(instance, nullptr);
    const Frame in = pattern(w, h, 0, false);
    Frame out(in.size());
    // A frame that cannot be drawn is expected back exactly, with no tolerance, and with colour
    // kept even where alpha is 0, unlike `dry`.
    filter().update(instance, 0.0, in.data(), out.data());
    EXPECT_EQ(out, in);
    filter().destruct(instance);
}

TEST(Frei0rFilter, TheEffectShowsWithItsDefaults) {
    f0r_instance_t instance = filter().construct(64, 36);
    ASSERT_NE(instance, nullptr);
    const Frame in = pattern(64, 36, 0, true);
    Frame out(in.size());
    // Several frames at the defaults, and only the last output is checked.
    for (int frame = 0; frame < 3; ++frame) filter().update(instance, frame / 10.0, in.data(), out.data());
    EXPECT_GT(worstDifference(out, in).difference, 40);
    filter().destruct(instance);
}

// Two instances drawing at once on two threads each get their own pictures: the sepia poster
// one what it draws alone, the dry one its input.
TEST(Frei0rFilter, TwoInstancesOnTwoThreadsDrawTheirOwnPictures) {
    const unsigned w = 96, h = 54;
    const int frames = 6;
    auto sepia = [&] {
        f0r_instance_t instance = filter().construct(w, h);
        if (instance) filter().set(instance, "Mode", "Sepia Poster");
        return instance;
    };
    // The sepia pictures drawn alone first.
    std::vector<Frame> alone(frames);
    {
        f0r_instance_t instance = sepia();
        ASSERT_NE(instance, nullptr);
        for (int i = 0; i < frames; ++i) {
            const Frame in = pattern(w, h, i, true);
            alone[static_cast<size_t>(i)].resize(in.size());
            filter().update(instance, i / 10.0, in.data(), alone[static_cast<size_t>(i)].data());
        }
        filter().destruct(instance);
    }

    std::vector<Frame> together(frames), dryOut(frames);
    // Each thread writes only to its own vector of frames, and the vectors are read only after
    // both threads have joined.
    std::thread first([&] {
        f0r_instance_t instance = sepia();
        // A failed construction leaves that thread's frames empty, which the size assertions below
        // then catch.
        if (!instance) return;
        for (int i = 0; i < frames; ++i) {
            const Frame in = pattern(w, h, i, true);
            together[static_cast<size_t>(i)].resize(in.size());
            filter().update(instance, i / 10.0, in.data(), together[static_cast<size_t>(i)].data());
        }
        filter().destruct(instance);
    });
    std::thread second([&] {
        f0r_instance_t instance = dryInstance(w, h);
        if (!instance) return;
        for (int i = 0; i < frames; ++i) {
            // Patterns from 100 on differ from the sepia thread's, so a picture landing in the
            // wrong instance would show.
            const Frame in = pattern(w, h, 100 + i, false);
            dryOut[static_cast<size_t>(i)].resize(in.size());
            filter().update(instance, i / 10.0, in.data(), dryOut[static_cast<size_t>(i)].data());
        }
        filter().destruct(instance);
    });
    first.join();
    second.join();

    for (int i = 0; i < frames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_EQ(together[static_cast<size_t>(i)].size(), alone[static_cast<size_t>(i)].size());
        EXPECT_LE(worstDifference(together[static_cast<size_t>(i)], alone[static_cast<size_t>(i)]).difference, 1);
        // Being far from the input rules out both runs matching simply because both passed the
        // frame through.
        EXPECT_GT(worstDifference(together[static_cast<size_t>(i)], pattern(w, h, i, true)).difference, 40);
        ASSERT_EQ(dryOut[static_cast<size_t>(i)].size(), static_cast<size_t>(w) * h);
        EXPECT_LE(worstDifference(dryOut[static_cast<size_t>(i)], dry(pattern(w, h, 100 + i, false))).difference, 1);
    }
}

// ---- the calling thread's GL context ---------------------------------------------------------

struct EglCurrent {
    // The API, context and display that EGL keeps for the calling thread, compared as a whole.
    EGLenum api;
    EGLContext context;
    EGLDisplay display;
    bool operator==(const EglCurrent& o) const {
        return api == o.api && context == o.context && display == o.display;
    }
};

// eglQueryAPI gives the thread's bound API, so a call that rebinds EGL to desktop OpenGL and back
// is caught even if the context is the same.
EglCurrent eglCurrent() { return {eglQueryAPI(), eglGetCurrentContext(), eglGetCurrentDisplay()}; }

std::string describe(const EglCurrent& c) {
    char text[96];
    std::snprintf(text, sizeof text, "api 0x%X context %p display %p", c.api, c.context, c.display);
    return text;
}

// An OpenGL ES context made with EGL on the surfaceless platform (a host drawing with GLES).
struct EsContext {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    bool make() {
        // The platform-display entry point is an extension, looked up at run time; without it
        // there is no OpenGL ES case to run.
        auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getDisplay) return false;
        // The surfaceless platform needs no window system, so this runs without a display server.
        display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
        const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                           EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        // Only one config is asked for; a count of 0 means none matches.
        if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count == 0) return false;
        // The API must be bound before the context is created, and binding it also makes OpenGL ES
        // the thread's API, which the case below asserts.
        if (!eglBindAPI(EGL_OPENGL_ES_API)) return false;
        const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
        // Made current with no surfaces, which the surfaceless platform allows.
        return context != EGL_NO_CONTEXT && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
    }
    ~EsContext() {
        if (context != EGL_NO_CONTEXT) {
            // Unbinding before destroying leaves the thread with no current context.
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(display, context);
        }
    }
};

TEST(Frei0rFilter, TheCallingThreadsContextIsCurrentAgainAfterEveryCall) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"a desktop OpenGL context with its own framebuffer bound",
         [] {
             fxhost::GLContext mine;
             ASSERT_TRUE(mine.create()) << mine.error();
             fxhost::Framebuffer target;
             ASSERT_TRUE(target.create(8, 8));
             // A bound framebuffer and an unusual viewport test that GL state as well as the
             // context is given back.
             target.bind();
             glViewport(1, 2, 3, 4);
             // Captured after the state is set up, so each call is compared with what the host had
             // just before it.
             const EglCurrent before = eglCurrent();
             everyCall([&](const char* call) {
                 EXPECT_EQ(eglCurrent(), before) << call << ": " << describe(eglCurrent());
                 GLint fbo = 0, viewport[4] = {};
                 glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
                 glGetIntegerv(GL_VIEWPORT, viewport);
                 EXPECT_EQ(static_cast<GLuint>(fbo), target.fbo()) << call;
                 // A width of 3 is unlikely to be a default, so it shows the viewport was not
                 // reset.
                 EXPECT_EQ(viewport[2], 3) << call;
                 EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << call;
             });
             target.release();
         }},
        {"an OpenGL ES context",
         [] {
             EsContext mine;
             ASSERT_TRUE(mine.make()) << "no OpenGL ES context";
             const EglCurrent before = eglCurrent();
             // The context alone could match while the API was left switched, so the API is
             // asserted to be OpenGL ES first.
             ASSERT_EQ(before.api, static_cast<EGLenum>(EGL_OPENGL_ES_API));
             everyCall([&](const char* call) { EXPECT_EQ(eglCurrent(), before) << call << ": " << describe(eglCurrent()); });
         }},
        {"no context at all",
         [] {
             const EglCurrent before = eglCurrent();
             // A new thread starts with no current context; the assertion makes sure the case
             // really tests that.
             ASSERT_EQ(before.context, EGL_NO_CONTEXT);
             everyCall([&](const char* call) { EXPECT_EQ(eglCurrent(), before) << call << ": " << describe(eglCurrent()); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each on a thread of its own, as a host's render threads are.
        std::thread thread(c.run);
        thread.join();
    }
}

}  // namespace
