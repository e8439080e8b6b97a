// The main program's variants: with a switch parameter at exactly 0 the frame draws with a copy
// of the main program that has the switch fixed as a constant. Its pictures must be those of the
// general program bit for bit. A switch just above 0 but still below the stage's threshold keeps
// the general program with the same stage skipped, so the two instances must agree exactly.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "effect/render_support.h"

namespace qkeffect {
namespace {

struct VariantCase {
    const char* name;
    std::vector<Setting> variant;  // switches at exactly 0: a variant draws
    std::vector<Setting> general;  // the same stages off or on, every switch non-zero
};

std::ostream& operator<<(std::ostream& out, const VariantCase& c) { return out << c.name; }

class MainVariants : public RenderTest, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(MainVariants, DrawTheGeneralProgramsPicture) {
    const VariantCase& c = GetParam();
    CheckedInstance a, b;
    ASSERT_TRUE(openInstance(a, plugin(), 64, 36, c.variant));
    ASSERT_TRUE(openInstance(b, plugin(), 64, 36, c.general));
    fxhost::Texture input;
    float worst = 0.0f;
    double changed = 0.0;
    Image previous;
    for (int f = 0; f < 6; ++f) {
        ASSERT_TRUE(upload(input, subjectPicture(64, 36, 20.0 + 3.0 * f, 17.0)));
        const double t = 0.1 + f / 30.0;
        const Image fa = frameAt(a, input, t, 0.2f * f);
        const Image fb = frameAt(b, input, t, 0.2f * f);
        worst = std::max(worst, worstDifference(fa, fb));
        if (f > 0) changed = std::max(changed, static_cast<double>(worstDifference(fa, previous)));
        previous = fa;
    }
    EXPECT_GT(changed, 0.05) << "the moving subject must change the picture";
    EXPECT_EQ(worst, 0.0f);
    a.destroy();
    b.destroy();
}

const VariantCase kCases[] = {
    {"EveryStageOff",
     {{"Mode", 1.0f}, {"Studio_3D", 0.0f}, {"Volume_3D", 0.0f}, {"Motion_Mode", 0.0f}, {"Scope", 1.0f}},
     {{"Mode", 1.0f}, {"Studio_3D", 0.0005f}, {"Volume_3D", 0.0005f}, {"Motion_Mode", 1.0f}, {"Motion", 0.0005f},
      {"Scope", 1.0f}}},
    {"InertiaOffOtherStagesOn",
     {{"Mode", 1.0f}, {"Studio_3D", 1.0f}, {"Volume_3D", 0.6f}, {"Motion_Mode", 1.0f}, {"Inertia", 0.0f},
      {"Scope", 1.0f}},
     {{"Mode", 1.0f}, {"Studio_3D", 1.0f}, {"Volume_3D", 0.6f}, {"Motion_Mode", 1.0f}, {"Inertia", 1e-30f},
      {"Scope", 1.0f}}},
    {"RevealOffByItsAmount",
     {{"Mode", 1.0f}, {"Studio_3D", 0.5f}, {"Volume_3D", 0.5f}, {"Motion_Mode", 1.0f}, {"Motion", 0.0f}},
     {{"Mode", 1.0f}, {"Studio_3D", 0.5f}, {"Volume_3D", 0.5f}, {"Motion_Mode", 1.0f}, {"Motion", 0.0005f}}},
};

// A variant is built behind the frames: until it is linked and has drawn once, the general
// program draws. A fresh instance (its variant not ready in its first frames) must draw the
// pictures of an instance whose variant was ready from its first frame (the program cache had
// it: a third instance built it and keeps it alive), frame by frame, the one pixel the warm-up
// draw of the variant touches included. The fresh instance does not work ahead: with the work
// ahead its first frame would build its variant at once.
TEST_P(MainVariants, DrawTheVariantsPictureBeforeTheVariantIsReady) {
    const VariantCase& c = GetParam();
    fxhost::Texture input;
    auto picture = [&](int f) { return subjectPicture(64, 36, 20.0 + 3.0 * f, 17.0); };
    CheckedInstance keeper;
    ASSERT_TRUE(openInstance(keeper, plugin(), 64, 36, c.variant));
    for (int f = 0; f < 8; ++f) {
        ASSERT_TRUE(upload(input, picture(f)));
        frameAt(keeper, input, f / 30.0);
    }
    CheckedInstance ready;
    ASSERT_TRUE(openInstance(ready, plugin(), 64, 36, c.variant));
    std::vector<Image> readyFrames;
    for (int f = 0; f < 6; ++f) {
        ASSERT_TRUE(upload(input, picture(f)));
        readyFrames.push_back(frameAt(ready, input, 0.1 + f / 30.0, 0.2f * f));
    }
    ready.destroy();
    keeper.destroy();

    CheckedInstance fresh;
    {
        qktest::ScopedEnv off("FX_WARM_AHEAD", "0");
        ASSERT_TRUE(openInstance(fresh, plugin(), 64, 36, c.variant));
    }
    float worst = 0.0f, changed = 0.0f;
    for (int f = 0; f < 6; ++f) {
        ASSERT_TRUE(upload(input, picture(f)));
        const Image image = frameAt(fresh, input, 0.1 + f / 30.0, 0.2f * f);
        worst = std::max(worst, worstDifference(image, readyFrames[static_cast<size_t>(f)]));
        if (f > 0) changed = std::max(changed, worstDifference(readyFrames[static_cast<size_t>(f)], readyFrames[0]));
    }
    EXPECT_GT(changed, 0.05f) << "the moving subject must change the picture";
    EXPECT_EQ(worst, 0.0f);
    fresh.destroy();
    input.release();
}

INSTANTIATE_TEST_SUITE_P(Switches, MainVariants, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A host texture that fills its size and repeats its edge texels is read without holding the
// points to the picture (a variant of its own); one that wraps around must keep them held. The
// two must draw the same pictures, with reads beyond the edges: a bright subject running into
// the left edge (the inertia displacement throws reads past it) over a background whose colour
// differs at opposite edges, so a read wrapped around fetches another colour than a held one.
Picture edgeScene(int w, int h, double cx) {
    Picture p;
    p.width = w;
    p.height = h;
    p.texels.assign(static_cast<size_t>(w) * h * 4, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double k = x / (w - 1.0), j = y / (h - 1.0), dx = x + 0.5 - cx, dy = y + 0.5 - h * 0.5;
            const double s = std::clamp(9.0 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
            putStraight(p, x, y, 0.2 * (1.0 - k) + s, 0.1 * j + s, 0.4 * k + 0.3 * s, 1.0);
        }
    return p;
}

TEST_F(RenderTest, AnInputReadBeyondItsEdgesGivesTheSamePictureWhetherItsTextureClampsOrWraps) {
    // "Edge_Smooth" 0: the effect reads the host's texture itself, not a stabilised copy.
    const std::vector<Setting> look = {{"Scope", 1.0f}, {"Mask_Source", 1.0f}, {"Inertia", 2.0f},
                                       {"Studio_3D", 1.0f}, {"Center_X", 0.0f}, {"Edge_Smooth", 0.0f}};
    CheckedInstance clamped, wrapped;
    ASSERT_TRUE(openInstance(clamped, plugin(), 64, 36, look));
    ASSERT_TRUE(openInstance(wrapped, plugin(), 64, 36, look));
    fxhost::Texture a, b;
    float worst = 0.0f, changed = 0.0f;
    Image previous;
    for (int f = 0; f < 16; ++f) {
        const Picture scene = edgeScene(64, 36, std::max(44.0 - 4.0 * f, 0.0));
        ASSERT_TRUE(upload(a, scene));
        ASSERT_TRUE(upload(b, scene));
        glBindTexture(GL_TEXTURE_2D, b.name());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glBindTexture(GL_TEXTURE_2D, 0);
        const double t = 0.1 + f / 30.0;
        const Image fa = frameAt(clamped, a, t), fb = frameAt(wrapped, b, t);
        worst = std::max(worst, worstDifference(fa, fb));
        if (f > 0) changed = std::max(changed, worstDifference(fa, previous));
        previous = fa;
    }
    EXPECT_GT(changed, 0.05f) << "the running subject must change the picture";
    EXPECT_EQ(worst, 0.0f);
    a.release();
    b.release();
    clamped.destroy();
    wrapped.destroy();
}

}  // namespace
}  // namespace qkeffect
