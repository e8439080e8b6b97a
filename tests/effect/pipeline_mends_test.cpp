// Two guards of the frame pipeline that go beyond the plain formulas:
// - an input inside a larger hardware texture renders exactly like the same picture without
//   padding, whatever the look, and the padding's colour never reaches the output;
// - the Studio 3D stage always delivers valid premultiplied colour (finite, 0 <= rgb <= a <= 1),
//   read back from a float framebuffer where out-of-range values would stay visible.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "effect/render_support.h"

namespace qkeffect {
namespace {

constexpr float kTolerance = 3.0f / 255.0f;

enum class Subject { Streak, Blob };

// The picture of frame f: still, or moving a few pixels per frame. The streak picture moves to
// the left: the inertia spring then lags behind and the displaced sampling point leaves the
// picture at its right edge, where a larger host texture has its padding.
Picture pictureFor(Subject subject, bool moving, int f) {
    if (subject == Subject::Blob) return subjectPicture(64, 36, moving ? 24.0 + 2.0 * f : 30.0, 17.0);
    return streakPicture(64, 36, moving ? -1.5 * f : 0.0, moving);
}

struct PaddingLook {
    const char* name;
    std::vector<Setting> settings;
    Subject subject;
    bool moving;
};

std::ostream& operator<<(std::ostream& out, const PaddingLook& l) { return out << l.name; }

// How far a colour leans towards the padding's magenta: min(r, b) - g.
float magentaLean(const std::array<float, 4>& c) { return std::min(c[0], c[2]) - c[1]; }

class PaddingAcrossLooks : public RenderTest, public ::testing::WithParamInterface<PaddingLook> {};

TEST_P(PaddingAcrossLooks, SameOutputAsWithoutPadding) {
    const PaddingLook& look = GetParam();
    const fxhost::Color padding = loudPadding();
    fxhost::Texture plain, padded;
    CheckedInstance a, b;
    ASSERT_TRUE(openInstance(a, plugin(), 64, 36, look.settings));
    ASSERT_TRUE(openInstance(b, plugin(), 64, 36, look.settings));

    const int frames = look.moving ? 5 : 3;
    float worst = 0.0f, worstLean = 0.0f;
    int worstX = 0, worstY = 0, worstFrame = 0;
    std::array<float, 4> gotPlain{}, gotPadded{};
    for (int f = 0; f < frames; ++f) {
        const Picture picture = pictureFor(look.subject, look.moving, f);
        ASSERT_TRUE(upload(plain, picture));
        ASSERT_TRUE(upload(padded, picture, 80, 48, &padding));
        const double t = 0.1 + f / 60.0;
        const Image fa = frameAt(a, plain, t, 0.25f * f);
        const Image fb = frameAt(b, padded, t, 0.25f * f);
        for (uint32_t y = 0; y < fa.height(); ++y) {
            for (uint32_t x = 0; x < fa.width(); ++x) {
                const float d = worstDifference(fa.at(x, y), fb.at(x, y));
                if (!(d <= worst)) {
                    worst = d;
                    worstX = x;
                    worstY = y;
                    worstFrame = f;
                    gotPlain = fa.at(x, y);
                    gotPadded = fb.at(x, y);
                }
                worstLean = std::max(worstLean, magentaLean(fb.at(x, y)) - magentaLean(fa.at(x, y)));
            }
        }
    }
    EXPECT_LE(worst, kTolerance) << "worst " << worst * 255.0f << "/255 in frame " << worstFrame << " at (" << worstX
                                 << ", " << worstY << "): without padding " << describe(gotPlain) << ", with padding "
                                 << describe(gotPadded);
    EXPECT_LE(worstLean, kTolerance) << "the padding's magenta shows: " << worstLean * 255.0f << "/255";
    a.destroy();
    b.destroy();
    plain.release();
    padded.release();
    std::printf("[ padding  ] %-28s worst %.2f/255, magenta lean %.2f/255\n", look.name, worst * 255.0f,
                worstLean * 255.0f);
}

const Setting kPerson[] = {{"Scope", 1.0f}, {"Mask_Source", 0.0f}};

std::vector<Setting> person(std::vector<Setting> more) {
    more.insert(more.begin(), std::begin(kPerson), std::end(kPerson));
    return more;
}

INSTANTIATE_TEST_SUITE_P(
    Looks, PaddingAcrossLooks,
    // The still default look is covered by the padded streak test against the reference.
    ::testing::Values(PaddingLook{"DefaultsMovingWithInertia", {}, Subject::Streak, true},
                      PaddingLook{"SepiaPosterMoving", {{"Mode", 1.0f}}, Subject::Streak, true},
                      PaddingLook{"Studio3D", {{"Studio_3D", 1.0f}}, Subject::Streak, false},
                      PaddingLook{"Volume3DOnPerson", person({{"Volume_3D", 1.0f}}), Subject::Blob, false},
                      PaddingLook{"Volume3DOnPersonOpaqueEdges", person({{"Volume_3D", 1.0f}}), Subject::Streak,
                                  false},
                      PaddingLook{"PersonAlphaMatte", person({}), Subject::Blob, true},
                      PaddingLook{"Studio3DOnPerson", person({{"Studio_3D", 1.0f}}), Subject::Blob, true},
                      PaddingLook{"MotionReveal", {{"Motion_Mode", 1.0f}}, Subject::Streak, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Studio 3D output range ----------------------------------------------------------------------

struct RangeCase {
    const char* name;
    std::vector<Setting> settings;
};

std::ostream& operator<<(std::ostream& out, const RangeCase& c) { return out << c.name; }

class Studio3DRange : public RenderTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(Studio3DRange, OutputIsValidPremultipliedColour) {
    const RangeCase& c = GetParam();
    fxhost::Texture input;
    CheckedInstance session;
    ASSERT_TRUE(openInstance(session, plugin(), 64, 36, c.settings));

    int invalid = 0, shadowed = 0;
    std::string firstInvalid;
    double worstExcess = 0.0;
    const int frames = 5;
    for (int f = 0; f < frames; ++f) {
        // The blob moves, so the key light swings with the body's velocity.
        const Picture picture = subjectPicture(64, 36, 22.0 + 3.0 * f, 16.0 + 0.5 * f);
        ASSERT_TRUE(upload(input, picture));
        const Image frame = frameAt(session, input, 0.1 + f / 60.0, 0.1f * f);
        for (uint32_t y = 0; y < frame.height(); ++y) {
            for (uint32_t x = 0; x < frame.width(); ++x) {
                const auto p = frame.at(x, y);
                bool ok = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && std::isfinite(p[3]);
                ok = ok && p[3] >= 0.0f && p[3] <= 1.0f;
                for (int i = 0; ok && i < 3; ++i) ok = p[i] >= 0.0f && p[i] <= p[3];
                if (!ok) {
                    if (invalid++ == 0)
                        firstInvalid = "frame " + std::to_string(f) + " (" + std::to_string(x) + ", " +
                                       std::to_string(y) + "): " + describe(p);
                    for (int i = 0; i < 3; ++i) {
                        worstExcess = std::max(worstExcess, static_cast<double>(-p[i]));
                        worstExcess = std::max(worstExcess, static_cast<double>(p[i] - p[3]));
                    }
                    worstExcess = std::max(worstExcess, static_cast<double>(p[3] - 1.0f));
                }
                // The stage is really on: its drop shadow covers pixels the input leaves empty.
                if (f == frames - 1 && picture.transparent(x, y) && p[3] > 0.05f) ++shadowed;
            }
        }
    }
    EXPECT_EQ(invalid, 0) << "invalid premultiplied pixels, first at " << firstInvalid << ", worst excess "
                          << worstExcess;
    EXPECT_GT(shadowed, 0) << "no drop shadow: Studio 3D did not run";
    session.destroy();
    input.release();
    std::printf("[ studio3d ] %-28s invalid pixels %d, shadowed %d\n", c.name, invalid, shadowed);
}

INSTANTIATE_TEST_SUITE_P(Cases, Studio3DRange,
                         ::testing::Values(RangeCase{"SoftSubject", person({{"Studio_3D", 1.0f}})},
                                           RangeCase{"SoftSubjectVividNoDesaturation",
                                                     person({{"Studio_3D", 1.0f}, {"Desat", 0.0f}})},
                                           RangeCase{"SoftSubjectWithVolume",
                                                     person({{"Studio_3D", 1.0f}, {"Desat", 0.0f},
                                                             {"Volume_3D", 1.0f}, {"Mode", 0.0f}})}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qkeffect
