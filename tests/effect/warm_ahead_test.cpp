// Work done ahead, in frames that do not need it, so that the frame that flips a switch does not
// wait for its programs: the first draws of the stabilisation and reveal programs into targets of
// a few texels while that stage is off, the reveal program's build one step a frame, and the
// main program's variants one switch away from the look, each built and drawn once into one pixel
// (with stand-ins for the textures of a stage the switch turns on). None of it may show: an
// instance that works ahead must draw, frame by frame, exactly the pictures of one that does not
// (FX_WARM_AHEAD=0), whether the switch comes while the work is under way or after it is done.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "effect/render_support.h"

namespace qkeffect {
namespace {

struct FlipCase {
    const char* name;
    int flipFrame;  // frames at the first look before the switch
    std::vector<Setting> before, flip;
};

std::ostream& operator<<(std::ostream& out, const FlipCase& c) { return out << c.name; }

class WarmAhead : public RenderTest, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(WarmAhead, TheFlipDrawsThePicturesOfAnInstanceThatDidNotWorkAhead) {
    const FlipCase& c = GetParam();
    const std::vector<Setting>& before = c.before;
    const std::vector<Setting>& flip = c.flip;
    fxhost::Texture input;
    CheckedInstance plain, ahead;
    {
        // The switch is read when an instance is made.
        qktest::ScopedEnv off("FX_WARM_AHEAD", "0");
        ASSERT_TRUE(openInstance(plain, plugin(), 64, 36, before));
    }
    std::vector<Image> plainFrames;
    const int frames = c.flipFrame + 5;
    auto picture = [](int f) { return subjectPicture(64, 36, 14.0 + 4.0 * (f % 9), 17.0); };
    for (int f = 0; f < frames; ++f) {
        if (f == c.flipFrame) {
            ASSERT_TRUE(plain.set(flip));
        }
        ASSERT_TRUE(upload(input, picture(f)));
        plainFrames.push_back(frameAt(plain, input, 0.1 + f / 30.0, 0.1f * f));
    }
    plain.destroy();

    ASSERT_TRUE(openInstance(ahead, plugin(), 64, 36, before));
    float worst = 0.0f, changed = 0.0f;
    for (int f = 0; f < frames; ++f) {
        if (f == c.flipFrame) {
            ASSERT_TRUE(ahead.set(flip));
        }
        ASSERT_TRUE(upload(input, picture(f)));
        const Image image = frameAt(ahead, input, 0.1 + f / 30.0, 0.1f * f);
        const size_t i = static_cast<size_t>(f);
        const float d = worstDifference(image, plainFrames[i]);
        EXPECT_EQ(d, 0.0f) << "frame " << f << (f < c.flipFrame ? " (before the switch)" : " (after it)");
        worst = std::max(worst, d);
        if (f > c.flipFrame) changed = std::max(changed, worstDifference(plainFrames[i], plainFrames[i - 1]));
    }
    EXPECT_GT(changed, 0.05f) << "the moving subject must change the picture after the switch";
    ahead.destroy();
    input.release();
}

const std::vector<Setting> kStudio = {{"Studio_3D", 0.5f}};
const std::vector<Setting> kPersonMotion = {{"Scope", 1.0f}, {"Motion_Mode", 1.0f}, {"Motion", 1.0f}};
// Frame 6: the reveal program's build and the first variants' are under way; frame 12: both
// stabilisation programs have drawn ahead; frame 40: every variant one switch away has too.
// Inertia from 0 reads the rest map, which the frame does not bind before the switch.
const FlipCase kFlips[] = {
    {"DuringTheBuild", 6, kStudio, kPersonMotion},
    {"AfterEverythingIsReady", 12, kStudio, kPersonMotion},
    {"MotionAfterTheVariantsAreReady", 40, kStudio, kPersonMotion},
    {"InertiaAfterTheVariantsAreReady", 40, {{"Inertia", 0.0f}, {"Volume_3D", 0.5f}}, {{"Inertia", 1.5f}}},
    {"ModeAfterTheVariantsAreReady", 40, {}, {{"Mode", 1.0f}}},
};

INSTANTIATE_TEST_SUITE_P(Flips, WarmAhead, ::testing::ValuesIn(kFlips),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qkeffect
