// The main program's variants: with a switch parameter at exactly 0 the frame draws with a copy
// of the main program that has the switch fixed as a constant. Its pictures must be those of the
// general program bit for bit. A switch just above 0 but still below the stage's threshold keeps
// the general program with the same stage skipped, so the two instances must agree exactly.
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

// The largest difference of any component of two pictures of one size.
float largestDifference(const Image& a, const Image& b) {
    float worst = 0.0f;
    for (uint32_t y = 0; y < a.height(); ++y)
        for (uint32_t x = 0; x < a.width(); ++x) worst = std::max(worst, worstDifference(a.at(x, y), b.at(x, y)));
    return worst;
}

class MainVariants : public RenderTest, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(MainVariants, DrawTheGeneralProgramsPicture) {
    const VariantCase& c = GetParam();
    Session a, b;
    ASSERT_TRUE(a.open(plugin(), 64, 36, c.variant));
    ASSERT_TRUE(b.open(plugin(), 64, 36, c.general));
    fxhost::Texture input;
    float worst = 0.0f;
    double changed = 0.0;
    Image previous;
    for (int f = 0; f < 6; ++f) {
        ASSERT_TRUE(upload(input, subjectPicture(64, 36, 20.0 + 3.0 * f, 17.0)));
        const double t = 0.1 + f / 30.0;
        const Image fa = a.frame(input, t, 0.2f * f);
        const Image fb = b.frame(input, t, 0.2f * f);
        worst = std::max(worst, largestDifference(fa, fb));
        if (f > 0) changed = std::max(changed, static_cast<double>(largestDifference(fa, previous)));
        previous = fa;
    }
    EXPECT_GT(changed, 0.05) << "the moving subject must change the picture";
    EXPECT_EQ(worst, 0.0f);
    a.close();
    b.close();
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

INSTANTIATE_TEST_SUITE_P(Switches, MainVariants, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qkeffect
