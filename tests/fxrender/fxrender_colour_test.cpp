// Colour through fxrender with the effect switched off (Mix 0, Inertia 0): 16-bit PNGs,
// gamma chunks, low alpha and the colours, tags and frame rate of video all come back as
// they went in, within 1/255.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using namespace fxtest;

const std::vector<std::string> kPassThrough = {"--plugin", kProduct, "--set", "Mix=0", "--set", "Inertia=0"};

class FxrenderColour : public FxrenderCli {
protected:
    RunResult render(const std::vector<std::string>& args) {
        std::vector<std::string> all = kPassThrough;
        all.insert(all.end(), args.begin(), args.end());
        return run(all);
    }
};

// A picture of `depth` bits: red along x, grey 128 (scaled) in green, blue along y; opaque
// except the last two rows, whose alpha runs from 1/255 to 16/255 along x.
RawPng testPicture(int depth) {
    const int w = 16, h = 8;
    const double full = depth == 16 ? 65535.0 : 255.0;
    RawPng p{w, h, depth, std::vector<uint16_t>(static_cast<size_t>(w) * h * 4), false, false};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint16_t* c = &p.rgba[(static_cast<size_t>(y) * w + x) * 4];
            c[0] = static_cast<uint16_t>(std::lround(full * x / (w - 1)));
            c[1] = static_cast<uint16_t>(std::lround(full * 128.0 / 255.0));
            c[2] = static_cast<uint16_t>(std::lround(full * (0.1 + 0.8 * y / (h - 1))));
            c[3] = static_cast<uint16_t>(y < h - 2 ? full : std::lround(full * (x + 1) / 255.0));
        }
    return p;
}

struct PngCase {
    const char* name;
    int inputDepth;
    double gamma;         // gAMA chunk of the input (0: none)
    const char* depthArg; // --depth given, or nullptr
    int outputDepth;
};

std::ostream& operator<<(std::ostream& s, const PngCase& c) { return s << c.name; }

class FxrenderPngColour : public FxrenderColour, public ::testing::WithParamInterface<PngCase> {};

// Every sample comes back within 1/255 of what the input means in sRGB: the values
// themselves, or for linear data (gAMA 1.0) their sRGB encoding 65535 (v / 65535)^(1/2.2),
// which is what libpng's conversion to a 2.2 display gives. Alpha stays linear.
TEST_P(FxrenderPngColour, RoundTripsWithinOneLevel) {
    const PngCase& c = GetParam();
    const RawPng input = testPicture(c.inputDepth);
    ASSERT_TRUE(writeRawPng(dir_.path() / "in.png", input, c.gamma));
    std::vector<std::string> args = {dir_ / "in.png", "-o", dir_ / "out.png"};
    if (c.depthArg) args.insert(args.end(), {"--depth", c.depthArg});
    const RunResult r = render(args);
    ASSERT_EQ(r.code, 0) << r.err;

    RawPng output;
    ASSERT_TRUE(readRawPng(dir_.path() / "out.png", output));
    ASSERT_EQ(output.depth, c.outputDepth);
    ASSERT_EQ(output.width, input.width);
    ASSERT_EQ(output.height, input.height);
    EXPECT_TRUE(output.hasSrgb) << "the output should say that it holds sRGB values";

    const double inFull = c.inputDepth == 16 ? 65535.0 : 255.0, outFull = c.outputDepth == 16 ? 65535.0 : 255.0;
    double worst = 0.0;  // in 1/255 steps
    int wx = -1, wy = -1, wc = -1;
    for (int y = 0; y < input.height; ++y)
        for (int x = 0; x < input.width; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                double expected = input.at(x, y, ch) / inFull;
                if (c.gamma > 0.0 && ch < 3) expected = std::pow(expected, 1.0 / (2.2 * c.gamma));
                const double diff = std::fabs(output.at(x, y, ch) / outFull - expected) * 255.0;
                if (diff > worst) {
                    worst = diff;
                    wx = x, wy = y, wc = ch;
                }
            }
    EXPECT_LE(worst, 1.0) << "worst difference " << worst << "/255 at (" << wx << ", " << wy << ") channel " << wc;
}

