// Work a stage does ahead, in frames where it does not run, so that the frame that switches it
// on does not wait for its programs: the first draws of the stabilisation and reveal programs
// into targets of a few texels, and the reveal program's build one step a frame. None of it may
// show: an instance that works ahead must draw, frame by frame, exactly the pictures of one
// that does not (FX_WARM_AHEAD=0), whether the switch comes while the build is under way or
// after everything is ready.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "effect/render_support.h"

namespace qkeffect {
namespace {

struct FlipCase {
    const char* name;
    int flipFrame;  // frames with the stage off before the switch
};

std::ostream& operator<<(std::ostream& out, const FlipCase& c) { return out << c.name; }

class WarmAhead : public RenderTest, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(WarmAhead, TheFlipDrawsThePicturesOfAnInstanceThatDidNotWorkAhead) {
    const FlipCase& c = GetParam();
    const std::vector<Setting> before = {{"Studio_3D", 0.5f}};
    const std::vector<Setting> flip = {{"Scope", 1.0f}, {"Motion_Mode", 1.0f}, {"Motion", 1.0f}};
    fxhost::Texture input;
    CheckedInstance plain, ahead;
    // The switch is read at an instance's first idle frames: the plain instance draws its
    // first frames with it off.
    qktest::setEnvironment("FX_WARM_AHEAD", "0");
    ASSERT_TRUE(openInstance(plain, plugin(), 64, 36, before));
    std::vector<Image> plainFrames;
    const int frames = c.flipFrame + 5;
    auto picture = [](int f) { return subjectPicture(64, 36, 14.0 + 4.0 * f, 17.0); };
    for (int f = 0; f < frames; ++f) {
        if (f == c.flipFrame) {
            ASSERT_TRUE(plain.set(flip));
        }
        ASSERT_TRUE(upload(input, picture(f)));
        plainFrames.push_back(frameAt(plain, input, 0.1 + f / 30.0, 0.1f * f));
    }
    qktest::unsetEnvironment("FX_WARM_AHEAD");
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

// Frame 6: the reveal program's build is under way; frame 12: both programs have drawn ahead.
const FlipCase kFlips[] = {{"DuringTheBuild", 6}, {"AfterEverythingIsReady", 12}};

INSTANTIATE_TEST_SUITE_P(Flips, WarmAhead, ::testing::ValuesIn(kFlips),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qkeffect
