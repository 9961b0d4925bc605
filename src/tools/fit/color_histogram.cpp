#include "tools/fit/color_histogram.h"

#include <atomic>
#include <bit>
#include <cstdint>

#include "tools/color/color_spaces.h"
#include "tools/fit/activity_weights.h"
#include "tools/threads/on_threads.h"

namespace grainel {
namespace {

// Rows a thread takes at a time.
constexpr std::size_t rows_per_part = 64;
constexpr std::size_t colors_per_part = 4096;

// One bit for each of the 2^24 colours, set where the picture has it (2
// MiB), and how many colours are set before each 64-bit word. A colour's
// index is its rank among the picture's colours: two loads from tables
// that stay in cache, where a hash table of a photo's half a million
// colours misses on nearly every pixel. Setting bits commutes, so threads
// mark pixels in any order and the table comes out the same.
class ColorRanks {
public:
    ColorRanks() : present_(words), before_(words) {}

    void mark(std::uint32_t key) {
        std::atomic_ref<std::uint64_t> word(present_[key >> 6]);
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        // Most pixels repeat a colour already marked: reading first spares
        // them the locked write.
        if (!(word.load(std::memory_order_relaxed) & bit)) word.fetch_or(bit, std::memory_order_relaxed);
    }

    // Once every pixel is marked: the picture's colours, in key order.
    std::vector<Rgb> rank() {
        std::uint32_t count = 0;
        for (std::size_t w = 0; w < words; ++w) {
            before_[w] = count;
            count += static_cast<std::uint32_t>(std::popcount(present_[w]));
        }
        std::vector<Rgb> colors;
        colors.reserve(count);
        for (std::size_t w = 0; w < words; ++w)
            for (std::uint64_t bits = present_[w]; bits; bits &= bits - 1) {
                const auto key = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
                colors.push_back(Rgb{static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 8),
                                     static_cast<std::uint8_t>(key)});
            }
        return colors;
    }

    std::uint32_t index_of(std::uint32_t key) const {
        const std::uint64_t below = (std::uint64_t{1} << (key & 63)) - 1;
        return before_[key >> 6] + static_cast<std::uint32_t>(std::popcount(present_[key >> 6] & below));
    }

private:
    static constexpr std::size_t words = (std::size_t{1} << 24) / 64;
    std::vector<std::uint64_t> present_;
    std::vector<std::uint32_t> before_;
};

}  // namespace

ColorHistogram color_histogram(const Raster& image, std::size_t threads) {
    // Every pixel is indexed, transparent ones too: their colours still
    // take part in their neighbours' windows. They weigh nothing, and
    // colours of no weight are dropped at the end.
    const std::size_t width = image.width;
    auto key_of = [&](std::size_t p) {
        const std::uint8_t* pixel = image.pixels + p * image.channels;
        return (std::uint32_t{pixel[0]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[2];
    };
    ColorRanks ranks;
    share_parts(threads, image.height, rows_per_part, [&](std::size_t from, std::size_t to) {
        std::uint32_t last_key = 0xffffffff;  // no 24-bit colour
        for (std::size_t p = from * width; p < to * width; ++p) {
            const std::uint32_t key = key_of(p);
            // Runs of one colour (flat areas, drawings) are marked once.
            if (key != last_key) last_key = key, ranks.mark(key);
        }
    });
    ColorHistogram all;
    all.colors = ranks.rank();
    std::vector<std::uint32_t> color_of(image.height * width);
    share_parts(threads, image.height, rows_per_part, [&](std::size_t from, std::size_t to) {
        for (std::size_t p = from * width; p < to * width; ++p) color_of[p] = ranks.index_of(key_of(p));
    });

    const auto& linear = linear_of_byte();
    all.labs.resize(all.colors.size());
    share_parts(threads, all.colors.size(), colors_per_part, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const Rgb& c = all.colors[i];
            all.labs[i] = oklab_of_linear({linear[c[0]], linear[c[1]], linear[c[2]]});
        }
    });
    all.weights = activity_weights(image, color_of.data(), all.labs.data(), all.colors.size(), threads);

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
