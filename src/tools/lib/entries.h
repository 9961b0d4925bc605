// The functions of grainel_tools' native module, one source file each.
#pragma once

#include "python/py.h"

namespace grainel {

// Every entry is noexcept, so no C++ exception may cross into the interpreter. Each signature must
// match the flags module.cpp registers it with, or the interpreter passes it the wrong arguments.
// This one and the other (args, kwargs) entries are METH_VARARGS | METH_KEYWORDS.
PyObject* remap_entry(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
// Entries taking one object are METH_O.
PyObject* remap_plan_entry(PyObject* module, PyObject* palette) noexcept;
PyObject* fit_entry(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
PyObject* dither_step_entry(PyObject* module, PyObject* args, PyObject* kwargs) noexcept;
PyObject* mix_plan_entry(PyObject* module, PyObject* palette) noexcept;
// Entries taking (args, count) are METH_FASTCALL: a borrowed array of positional arguments.
PyObject* mix_dither_entry(PyObject* module, PyObject* const* args, Py_ssize_t count) noexcept;
PyObject* mix_shares_entry(PyObject* module, PyObject* const* args, Py_ssize_t count) noexcept;
PyObject* nearest_on_faces_entry(PyObject* module, PyObject* const* args, Py_ssize_t count) noexcept;
PyObject* distinct_colors_entry(PyObject* module, PyObject* const* args, Py_ssize_t count) noexcept;
PyObject* recolor_entry(PyObject* module, PyObject* const* args, Py_ssize_t count) noexcept;
PyObject* palette_indices_entry(PyObject* module, PyObject* const* args, Py_ssize_t count) noexcept;
// Entries with an unused second argument are METH_NOARGS, so the interpreter passes null there.
PyObject* linear_light_entry(PyObject* module, PyObject* unused) noexcept;
PyObject* srgb_bytes_entry(PyObject* module, PyObject* const* args, Py_ssize_t count) noexcept;
PyObject* matrix_entry(PyObject* module, PyObject* matrix) noexcept;
PyObject* give_back_freed_buffers_entry(PyObject* module, PyObject* unused) noexcept;

}  // namespace grainel
