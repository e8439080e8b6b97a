// A host that draws with OpenGL through GLX (as Qt programs such as Shotcut and Kdenlive do on
// X11) calls the frei0r filter from its GL thread: after every call its GLX context, display and
// drawables are current again, and what it draws next lands in its own window. Runs under a
// virtual X server.
#include <gtest/gtest.h>

#include "frei0r_support.h"

// After GoogleTest: Xlib's macros (None, Bool) would rename some of its names.
#include <GL/glx.h>
#include <X11/Xlib.h>

namespace {

using namespace frei0rtest;

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new FilterEnvironment);

struct GlxHost {
    Display* display = nullptr;
    Window window = 0;
    GLXContext context = nullptr;

    bool make() {
        display = XOpenDisplay(nullptr);
        if (!display) return false;
        const int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
        XVisualInfo* visual = glXChooseVisual(display, DefaultScreen(display), const_cast<int*>(attributes));
        if (!visual) return false;
        XSetWindowAttributes set{};
        set.colormap = XCreateColormap(display, RootWindow(display, visual->screen), visual->visual, AllocNone);
        window = XCreateWindow(display, RootWindow(display, visual->screen), 0, 0, 32, 32, 0, visual->depth, InputOutput,
                               visual->visual, CWColormap, &set);
        context = glXCreateContext(display, visual, nullptr, True);
        XFree(visual);
        return context && glXMakeCurrent(display, window, context);
    }
    ~GlxHost() {
        if (display) {
            glXMakeCurrent(display, None, nullptr);
            if (context) glXDestroyContext(display, context);
            if (window) XDestroyWindow(display, window);
            XCloseDisplay(display);
        }
    }
};

TEST(Frei0rFilterGlx, TheHostsGlxContextIsCurrentAgainAfterEveryCall) {
    GlxHost host;
    ASSERT_TRUE(host.make()) << "no GLX context (is DISPLAY a running X server?)";
    everyCall([&](const char* call) {
        EXPECT_EQ(glXGetCurrentContext(), host.context) << call;
        EXPECT_EQ(glXGetCurrentDisplay(), host.display) << call;
        EXPECT_EQ(glXGetCurrentDrawable(), host.window) << call;
        // The host draws on in its own context: a clear of its window reads back as that colour.
        glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        unsigned char pixel[4] = {};
        glReadPixels(4, 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        EXPECT_EQ(pixel[0], 64) << call;
        EXPECT_EQ(pixel[2], 191) << call;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << call;
    });
    // And the filter drew in its own context meanwhile: the effect shows.
    f0r_instance_t instance = filter().construct(64, 36);
    ASSERT_NE(instance, nullptr);
    const Frame in = pattern(64, 36, 0, true);
    Frame out(in.size());
    for (int frame = 0; frame < 2; ++frame) filter().update(instance, frame / 10.0, in.data(), out.data());
    filter().destruct(instance);
    int worst = 0;
    for (size_t i = 0; i < in.size(); ++i)
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(channel(in[i], c) - channel(out[i], c)));
    EXPECT_GT(worst, 40);
    EXPECT_EQ(glXGetCurrentContext(), host.context);
}

}  // namespace
