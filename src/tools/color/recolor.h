// A picture's distinct colours, and the picture with some of them replaced:
// what a per-colour change of a photo's half a million colours (the move
// into a palette's hull, a panel's tone map) needs, without a table over
// all 2^24 colours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "buffers/raster.h"
#include "palette/palette.h"

namespace grainel {

// The colours of the picture's pixels, as 0xRRGGBB in increasing order.
std::vector<std::uint32_t> distinct_colors(const Raster& image, std::size_t threads);

// Writes `image` to `out` (as many bytes), each pixel whose colour is
// from[i] as to[i], every other pixel as it is; channels past the third
// are copied. `from` holds distinct colours as 0xRRGGBB, in increasing
// order, and `to` as many.
void recolor(const Raster& image, std::uint8_t* out, const std::vector<std::uint32_t>& from,
             const std::vector<Rgb>& to, std::size_t threads);

}  // namespace grainel
