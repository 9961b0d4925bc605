// distinct_colors(pixels, threads): the colours of `pixels` ((H, W, 3 or 4)
// uint8), as 0xRRGGBB in increasing order: bytes of native 32-bit integers.
#include "tools/lib/entries.h"

#include <cstdint>
#include <vector>

#include "tools/color/recolor.h"
#include "tools/lib/buffers.h"

namespace grainel {

PyObject* distinct_colors_entry(PyObject*, PyObject* const* args, Py_ssize_t count) noexcept {
    return guarded([&]() -> PyObject* {
        if (count != 2) raise(PyExc_TypeError, "distinct_colors takes pixels and threads");
        const Bytes pixels(args[0], "pixels", 3);
        const std::size_t threads = thread_count(args[1]);
        const std::size_t channels = pixels.size(2);
        if (channels != 3 && channels != 4) raise(PyExc_ValueError, "pixels must have 3 or 4 channels");
        // Only read, so not copied: the buffer stays exported (alive and
        // unmoved) while the interpreter runs on.
        const Raster image{pixels.data(), pixels.size(0), pixels.size(1), channels, std::nullopt};
        std::vector<std::uint32_t> keys;
        {
            Detached released;
            keys = distinct_colors(image, threads);
        }
        return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(keys.data()),
                                         static_cast<Py_ssize_t>(keys.size() * sizeof(std::uint32_t)));
    });
}

}  // namespace grainel
