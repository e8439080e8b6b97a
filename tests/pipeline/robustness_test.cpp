// Degenerate pictures and viewports leave no NaN or infinity anywhere; resizes, aspect changes
// and a new instance remake what they should and restart the warm-up; two instances side by
// side keep their own outputs and histories.
#include <cmath>
#include <limits>

#include "pipeline_harness.h"

namespace pipetest {
namespace {

class RobustnessTest : public PipelineTest {};

// ---- degenerate input ------------------------------------------------------------------------

struct DegenerateCase {
    const char* name;
    uint32_t createW, createH;  // viewport of code 18
    uint32_t drawW, drawH;      // viewport after code 23 (0: no resize)
    uint32_t inW, inH;
    RGBA (*pixel)(uint32_t x, uint32_t y);
};

bool allFinite(const Image& img) {
    return std::all_of(img.data().begin(), img.data().end(), [](float v) { return std::isfinite(v); });
}

TEST_F(RobustnessTest, DegenerateInputsLeaveNoNonFiniteValues) {
    const DegenerateCase cases[] = {
        {"all transparent", 128, 16, 0, 0, 128, 16, [](uint32_t, uint32_t) { return RGBA{0, 0, 0, 0}; }},
        {"all black", 128, 16, 0, 0, 128, 16, [](uint32_t, uint32_t) { return RGBA{0, 0, 0, 1}; }},
        {"single bright pixel", 128, 16, 0, 0, 128, 16,
         [](uint32_t x, uint32_t y) { return x == 64 && y == 8 ? RGBA{1, 1, 1, 1} : RGBA{0, 0, 0, 0}; }},
        {"1 x 1 viewport", 1, 1, 0, 0, 1, 1, [](uint32_t, uint32_t) { return RGBA{1, 1, 1, 1}; }},
        {"4000 x 16 viewport after a resize", 128, 16, 4000, 16, 64, 16,
         [](uint32_t x, uint32_t) { return x % 2 ? RGBA{1, 1, 1, 1} : RGBA{0, 0, 0, 0}; }},
    };
    // Host times that repeat and go back exercise the interval limits as well.
    const double times[] = {1.0, 1.0, 0.5};
    for (const DegenerateCase& c : cases) {
        for (const char* text : {fieldprobe::kProbeText, fieldprobe::kPassthroughText}) {
            const bool probe = text == fieldprobe::kProbeText;
            const std::string what = std::string(c.name) + (probe ? ", field scan" : ", passthrough");
            SCOPED_TRACE(what);
            ProbeSetup setup;
            setup.shader = text;
            Probe& p = make(setup, c.createW, c.createH);
            if (c.drawW) p.resize(c.drawW, c.drawH);
            // keyed subject, stabilisation, motion reveal: every pass runs
            p.set("Scope", 1.0f);
            p.set("Mask_Source", 1.0f);
            p.set("Motion_Mode", 1.0f);
            if (probe) p.set("Show", fieldprobe::kNonFinite);
            Input in;
            ASSERT_TRUE(in.create(c.inW, c.inH));
            ASSERT_TRUE(in.fill([&](double u, double v) {
                return c.pixel(static_cast<uint32_t>(u * c.inW), static_cast<uint32_t>(v * c.inH));
            }));
            for (size_t f = 0; f < std::size(times); ++f) {
                const double t = times[f];
                const bool last = f + 1 == std::size(times);
                // Motion reveal mixes the input into the output, so the scan is read in the
                // last frame, with the reveal switched off again.
                if (last) p.set("Motion_Mode", 0.0f);
                const Image img = p.frame(t, in);
                EXPECT_TRUE(allFinite(img)) << "output at t = " << t;
                if (!probe || !last) continue;
                // every pixel scans its share of the mask, motion and physics fields
                double bad[3] = {0, 0, 0};
                for (uint32_t y = 0; y < img.height(); ++y)
                    for (uint32_t x = 0; x < img.width(); ++x)
                        for (int ch = 0; ch < 3; ++ch) bad[ch] += img.at(x, y, ch);
                EXPECT_EQ(bad[0], 0.0) << "non-finite mask field texels";
                EXPECT_EQ(bad[1], 0.0) << "non-finite motion field texels";
                EXPECT_EQ(bad[2], 0.0) << "non-finite physics field texels";
            }
        }
    }
}

// A viewport far taller than wide asks for fields taller than the context can make (16 x 4000:
// 480 x 120000); they are made as tall as it allows, and the frame draws. The probe writes the
// picture it reads (red, green) and the field size (blue, alpha).
TEST_F(RobustnessTest, TallAndWideViewportsDrawWithFieldsTheContextCanMake) {
    GLint maxTexture = 0, maxRenderbuffer = 0, maxViewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    // The physics pass keeps the field's differences padded by four texels on every side, which
    // must fit as well.
    const double limit = std::min({maxTexture, maxRenderbuffer, maxViewport[1]}) - 8.0;
    const struct {
        const char* name;
        uint32_t w, h;
    } cases[] = {{"16 x 4000", 16, 4000}, {"4000 x 16", 4000, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double wanted = std::max(16.0, std::round(c.h * 480.0 / c.w));
        ProbeSetup setup;
        setup.shader = "void main() { fragColor = vec4(srcPM(i_uv / maxUV).rg, 1.0 / fieldTexel); }\n";
        Probe& p = make(setup, c.w, c.h);
        p.set("Scope", 0.0f);
        Input in;
        ASSERT_TRUE(in.create(c.w, c.h));
        ASSERT_TRUE(in.fill([](double u, double v) { return RGBA{float(u), float(v), 0.5f, 1.0f}; }));
        const Image img = p.frame(1.0, in);
        const double want[4] = {0, 0, 480.0, std::min(wanted, limit)};
        Worst w;
        for (uint32_t y = 0; y < img.height(); ++y)
            for (uint32_t x = 0; x < img.width(); ++x) {
                w.add(img.at(x, y, 0), (x + 0.5) / c.w, 1e-3, x, y, 0);
                w.add(img.at(x, y, 1), (y + 0.5) / c.h, 1e-3, x, y, 1);
                for (int ch = 2; ch < 4; ++ch) w.add(img.at(x, y, ch), want[ch], 1e-3, x, y, ch);
            }
        expectAllWithin(w, std::string(c.name) + ": picture and field size", 1e-3);
    }
}

// Host times and tempos of every kind, with every memory the framework offers switched on: the
// fields hold no NaN or infinity, and what the effect is handed (frame interval of the state,
// echo ages, beat clock, the state texel) stays finite. Each row is sent once and drawn twice.
TEST_F(RobustnessTest, HostileTimesAndTemposLeaveEverythingFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const float fnan = std::numeric_limits<float>::quiet_NaN(), finf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        double time;
        float bpm, phase;
    } rows[] = {
        {"normal", 1.0, 120.0f, 0.2f},           {"time NaN", nan, 120.0f, 0.3f},
        {"time after NaN", 1.5, 120.0f, 0.4f},   {"time infinite", inf, 120.0f, 0.5f},
        {"time minus infinite", -inf, 120.0f, 0.6f}, {"time huge", 1e300, 120.0f, 0.7f},
        {"time denormal", 5e-324, 0.0f, 0.8f},   {"tempo below 0, phase below 0", 2.0, -60.0f, -0.5f},
        {"phase NaN", 2.1, 120.0f, fnan},        {"phase infinite", 2.2, finf, finf},
        {"phase huge", 2.3, fnan, 1e30f},        {"back to normal", 2.4, 120.0f, 0.1f},
    };
    ProbeSetup setup;
    setup.stateEnabled = true;
    setup.preEnabled = true;
    setup.echoCount = 2;
    setup.delayParam = 0.05f;
    Probe& p = make(setup, 128, 16);
    p.set("Scope", 1.0f);  // the stab pass runs too (motion reveal would mix the input into the output)
    Input in;
    ASSERT_TRUE(in.create(32, 8));
    ASSERT_TRUE(in.fill([](double u, double v) { return grey(u, v); }));
    const struct {
        fieldprobe::Show show;
        const char* what;
    } shows[] = {{fieldprobe::kNonFinite, "non-finite field texels (mask, motion, physics)"},
                 {fieldprobe::kStateUniforms, "(stateDt, 1 / stateTexel, beatClock)"},
                 {fieldprobe::kEchoAge, "echo ages"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        p.setTime(row.time);
        p.setBeat(row.bpm, row.phase);
        for (const auto& s : shows) {
            p.set("Show", s.show);
            const Image img = p.frame(in.texture);
            const RGBA c = img.at(3, 3);
            if (s.show == fieldprobe::kNonFinite) {
                double bad = 0.0;
                for (uint32_t y = 0; y < img.height(); ++y)
                    for (uint32_t x = 0; x < img.width(); ++x)
                        for (int ch = 0; ch < 3; ++ch) bad += img.at(x, y, ch);
                EXPECT_EQ(bad, 0.0) << s.what;
            } else {
                EXPECT_TRUE(allFinite(img)) << s.what << ": " << describe(c);
            }
        }
    }
}

// The field scan must see a bad value when there is one: a host picture of NaN or infinity
// reaches the mask field (its premultiplied luma) and the motion field (its luma reference) in
// every texel, and the scan counts each texel once. At 128 x 16 the fields are 480 x 60.
TEST_F(RobustnessTest, FieldScanCountsEveryNonFiniteTexel) {
    const struct {
        const char* name;
        float value;
    } cases[] = {
        {"NaN", std::numeric_limits<float>::quiet_NaN()},
        {"infinity", std::numeric_limits<float>::infinity()},
    };
    const double fieldTexels = 480.0 * 60.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Probe& p = make(ProbeSetup{}, 128, 16);
        p.set("Scope", 0.0f);  // full frame: the picture goes straight into the fields
        p.set("Show", fieldprobe::kNonFinite);
        Input in;
        ASSERT_TRUE(in.create(32, 8));
        ASSERT_TRUE(in.fillColor({c.value, c.value, c.value, 1.0f}));
        const Image img = p.frame(1.0, in);
        double bad[2] = {0, 0};
        for (uint32_t y = 0; y < img.height(); ++y)
            for (uint32_t x = 0; x < img.width(); ++x)
                for (int ch = 0; ch < 2; ++ch) bad[ch] += img.at(x, y, ch);
        EXPECT_EQ(bad[0], fieldTexels) << "non-finite mask field texels";
        EXPECT_EQ(bad[1], fieldTexels) << "non-finite motion field texels";
    }
}

// The check of the output must be able to see a bad value: a field probe that writes NaN
// itself is caught by it.
TEST_F(RobustnessTest, NonFiniteOutputIsDetected) {
    ProbeSetup setup;
    setup.shader = "void main() { float z = float(frame - frame); fragColor = vec4(z / z); }\n";
    Probe& p = make(setup, 16, 16);
    Input in;
    ASSERT_TRUE(in.create(16, 16));
    ASSERT_TRUE(in.fillColor(grey(0.5)));
    EXPECT_FALSE(allFinite(p.frame(1.0, in)));
}

// ---- remaking ----------------------------------------------------------------------------------

// After three frames at luma 0.3 the host changes something, then sends luma 0.35 and then a
// large change to 0.9. Warm fields smooth the first (0.3 + 0.05 * 0.28) and see the second as
// full motion; restarted fields take the first whole and show no raw motion for the second,
// their second cold frame.
struct RemakeCase {
    const char* name;
    uint32_t w, h;     // viewport after the change
    bool newInstance;  // destroy and create instead of resizing
    bool restarts;
    double fieldHeight;
};

TEST_F(RobustnessTest, ResizeAspectChangeAndNewInstanceRestartWhatTheyShould) {
    const double w60 = smoothingWeight(0.8, 1.0 / 60.0);
    const RemakeCase cases[] = {
        {"resize keeping the aspect ratio", 256, 32, false, false, 60},
        {"resize to another aspect ratio", 128, 32, false, true, 120},
        {"destroy and create", 128, 16, true, true, 60},
    };
    Input in;
    ASSERT_TRUE(in.create(32, 8));
    for (const RemakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Probe* p = &make(ProbeSetup{}, 128, 16);
        const auto setUp = [](const Probe& q) {
            q.set("Scope", 0.0f);
            q.set("Edge_Smooth", 0.8f);
        };
        setUp(*p);
        p->set("Show", fieldprobe::kMask);
        ASSERT_TRUE(in.fillColor(grey(0.3)));
        for (int f = 0; f < 3; ++f) p->frame(1.0 + f / 60.0, in);
        if (c.newInstance) {
            p->destroy();
            p = &make(ProbeSetup{}, c.w, c.h);
            setUp(*p);
        } else {
            p->resize(c.w, c.h);
        }
        p->set("Show", fieldprobe::kMask);
        ASSERT_TRUE(in.fillColor(grey(0.35)));
        const Image mask = p->frame(1.0 + 3.0 / 60.0, in);
        const double smoothed = c.restarts ? 0.35 : 0.3 + 0.05 * w60;
        expectAllWithin(compareChannel(mask, 3, [&](uint32_t, uint32_t) { return smoothed; }, 1e-3),
                        std::string(c.name) + ", mask smoothing", 1e-3);
        p->set("Show", fieldprobe::kMotion);
        ASSERT_TRUE(in.fillColor(grey(0.9)));
        const Image motion = p->frame(1.0 + 4.0 / 60.0, in);
        const double raw = c.restarts ? 0.0 : 1.0;
        expectAllWithin(compareChannel(motion, 1, [&](uint32_t, uint32_t) { return raw; }, 2e-3),
                        std::string(c.name) + ", raw motion", 2e-3);
        p->set("Show", fieldprobe::kFieldInfo);
        const Image info = p->frame(1.0 + 5.0 / 60.0, in);
        EXPECT_NEAR(info.at(0, 0, 1), 480.0, 1e-2) << "field width";
        EXPECT_NEAR(info.at(0, 0, 2), c.fieldHeight, 1e-2) << "field height";
    }
}

// ---- two instances -------------------------------------------------------------------------

TEST_F(RobustnessTest, TwoInstancesKeepTheirOwnOutputsAndHistories) {
    ProbeSetup one;
    one.stateEnabled = true;
    one.statePasses = 1;
    Probe& a = make(one, 128, 16);
    ProbeSetup three = one;
    three.statePasses = 3;
    Probe& b = make(three, 256, 32);
    a.set("Edge_Smooth", 0.8f);
    b.set("Edge_Smooth", 0.0f);
    for (Probe* p : {&a, &b}) {
        p->set("Scope", 0.0f);
        p->set("Show", fieldprobe::kMask);
    }
    Input inA, inB;
    ASSERT_TRUE(inA.create(32, 8));
    ASSERT_TRUE(inB.create(32, 8));
    const double w60 = smoothingWeight(0.8, 1.0 / 60.0);
    // Interleaved frames with different pictures: A smooths its step, B takes its own whole.
    const struct {
        double lumaA, lumaB, wantA, wantB;
    } frames[] = {{0.3, 0.6, 0.3, 0.6}, {0.3, 0.6, 0.3, 0.6}, {0.3, 0.6, 0.3, 0.6}, {0.35, 0.55, 0.3 + 0.05 * w60, 0.55}};
    for (int f = 0; f < 4; ++f) {
        ASSERT_TRUE(inA.fillColor(grey(frames[f].lumaA)));
        ASSERT_TRUE(inB.fillColor(grey(frames[f].lumaB)));
        const Image ia = a.frame(1.0 + f / 60.0, inA);
        const Image ib = b.frame(1.0 + f / 60.0, inB);
        const std::string n = std::to_string(f + 1);
        const double wantA = frames[f].wantA, wantB = frames[f].wantB;
        expectAllWithin(compareChannel(ia, 3, [&](uint32_t, uint32_t) { return wantA; }, 1e-3), "A, frame " + n, 1e-3);
        expectAllWithin(compareChannel(ib, 3, [&](uint32_t, uint32_t) { return wantB; }, 1e-3), "B, frame " + n, 1e-3);
    }
    for (Probe* p : {&a, &b}) p->set("Show", fieldprobe::kState);
    const Image sa = a.frame(1.0 + 4.0 / 60.0, inA), sb = b.frame(1.0 + 4.0 / 60.0, inB);
    expectAllWithin(compareChannel(sa, 0, [](uint32_t, uint32_t) { return 5.0; }, 1e-3), "A, state passes", 1e-3);
    expectAllWithin(compareChannel(sb, 0, [](uint32_t, uint32_t) { return 15.0; }, 1e-3), "B, state passes", 1e-3);
}

}  // namespace
}  // namespace pipetest
