// Debris as a host sees it: every material breaks pieces off a subject that moves fast, the
// pieces wait while debris is off and carry on when it is back, and a new instance starts with
// none. Each case compares the product's output with the same frames rendered without debris.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effect/render_support.h"

namespace {

using qkeffect::CheckedInstance;
using qkeffect::frameAt;
using qkeffect::openInstance;
using qkeffect::Picture;
using qkeffect::RenderTest;
using qkeffect::subjectPicture;
using qkeffect::upload;
using qktest::worstDifference;

// Wide, so that the analysis fields (480 texels wide, of the same aspect) stay small.
constexpr int kW = 96, kH = 24;
constexpr double kStep = 1.0 / 30.0;

// The blob sweeping across the frame at about 0.9 picture widths per second, then standing.
Picture sweep(int frame, int moving) {
    const int f = std::min(frame, moving);
    return subjectPicture(kW, kH, 14.0 + 3.0 * f, 11.0 + 0.2 * f);
}

// A change of "Material" from a frame on.
struct Switch {
    int frame;
    float material;
};

class DebrisHost : public RenderTest {
protected:
    // Renders `frames` frames with the subject moving for the first `moving` of them and
    // "Material" changed as `switches` say; answers the last frame.
    qktest::Image run(int frames, int moving, const std::vector<Switch>& switches) {
        return runAll(frames, moving, switches).back();
    }
    // The same, answering every frame.
    std::vector<qktest::Image> runAll(int frames, int moving, const std::vector<Switch>& switches,
                                      Picture (*picture)(int frame, int moving) = sweep) {
        CheckedInstance session;
        EXPECT_TRUE(openInstance(session, plugin(), kW, kH, {{"Scope", 1.0f}, {"Debris", 1.0f}, {"Material", 0.0f}}));
        fxhost::Texture input;
        std::vector<qktest::Image> images;
        for (int f = 0; f < frames; ++f) {
            for (const Switch& s : switches)
                if (s.frame == f) session.set("Material", s.material);
            EXPECT_TRUE(upload(input, picture(f, moving)));
            images.push_back(frameAt(session, input, f * kStep));
        }
        input.release();
        session.destroy();
        return images;
    }
};

TEST_F(DebrisHost, EveryMaterialBreaksPiecesOffAMovingSubject) {
    const qktest::Image plain = run(12, 12, {});
    // "Auto" and every material, as many as the host is told of
    fxhost::ParamInfo material;
    ASSERT_TRUE(plugin().parameter(static_cast<uint32_t>(plugin().findParameter("Material")), material));
    ASSERT_GE(material.elements.size(), 12u);
    for (int entry = 1; entry < static_cast<int>(material.elements.size()); ++entry) {
        SCOPED_TRACE("Material entry " + std::to_string(entry));
        EXPECT_GT(worstDifference(run(12, 12, {{0, static_cast<float>(entry)}}), plain), 0.1f);
    }
}

TEST_F(DebrisHost, PiecesWaitWhileDebrisIsOffAndANewInstanceHasNone) {
    // Two fifths of a second of sweeping with "Solid", then the subject stands for over a
    // second with debris off: its body velocity fades, and a still body flings nothing. In the
    // last frame debris is on again.
    constexpr float kSolid = 3.0f;
    constexpr int kMoving = 12, kTotal = 48;
    const qktest::Image plain = run(kTotal, kMoving, {});
    const qktest::Image resumed = run(kTotal, kMoving, {{0, kSolid}, {kMoving, 0.0f}, {kTotal - 1, kSolid}});
    const qktest::Image fresh = run(kTotal, kMoving, {{kTotal - 1, kSolid}});
    EXPECT_GT(worstDifference(resumed, plain), 0.1f) << "the pieces of the first second are gone";
    EXPECT_LT(worstDifference(fresh, plain), 1.0f / 255.0f) << "a new instance has pieces to show";
}

// The blob sweeping to and fro, twenty frames each way, without rest.
Picture toAndFro(int frame, int) {
    const int f = frame % 40 < 20 ? frame % 40 : 40 - frame % 40;
    return subjectPicture(kW, kH, 14.0 + 3.0 * f, 11.0 + 0.2 * f);
}

// While debris is off the stage works ahead (its shared programs built and drawn once into
// targets of its own), and a material chosen in a show has its drawing programs drawn for the
// first time one a frame after the frame it is chosen on. Neither may show but as the pieces'
// late start: the frame of the choice and those of the first draws show the picture without
// pieces, and every other frame is exactly what an instance that did all at once
// (FX_WARM_AHEAD=0) shows, since the pieces simulated meanwhile. The second material finds the
// binning drawn.
TEST_F(DebrisHost, AMaterialsPiecesShowAFewFramesAfterItIsChosenThenAsIfAtOnce) {
    constexpr float kSparks = 9.0f, kSolid = 3.0f;
    constexpr int kFirst = 24, kSecond = 38, kTotal = 48;
    const std::vector<Switch> switches = {{kFirst, kSparks}, {kSecond, kSolid}};
    const std::vector<qktest::Image> plain = runAll(kTotal, kTotal, {}, toAndFro);
    const std::vector<qktest::Image> live = runAll(kTotal, kTotal, switches, toAndFro);
    const std::vector<qktest::Image> atOnce = [&] {
        qktest::ScopedEnv off("FX_WARM_AHEAD", "0");
        return runAll(kTotal, kTotal, switches, toAndFro);
    }();
    // The choice, then the table, binning and two tile drawings for the first material; the
    // choice and three for the second.
    auto withoutPieces = [&](int f) { return (f >= kFirst && f < kFirst + 5) || (f >= kSecond && f < kSecond + 4); };
    float piecesAtOnce = 0.0f;
    for (int f = 0; f < kTotal; ++f) {
        const size_t i = static_cast<size_t>(f);
        SCOPED_TRACE("frame " + std::to_string(f));
        if (withoutPieces(f)) {
            EXPECT_LT(worstDifference(live[i], plain[i]), 1.0f / 255.0f) << "no pieces yet";
            piecesAtOnce = std::max(piecesAtOnce, worstDifference(atOnce[i], plain[i]));
        } else {
            EXPECT_EQ(worstDifference(live[i], atOnce[i]), 0.0f);
        }
    }
    EXPECT_GT(piecesAtOnce, 0.1f) << "drawn at once, the pieces show in those frames";
    EXPECT_GT(worstDifference(live.back(), plain.back()), 0.1f) << "the pieces show after them";
}

}  // namespace
