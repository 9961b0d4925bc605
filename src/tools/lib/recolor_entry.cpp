// recolor(pixels, from, to, out, threads): `pixels` ((H, W, 3 or 4) uint8)
// into `out` (as large), each pixel whose colour is from[i] (0xRRGGBB as
// native 32-bit integers, increasing, as bytes) as to[i] ((k, 3) uint8),
// every other as it is; channels past the third copied.
#include "tools/lib/entries.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "tools/color/recolor.h"
#include "tools/lib/buffers.h"

namespace grainel {

PyObject* recolor_entry(PyObject*, PyObject* const* args, Py_ssize_t count) noexcept {
    return guarded([&]() -> PyObject* {
        if (count != 5) raise(PyExc_TypeError, "recolor takes pixels, from, to, out and threads");
        const Bytes pixels(args[0], "pixels", 3);
        const Bytes from_bytes(args[1], "from", 1);
        const Bytes to_bytes(args[2], "to", 2);
        const Bytes out(args[3], "out", 3, true);
        const std::size_t threads = thread_count(args[4]);
        const std::size_t channels = pixels.size(2);
        if (channels != 3 && channels != 4) raise(PyExc_ValueError, "pixels must have 3 or 4 channels");
        for (int d = 0; d < 3; ++d)
            if (out.size(d) != pixels.size(d)) raise(PyExc_ValueError, "out must be as large as pixels");
        if (from_bytes.size(0) % sizeof(std::uint32_t) != 0 || to_bytes.size(1) != 3 ||
            to_bytes.size(0) != from_bytes.size(0) / sizeof(std::uint32_t))
            raise(PyExc_ValueError, "from and to must hold as many colours, to of 3 bytes each");
        const std::vector<std::uint32_t> from = copied<std::uint32_t>(from_bytes);
        for (std::size_t i = 0; i < from.size(); ++i)
            if (from[i] >> 24 || (i > 0 && from[i] <= from[i - 1]))
                raise(PyExc_ValueError, "from must hold distinct 0xRRGGBB colours in increasing order");
        std::vector<Rgb> to(from.size());
        if (!to.empty()) std::memcpy(to.data(), to_bytes.data(), to.size() * sizeof(Rgb));
        const Raster image{pixels.data(), pixels.size(0), pixels.size(1), channels, std::nullopt};
        {
            Detached released;
            recolor(image, out.data(), from, to, threads);
        }
        Py_RETURN_NONE;
    });
}

}  // namespace grainel
