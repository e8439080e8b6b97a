/*
 * Reads PNG files into float RGBA images and writes float or 8-bit images back to PNG through
 * libpng, with errors reported as messages rather than jumps. Small helpers convert between 8-bit
 * and float images, premultiply, unpremultiply, flatten and flip rows for both. ContactSheet
 * gathers thumbnails of chosen frames and lays them out in a grid, each with its frame number
 * drawn in a tiny bitmap font, then writes it out with writePng. Call begin first, then pass
 * frames to add (wants tells whether a frame will be kept), then write.
 */
#include "image.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace fxrender {

namespace {

// libpng reports errors through a callback that must not return: it jumps back to the
// setjmp in the caller with the message kept here.
struct PngMessages {
    // Holds the message of the last error callback; it stays empty if libpng failed without one.
    std::string error;
};

// png_longjmp takes control back to the setjmp in encodePng or readPng, which report the saved
// message.
void pngError(png_structp png, png_const_charp message) {
    auto* messages = static_cast<PngMessages*>(png_get_error_ptr(png));
    if (messages) messages->error = message;
    png_longjmp(png, 1);
}

// Warnings are dropped, so they never stop a read or a write.
void pngWarning(png_structp, png_const_charp) {}

// Closes the file on every return from readPng after the fopen succeeds.
struct FileCloser {
    FILE* file;
    ~FileCloser() {
        if (file) std::fclose(file);
    }
};

// Writes the PNG stream (rows of `depth`-bit RGBA, big-endian, marked as sRGB when `srgb`)
// to `file`.
bool encodePng(FILE* file, int width, int height, int depth, const uint8_t* pixels, bool srgb, std::string& message) {
    PngMessages messages;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        message = "out of memory";
        return false;
    }
    // The row pointers point into the caller's buffer, so no pixels are copied, and the vector
    // exists before setjmp.
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    const size_t rowBytes = static_cast<size_t>(width) * 4 * (depth / 8);
    for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = const_cast<png_bytep>(pixels + y * rowBytes);
    // A non-zero return means pngError jumped back; the structures are freed and its message, or a
    // general one, is returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        message = messages.error.empty() ? "libpng failed" : messages.error;
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Writes an sRGB chunk together with matching gAMA and cHRM chunks.
    if (srgb) png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    // zlib level 3, as GEGL's PNG writer: deflate takes about half the time of the default
    // level 6 for files about 15 % larger.
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

namespace {

// std::lround for 0 <= x < 2^24, without the library call (x + 0.5 is exact in double).
inline long roundUp(float x) { return static_cast<long>(static_cast<double>(x) + 0.5); }

}  // namespace

// Divides each channel by 255, so 128 becomes about 0.502.
FloatImage toFloat(const Image& image) {
    FloatImage out(image.width, image.height);
    for (size_t i = 0; i < image.rgba.size(); ++i) out.rgba[i] = image.rgba[i] / 255.0f;
    return out;
}

// Clamps before scaling, so negatives give 0 and values above 1 give 255; 0.5 scales to 127.5 and
// rounds to 128.
Image toImage8(const FloatImage& image) {
    Image out(image.width, image.height);
    for (size_t i = 0; i < image.rgba.size(); ++i) {
        const float v = std::min(1.0f, std::max(0.0f, image.rgba[i]));
        out.rgba[i] = static_cast<uint8_t>(roundUp(v * 255.0f));
    }
    return out;
}

// Gives straight RGBA in 0..1 whatever the file's type. `bitDepth`, if given, gets 8 or 16. `out`
// changes only on success.
bool readPng(const std::string& path, FloatImage& out, std::string& error, int* bitDepth) {
    // Open the file first for a clear message (missing, no permission, not a PNG).
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot read image '" + path + "': " + std::strerror(errno);
        return false;
    }
    FileCloser closer{file};
    unsigned char signature[8] = {0};
    // A file shorter than the 8-byte signature fails here too.
    const size_t got = std::fread(signature, 1, sizeof signature, file);
    if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
        error = "cannot read image '" + path + "': not a PNG file";
        return false;
    }

    PngMessages messages;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &messages, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "cannot read image '" + path + "': out of memory";
        return false;
    }
    std::vector<uint8_t> pixels;  // declared before setjmp: nothing to unwind after a jump
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "cannot read image '" + path + "': " + (messages.error.empty() ? "damaged PNG" : messages.error);
        return false;
    }
    png_init_io(png, file);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    // Zero sizes and sides over 32768 are rejected before any pixel memory is sized.
    if (width == 0 || height == 0 || width > 32768 || height > 32768) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "cannot read image '" + path + "': unsupported size " + std::to_string(width) + "x" +
                std::to_string(height);
        return false;
    }
    const int colorType = png_get_color_type(png, info);
    // Depths of 1, 2 and 4 become 8 through png_set_expand below.
    const int depth = png_get_bit_depth(png, info) == 16 ? 16 : 8;

    // Everything to RGBA of 8 or 16 bits: palettes, low bit depths and tRNS expanded,
    // grey to RGB, an opaque alpha added where there is none.
    png_set_expand(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // A tRNS chunk already gives an alpha channel through png_set_expand, so a filler is added
    // only when there is neither alpha nor tRNS. The 0xffff filler is opaque at either depth.
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
    // The values are sRGB-encoded unless the file says otherwise: a gAMA chunk without an
    // sRGB chunk names another encoding (1.0 for linear data), which libpng converts to
    // sRGB, leaving alpha linear. (libpng has no colour management: an ICC profile other
    // than sRGB is not applied.)
    double fileGamma = 0.0;
    if (!png_get_valid(png, info, PNG_INFO_sRGB) && png_get_gAMA(png, info, &fileGamma) && fileGamma > 0.0)
        png_set_gamma(png, PNG_DEFAULT_sRGB, fileGamma);
    png_read_update_info(png, info);

    const size_t rowBytes = png_get_rowbytes(png, info);
    // After the transforms every row must be plain RGBA: 100 pixels at 16 bits is 800 bytes.
    // Anything else is refused rather than misread.
    if (rowBytes != static_cast<size_t>(width) * 4 * (depth / 8)) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = "cannot read image '" + path + "': unsupported PNG layout";
        return false;
    }
    pixels.resize(rowBytes * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + y * rowBytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);

    FloatImage image(static_cast<int>(width), static_cast<int>(height));
    const size_t count = image.rgba.size();
    // 16-bit samples are big-endian: the bytes 0x80, 0x00 give 32768 / 65535, about 0.50001.
    if (depth == 16) {
        for (size_t i = 0; i < count; ++i)
            image.rgba[i] = static_cast<float>((pixels[2 * i] << 8) | pixels[2 * i + 1]) / 65535.0f;
    } else {
        for (size_t i = 0; i < count; ++i) image.rgba[i] = pixels[i] / 255.0f;
    }
    out = std::move(image);
    if (bitDepth) *bitDepth = depth;
    return true;
}

