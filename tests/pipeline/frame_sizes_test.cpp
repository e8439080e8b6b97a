// The pipeline's size rules, worked out from their definitions: field height, render scale,
// internal size, the big-frame decision, echo/state and pre target sizes. No GL needed.
#include <gtest/gtest.h>

#include <cmath>

#include "pipeline/frame_sizes.h"

namespace {

struct ScaleCase {
    const char* name;
    int vw, vh;
    float setting;  // Render_Scale option index
    bool present;
    float scale;
    int iw, ih, rawIh;
};

class RenderScale : public testing::TestWithParam<ScaleCase> {};

TEST_P(RenderScale, GivesScaleAndInternalSize) {
    const ScaleCase& c = GetParam();
    const float s = fxsizes::renderScale(c.setting, c.present, c.vw, c.vh);
    EXPECT_NEAR(s, c.scale, 1e-4);
    const fxsizes::InternalSize size = fxsizes::internalSize(c.vw, c.vh, s);
    EXPECT_EQ(size.width, c.iw);
    EXPECT_EQ(size.height, c.ih);
    EXPECT_EQ(size.rawHeight, c.rawIh);
}

// Auto keeps the picture near 3840 x 2160 = 8294400 pixels: s = sqrt(8294400 / (w h)), used only
// when it is below 0.92.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderScale,
    testing::Values(ScaleCase{"Auto3840x2160", 3840, 2160, 0, true, 1.0f, 3840, 2160, 2160},
                    ScaleCase{"Auto7680x4320", 7680, 4320, 0, true, 0.5f, 3840, 2160, 2160},
                    ScaleCase{"Auto4608x2592", 4608, 2592, 0, true, 3840.0f / 4608.0f, 3840, 2160, 2160},
                    ScaleCase{"Auto4096x2304NotBelowLimit", 4096, 2304, 0, true, 1.0f, 4096, 2304, 2304},
                    ScaleCase{"MissingParameterIsAuto", 7680, 4320, 1, false, 0.5f, 3840, 2160, 2160},
                    ScaleCase{"Full", 7680, 4320, 1, true, 1.0f, 7680, 4320, 4320},
                    ScaleCase{"SeventyFive", 640, 360, 2, true, 0.75f, 480, 270, 270},
                    ScaleCase{"HalfOfThinViewport", 1000, 20, 3, true, 0.5f, 500, 16, 10},
                    ScaleCase{"RoundedSetting", 640, 360, 2.6f, true, 0.5f, 320, 180, 180},
                    ScaleCase{"EmptyViewport", 0, 0, 0, true, 1.0f, 16, 16, 0}),
    [](const testing::TestParamInfo<ScaleCase>& info) { return info.param.name; });

TEST(FieldHeight, FollowsTheStoredViewportsAspect) {
    EXPECT_EQ(fxsizes::fieldHeight(1920, 1080), 270);
    EXPECT_EQ(fxsizes::fieldHeight(1080, 1920), 853);  // 853.33
    EXPECT_EQ(fxsizes::fieldHeight(1000, 10), 16);     // the minimum
    EXPECT_EQ(fxsizes::fieldHeight(0, 0), 480);        // treated as 1 x 1
    EXPECT_EQ(fxsizes::fieldHeight(64, 36), 270);
}

// Each side on its own is brought into 1..limit; a size within the limit is kept.
TEST(FitTarget, KeepsEachSideWithinTheContextsLimit) {
    const struct {
        const char* name;
        int w, h;
        fxsizes::TargetLimit limit;
        int wantW, wantH;
    } cases[] = {
        {"within", 480, 270, {16384, 16384}, 480, 270},
        {"tall field of 16 x 4000", 480, 120000, {16384, 16384}, 480, 16384},
        {"both sides beyond", 20000, 30000, {16384, 8192}, 16384, 8192},
        {"exactly at the limit", 16384, 16384, {16384, 16384}, 16384, 16384},
        {"zero and negative", 0, -5, {16384, 16384}, 1, 1},
    };
    for (const auto& c : cases) {
        int w = c.w, h = c.h;
        fxsizes::fitTarget(w, h, c.limit);
        EXPECT_EQ(w, c.wantW) << c.name;
        EXPECT_EQ(h, c.wantH) << c.name;
    }
}

TEST(BigFrame, NeedsGenericInertiaAndMoreThanFourMillionPixels) {
    EXPECT_FALSE(fxsizes::bigFrame(true, 2000, 2000));
    EXPECT_TRUE(fxsizes::bigFrame(true, 2001, 2000));
    EXPECT_FALSE(fxsizes::bigFrame(false, 3840, 2160));
    EXPECT_TRUE(fxsizes::bigFrame(true, 3840, 2160));
}

TEST(MemorySize, IsLimitedToNineteenTwentyByTenEighty) {
    int w = 0, h = 0;
    fxsizes::memorySize(3840, 2160, 0.5f, w, h);  // exactly at the limit
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    fxsizes::memorySize(3840, 2160, 1.0f, w, h);  // f = 0.5
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    fxsizes::memorySize(10, 6, 0.5f, w, h);  // at least 8
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
}

TEST(PreSize, KeepsSevenTwentyRowsWithinTheBudget) {
    const int none[2] = {0, 0};
    int w = 0, h = 0;
    fxsizes::preSize(1920, 1080, 1080, 0.5f, 1036800.0, none, w, h);  // s = 720 / 1080
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    fxsizes::preSize(1280, 720, 720, 0.5f, 1036800.0, none, w, h);  // s becomes 1
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    // 2160 x 0.5 is not below 720, so s stays 0.5: 1920 x 1080 is twice the budget and
    // shrinks by 1/sqrt(2), truncated.
    fxsizes::preSize(3840, 2160, 2160, 0.5f, 1036800.0, none, w, h);
    EXPECT_EQ(w, static_cast<int>(1920 / std::sqrt(2.0)));
    EXPECT_EQ(h, static_cast<int>(1080 / std::sqrt(2.0)));
    // Over budget: 1280 x 720 = 921600 against 460800 shrinks by 1/sqrt(2), truncated.
    fxsizes::preSize(1280, 720, 720, 0.5f, 460800.0, none, w, h);
    EXPECT_EQ(w, static_cast<int>(1280 / std::sqrt(2.0)));
    EXPECT_EQ(h, static_cast<int>(720 / std::sqrt(2.0)));
    const int fixed[2] = {33, 7};
    fxsizes::preSize(1920, 1080, 1080, 0.5f, 1036800.0, fixed, w, h);
    EXPECT_EQ(w, 33);
    EXPECT_EQ(h, 7);
}

}  // namespace