INSTANTIATE_TEST_SUITE_P(Table, FxrenderPngColour,
                         ::testing::Values(PngCase{"Sixteen", 16, 0.0, nullptr, 16},
                                           PngCase{"SixteenLinear", 16, 1.0, nullptr, 16},
                                           PngCase{"SixteenToEight", 16, 0.0, "8", 8},
                                           PngCase{"EightLowAlpha", 8, 0.0, nullptr, 8},
                                           PngCase{"EightToSixteen", 8, 0.0, "16", 16}),
                         [](const ::testing::TestParamInfo<PngCase>& info) { return std::string(info.param.name); });

// A BT.709 clip at 30000/1001 comes back, as mp4 and as mov, with the same tags and rate,
// and the mp4's colours above 45 dB PSNR against the input (a BT.601 conversion moves 75 %
// bars by 15 to 20 levels, far below that). Picture inputs get tags too: BT.601 below 720
// lines, or what --colorspace asks for, at the --fps given as a fraction.
TEST_F(FxrenderColour, VideoKeepsItsColoursTagsAndRate) {
    const std::string bars = dir_ / "bars.mp4";
    runFfmpeg({"-f", "lavfi", "-i", "smptehdbars=size=128x72:rate=30000/1001", "-frames:v", "6", "-vf",
               "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-colorspace", "bt709", "-color_primaries",
               "bt709", "-color_trc", "bt709", "-color_range", "tv", "-c:v", "libx264", "-crf", "12", bars},
              dir_.path());
    const RunResult r = render({bars, "-o", dir_ / "out.mp4"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string out = dir_ / "out.mp4";
    EXPECT_EQ(probe(out, "v:0", "stream=r_frame_rate", dir_.path()), "30000/1001");
    EXPECT_EQ(probe(out, "v:0", "stream=color_space", dir_.path()), "bt709");
    EXPECT_EQ(probe(out, "v:0", "stream=color_primaries", dir_.path()), "bt709");
    EXPECT_EQ(probe(out, "v:0", "stream=color_transfer", dir_.path()), "bt709");
    EXPECT_EQ(probe(out, "v:0", "stream=color_range", dir_.path()), "tv");
    EXPECT_EQ(probe(out, "v:0", "stream=nb_frames", dir_.path()), "6");
    const double psnr = videoPsnr(out, bars, dir_.path());
    EXPECT_GT(psnr, 45.0) << "PSNR of the round trip in dB";
    std::printf("BT.709 round trip: %.2f dB\n", psnr);

    // ProRes takes its tags from the frames, not from the command line: they must be there too.
    const RunResult mov = render({bars, "-o", dir_ / "out.mov"});
    ASSERT_EQ(mov.code, 0) << mov.err;
    EXPECT_EQ(probe(dir_ / "out.mov", "v:0", "stream=color_space", dir_.path()), "bt709");
    EXPECT_EQ(probe(dir_ / "out.mov", "v:0", "stream=r_frame_rate", dir_.path()), "30000/1001");

    ASSERT_TRUE(writePicture(dir_.path() / "still.png", gradient(32, 18)));
    const RunResult sd = render({dir_ / "still.png", "--frames", "2", "--fps", "24000/1001", "-o", dir_ / "sd.mp4"});
    ASSERT_EQ(sd.code, 0) << sd.err;
    EXPECT_EQ(probe(dir_ / "sd.mp4", "v:0", "stream=r_frame_rate", dir_.path()), "24000/1001");
    EXPECT_EQ(probe(dir_ / "sd.mp4", "v:0", "stream=color_space", dir_.path()), "smpte170m");
    const RunResult hd = render({dir_ / "still.png", "--frames", "2", "--colorspace", "bt709", "--color-range", "pc",
                                 "-o", dir_ / "hd.mp4"});
    ASSERT_EQ(hd.code, 0) << hd.err;
    EXPECT_EQ(probe(dir_ / "hd.mp4", "v:0", "stream=color_space", dir_.path()), "bt709");
    EXPECT_EQ(probe(dir_ / "hd.mp4", "v:0", "stream=color_range", dir_.path()), "pc");
}

}  // namespace