// Values are clamped to 0..1, scaled and rounded, then stored big-endian at 16 bits: 0.5 gives
// 32767.5 + 0.5, which is 32768, stored as 0x80, 0x00. Any depth other than 16 writes 8.
bool writePng(const std::string& path, const FloatImage& image, int bitDepth, std::string& error, bool srgb) {
    if (image.empty()) {
        error = "cannot write '" + path + "': empty image";
        return false;
    }
    const int depth = bitDepth == 16 ? 16 : 8;
    const size_t rowBytes = static_cast<size_t>(image.width) * 4 * (depth / 8);
    std::vector<uint8_t> pixels(rowBytes * image.height);
    const float scale = depth == 16 ? 65535.0f : 255.0f;
    for (size_t i = 0; i < image.rgba.size(); ++i) {
        const long v = roundUp(std::min(1.0f, std::max(0.0f, image.rgba[i])) * scale);
        if (depth == 16) {
            pixels[2 * i] = static_cast<uint8_t>(v >> 8);
            pixels[2 * i + 1] = static_cast<uint8_t>(v & 0xff);
        } else {
            pixels[i] = static_cast<uint8_t>(v);
        }
    }

    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot write '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::string message;
    if (!encodePng(file, image.width, image.height, depth, pixels.data(), srgb, message)) {
        std::fclose(file);
        error = "cannot write '" + path + "': " + message;
        return false;
    }
    // A full disk shows here, when the buffered data is written.
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    // Saved because fclose can overwrite errno. The message below uses fclose's own errno when the
    // flush succeeded and the saved one when the flush failed.
    const int savedErrno = errno;
    if (std::fclose(file) != 0 || !flushed) {
        error = "cannot write '" + path + "': " + std::strerror(flushed ? errno : savedErrno);
        return false;
    }
    return true;
}

