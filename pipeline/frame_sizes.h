// The size arithmetic of the frame pipeline, kept apart so it can be checked without rendering.
#pragma once

#include <cstdint>

namespace fxsizes {

constexpr int kFieldWidth = 480;

// The largest side of a target the GL context can make and draw into whole, across and up.
struct TargetLimit {
    int width;
    int height;
};

// Brings a target size within the limit, each side on its own (and at least 1). Every size
// the pipeline derives from the host's numbers passes through here before a target is made:
// a tall viewport's fields, a host's oversized texture, a large fixed pre size.
void fitTarget(int& width, int& height, const TargetLimit& limit);

// Height of every analysis field for a stored viewport: 480 texels wide, aspect kept, at least 16.
int fieldHeight(uint32_t viewportWidth, uint32_t viewportHeight);

// The internal render scale: "Render_Scale" 1 Full, 2 75%, 3 50%; anything else (Auto, or no
// such parameter) keeps the internal picture near 3840 x 2160 pixels.
float renderScale(float setting, bool present, int viewportWidth, int viewportHeight);

struct InternalSize {
    int width;
    int height;
    int rawHeight;  // before the lower limit of 16
};
InternalSize internalSize(int viewportWidth, int viewportHeight, float scale);

// Whether the inertia displacement is low-passed once per field texel instead of per pixel.
bool bigFrame(bool genericInertia, int internalWidth, int internalHeight);

// Echo and state targets: the viewport times a scale, at least 8, limited to 1920 x 1080 pixels.
void memorySize(int viewportWidth, int viewportHeight, float scale, int& width, int& height);

// The pre target: from the internal size, the pre scale, the pixel budget and a fixed size.
void preSize(int internalWidth, int internalHeight, int rawInternalHeight, float preScale, double maxPixels,
             const int fixedSize[2], int& width, int& height);

}  // namespace fxsizes
