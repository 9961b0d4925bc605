/*
 * Builds the exact weighted histogram in stages whose order matters: ColorRanks marks every
 * pixel's colour and ranks them, each pixel is mapped to its colour's rank, each colour is
 * converted to OKLab, activity_weights sums each colour's pixel weights from those two arrays, and
 * colours left with no weight are removed. index_of needs rank() to have run, and activity_weights
 * needs both color_of and labs filled.
 */
#include "tools/fit/color_histogram.h"

#include <cstdint>

#include "tools/color/color_ranks.h"
#include "tools/color/color_spaces.h"
#include "tools/fit/activity_weights.h"
#include "tools/threads/on_threads.h"

namespace grainel {
namespace {

// Rows a thread takes at a time.
constexpr std::size_t rows_per_part = 64;
// Colours a thread converts to OKLab at a time.
constexpr std::size_t colors_per_part = 4096;

}  // namespace

ColorHistogram color_histogram(const Raster& image, std::size_t threads) {
    // Every pixel is indexed, transparent ones too: their colours still
    // take part in their neighbours' windows. They weigh nothing, and
    // colours of no weight are dropped at the end.
    const std::size_t width = image.width;
    auto key_of = [&](std::size_t p) { return rgb_key_of(image.pixels + p * image.channels); };
    ColorRanks ranks;
    ranks.mark_pixels(image, threads);
    ColorHistogram all;
    // The keys come out increasing, so all.colors[i] is the colour of rank i, the value color_of
    // stores for its pixels.
    for (const std::uint32_t key : ranks.rank())
        all.colors.push_back(Rgb{static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 8),
                                 static_cast<std::uint8_t>(key)});
    std::vector<std::uint32_t> color_of(image.height * width);
    share_parts(threads, image.height, rows_per_part, [&](std::size_t from, std::size_t to) {
        for (std::size_t p = from * width; p < to * width; ++p) color_of[p] = ranks.index_of(key_of(p));
    });

    const auto& linear = linear_of_byte();
    all.labs.resize(all.colors.size());
    share_parts(threads, all.colors.size(), colors_per_part, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const Rgb& c = all.colors[i];
            // Each byte goes through the shared byte-to-linear table before the OKLab conversion.
            all.labs[i] = oklab_of_linear({linear[c[0]], linear[c[1]], linear[c[2]]});
        }
    });
    all.weights = activity_weights(image, color_of.data(), all.labs.data(), all.colors.size(), threads);

    // Compacts the three vectors in place, keeping order and alignment: weights {0, 0.5, 1.2}
    // leave kept = 2, with entries 1 and 2 moved to 0 and 1.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < all.colors.size(); ++i) {
        if (all.weights[i] <= 0.0) continue;
        all.colors[kept] = all.colors[i];
        all.labs[kept] = all.labs[i];
        all.weights[kept] = all.weights[i];
        ++kept;
    }
    all.colors.resize(kept);
    all.labs.resize(kept);
    all.weights.resize(kept);
    return all;
}

}  // namespace grainel
