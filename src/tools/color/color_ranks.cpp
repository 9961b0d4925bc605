#include "tools/color/color_ranks.h"

#include "tools/threads/on_threads.h"

namespace grainel {

void ColorRanks::mark_pixels(const Raster& image, std::size_t threads) {
    constexpr std::size_t rows_per_part = 64;
    const std::size_t width = image.width;
    share_parts(threads, image.height, rows_per_part, [&](std::size_t from, std::size_t to) {
        std::uint32_t last_key = 0xffffffff;  // no 24-bit colour
        for (std::size_t p = from * width; p < to * width; ++p) {
            const std::uint32_t key = rgb_key_of(image.pixels + p * image.channels);
            // Runs of one colour (flat areas, drawings) are marked once.
            if (key != last_key) last_key = key, mark(key);
        }
    });
}

}  // namespace grainel
