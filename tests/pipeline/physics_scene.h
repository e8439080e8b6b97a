// A soft round blob (an alpha matte, circular on screen) that moves at a constant velocity
// between two host times, for the tests of the physics field.
#pragma once

#include <algorithm>
#include <cmath>

#include "pipeline_harness.h"

namespace pipetest {

class BlobScene {
public:
    // 128 x 16 viewport and input: a 480 x 60 field, eight times wider than high.
    static constexpr uint32_t kW = 128, kH = 16;
    static constexpr double kAspect = double(kW) / double(kH);

    BlobScene(double vu, double vv, double start, double stop) : vu_(vu), vv_(vv), start_(start), stop_(stop) {}

    double centreU(double t) const { return 0.4 + vu_ * std::clamp(t - start_, 0.0, stop_ - start_); }
    double centreV(double t) const { return 0.5 + vv_ * std::clamp(t - start_, 0.0, stop_ - start_); }

    // Opaque inside 0.1 of the centre, transparent beyond 0.4 (aspect-corrected units, in which
    // the picture is 8 wide and 1 high), white.
    RGBA pixel(double t, uint32_t x, uint32_t y) const {
        const double dx = ((x + 0.5) / kW - centreU(t)) * kAspect, dy = (y + 0.5) / kH - centreV(t);
        return grey(1.0, 1.0 - smoothstep(0.1, 0.4, std::sqrt(dx * dx + dy * dy)));
    }

    // The probe settings of the scene: alpha matte, no stabilisation and no mask smoothing.
    void setUp(const Probe& p, int show) const {
        if (show >= 0) p.set("Show", static_cast<float>(show));
        p.set("Scope", 1.0f);
        p.set("Mask_Source", 0.0f);
        p.set("Edge_Smooth", 0.0f);
    }

    // The frame at scene time t (host time 10 + t).
    Image frame(Probe& p, double t) {
        if (in_.width() == 0) {
            EXPECT_TRUE(in_.create(kW, kH));
        }
        EXPECT_TRUE(in_.fill([&](double u, double v) {
            return pixel(t, static_cast<uint32_t>(u * kW), static_cast<uint32_t>(v * kH));
        }));
        return p.frame(10.0 + t, in_);
    }

private:
    double vu_, vv_, start_, stop_;
    Input in_;
};

}  // namespace pipetest
