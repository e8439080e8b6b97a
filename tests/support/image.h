// Float pictures read back from GL, and the helpers that compare and describe their pixels.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fxhost {
class Framebuffer;
}

namespace qktest {

using RGBA = std::array<float, 4>;

// Float RGBA pixels, rows bottom to top as GL stores them.
class Image {
public:
    Image() = default;
    Image(uint32_t width, uint32_t height, std::vector<float> data);
    // The framebuffer's pixels, read as floats.
    explicit Image(const fxhost::Framebuffer& framebuffer);

    RGBA at(uint32_t x, uint32_t y) const {
        const size_t i = (static_cast<size_t>(y) * width_ + x) * 4;
        return {data_[i], data_[i + 1], data_[i + 2], data_[i + 3]};
    }
    float at(uint32_t x, uint32_t y, int channel) const {
        return data_[(static_cast<size_t>(y) * width_ + x) * 4 + static_cast<size_t>(channel)];
    }
    // The pixel whose area contains the point (u, v) of 0..1.
    RGBA atUV(double u, double v) const;

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    const std::vector<float>& data() const { return data_; }

private:
    uint32_t width_ = 0, height_ = 0;
    std::vector<float> data_;
};

// "(r, g, b, a)" of a colour, for failure messages.
template <typename T>
std::string describe(const std::array<T, 4>& c) {
    std::ostringstream s;
    s.precision(7);
    s << "(" << c[0] << ", " << c[1] << ", " << c[2] << ", " << c[3] << ")";
    return s.str();
}

// Largest difference of the four components; a NaN on either side counts as the worst.
float worstDifference(const RGBA& a, const RGBA& b);
// The same over every pixel of two pictures of one size.
float worstDifference(const Image& a, const Image& b);

// The largest difference a comparison found, where, and how many values exceeded the tolerance.
struct Worst {
    double diff = 0.0;
    uint32_t x = 0, y = 0;
    int channel = 0;
    double got = 0.0, want = 0.0;
    int failures = 0;

    void add(double got, double want, double tolerance, uint32_t x, uint32_t y, int channel);
    std::string report() const;
};

// Expects no value beyond the tolerance and prints the worst difference, so the tolerance can
// be tightened later.
void expectAllWithin(const Worst& w, const std::string& what, double tolerance);

// Compares one channel of every pixel with an expected value.
Worst compareChannel(const Image& img, int channel, const std::function<double(uint32_t, uint32_t)>& want,
                     double tolerance);

}  // namespace qktest