// The 8-bit image is converted through toFloat and written at depth 8 with the sRGB default.
bool writePng(const std::string& path, const Image& image, std::string& error) {
    return writePng(path, toFloat(image), 8, error);
}

// Alpha is not clamped here, so colour scales by whatever alpha is stored.
void premultiply(FloatImage& image) {
    for (size_t i = 0; i < image.rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c) image.rgba[i + c] *= image.rgba[i + 3];
}

// Alpha is clamped to 0..1 and colour to 0..1. A pixel with zero alpha becomes transparent black.
void unpremultiply(FloatImage& image) {
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        const float a = std::min(1.0f, std::max(0.0f, image.rgba[i + 3]));
        image.rgba[i + 3] = a;
        for (int c = 0; c < 3; ++c)
            image.rgba[i + c] = a > 0.0f ? std::min(1.0f, std::max(0.0f, image.rgba[i + c] / a)) : 0.0f;
    }
}

// For premultiplied colour, over black the colour stays as it is, so only alpha changes.
void flattenOverBlack(FloatImage& image) {
    for (size_t i = 0; i < image.rgba.size(); i += 4) image.rgba[i + 3] = 1.0f;
}

// Expects premultiplied colour: with alpha 0.25, colour 0.2 and a background of 1, the result is
// 0.2 + 0.75 = 0.95. The result is not clamped.
void flattenOver(FloatImage& image, const float background[3]) {
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        const float a = std::min(1.0f, std::max(0.0f, image.rgba[i + 3]));
        for (int c = 0; c < 3; ++c) image.rgba[i + c] += background[c] * (1.0f - a);
        image.rgba[i + 3] = 1.0f;
    }
}

void flipRows(FloatImage& image) {
    const size_t row = static_cast<size_t>(image.width) * 4;
    for (int y = 0; y < image.height / 2; ++y)
        std::swap_ranges(image.rgba.begin() + static_cast<std::ptrdiff_t>(y * row),
                         image.rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                         image.rgba.begin() + static_cast<std::ptrdiff_t>((image.height - 1 - y) * row));
}

// Rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
void premultiply(Image& image) {
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        const unsigned a = image.rgba[i + 3];
        for (int c = 0; c < 3; ++c)
            image.rgba[i + c] = static_cast<uint8_t>((image.rgba[i + c] * a + 127) / 255);
    }
}

// Rounds to nearest and clamps colour above alpha to 255: 100 at alpha 128 gives (25500 + 64) /
// 128 = 199.
void unpremultiply(Image& image) {
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        const unsigned a = image.rgba[i + 3];
        for (int c = 0; c < 3; ++c) {
            if (a == 0) {
                image.rgba[i + c] = 0;
            } else {
                const unsigned v = (image.rgba[i + c] * 255u + a / 2) / a;
                image.rgba[i + c] = static_cast<uint8_t>(std::min(v, 255u));
            }
        }
    }
}

void flattenOverBlack(Image& image) {
    for (size_t i = 0; i < image.rgba.size(); i += 4) image.rgba[i + 3] = 255;
}

void flipRows(Image& image) {
    const size_t row = static_cast<size_t>(image.width) * 4;
    std::vector<uint8_t> tmp(row);
    for (int y = 0; y < image.height / 2; ++y) {
        uint8_t* a = &image.rgba[static_cast<size_t>(y) * row];
        uint8_t* b = &image.rgba[static_cast<size_t>(image.height - 1 - y) * row];
        std::memcpy(tmp.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp.data(), row);
    }
}

// ---- contact sheet -----------------------------------------------------------------------

namespace {

// Each glyph is five rows of a 3-bit mask; drawNumber tests column `col` with 4 >> col, so the bit
// of value 4 is the leftmost column.
const uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

// Clipped to the image, so boxes partly or wholly outside draw only what fits.
void fillRect(Image& image, int x0, int y0, int w, int h, const uint8_t rgba[4]) {
    for (int y = std::max(0, y0); y < std::min(image.height, y0 + h); ++y)
        for (int x = std::max(0, x0); x < std::min(image.width, x0 + w); ++x)
            std::memcpy(image.pixel(x, y), rgba, 4);
}

}  // namespace

