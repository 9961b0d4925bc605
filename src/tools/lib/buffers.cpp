/*
 * Checks the Python buffers and scalars handed to the native entries before any native code
 * touches them. Bytes takes a C-contiguous view of an argument and refuses any whose items are not
 * single unsigned bytes in the asked number of dimensions. It releases the view before raising, so
 * a refused argument stays unexported. thread_count and palette_colors build on this for the two
 * arguments most entries share.
 */
#include "tools/lib/buffers.h"

#include <cstring>
#include <string>
#include <string_view>

namespace grainel {

Bytes::Bytes(PyObject* object, const char* name, int dims, bool writable) {
    const int flags = PyBUF_C_CONTIGUOUS | PyBUF_FORMAT | (writable ? PyBUF_WRITABLE : 0);
    check(PyObject_GetBuffer(object, &view_, flags));
    // A buffer that reports no format holds unsigned bytes, so it is read as "B".
    const std::string_view format = view_.format ? view_.format : "B";
    // For one-byte items a byte-order prefix changes nothing, so "=B" and "<B" pass as well as
    // "B".
    if (view_.ndim != dims || view_.itemsize != 1 || (format != "B" && format != "=B" && format != "<B")) {
        PyBuffer_Release(&view_);
        raise(PyExc_TypeError, std::string(name) + " must be C-contiguous uint8 data in " +
                                   std::to_string(dims) + " dimensions");
    }
}

std::size_t thread_count(PyObject* threads_arg) {
    const Py_ssize_t threads = PyLong_AsSsize_t(threads_arg);
    // -1 is also a valid result, so only a pending error (not an int, or out of range) marks
    // failure.
    if (threads == -1 && PyErr_Occurred()) throw PythonError{};
    if (threads < 1) raise(PyExc_ValueError, "threads must be at least 1");
    return static_cast<std::size_t>(threads);
}

std::vector<Rgb> palette_colors(PyObject* palette_arg) {
    const Bytes palette(palette_arg, "palette", 2);
    if (palette.size(1) != 3 || palette.size(0) < 1 || palette.size(0) > most_colors)
        raise(PyExc_ValueError, "palette must hold 1 to " + std::to_string(most_colors) + " colours of 3 bytes");
    std::vector<Rgb> colors(palette.size(0));
    // C-contiguity makes the rows packed, so size(0) colours can be copied in one block.
    std::memcpy(colors.data(), palette.data(), colors.size() * sizeof(Rgb));
    return colors;
}

}  // namespace grainel
