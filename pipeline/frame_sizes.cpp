/*
 * Turns viewport sizes, scale settings and limits into target sizes without touching GL.
 * renderScale feeds internalSize, whose width, height and raw height feed preSize; memorySize
 * serves the echo and state targets, and the memory stages pass each result through fitTarget.
 */
#include "pipeline/frame_sizes.h"

#include <algorithm>
#include <cmath>

namespace fxsizes {

namespace {
constexpr double kMaxMemoryPixels = 2073600.0;  // 1920 x 1080
}

void fitTarget(int& width, int& height, const TargetLimit& limit) {
    // The upper bound is kept at least 1 so std::clamp never gets an upper bound below its lower
    // one; a zero limit yields 1.
    width = std::clamp(width, 1, std::max(1, limit.width));
    height = std::clamp(height, 1, std::max(1, limit.height));
}

int fieldHeight(uint32_t viewportWidth, uint32_t viewportHeight) {
    const double w = std::max(1u, viewportWidth);
    const double h = std::max(1u, viewportHeight);
    // Example: 1920 x 1080 gives lround(1080 * 480 / 1920) = 270; 4000 x 100 gives 12, which is
    // raised to 16.
    return static_cast<int>(std::max(16L, std::lround(h * 480.0 / w)));
}

float renderScale(float setting, bool present, int viewportWidth, int viewportHeight) {
    if (present) {
        switch (std::lround(setting)) {
        case 1: return 1.0f;
        case 2: return 0.75f;
        case 3: return 0.5f;
        default: break;
        }
    }
    const double pixels = static_cast<double>(viewportWidth) * static_cast<double>(viewportHeight);
    if (pixels > 1.0) {
        // Example: 7680 x 4320 gives sqrt(8294400 / 33177600) = 0.5; 1920 x 1080 gives 2, and any
        // result from 0.92 up becomes 1, so this never enlarges.
        const double s = std::sqrt(8294400.0 / pixels);
        return s < 0.92 ? static_cast<float>(s) : 1.0f;
    }
    return 1.0f;
}

InternalSize internalSize(int viewportWidth, int viewportHeight, float scale) {
    InternalSize s{};
    s.rawHeight = static_cast<int>(std::lroundf(static_cast<float>(viewportHeight) * scale));
    s.width = std::max(16, static_cast<int>(std::lroundf(static_cast<float>(viewportWidth) * scale)));
    s.height = std::max(16, s.rawHeight);
    return s;
}

bool bigFrame(bool genericInertia, int internalWidth, int internalHeight) {
    return genericInertia && static_cast<double>(internalWidth) * static_cast<double>(internalHeight) > 4000000.0;
}

void memorySize(int viewportWidth, int viewportHeight, float scale, int& width, int& height) {
    width = std::max(8, static_cast<int>(std::lroundf(static_cast<float>(viewportWidth) * scale)));
    height = std::max(8, static_cast<int>(std::lroundf(static_cast<float>(viewportHeight) * scale)));
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    if (pixels > kMaxMemoryPixels) {
        const double f = 1.0 / std::sqrt(pixels / kMaxMemoryPixels);
        width = std::max(8, static_cast<int>(width * f));
        height = std::max(8, static_cast<int>(height * f));
    }
}

void preSize(int iw, int ih, int rawIh, float preScale, double maxPixels, const int fixedSize[2], int& width,
             int& height) {
    float s = preScale;
    // Above 720 raw lines the pre picture keeps at least 720: ih 1080 at scale 0.5 gives 540, so s
    // becomes 0.667 and the height 720. At 720 or fewer, a scale below 1 becomes 1.
    if (rawIh > 720 && static_cast<float>(ih) * s < 720.0f) s = 720.0f / static_cast<float>(ih);
    if (rawIh <= 720 && static_cast<float>(ih) * s < static_cast<float>(ih)) s = 1.0f;
    width = std::max(8, static_cast<int>(std::lroundf(s * static_cast<float>(iw))));
    height = std::max(8, static_cast<int>(std::lroundf(static_cast<float>(ih) * s)));
    const double budget = std::max(4096.0, maxPixels);
    const double ratio = static_cast<double>(width) * static_cast<double>(height) / budget;
    if (ratio > 1.0) {
        const double f = 1.0 / std::sqrt(ratio);
        width = std::max(8, static_cast<int>(width * f));
        height = std::max(8, static_cast<int>(height * f));
    }
    // A fixed size replaces the result, budget included.
    if (fixedSize && fixedSize[0] > 0) {
        width = fixedSize[0];
        height = fixedSize[1];
    }
}

}  // namespace fxsizes