// Draws a dark box of (4n + 1) x 7 cells, each `scale` pixels square, with 3-cell-wide digits and
// a 1-cell gap. For "42" at scale 2 the box is 18x14 pixels.
void drawNumber(Image& image, int x, int y, long number, int scale) {
    const std::string text = std::to_string(number);
    const uint8_t box[4] = {16, 16, 16, 255};
    const uint8_t ink[4] = {255, 255, 255, 255};
    const int n = static_cast<int>(text.size());
    fillRect(image, x, y, (4 * n + 1) * scale, 7 * scale, box);
    for (int i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') continue;  // a minus sign stays blank
        const uint8_t* glyph = kDigits[text[i] - '0'];
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (glyph[row] & (4 >> col))
                    fillRect(image, x + (1 + 4 * i + col) * scale, y + (1 + row) * scale, scale,
                             scale, ink);
    }
}

// Once set, this colour replaces the checkerboard under transparent parts of every thumbnail.
void ContactSheet::setBackground(const uint8_t rgb[3]) {
    plain_ = true;
    for (int c = 0; c < 3; ++c) background_[c] = rgb[c];
}

// Thumbnail width is the frame width capped at 320, with a minimum of 1.
int ContactSheet::cellWidth(int frameWidth) { return std::max(1, std::min(frameWidth, 320)); }

// With a known frame count, picks up to `cells` evenly spaced frame indices, first and last
// included, in ascending order as wants' binary search needs. For 100 frames and 12 cells they are
// round(k * 99 / 11): 0, 9, 18 and so on up to 99. A count of 0 leaves targets_ empty and switches
// add to its thinning mode.
void ContactSheet::begin(long expectedFrames, int columns, int cells) {
    expected_ = std::max(0L, expectedFrames);
    columns_ = std::max(1, columns);
    cells_ = std::max(1, cells);
    targets_.clear();
    kept_.clear();
    stride_ = 1;
    last_ = Thumb{-1, {}};
    if (expected_ > 0) {
        const long count = std::min<long>(cells_, expected_);
        for (long k = 0; k < count; ++k) {
            const long index =
                count == 1 ? 0
                           : std::lround(static_cast<double>(k) * (expected_ - 1) / (count - 1));
            if (targets_.empty() || targets_.back() != index) targets_.push_back(index);
        }
    }
}

bool ContactSheet::wants(long index) const {
    if (expected_ > 0) return std::binary_search(targets_.begin(), targets_.end(), index);
    return true;
}

// Scales to the cell width with the frame's aspect ratio (1920x1080 gives 320x180) and sets each
// thumbnail pixel to the rounded mean of all four channels over its source block, here 6x6 pixels.
Image ContactSheet::makeThumb(const Image& frame) const {
    const int cw = cellWidth(frame.width);
    const int ch = std::max(1, static_cast<int>(std::lround(
                                   static_cast<double>(frame.height) * cw / frame.width)));
    Image thumb(cw, ch);
    for (int oy = 0; oy < ch; ++oy) {
        const int y0 = static_cast<int>(static_cast<long>(oy) * frame.height / ch);
        // The max keeps each block at least one pixel, so thumbnails larger than the source still
        // sample.
        const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long>(oy + 1) * frame.height / ch));
        for (int ox = 0; ox < cw; ++ox) {
            const int x0 = static_cast<int>(static_cast<long>(ox) * frame.width / cw);
            const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long>(ox + 1) * frame.width / cw));
            unsigned sum[4] = {0, 0, 0, 0};
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    for (int c = 0; c < 4; ++c) sum[c] += frame.pixel(x, y)[c];
            const unsigned count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
            for (int c = 0; c < 4; ++c)
                thumb.pixel(ox, oy)[c] = static_cast<uint8_t>((sum[c] + count / 2) / count);
        }
    }
    return thumb;
}

