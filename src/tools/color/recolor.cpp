/*
 * Lists a picture's distinct colours and replaces chosen ones, both through ColorRanks. recolor
 * marks only the keys in `from`, so a pixel colour's rank among those keys is its place in `from`
 * and its index into `to`; row bands go to threads, each copying its rows whole and then
 * overwriting the first three bytes of matching pixels.
 */
#include "tools/color/recolor.h"

#include <algorithm>

#include "tools/color/color_ranks.h"
#include "tools/threads/on_threads.h"

namespace grainel {

std::vector<std::uint32_t> distinct_colors(const Raster& image, std::size_t threads) {
    ColorRanks ranks;
    ranks.mark_pixels(image, threads);
    return ranks.rank();
}

void recolor(const Raster& image, std::uint8_t* out, const std::vector<std::uint32_t>& from,
             const std::vector<Rgb>& to, std::size_t threads) {
    constexpr std::size_t rows_per_part = 64;
    ColorRanks ranks;
    for (const std::uint32_t key : from) ranks.mark(key);
    // rank() has to run before index_of, as it fills the counts that index_of adds to; its
    // returned keys are dropped.
    ranks.rank();  // ranks in key order are places in `from`
    const std::size_t width = image.width, channels = image.channels;
    share_parts(threads, image.height, rows_per_part, [&](std::size_t first, std::size_t end) {
        const std::size_t bytes = first * width * channels;
        std::copy(image.pixels + bytes, image.pixels + end * width * channels, out + bytes);
        for (std::size_t p = first * width; p < end * width; ++p) {
            const std::uint8_t* pixel = image.pixels + p * channels;
            const std::uint32_t key = rgb_key_of(pixel);
            // A colour absent from `from` keeps the bytes copied above; with from = {0x000010,
            // 0x00ff00}, a 0x00ff00 pixel ranks 1 and takes to[1].
            if (!ranks.has(key)) continue;
            const Rgb& color = to[ranks.index_of(key)];
            std::copy(color.begin(), color.end(), out + p * channels);
        }
    });
}

}  // namespace grainel
