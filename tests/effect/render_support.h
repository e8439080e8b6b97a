// Shared pieces of the effect's render tests: the product library loaded in a GL test, test
// pictures, and one checked instance (support/checked_instance.h) driven frame by frame at the
// host times and bar phases a test gives.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <fxhost/fxhost.h>

#include "support/environment.h"
#include "support/gl_test.h"
#include "support/image.h"

namespace qkeffect {

// ---- pictures ------------------------------------------------------------------------------

// A premultiplied RGBA8 picture, rows bottom to top like GL.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> texels;  // width * height * 4

    uint8_t* at(int x, int y) { return &texels[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t* at(int x, int y) const { return &texels[(static_cast<size_t>(y) * width + x) * 4]; }
    bool transparent(int x, int y) const { return at(x, y)[3] == 0; }
};

inline uint8_t toByte(double v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// Stores straight colour (r, g, b) with coverage a, premultiplied, never with rgb above alpha.
inline void putStraight(Picture& p, int x, int y, double r, double g, double b, double a) {
    uint8_t* t = p.at(x, y);
    const uint8_t ab = toByte(a);
    t[0] = std::min(toByte(r * a), ab);
    t[1] = std::min(toByte(g * a), ab);
    t[2] = std::min(toByte(b * a), ab);
    t[3] = ab;
}

// The streak's test picture: smooth colour gradients whose luma crosses the default threshold,
// a few soft bright spots, a fully transparent block in the bottom-right corner and a partly
// transparent band along the top. `shift` moves the spots sideways (pixels) and, with `bar`, a
// bright vertical bar three times as fast across the whole height: a moving picture.
inline Picture streakPicture(int w = 64, int h = 36, double shift = 0.0, bool bar = false) {
    Picture p;
    p.width = w;
    p.height = h;
    p.texels.assign(static_cast<size_t>(w) * h * 4, 0);
    struct Spot {
        double x, y;
    };
    const Spot spots[] = {{14.0, 10.0}, {46.0, 24.0}, {24.0, 27.0}, {40.0, 9.0}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double u = (x + 0.5) / w, v = (y + 0.5) / h;
            double r = 0.15 + 0.6 * u, g = 0.22 + 0.5 * v, b = 0.5 - 0.3 * u + 0.2 * v;
            double glow = 0.0;
            for (const Spot& s : spots) {
                const double dx = x - s.x - shift, dy = y - s.y;
                glow = std::max(glow, std::exp(-(dx * dx + dy * dy) / (2.0 * 1.6 * 1.6)));
            }
            if (bar) {
                const double bx = std::fmod(8.0 + 3.0 * shift + w, static_cast<double>(w));
                glow = std::max(glow, std::exp(-((x - bx) * (x - bx)) / (2.0 * 1.2 * 1.2)));
            }
            r += (0.97 - r) * glow;
            g += (0.93 - g) * glow;
            b += (0.82 - b) * glow;
            double a = 1.0;
            if (x >= w - 8 && y < 6) a = 0.0;                              // transparent corner
            else if (y >= h - 5) a = 0.35 + 0.1 * (h - 1 - y) + 0.2 * u;   // partly transparent band
            putStraight(p, x, y, r, g, b, a);
        }
    }
    return p;
}

// A subject on a transparent background: a soft-edged blob in bright, saturated colours with a
// white highlight, its centre at (cx, cy) in pixels.
inline Picture subjectPicture(int w = 64, int h = 36, double cx = 30.0, double cy = 17.0) {
    Picture p;
    p.width = w;
    p.height = h;
    p.texels.assign(static_cast<size_t>(w) * h * 4, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double dx = (x + 0.5 - cx) / 15.0, dy = (y + 0.5 - cy) / 12.0;
            const double d = std::sqrt(dx * dx + dy * dy);
            const double t = std::clamp((1.0 - d) / 0.45, 0.0, 1.0);
            const double a = t * t * (3.0 - 2.0 * t);
            const double mixYellow = std::clamp(0.5 + dx, 0.0, 1.0);
            double r = 1.0, g = 0.15 + 0.85 * mixYellow, b = 0.05 + 0.9 * std::clamp(-dy, 0.0, 1.0);
            const double hx = x + 0.5 - (cx - 4.0), hy = y + 0.5 - (cy + 3.0);
            const double hl = std::exp(-(hx * hx + hy * hy) / 8.0);
            r += (1.0 - r) * hl;
            g += (1.0 - g) * hl;
            b += (1.0 - b) * hl;
            putStraight(p, x, y, r, g, b, a);
        }
    }
    return p;
}

// The loud colour that fills the unused part of a padded host texture.
inline fxhost::Color loudPadding() { return fxhost::Color{1.0f, 0.0f, 1.0f, 1.0f}; }

// ---- the fixture -----------------------------------------------------------------------------

// A GL test with the product library loaded. All tests of the program share one context and
// one load of the library, so the product's programs are compiled once. The effect's `time`
// follows host time (FX_DEMO_CLOCK), so two instances given the same frame times render the
// same animation (Studio 3D's edge lumps drift with `time`).
class RenderTest : public qktest::GLTest {
protected:
    RenderTest() : GLTest(sharedContext()) {}

    void SetUp() override {
        qktest::setEnvironment("FX_DEMO_CLOCK", "1");
        GLTest::SetUp();
        if (HasFatalFailure()) return;
        if (plugin().loaded()) return;
        ASSERT_TRUE(plugin().load(QK_PLUGIN_QORKANDORVALE))
            << "cannot load " << QK_PLUGIN_QORKANDORVALE << ": " << plugin().error();
    }

    // Loaded until the process ends.
    static fxhost::Plugin& plugin() {
        static fxhost::Plugin* loaded = new fxhost::Plugin;
        return *loaded;
    }
};

// ---- one instance driven frame by frame --------------------------------------------------------

using qktest::CheckedInstance;
using qktest::Setting;

// An instance with a w x h viewport drawing into a float framebuffer of that size, so that values
// outside 0..1 stay visible, with `settings` applied.
inline bool openInstance(CheckedInstance& host, const fxhost::Plugin& plugin, int width, int height,
                 const std::vector<Setting>& settings) {
    return host.create(plugin, static_cast<uint32_t>(width), static_cast<uint32_t>(height)) && host.set(settings);
}

// One host frame: time and bar phase first (as a host sends them), then code 17; answers the
// host framebuffer's pixels.
inline qktest::Image frameAt(CheckedInstance& host, const fxhost::Texture& input, double time,
                             float barPhase = 0.0f, float bpm = 120.0f) {
    host.setTime(time);
    host.setBeat(bpm, barPhase);
    return host.frame(input);
}

// Uploads a picture into a texture of its own size, or into a larger hardware texture whose
// padding is filled with `padding`.
inline ::testing::AssertionResult upload(fxhost::Texture& texture, const Picture& p, int hardwareWidth = 0,
                                         int hardwareHeight = 0, const fxhost::Color* padding = nullptr) {
    if (!texture.valid() && !texture.create(static_cast<uint32_t>(p.width), static_cast<uint32_t>(p.height),
                                            static_cast<uint32_t>(hardwareWidth),
                                            static_cast<uint32_t>(hardwareHeight)))
        return ::testing::AssertionFailure() << texture.error();
    if (!texture.upload(p.texels.data(), padding)) return ::testing::AssertionFailure() << texture.error();
    return ::testing::AssertionSuccess();
}

using qktest::describe;
using qktest::Image;
using qktest::worstDifference;

}  // namespace qkeffect