// Empty frames are ignored. With a known count, only the target indices are kept.
void ContactSheet::add(long index, const Image& frame) {
    if (frame.empty()) return;
    if (expected_ > 0) {
        if (wants(index)) kept_.push_back(Thumb{index, makeThumb(frame)});
        return;
    }
    // With no count, the newest frame is always held in last_ so the sheet can end on it. Indices
    // that are multiples of stride_ are kept. On reaching 2 x cells thumbnails, every other one is
    // dropped and stride_ doubles: with 12 cells and frames 0 to 23 kept, 0, 2 and so on to 22
    // remain, and from then on only even indices are kept.
    last_ = Thumb{index, makeThumb(frame)};
    if (index % stride_ != 0) return;
    kept_.push_back(last_);
    if (kept_.size() >= static_cast<size_t>(2 * cells_)) {
        std::vector<Thumb> half;
        for (size_t i = 0; i < kept_.size(); i += 2) half.push_back(std::move(kept_[i]));
        kept_ = std::move(half);
        stride_ *= 2;
    }
}

// With a known count, returns the kept indices as they are. Otherwise it adds last_ to the pool if
// it is not already there, then picks up to `cells` evenly spaced entries: a pool of 13 with 12
// cells takes positions round(k * 12 / 11).
std::vector<long> ContactSheet::chosen() const {
    std::vector<long> result;
    if (expected_ > 0) {
        for (const Thumb& t : kept_) result.push_back(t.index);
        return result;
    }
    std::vector<long> pool;
    for (const Thumb& t : kept_) pool.push_back(t.index);
    if (last_.index >= 0 && (pool.empty() || pool.back() != last_.index)) pool.push_back(last_.index);
    const long count = std::min<long>(cells_, static_cast<long>(pool.size()));
    for (long k = 0; k < count; ++k) {
        const long pos = count == 1 ? 0
                                    : std::lround(static_cast<double>(k) *
                                                  (static_cast<long>(pool.size()) - 1) / (count - 1));
        if (result.empty() || result.back() != pool[static_cast<size_t>(pos)])
            result.push_back(pool[static_cast<size_t>(pos)]);
    }
    return result;
}

bool ContactSheet::write(const std::string& path, std::string& error) const {
    const std::vector<long> picks = chosen();
    std::vector<std::pair<long, const Image*>> thumbs;
    for (long index : picks) {
        const Image* found = nullptr;
        for (const Thumb& t : kept_)
            if (t.index == index) found = &t.image;
        if (!found && last_.index == index) found = &last_.image;
        if (found) thumbs.emplace_back(index, found);
    }
    if (thumbs.empty()) {
        error = "cannot write contact sheet '" + path + "': no frames were rendered";
        return false;
    }
    // The grid uses the first thumbnail's size for every cell; thumbnails made from frames of one
    // size all match. Twelve 320x180 cells in 4 columns give 3 rows and a 1300x556 sheet.
    const int cw = thumbs[0].second->width, ch = thumbs[0].second->height;
    const int n = static_cast<int>(thumbs.size());
    const int cols = std::min(columns_, n);
    const int rows = (n + cols - 1) / cols;
    const int gap = 4;
    Image sheet(cols * cw + (cols + 1) * gap, rows * ch + (rows + 1) * gap);
    const uint8_t background[4] = {24, 24, 24, 255};
    fillRect(sheet, 0, 0, sheet.width, sheet.height, background);

    for (int i = 0; i < n; ++i) {
        const int x0 = gap + (i % cols) * (cw + gap);
        const int y0 = gap + (i / cols) * (ch + gap);
        const Image& thumb = *thumbs[static_cast<size_t>(i)].second;
        for (int y = 0; y < ch; ++y) {
            for (int x = 0; x < cw; ++x) {
                // Treats the thumbnail as premultiplied and lays it over the plain background or
                // over 8-pixel checks of 90 and 140, so a fully transparent pixel shows just what
                // lies under it.
                const unsigned check = ((x / 8 + y / 8) % 2) ? 140 : 90;
                const uint8_t* s = thumb.pixel(x, y);
                uint8_t* d = sheet.pixel(x0 + x, y0 + y);
                for (int c = 0; c < 3; ++c) {
                    const unsigned under = plain_ ? background_[c] : check;
                    d[c] = static_cast<uint8_t>(std::min(255u, s[c] + (under * (255u - s[3]) + 127) / 255));
                }
                d[3] = 255;
            }
        }
        // Labels cells at least 60 pixels tall at scale 2, and smaller cells at scale 1.
        drawNumber(sheet, x0 + 2, y0 + 2, thumbs[static_cast<size_t>(i)].first, ch >= 60 ? 2 : 1);
    }
    return writePng(path, sheet, error);
}

}  // namespace fxrender
