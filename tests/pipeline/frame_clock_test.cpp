// The frame interval taken from host time (code 20), and frame-rate independence: the motion
// trail, the mask smoothing and the spring follow wall time, not the number of frames.
#include <cmath>
#include <map>

#include "physics_scene.h"

namespace pipetest {
namespace {

constexpr uint32_t kW = 480, kH = 16;

class FrameClockTest : public PipelineTest {};

// The interval measured in a frame drives the smoothing of the next one: with Edge_Smooth 0.8
// a luma change of 0.05 moves the mask field by 0.05 (1 - 0.72^(60 t)).
struct IntervalCase {
    const char* name;
    double gap;       // host time step into the third frame
    double interval;  // the frame interval it must give
};

TEST_F(FrameClockTest, HostTimeStepsGiveLimitedFrameIntervals) {
    const IntervalCase cases[] = {
        {"steady 60 fps", 1.0 / 60.0, 1.0 / 60.0},
        {"steady 30 fps", 1.0 / 30.0, 1.0 / 30.0},
        {"20 ms", 0.02, 0.02},
        {"time stops", 0.0, 1.0 / 60.0},
        {"time jumps back", -0.5, 1.0 / 60.0},
        {"1 ms: at least 1/240", 0.001, 1.0 / 240.0},
        {"gap of 0.5 s: at most 1/15", 0.5, 1.0 / 15.0},
    };
    Input in;
    ASSERT_TRUE(in.create(32, 8));
    for (const IntervalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Probe& p = make(ProbeSetup{}, kW, kH);
        p.set("Show", fieldprobe::kMask);
        p.set("Scope", 0.0f);
        p.set("Edge_Smooth", 0.8f);
        const double t2 = 7.0 + 1.0 / 60.0, t3 = t2 + c.gap;
        const double times[4] = {7.0, t2, t3, t3 + 1.0 / 60.0};
        Image img;
        for (int f = 0; f < 4; ++f) {
            ASSERT_TRUE(in.fillColor(grey(f < 3 ? 0.3 : 0.35)));
            img = p.frame(times[f], in);
        }
        const double want = 0.3 + 0.05 * smoothingWeight(0.8, c.interval);
        // half-float field: within 1e-3; the closest two cases (1/60 and 20 ms) differ by 2.3e-3
        expectAllWithin(compareChannel(img, 3, [&](uint32_t, uint32_t) { return want; }, 1e-3), c.name, 1e-3);
    }
}

// ---- frame-rate independence -------------------------------------------------------------------

// A full-frame luma step at wall time 0.1 s, then a still picture, sampled at the same wall
// times at 30 and at 60 frames per second.
// - Motion trail: the step is a full raw motion, which renews the trail to 1 in the frame that
//   sees it; after that it fades as Motion_Decay^(60 T), the same at both rates.
// The fields are half floats, rounded once per frame: over the twelve frames compared that
// allows 3e-3.
// - Mask smoothing of a 0.05 step: the remainder 0.05 (0.72)^(60 T') shrinks with the time T'
//   since the last frame that showed the old picture (1/60 or 1/30 s before the step frame).
struct RateCase {
    const char* name;
    int show;
    int channel;
    double before, after;                                 // luma before and after the step
    double (*expected)(double sinceStep, double interval);
    bool sameAtSameWallTime;
};

TEST_F(FrameClockTest, TrailAndMaskSmoothingFollowWallTime) {
    const RateCase cases[] = {
        {"motion trail, decay 0.92", fieldprobe::kMotion, 0, 0.2, 0.8,
         [](double T, double) { return std::pow(0.92, 60.0 * T); }, true},
        {"mask smoothing, Edge_Smooth 0.8", fieldprobe::kMask, 3, 0.3, 0.35,
         [](double T, double dt) { return 0.35 - 0.05 * std::pow(0.72, 60.0 * (T + dt)); }, false},
    };
    Input in;
    ASSERT_TRUE(in.create(32, 8));
    for (const RateCase& c : cases) {
        std::map<int, double> at60;  // by wall time in thirtieths of a second after the step
        for (int fps : {60, 30}) {
            const std::string what = std::string(c.name) + " at " + std::to_string(fps) + " fps";
            SCOPED_TRACE(what);
            Probe& p = make(ProbeSetup{}, kW, kH);
            p.set("Show", static_cast<float>(c.show));
            p.set("Scope", 0.0f);
            p.set("Edge_Smooth", 0.8f);
            p.set("Motion_Decay", 0.92f);
            Worst w;
            const int stepFrame = fps / 10;  // wall time 0.1 s
            for (int f = 0; f <= stepFrame + fps / 5; ++f) {
                ASSERT_TRUE(in.fillColor(grey(f < stepFrame ? c.before : c.after)));
                const Image img = p.frame(20.0 + double(f) / fps, in);
                const int sinceStep = f - stepFrame;
                if (sinceStep < 0 || (sinceStep * 30) % fps != 0) continue;
                const int thirtieths = sinceStep * 30 / fps;
                const double got = img.at(kW / 2, kH / 2, c.channel);
                w.add(got, c.expected(thirtieths / 30.0, 1.0 / fps), 3e-3, thirtieths, 0, c.channel);
                if (!c.sameAtSameWallTime) continue;
                if (fps == 60)
                    at60[thirtieths] = got;
                else
                    EXPECT_NEAR(got, at60[thirtieths], 3e-3) << "at " << thirtieths << "/30 s after the step";
            }
            expectAllWithin(w, what, 3e-3);
        }
    }
}

// The blob of the physics tests moves right from 0.1 s to 0.25 s and stops. The spring is
// integrated per frame, and the velocity estimate approaches the flow by a fixed share per
// frame, so at 30 frames per second the drive reaches the spring about one frame (33 ms) later:
// at 1.6 Hz that shifts the swing by a fifth of a radian. Within 25 % of the largest
// displacement the two runs must agree at every common wall time.
TEST_F(FrameClockTest, SpringDisplacementFollowsWallTime) {
    std::map<int, double> at60;
    double peak = 0.0, worst = 0.0;
    for (int fps : {60, 30}) {
        SCOPED_TRACE(std::to_string(fps) + " fps");
        BlobScene scene(0.1, 0.0, 0.1, 0.25);
        Probe& p = make(ProbeSetup{}, BlobScene::kW, BlobScene::kH);
        scene.setUp(p, fieldprobe::kPhysics);
        for (int f = 0; f <= fps * 6 / 10; ++f) {
            const double t = double(f) / fps;
            const Image img = scene.frame(p, t);
            if ((f * 30) % fps != 0) continue;
            const int thirtieths = f * 30 / fps;
            const double cu = scene.centreU(t), off = 0.25 / BlobScene::kAspect;
            const double d = 0.5 * (img.atUV(cu - off, 0.5)[2] + img.atUV(cu + off, 0.5)[2]);
            if (fps == 60) {
                at60[thirtieths] = d;
                peak = std::max(peak, std::fabs(d));
            } else {
                worst = std::max(worst, std::fabs(d - at60[thirtieths]));
                EXPECT_NEAR(d, at60[thirtieths], 0.25 * peak) << "at " << thirtieths << "/30 s";
            }
        }
    }
    EXPECT_GT(peak, 0.005) << "the scene must move the spring";
    std::printf("[ worst    ] spring displacement 30 vs 60 fps: %.3g (tolerance %.3g)\n", worst, 0.25 * peak);
}

}  // namespace
}  // namespace pipetest
