// The built-in demo clip: a procedural, deterministic scene made for the effect's stages.
//
// A figure walks right, stops, crouches and jumps, turns, walks back and turns again
// (one cycle every kCycleSeconds) in front of a brick wall and a tiled floor lit by a
// row of bright lamps and twinkling sparkles.
//
// Alpha: the figure carries the alpha matte (alpha 1 inside, a soft edge about 1.5
// pixels wide); the textured background plate has alpha `plateAlpha` (default 0.5), so
// an alpha-matte mask ("Person" scope) separates the figure from the plate while the
// plate's bright highlights still feed the streak in "Full Frame" scope. A plate alpha
// of 1 gives an opaque picture, 0 a figure over nothing.
#pragma once

#include <vector>

#include "image.h"

namespace fxrender {

class DemoScene {
public:
    static constexpr double kCycleSeconds = 6.6;

    DemoScene(int width, int height, double plateAlpha = 0.5);

    // The picture at time t (seconds) as straight RGBA, rows top to bottom.
    void render(double t, Image& out) const;

    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_;
    int height_;
    double plateAlpha_;
    std::vector<float> plate_;  // the static part of the plate, straight RGB per pixel
};

}  // namespace fxrender
