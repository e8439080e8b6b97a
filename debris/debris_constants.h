// The debris facts its C++ and its GLSL share (debris_constants.def), as C++ constants.
#pragma once

namespace fxdebris {

#define DEBRIS_INT(name, value) constexpr int name = value;
#define DEBRIS_FLOAT(name, value) constexpr float name = static_cast<float>(value);
#include "debris/debris_constants.def"
#undef DEBRIS_INT
#undef DEBRIS_FLOAT

static_assert(kPieces == 4 * kPieceBitsPerChannel, "a binning texel holds every piece's bit in its four channels");
static_assert(kPieces <= kAtlasColumns * kAtlasRows, "every piece has a tile of the atlas");

}  // namespace fxdebris
