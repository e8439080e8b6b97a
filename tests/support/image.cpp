/*
 * Pixel access on float pictures read back from a framebuffer, plus the comparison helpers tests
 * build on. compareChannel feeds each value into a Worst tally, which keeps the largest difference
 * and counts the values beyond the tolerance. expectAllWithin then turns that tally into one
 * printed line and one non-fatal expectation.
 */
#include "support/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fxhost/fxhost.h>

namespace qktest {

Image::Image(uint32_t width, uint32_t height, std::vector<float> data)
    : width_(width), height_(height), data_(std::move(data)) {}

Image::Image(const fxhost::Framebuffer& framebuffer)
    : width_(framebuffer.width()), height_(framebuffer.height()), data_(framebuffer.readFloat()) {}

RGBA Image::atUV(double u, double v) const {
    // Truncates u*width to a column and clamps it into range: with width 16, u 0.5 gives column 8,
    // and u 1.0 gives 16, clamped to 15, so the right edge maps to the last pixel.
    const auto x = static_cast<uint32_t>(std::clamp(u * width_, 0.0, width_ - 1.0));
    const auto y = static_cast<uint32_t>(std::clamp(v * height_, 0.0, height_ - 1.0));
    return at(x, y);
}

float worstDifference(const RGBA& a, const RGBA& b) {
    float worst = 0.0f;
    for (size_t i = 0; i < 4; ++i) {
        const float d = std::fabs(a[i] - b[i]);
        if (!(d <= worst)) worst = d;  // NaN counts as the worst
    }
    return worst;
}

// Scans only a's size, so b must be at least as large.
float worstDifference(const Image& a, const Image& b) {
    float worst = 0.0f;
    for (uint32_t y = 0; y < a.height(); ++y)
        for (uint32_t x = 0; x < a.width(); ++x) worst = std::max(worst, worstDifference(a.at(x, y), b.at(x, y)));
    return worst;
}

void Worst::add(double got_, double want_, double tolerance, uint32_t x_, uint32_t y_, int channel_) {
    const double d = std::fabs(got_ - want_);
    // Written as a negated <= so that a NaN difference also counts as a failure.
    if (!(d <= tolerance)) ++failures;
    if (!(d <= diff)) {  // NaN counts as the worst
        // Replaced only on a strict increase: since diff starts at 0, exact matches never set it,
        // and of equal differences the first found is kept.
        diff = d;
        x = x_;
        y = y_;
        channel = channel_;
        got = got_;
        want = want_;
    }
}

std::string Worst::report() const {
    std::ostringstream s;
    s << "worst difference " << diff << " at (" << x << ", " << y << ") channel " << channel << ": got " << got
      << ", expected " << want << "; " << failures << " values beyond the tolerance";
    return s.str();
}

void expectAllWithin(const Worst& w, const std::string& what, double tolerance) {
    // Printed on every run, pass or fail, so the margin left below the tolerance stays visible.
    std::printf("[ worst    ] %s: %.3g (tolerance %.3g)\n", what.c_str(), w.diff, tolerance);
    EXPECT_EQ(w.failures, 0) << what << ": " << w.report();
}

Worst compareChannel(const Image& img, int channel, const std::function<double(uint32_t, uint32_t)>& want,
                     double tolerance) {
    Worst w;
    for (uint32_t y = 0; y < img.height(); ++y)
        for (uint32_t x = 0; x < img.width(); ++x) w.add(img.at(x, y, channel), want(x, y), tolerance, x, y, channel);
    return w;
}

}  // namespace qktest
