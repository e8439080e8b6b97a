// Shared pieces of the pipeline tests: the field probe loaded in a GL test, probe instances
// driven through plugMain with every host call checked, float input pictures, and CPU models of
// the field passes.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fxhost/fxhost.h>

#include "field_probe.h"
#include "support/gl_test.h"
#include "support/glsl_reference.h"
#include "support/image.h"

namespace pipetest {

using ffgl::FF_SUCCESS;
using qktest::compareChannel;
using qktest::describe;
using qktest::expectAllWithin;
using qktest::Image;
using qktest::smoothstep;
using qktest::RGBA;
using qktest::Worst;

// ---- numbers worked out from the pipeline's formulas ---------------------------------------

// Weight of the new value in the temporal smoothing of alpha and of the mask field:
// 1 - (0.9 E)^(60 t).
inline double smoothingWeight(double edgeSmooth, double interval) {
    return 1.0 - std::pow(0.9 * edgeSmooth, 60.0 * interval);
}

constexpr double kLumaB = 0.114;  // blue's weight in luma (0.299, 0.587, 0.114)

// CPU model of the field passes for a picture of the field's own size (texel i of the picture
// under texel i of the field), one scalar per texel.
class FieldModel {
public:
    FieldModel(int w, int h, std::vector<double> values) : w_(w), h_(h), v_(std::move(values)) {}

    // The 2 x 2 supersample of the mask and motion passes: mean of four bilinear taps a quarter
    // texel from the texel centre, kept on the picture.
    std::vector<double> supersample() const {
        std::vector<double> r(v_.size());
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                double m = 0.0;
                for (double dy : {-0.25, 0.25})
                    for (double dx : {-0.25, 0.25}) m += bilinear(x + dx, y + dy);
                r[idx(x, y)] = m / 4.0;
            }
        return r;
    }

    // Gaussian along one axis with clamp to edge: taps -n..n, `stride` texels apart, weight
    // exp(-i^2 / (2 s^2)) with s counted in taps.
    std::vector<double> blur(const std::vector<double>& src, bool horizontal, int n, int stride, double s) const {
        std::vector<double> out(src.size());
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                double sum = 0.0, ws = 0.0;
                for (int i = -n; i <= n; ++i) {
                    const double wt = std::exp(-double(i * i) / (2.0 * s * s));
                    const int xx = horizontal ? std::clamp(x + i * stride, 0, w_ - 1) : x;
                    const int yy = horizontal ? y : std::clamp(y + i * stride, 0, h_ - 1);
                    sum += wt * src[idx(xx, yy)];
                    ws += wt;
                }
                out[idx(x, y)] = sum / ws;
            }
        return out;
    }

    // Mean of the four direct neighbours, clamped to the field.
    std::vector<double> neighbours(const std::vector<double>& src) const {
        std::vector<double> out(src.size());
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                out[idx(x, y)] = 0.25 * (src[idx(std::max(x - 1, 0), y)] + src[idx(std::min(x + 1, w_ - 1), y)] +
                                         src[idx(x, std::max(y - 1, 0))] + src[idx(x, std::min(y + 1, h_ - 1))]);
        return out;
    }

    size_t idx(int x, int y) const { return static_cast<size_t>(y * w_ + x); }

private:
    // Bilinear read at (sx, sy) in texel units from the centre of texel (0, 0), clamped.
    double bilinear(double sx, double sy) const {
        sx = std::clamp(sx, 0.0, w_ - 1.0);
        sy = std::clamp(sy, 0.0, h_ - 1.0);
        const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
        const int x1 = std::min(x0 + 1, w_ - 1), y1 = std::min(y0 + 1, h_ - 1);
        const double fx = sx - x0, fy = sy - y0;
        const double top = v_[idx(x0, y1)] * (1 - fx) + v_[idx(x1, y1)] * fx;
        const double bottom = v_[idx(x0, y0)] * (1 - fx) + v_[idx(x1, y0)] * fx;
        return bottom * (1 - fy) + top * fy;
    }

    int w_, h_;
    std::vector<double> v_;
};

// ---- pictures ----------------------------------------------------------------------------

