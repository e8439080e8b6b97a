// The inertia physics field: the body velocity of a moving soft blob (optical flow of the mask
// field), the spring that lags behind the blob while it speeds up and swings past rest when it
// stops, and "Inertia" 0 leaving a passthrough effect's picture where it is. The blob is an
// alpha matte (Scope "Person", alpha source, Edge_Smooth 0: no stabilisation, no smoothing).
// A 128 x 16 viewport gives a 480 x 60 field.
#include <cmath>

#include "physics_scene.h"

namespace pipetest {
namespace {

class PhysicsFieldTest : public PipelineTest {};

struct VelocityCase {
    const char* name;
    double vu, vv;  // blob velocity in uv per second
};

// Where the ring of the blob crosses the line of motion, ahead of and behind its centre.
std::array<std::array<double, 2>, 2> ringPoints(const BlobScene& s, double t, double vu, double vv) {
    const double cu = s.centreU(t), cv = s.centreV(t);
    const double r = 0.25;  // ring radius in aspect-corrected units, where the matte is about half opaque
    if (std::fabs(vu) >= std::fabs(vv)) return {{{cu - r / BlobScene::kAspect, cv}, {cu + r / BlobScene::kAspect, cv}}};
    return {{{cu, cv - r}, {cu, cv + r}}};
}

TEST_F(PhysicsFieldTest, BodyVelocityPointsTheWayTheBlobMoves) {
    // About one field texel per frame across (480 texels) and a third of one up (60 texels).
    const VelocityCase cases[] = {
        {"right", 0.1, 0.0},
        {"left", -0.1, 0.0},
        {"up", 0.0, 0.3},
        {"down", 0.0, -0.3},
    };
    for (const VelocityCase& c : cases) {
        SCOPED_TRACE(c.name);
        BlobScene scene(c.vu, c.vv, /*start*/ 0.05, /*stop*/ 10.0);
        Probe& p = make(ProbeSetup{}, BlobScene::kW, BlobScene::kH);
        scene.setUp(p, fieldprobe::kPhysics);
        Image img;
        const double dt = 1.0 / 60.0;
        const int frames = 10;  // still up to 0.05 s (the first two frames cold), then moving
        for (int f = 0; f < frames; ++f) img = scene.frame(p, f * dt);
        const double t = (frames - 1) * dt;
        const double speed = std::hypot(c.vu, c.vv);
        for (const auto& q : ringPoints(scene, t, c.vu, c.vv)) {
            const RGBA v = img.atUV(q[0], q[1]);
            const double along = (v[0] * c.vu + v[1] * c.vv) / speed;
            const double across = (v[1] * c.vu - v[0] * c.vv) / speed;
            // Lucas-Kanade on a clean translation recovers the speed up to its 2 % regulariser;
            // spreading from slower neighbours and the persistence blend keep it above half.
            EXPECT_GT(along, 0.5 * speed) << "at (" << q[0] << ", " << q[1] << ") " << describe(v);
            EXPECT_LT(along, 1.5 * speed) << "at (" << q[0] << ", " << q[1] << ") " << describe(v);
            EXPECT_LT(std::fabs(across), 0.3 * speed) << "at (" << q[0] << ", " << q[1] << ") " << describe(v);
        }
    }
}

// The blob moves right at 0.1 uv/s from 0.1 s to 0.25 s, then stands still.
TEST_F(PhysicsFieldTest, SpringLagsWhileTheBlobSpeedsUpAndSwingsPastRestWhenItStops) {
    const double vu = 0.1, start = 0.1, stop = 0.25, dt = 1.0 / 60.0;
    BlobScene scene(vu, 0.0, start, stop);
    Probe& p = make(ProbeSetup{}, BlobScene::kW, BlobScene::kH);
    scene.setUp(p, fieldprobe::kPhysics);
    double mostAgainst = 0.0, mostAlong = 0.0, atStop = 0.0;
    for (int f = 0; f * dt < stop + 0.25; ++f) {
        const double t = f * dt;
        const Image img = scene.frame(p, t);
        double d = 0.0;  // x displacement on the ring, ahead of and behind the centre
        for (const auto& q : ringPoints(scene, t, vu, 0.0)) d += 0.5 * img.atUV(q[0], q[1])[2];
        if (t < start + dt / 2) {
            EXPECT_NEAR(d, 0.0, 1e-4) << "no displacement before the blob moves, t = " << t;
        } else if (t < stop + dt / 2) {
            mostAgainst = std::min(mostAgainst, d);
            if (t >= start + 3 * dt) {
                EXPECT_LT(d, 0.0) << "lag while accelerating, t = " << t;
            }
            if (t > stop - dt / 2) atStop = d;
        } else {
            mostAlong = std::max(mostAlong, d);
        }
    }
    // Lag: against the acceleration while the blob picks up speed; overshoot: the stop's
    // deceleration swings the displacement past rest to the side of the motion.
    EXPECT_LT(atStop, -0.002);
    EXPECT_LT(mostAgainst, -0.005);
    EXPECT_GT(mostAlong, 0.005);
}

// A blob at rest jumps 0.1 uv (48 field texels) in one frame. However wild the flow estimate,
// the body acceleration is limited to 6 uv/s^2 per component, so the first step of a spring at
// rest moves it by at most 3 * Inertia * 6 * dt^2 per component.
TEST_F(PhysicsFieldTest, AccelerationLimitBoundsTheKickOfAJump) {
    const double dt = 1.0 / 60.0;
    for (float inertia : {1.0f, 2.0f}) {
        SCOPED_TRACE("Inertia " + std::to_string(inertia));
        const double bound = 3.0 * inertia * 6.0 * dt * dt;
        BlobScene scene(6.0, 0.0, 3.5 * dt, 3.5 * dt + 1.0 / 60.0);  // 0.1 uv between frames 3 and 4
        Probe& p = make(ProbeSetup{}, BlobScene::kW, BlobScene::kH);
        scene.setUp(p, fieldprobe::kPhysics);
        p.set("Inertia", inertia);
        Image img;
        for (int f = 0; f <= 4; ++f) img = scene.frame(p, f * dt);
        Worst w;
        double largest = 0.0;
        for (uint32_t y = 0; y < BlobScene::kH; ++y)
            for (uint32_t x = 0; x < BlobScene::kW; ++x)
                for (int ch = 2; ch < 4; ++ch) {
                    const double d = img.at(x, y, ch);
                    w.add(std::fabs(d) > bound ? std::fabs(d) : bound, bound, 1e-4, x, y, ch);
                    largest = std::max(largest, std::fabs(d));
                }
        expectAllWithin(w, "displacement within the acceleration limit", 1e-4);
        // the jump does drive the spring to the limit somewhere
        std::printf("[ control  ] largest displacement %.3g of the bound %.3g\n", largest, bound);
        EXPECT_GT(largest, 0.5 * bound);
    }
}

// Generic inertia displaces a passthrough effect by the spring; "Inertia" 0 must leave the
// output equal to the input while the blob moves. Inertia 1 is the control showing that the
// displacement is visible in this scene.
TEST_F(PhysicsFieldTest, InertiaZeroLeavesThePictureUndisplaced) {
    const struct {
        const char* name;
        float inertia;
        bool displaced;
    } cases[] = {{"Inertia 0", 0.0f, false}, {"Inertia 1", 1.0f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlobScene scene(0.15, 0.0, 0.05, 10.0);
        ProbeSetup setup;
        setup.shader = fieldprobe::kPassthroughText;
        Probe& p = make(setup, BlobScene::kW, BlobScene::kH);
        scene.setUp(p, -1);
        p.set("Inertia", c.inertia);
        Worst w;
        const double dt = 1.0 / 60.0;
        for (int f = 0; f < 18; ++f) {
            const double t = f * dt;
            const Image img = scene.frame(p, t);
            for (uint32_t y = 0; y < BlobScene::kH; ++y)
                for (uint32_t x = 0; x < BlobScene::kW; ++x) {
                    const RGBA want = scene.pixel(t, x, y);
                    for (int ch = 0; ch < 4; ++ch) w.add(img.at(x, y, ch), want[size_t(ch)], 1e-5, x, y, ch);
                }
        }
        if (c.displaced) {
            std::printf("[ control  ] %s: largest change of the picture %.3g\n", c.name, w.diff);
            EXPECT_GT(w.diff, 0.02) << w.report();
        } else {
            expectAllWithin(w, c.name, 1e-5);
        }
    }
}

}  // namespace
}  // namespace pipetest
