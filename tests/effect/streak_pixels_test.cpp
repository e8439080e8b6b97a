// The beat streak's pixels through plugMain, compared with a CPU reference worked out from the
// effect's formulas: the input read the way GL filters a texture (texel centres at half
// texels, bilinear, clamped to the visible picture), 24 weighted taps towards the centre, the
// warm desaturation, the sepia poster, the blend over the input and the premultiplied guard,
// with the beat envelope taken from the host's bar phase and the bar counter.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "effect/render_support.h"
#include "support/glsl_reference.h"

namespace qkeffect {

namespace {

constexpr double kTolerance = 3.0 / 255.0;

struct Vec3 {
    double r = 0.0, g = 0.0, b = 0.0;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Vec3 operator*(Vec3 a, double s) { return {a.r * s, a.g * s, a.b * s}; }
Vec3 mix(Vec3 a, Vec3 b, double t) { return a * (1.0 - t) + b * t; }
Vec3 clamp01(Vec3 a) { return {std::clamp(a.r, 0.0, 1.0), std::clamp(a.g, 0.0, 1.0), std::clamp(a.b, 0.0, 1.0)}; }
double luma(Vec3 c) { return c.r * 0.299 + c.g * 0.587 + c.b * 0.114; }
using qktest::smoothstep;

using RGBA = std::array<double, 4>;

// The input as the effect reads it.
class InputReader {
public:
    explicit InputReader(const Picture& p) : p_(p) {}

    RGBA texel(int x, int y) const {
        x = std::clamp(x, 0, p_.width - 1);
        y = std::clamp(y, 0, p_.height - 1);
        const uint8_t* t = p_.at(x, y);
        return {t[0] / 255.0, t[1] / 255.0, t[2] / 255.0, t[3] / 255.0};
    }

    // srcPM: bilinear filtering with texel centres at (i + 0.5) / size, the point held inside
    // the visible picture (the edge texels repeat, nothing beyond them is ever read).
    RGBA srcPM(double px, double py) const {
        const double u = std::clamp(px, 0.0, 1.0) * p_.width - 0.5;
        const double v = std::clamp(py, 0.0, 1.0) * p_.height - 0.5;
        const double fu = std::floor(u), fv = std::floor(v);
        const int x0 = static_cast<int>(fu), y0 = static_cast<int>(fv);
        const double wx = u - fu, wy = v - fv;
        const RGBA a = texel(x0, y0), b = texel(x0 + 1, y0), c = texel(x0, y0 + 1), d = texel(x0 + 1, y0 + 1);
        RGBA out{};
        for (int i = 0; i < 4; ++i)
            out[i] = (a[i] * (1.0 - wx) + b[i] * wx) * (1.0 - wy) + (c[i] * (1.0 - wx) + d[i] * wx) * wy;
        return out;
    }

    static Vec3 straight(const RGBA& c) {
        return c[3] > 1e-4 ? Vec3{c[0] / c[3], c[1] / c[3], c[2] / c[3]} : Vec3{};
    }
    Vec3 srcRGB(double px, double py) const { return straight(srcPM(px, py)); }

private:
    const Picture& p_;
};

// Host parameter values of one case (defaults of the effect unless a case changes them).
struct Look {
    float mode = 0.0f, desat = 0.7f, amount = 0.85f, centerX = 0.5f, centerY = 0.5f, pulse = 0.5f,
          threshold = 0.45f, levels = 5.0f, mix = 1.0f;

