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

// width x height RGBA pixels as floats from 0 to 1, rows top to bottom: the frames on
// their way through fxrender, so 16-bit sources and low alpha keep their precision until
// the one conversion to the output's depth.
struct FloatImage {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;

    FloatImage() = default;
    FloatImage(int w, int h) : width(w), height(h), rgba(static_cast<size_t>(w) * h * 4, 0.0f) {}
    bool empty() const { return width <= 0 || height <= 0; }
};

FloatImage toFloat(const Image& image);
// Rounds to the nearest of 256 levels (values outside 0..1 are clamped).
Image toImage8(const FloatImage& image);

// Any PNG (grey, palette, 8 or 16 bits, with or without alpha) read as straight RGBA.
// The colour values are the sRGB-encoded values the file holds; a file whose gAMA
// chunk says another encoding (16-bit linear data, say) is converted to sRGB by libpng.
// Images without an alpha channel read as opaque. `bitDepth` answers 8 or 16.
bool readPng(const std::string& path, FloatImage& out, std::string& error, int* bitDepth = nullptr);
// Writes straight RGBA as an RGBA PNG of 8 or 16 bits per channel, marked as sRGB unless
// `srgb` is false (values of another transfer, PQ or HLG, which the file then leaves unnamed).
bool writePng(const std::string& path, const FloatImage& image, int bitDepth, std::string& error,
              bool srgb = true);
bool writePng(const std::string& path, const Image& image, std::string& error);

// The same conversions on float pictures. unpremultiply gives transparent black where
// alpha is 0 and clamps the colour to 0..1.
void premultiply(FloatImage& image);
void unpremultiply(FloatImage& image);
void flattenOverBlack(FloatImage& image);
void flipRows(FloatImage& image);

// Straight <-> premultiplied, rounding to nearest. unpremultiply divides by alpha where
// alpha > 0 and gives transparent black where it is 0.
void premultiply(Image& image);
void unpremultiply(Image& image);
// Premultiplied colour over black: the colour stays, alpha becomes 255.
void flattenOverBlack(Image& image);
// Reverses the row order (file order <-> GL's bottom-to-top order).
void flipRows(Image& image);

// Premultiplied colour over an opaque colour (straight RGB from 0 to 1): alpha becomes 1.
void flattenOver(FloatImage& image, const float background[3]);

// A grid of evenly spaced frames of a clip, each labelled with its frame number,
// composited over a checkerboard so transparent parts show, or over a colour.
class ContactSheet {
public:
    // Frames are shown over this colour (8-bit RGB) instead of the checkerboard.
    void setBackground(const uint8_t rgb[3]);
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
    bool plain_ = false;
    uint8_t background_[3] = {0, 0, 0};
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
