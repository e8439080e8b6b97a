#include "image.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace fxrender {

bool readPng(const std::string& path, Image& out, std::string& error) {
    // Open the file first for a clear message (missing, no permission, not a PNG).
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot read image '" + path + "': " + std::strerror(errno);
        return false;
    }
    unsigned char signature[8] = {0};
    const size_t got = std::fread(signature, 1, sizeof signature, file);
    std::fclose(file);
    if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
        error = "cannot read image '" + path + "': not a PNG file";
        return false;
    }

    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        error = "cannot read image '" + path + "': " + png.message;
        png_image_free(&png);
        return false;
    }
    png.format = PNG_FORMAT_RGBA;
    if (png.width == 0 || png.height == 0 || png.width > 32768 || png.height > 32768) {
        error = "cannot read image '" + path + "': unsupported size " +
                std::to_string(png.width) + "x" + std::to_string(png.height);
        png_image_free(&png);
        return false;
    }
    Image image(static_cast<int>(png.width), static_cast<int>(png.height));
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
        error = "cannot read image '" + path + "': " + png.message;
        png_image_free(&png);
        return false;
    }
    png_image_free(&png);
    out = std::move(image);
    return true;
}

bool writePng(const std::string& path, const Image& image, std::string& error) {
    if (image.empty()) {
        error = "cannot write '" + path + "': empty image";
        return false;
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgba.data(), 0, nullptr)) {
        error = "cannot write '" + path + "': " + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

void premultiply(Image& image) {
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        const unsigned a = image.rgba[i + 3];
        for (int c = 0; c < 3; ++c)
            image.rgba[i + c] = static_cast<uint8_t>((image.rgba[i + c] * a + 127) / 255);
    }
}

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

const uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

void fillRect(Image& image, int x0, int y0, int w, int h, const uint8_t rgba[4]) {
    for (int y = std::max(0, y0); y < std::min(image.height, y0 + h); ++y)
        for (int x = std::max(0, x0); x < std::min(image.width, x0 + w); ++x)
            std::memcpy(image.pixel(x, y), rgba, 4);
}

}  // namespace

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

int ContactSheet::cellWidth(int frameWidth) { return std::max(1, std::min(frameWidth, 320)); }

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

Image ContactSheet::makeThumb(const Image& frame) const {
    const int cw = cellWidth(frame.width);
    const int ch = std::max(1, static_cast<int>(std::lround(
                                   static_cast<double>(frame.height) * cw / frame.width)));
    Image thumb(cw, ch);
    for (int oy = 0; oy < ch; ++oy) {
        const int y0 = static_cast<int>(static_cast<long>(oy) * frame.height / ch);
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

void ContactSheet::add(long index, const Image& frame) {
    if (frame.empty()) return;
    if (expected_ > 0) {
        if (wants(index)) kept_.push_back(Thumb{index, makeThumb(frame)});
        return;
    }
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
                const unsigned check = ((x / 8 + y / 8) % 2) ? 140 : 90;
                const uint8_t* s = thumb.pixel(x, y);
                uint8_t* d = sheet.pixel(x0 + x, y0 + y);
                for (int c = 0; c < 3; ++c)
                    d[c] = static_cast<uint8_t>(std::min(255u, s[c] + (check * (255u - s[3]) + 127) / 255));
                d[3] = 255;
            }
        }
        drawNumber(sheet, x0 + 2, y0 + 2, thumbs[static_cast<size_t>(i)].first, ch >= 60 ? 2 : 1);
    }
    return writePng(path, sheet, error);
}

}  // namespace fxrender