// A float input texture (RGBA32F, linear, clamp to edge) filled from a function of the pixel
// centre in uv; the colour is premultiplied.
class Input {
public:
    using Fill = std::function<RGBA(double u, double v)>;

    bool create(uint32_t w, uint32_t h) { return texture.create(w, h, 0, 0, fxhost::PixelFormat::RGBA32F); }
    bool fill(const Fill& f) {
        std::vector<float> px(static_cast<size_t>(texture.width()) * texture.height() * 4);
        for (uint32_t y = 0; y < texture.height(); ++y)
            for (uint32_t x = 0; x < texture.width(); ++x) {
                const RGBA c = f((x + 0.5) / texture.width(), (y + 0.5) / texture.height());
                std::copy(c.begin(), c.end(), px.begin() + (static_cast<size_t>(y) * texture.width() + x) * 4);
            }
        return texture.upload(px.data());
    }
    bool fillColor(const RGBA& c) {
        return fill([c](double, double) { return c; });
    }
    uint32_t width() const { return texture.width(); }
    uint32_t height() const { return texture.height(); }

    fxhost::Texture texture;
};

inline RGBA grey(double luma, double alpha = 1.0) {
    const auto v = static_cast<float>(luma * alpha);
    return {v, v, v, static_cast<float>(alpha)};
}

// ---- the probe --------------------------------------------------------------------------

// Settings the probe effect applies before setupEffect; defaults are the framework's.
using ProbeSetup = fieldprobe::Setup;

// One instance of the probe, checked at every host call (support/checked_instance.h), drawing
// into a float framebuffer of its viewport's size; frames take the pipeline tests' float inputs.
class Probe : public qktest::CheckedInstance {
public:
    using CheckedInstance::frame;
    // One frame at host time `seconds`; answers the host framebuffer's float pixels.
    Image frame(double seconds, const Input& input) {
        setTime(seconds);
        return frame(input.texture);
    }
};

// A GL test with the probe library loaded. All tests of the program share one context and one
// load of the library, so the framework's pass programs are compiled once.
class PipelineTest : public qktest::GLTest {
protected:
    PipelineTest() : GLTest(sharedContext()) {}

    void SetUp() override {
        GLTest::SetUp();
        if (HasFatalFailure()) return;
        if (!plugin_.loaded()) {
            ASSERT_TRUE(plugin_.load(QK_PLUGIN_QK_FIELD_PROBE)) << plugin_.error();
        }
        configure_ = qktest::pluginExport<QkFieldProbeConfigureFn>(QK_PLUGIN_QK_FIELD_PROBE, "qkFieldProbeConfigure");
        pooled_ = qktest::pluginExport<QkFieldProbePooledTargetsFn>(QK_PLUGIN_QK_FIELD_PROBE, "qkFieldProbePooledTargets");
        ASSERT_NE(configure_, nullptr);
        ASSERT_NE(pooled_, nullptr);
    }

    void TearDown() override {
        probes_.clear();
        GLTest::TearDown();
    }

    // Sets the configuration, drops the prototype so that it is rebuilt with it, and makes an
    // instance with a w x h viewport. The instance lives until the end of the test.
    Probe& make(const ProbeSetup& s, uint32_t w, uint32_t h) {
        const QkFieldProbeConfig c = fieldprobe::toConfig(s);
        configure_(&c);
        EXPECT_EQ(plugin_.call(ffgl::kDeinitialise), FF_SUCCESS);
        probes_.push_back(std::make_unique<Probe>());
        EXPECT_TRUE(probes_.back()->create(plugin_, w, h));
        return *probes_.back();
    }

    size_t pooledTargets() const { return pooled_(); }

    // The probe library, loaded until the process ends.
    static fxhost::Plugin& probeLibrary() {
        static fxhost::Plugin* loaded = new fxhost::Plugin;
        return *loaded;
    }

    fxhost::Plugin& plugin_ = probeLibrary();
    std::vector<std::unique_ptr<Probe>> probes_;

private:
    QkFieldProbeConfigureFn configure_ = nullptr;
    QkFieldProbePooledTargetsFn pooled_ = nullptr;
};

}  // namespace pipetest
