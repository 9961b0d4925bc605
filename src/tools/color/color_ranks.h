// The distinct colours of a picture, each known by its rank among them.
//
// One bit for each of the 2^24 colours, set where the picture has it (2
// MiB), and how many colours are set before each 64-bit word: a colour's
// index is then two loads from tables that stay in cache, where a hash
// table of a photo's half a million colours misses on nearly every pixel,
// and a table of every colour's index takes 64 MiB. Setting bits commutes,
// so threads mark pixels in any order and the table comes out the same.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "buffers/raster.h"

namespace grainel {

// A pixel's colour as 0xRRGGBB.
inline std::uint32_t rgb_key_of(const std::uint8_t* pixel) {
    return (std::uint32_t{pixel[0]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[2];
}

class ColorRanks {
public:
    ColorRanks() : present_(words), before_(words) {}

    // From any number of threads at once.
    void mark(std::uint32_t key) {
        std::atomic_ref<std::uint64_t> word(present_[key >> 6]);
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        // Most pixels repeat a colour already marked: reading first spares
        // them the locked write.
        if (!(word.load(std::memory_order_relaxed) & bit)) word.fetch_or(bit, std::memory_order_relaxed);
    }

    // Marks the colour of every pixel of `image`, on up to `threads` threads.
    void mark_pixels(const Raster& image, std::size_t threads);

    // Once every colour is marked: the marked colours' keys, in increasing
    // order, which is the order of their ranks.
    std::vector<std::uint32_t> rank() {
        std::uint32_t count = 0;
        for (std::size_t w = 0; w < words; ++w) {
            before_[w] = count;
            count += static_cast<std::uint32_t>(std::popcount(present_[w]));
        }
        std::vector<std::uint32_t> keys;
        keys.reserve(count);
        for (std::size_t w = 0; w < words; ++w)
            for (std::uint64_t bits = present_[w]; bits; bits &= bits - 1)
                keys.push_back(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
        return keys;
    }

    bool has(std::uint32_t key) const { return (present_[key >> 6] >> (key & 63)) & 1; }

    // After rank(): the place of a marked colour among the marked.
    std::uint32_t index_of(std::uint32_t key) const {
        const std::uint64_t below = (std::uint64_t{1} << (key & 63)) - 1;
        return before_[key >> 6] + static_cast<std::uint32_t>(std::popcount(present_[key >> 6] & below));
    }

private:
    static constexpr std::size_t words = (std::size_t{1} << 24) / 64;
    std::vector<std::uint64_t> present_;
    std::vector<std::uint32_t> before_;
};

}  // namespace grainel
