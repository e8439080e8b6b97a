// The "Qor Kandorvale" filter in libobs itself: OBS started headless with its OpenGL graphics
// module, a clip with alpha as the source, the filter on it, frames rendered into a texture on
// OBS's graphics thread and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "obs_host.h"

namespace {

using obstest::Clip;
using obstest::Frame;
using obstest::ObsHost;
using obstest::Picture;

ObsHost* gHost = nullptr;

constexpr int kWidth = 160, kHeight = 90;

// A disc of colour that moves a little from picture to picture, with a soft edge, over a
// half-transparent gradient: every alpha from 0 to 1 appears.
Clip movingDisc(int pictures, int width = kWidth, int height = kHeight) {
    Clip clip;
    for (int n = 0; n < pictures; ++n) {
        Picture p;
        p.width = width;
        p.height = height;
        p.rgba.resize(static_cast<size_t>(width) * height * 4);
        const double cx = width * (0.4 + 0.05 * n), cy = height * 0.5, r = height * 0.3;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* px = p.at(x, y);
                const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
                const double disc = std::fmin(1.0, std::fmax(0.0, (r - d) / 4.0));
                const double ground = 0.5 * x / (width - 1);
                const double a = disc + ground * (1.0 - disc);
                px[0] = static_cast<uint8_t>(std::lround(255.0 * (disc * 0.9 + (1 - disc) * 0.2)));
                px[1] = static_cast<uint8_t>(std::lround(255.0 * (disc * 0.3 + (1 - disc) * 0.6)));
                px[2] = static_cast<uint8_t>(std::lround(255.0 * (disc * 0.1 + (1 - disc) * 1.0 * y / (height - 1))));
                px[3] = static_cast<uint8_t>(std::lround(255.0 * a));
            }
        clip.pictures.push_back(std::move(p));
    }
    return clip;
}

obs_source_t* makeFilter(const std::string& name, obs_data_t* settings = nullptr) {
    return obs_source_create_private("qorkandorvale_filter", name.c_str(), settings);
}

TEST(ObsFilter, OneFrameThroughTheFilter) {
    Clip clip = movingDisc(1);
    obs_source_t* source = gHost->makeClipSource("one-frame", clip);
    ASSERT_NE(source, nullptr);
    obs_source_t* filter = makeFilter("one-frame filter");
    ASSERT_NE(filter, nullptr);
    obs_source_filter_add(source, filter);
    const std::vector<Frame> frames = gHost->render(source, 1);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].picture.width, kWidth);
    ASSERT_EQ(frames[0].picture.height, kHeight);
    obs_source_filter_remove(source, filter);
    obs_source_release(filter);
    obs_source_release(source);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    ObsHost host;
    std::string error;
    if (!host.start(QKOBS_MODULE, kWidth, kHeight, 10, 1, error)) {
        std::fprintf(stderr, "cannot start libobs: %s\n", error.c_str());
        host.stop();
        return 1;
    }
    gHost = &host;
    const int result = RUN_ALL_TESTS();
    gHost = nullptr;
    host.stop();
    return result;
}
