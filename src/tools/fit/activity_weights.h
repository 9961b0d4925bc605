// How much each pixel counts when a palette is fitted. Quantisation error
// hides in busy areas and shows in smooth ones, so a pixel weighs
// 1 / (1 + a / a0), where a is the spread of OKLab colours in the 3 x 3
// window around it (the square root of the three channels' variances
// summed, edge pixels standing in for those beyond the picture). Partly
// transparent pixels weigh their alpha share of that, fully transparent
// ones nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/fit/color_histogram.h"

namespace grainel {

// The summed weight of each of `colors` colours, color_of[pixel] naming each
// pixel's colour and `labs` their OKLab, on up to `threads` threads: the
// same sums on any number.
std::vector<double> activity_weights(const Raster& image, const std::uint32_t* color_of, const Lab* labs,
                                     std::size_t colors, std::size_t threads);

}  // namespace grainel
