// RGBA8 pictures in memory, PNG files (libpng), premultiplied alpha and the contact sheet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fxrender {

// width x height RGBA pixels, 4 bytes each, rows top to bottom (file order). Whether
// the colour is straight or premultiplied is up to the code that holds it.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    Image() = default;
    Image(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0) {}
    bool empty() const { return width <= 0 || height <= 0; }
    uint8_t* pixel(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t* pixel(int x, int y) const {
        return &rgba[(static_cast<size_t>(y) * width + x) * 4];
    }
};

// Any PNG (grey, palette, 16 bits...) read as 8-bit straight RGBA; images without an
// alpha channel read as opaque.
bool readPng(const std::string& path, Image& out, std::string& error);
// Writes straight RGBA as an 8-bit RGBA PNG.
bool writePng(const std::string& path, const Image& image, std::string& error);

// Straight <-> premultiplied, rounding to nearest. unpremultiply divides by alpha where
// alpha > 0 and gives transparent black where it is 0.
void premultiply(Image& image);
void unpremultiply(Image& image);
// Premultiplied colour over black: the colour stays, alpha becomes 255.
void flattenOverBlack(Image& image);
// Reverses the row order (file order <-> GL's bottom-to-top order).
void flipRows(Image& image);

// A grid of evenly spaced frames of a clip, each labelled with its frame number,
// composited over a checkerboard so transparent parts show.
class ContactSheet {
public:
    // `expectedFrames`: the clip length if known, else 0 (frames are then kept at a
    // growing stride and the picks spread over what was rendered). `cells`: how many
    // frames the sheet shows at most.
    void begin(long expectedFrames, int columns, int cells);
    bool wants(long index) const;
    // A premultiplied frame, rows top to bottom.
    void add(long index, const Image& frame);
    bool write(const std::string& path, std::string& error) const;
    // The indices that the sheet will show, in order (for messages and tests).
    std::vector<long> chosen() const;

    // Cell width for a frame of this width (frames wider than 320 pixels are scaled down).
    static int cellWidth(int frameWidth);

private:
    struct Thumb {
        long index;
        Image image;  // premultiplied, cell size
    };
    Image makeThumb(const Image& frame) const;

    long expected_ = 0;
    int columns_ = 3;
    int cells_ = 9;
    std::vector<long> targets_;  // known length: the exact frames to keep
    long stride_ = 1;            // unknown length: keep every stride-th frame
    std::vector<Thumb> kept_;
    Thumb last_{-1, {}};
};

// Draws a number with a 3x5 pixel font scaled by `scale` at (x, y) (top-left), white on a
// dark box, clipped to the image.
void drawNumber(Image& image, int x, int y, long number, int scale);

}  // namespace fxrender