    std::vector<Setting> settings() const {
        return {{"Mode", mode},         {"Desat", desat},   {"Amount", amount},         {"Center_X", centerX},
                {"Center_Y", centerY},  {"Pulse", pulse},   {"Threshold", threshold},   {"Levels", levels},
                {"Mix", mix}};
    }
};

// Output colours each pixel may have: two candidates where the sepia poster's level boundary
// lies within rounding distance of the pixel's luma, one otherwise.
struct Reference {
    std::vector<std::vector<RGBA>> candidates;  // per pixel, rows bottom to top
    int ambiguous = 0;                          // pixels with two candidates
};

Reference streakReference(const Picture& picture, const Look& look, double beatClock) {
    const InputReader in(picture);
    const int w = picture.width, h = picture.height;
    Reference ref;
    ref.candidates.resize(static_cast<size_t>(w) * h);

    // Beat envelope and streak length, in single precision like the shader.
    const float bc4 = static_cast<float>(beatClock) * 4.0f;
    const double beat = 1.0 - static_cast<double>(bc4 - std::floor(bc4));
    const double amt = look.amount * (1.0 + look.pulse * beat * beat);
    const double cx = look.centerX, cy = look.centerY;

    for (int py = 0; py < h; ++py) {
        for (int px = 0; px < w; ++px) {
            const double u = (px + 0.5) / w, v = (py + 0.5) / h;
            const RGBA s4 = in.srcPM(u, v);
            const double a = s4[3];
            const Vec3 s = InputReader::straight(s4);

            Vec3 acc;
            double wsum = 0.0;
            for (int i = 0; i < 24; ++i) {
                const double k = i / 23.0;
                const double f = 1.0 - amt * 0.45 * k;
                const Vec3 cs = in.srcRGB(cx + (u - cx) * f, cy + (v - cy) * f);
                const double wt =
                    (1.0 + (smoothstep(look.threshold, look.threshold + 0.3, luma(cs)) - 1.0) * k) * (1.0 - 0.6 * k);
                acc = acc + cs * wt;
                wsum += wt;
            }
            const Vec3 streak = acc * (1.1 / std::max(wsum, 1e-3));
            Vec3 col{std::max(s.r, streak.r), std::max(s.g, streak.g), std::max(s.b, streak.b)};
            const double l = luma(col);
            col = mix(col, Vec3{1.05, 1.0, 0.88} * l, look.desat);

            std::vector<Vec3> looks;
            if (static_cast<int>(look.mode + 0.5f) == 1) {
                const double lv = std::floor(look.levels + 0.5);
                const double scaled = luma(col) * lv;
                const double level = std::floor(scaled);
                const double margin = 0.004 * lv;  // about one 8-bit step of luma
                std::vector<double> levels{level};
                if (scaled - level < margin) levels.push_back(level - 1.0);
                if (level + 1.0 - scaled < margin) levels.push_back(level + 1.0);
                for (double n : levels)
                    looks.push_back(mix(Vec3{0.12, 0.08, 0.05}, Vec3{0.95, 0.85, 0.65}, n / std::max(lv - 1.0, 1.0)));
            } else {
                looks.push_back(col);
            }
            if (looks.size() > 1) ++ref.ambiguous;

            // finish: blend over the input by Mix, coverage from the input, guarded output.
            const Vec3 orig = InputReader::straight(s4);
            const double aa = s4[3] * (1.0 - look.mix) + std::clamp(a, 0.0, 1.0) * look.mix;
            auto& out = ref.candidates[static_cast<size_t>(py) * w + px];
            for (const Vec3& c0 : looks) {
                const Vec3 c = mix(orig, clamp01(c0), look.mix);
                RGBA o{c.r * aa, c.g * aa, c.b * aa, aa};
                for (double& ch : o) ch = std::clamp(ch, 0.0, 1.0);
                for (int i = 0; i < 3; ++i) o[i] = std::min(o[i], o[3]);
                out.push_back(o);
            }
        }
    }
    return ref;
}

struct Comparison {
    double worst = 0.0;
    int worstX = 0, worstY = 0;
    std::array<float, 4> got{};
    RGBA want{};
};

Comparison compare(const Image& frame, const Reference& ref) {
    Comparison c;
    for (uint32_t y = 0; y < frame.height(); ++y) {
        for (uint32_t x = 0; x < frame.width(); ++x) {
            const std::array<float, 4> got = frame.at(x, y);
            double best = 1e9;
            RGBA bestWant{};
            for (const RGBA& want : ref.candidates[static_cast<size_t>(y) * frame.width() + x]) {
                double d = 0.0;
                for (int i = 0; i < 4; ++i) {
                    const double e = std::fabs(static_cast<double>(got[i]) - want[i]);
                    if (!(e <= d)) d = e;
                }
                if (d < best) {
                    best = d;
                    bestWant = want;
                }
            }
            if (!(best <= c.worst)) {
                c.worst = best;
                c.worstX = x;
                c.worstY = y;
                c.got = got;
                c.want = bestWant;
            }
        }
    }
    return c;
}

// Transparent input pixels whose output is not transparent black.
int transparentLeaks(const Picture& picture, const Image& frame) {
    int leaks = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (picture.transparent(x, y)) {
                const auto c = frame.at(x, y);
                if (!(c[0] == 0.0f && c[1] == 0.0f && c[2] == 0.0f && c[3] == 0.0f)) ++leaks;
            }
    return leaks;
}

// The bar counter as the main pass keeps it: a phase that falls by more than half a bar since
// the previous frame starts a new bar.
struct BarClock {
    float counter = 0.0f;
    float last = 0.0f;
    double advance(float phase) {
        if (phase < last - 0.5f) counter += 1.0f;
        last = phase;
        return static_cast<double>(counter + phase);
    }
};

// ---- cases -------------------------------------------------------------------------------------

struct StreakCase {
    const char* name;
    Look look;
    std::vector<float> phases;  // bar phase sent before each frame
    size_t firstCompared;       // earlier frames warm the fields up
};

std::ostream& operator<<(std::ostream& out, const StreakCase& c) { return out << c.name; }

Look with(void (*change)(Look&)) {
    Look l;
    change(l);
    return l;
}

const std::vector<float> kStill = {0.0f, 0.0f, 0.0f};

const StreakCase kStreakCases[] = {
    {"Defaults", Look{}, kStill, 2},
    {"AmountZero", with([](Look& l) { l.amount = 0.0f; }), kStill, 2},
    {"FullDesaturation", with([](Look& l) { l.desat = 1.0f; }), kStill, 2},
    {"HighThreshold", with([](Look& l) { l.threshold = 0.8f; l.desat = 0.0f; }), kStill, 2},
    {"SepiaPosterTwoLevels", with([](Look& l) { l.mode = 1.0f; l.levels = 2.0f; }), kStill, 2},
    {"SepiaPosterLevels4_4", with([](Look& l) { l.mode = 1.0f; l.levels = 4.4f; }), kStill, 2},
    {"SepiaPosterLevels4_5", with([](Look& l) { l.mode = 1.0f; l.levels = 4.5f; }), kStill, 2},
    {"MixZeroGivesTheInput", with([](Look& l) { l.mix = 0.0f; }), kStill, 2},
    {"HalfMix", with([](Look& l) { l.mix = 0.5f; l.desat = 0.3f; }), kStill, 2},
    {"MovedCentre", with([](Look& l) { l.centerX = 0.3f; l.centerY = 0.65f; l.amount = 1.0f; }), kStill, 2},
    {"CentreInTheTopRightCorner", with([](Look& l) { l.centerX = 0.99f; l.centerY = 0.99f; }), kStill, 2},
    // The envelope restarts on every quarter bar; the phase wraps from 0.85 to 0.05 (new bar).
    {"PulseFollowsTheBarPhase", with([](Look& l) { l.pulse = 1.0f; l.desat = 0.2f; }),
     {0.0f, 0.0f, 0.0f, 0.1f, 0.3f, 0.6f, 0.85f, 0.05f, 0.3f}, 2},
};

class StreakPixels : public RenderTest, public ::testing::WithParamInterface<StreakCase> {};

TEST_P(StreakPixels, MatchTheReference) {
    const StreakCase& c = GetParam();
    const Picture picture = streakPicture();
    fxhost::Texture input;
    ASSERT_TRUE(upload(input, picture));
    CheckedInstance session;
    ASSERT_TRUE(openInstance(session, plugin(), picture.width, picture.height, c.look.settings()));

    BarClock bars;
    double worstOfCase = 0.0;
    for (size_t f = 0; f < c.phases.size(); ++f) {
        const double beatClock = bars.advance(c.phases[f]);
        const Image frame = frameAt(session, input, 0.1 + f / 60.0, c.phases[f]);
        if (f < c.firstCompared) continue;
        const Reference ref = streakReference(picture, c.look, beatClock);
        const Comparison cmp = compare(frame, ref);
        worstOfCase = std::max(worstOfCase, cmp.worst);
        EXPECT_LE(cmp.worst, kTolerance)
            << "frame " << f << " (bar phase " << c.phases[f] << ", beatClock " << beatClock << "): worst "
            << cmp.worst * 255.0 << "/255 at (" << cmp.worstX << ", " << cmp.worstY << "): got "
            << describe(cmp.got) << ", expected " << describe(cmp.want);
        EXPECT_LE(ref.ambiguous, picture.width * picture.height / 10) << "too few pixels decide the poster level";
        EXPECT_EQ(transparentLeaks(picture, frame), 0) << "frame " << f;
    }
    session.destroy();
    std::printf("[ streak   ] %-28s worst %.2f/255\n", c.name, worstOfCase * 255.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, StreakPixels, ::testing::ValuesIn(kStreakCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same picture inside a larger hardware texture with loud padding: the padding never shows
// and the output equals the reference and the unpadded render.
struct PaddedCase {
    const char* name;
    Look look;
};

std::ostream& operator<<(std::ostream& out, const PaddedCase& c) { return out << c.name; }

class PaddedStreak : public RenderTest, public ::testing::WithParamInterface<PaddedCase> {};

TEST_P(PaddedStreak, PaddingNeverShows) {
    const PaddedCase& c = GetParam();
    const Picture picture = streakPicture();
    const fxhost::Color padding = loudPadding();
    fxhost::Texture plain, padded;
    ASSERT_TRUE(upload(plain, picture));
    ASSERT_TRUE(upload(padded, picture, 80, 48, &padding));
    CheckedInstance a, b;
    ASSERT_TRUE(openInstance(a, plugin(), picture.width, picture.height, c.look.settings()));
    ASSERT_TRUE(openInstance(b, plugin(), picture.width, picture.height, c.look.settings()));
    Image fa, fb;
    for (int f = 0; f < 3; ++f) {
        fa = frameAt(a, plain, 0.1 + f / 60.0);
        fb = frameAt(b, padded, 0.1 + f / 60.0);
    }
    const Reference ref = streakReference(picture, c.look, 0.0);
    const Comparison vsReference = compare(fb, ref);
    EXPECT_LE(vsReference.worst, kTolerance)
        << "padded input: worst " << vsReference.worst * 255.0 << "/255 at (" << vsReference.worstX << ", "
        << vsReference.worstY << "): got " << describe(vsReference.got) << ", expected "
        << describe(vsReference.want);
    float worst = 0.0f;
    for (uint32_t y = 0; y < fa.height(); ++y)
        for (uint32_t x = 0; x < fa.width(); ++x) worst = std::max(worst, worstDifference(fa.at(x, y), fb.at(x, y)));
    EXPECT_LE(worst, kTolerance) << "padded and unpadded renders differ by " << worst * 255.0f << "/255";
    EXPECT_EQ(transparentLeaks(picture, fb), 0);
    a.destroy();
    b.destroy();
    std::printf("[ padded   ] %-28s vs reference %.2f/255, vs unpadded %.2f/255\n", c.name,
                vsReference.worst * 255.0, worst * 255.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, PaddedStreak,
                         ::testing::Values(PaddedCase{"Defaults", Look{}},
                                           PaddedCase{"CentreInTheTopRightCorner",
                                                      with([](Look& l) {
                                                          l.centerX = 0.99f;
                                                          l.centerY = 0.99f;
                                                          l.amount = 1.0f;
                                                      })}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qkeffect
