#pragma once
// Checked scalar arguments of the bindings.
#include <Python.h>

#include <climits>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "bind.hpp"

namespace tavori::bindings {

// The type name of an argument, for error messages.
inline std::string type_name(py::handle value) { return py::str(py::type::of(value).attr("__name__")); }

// An integer argument (Python int, NumPy integer, anything with __index__):
// a float or other type is a TypeError naming the argument, a value outside
// 64 bits an OverflowError, instead of pybind11's list of signatures.
inline std::int64_t int_arg(py::handle value, const char* name) {
  if (!PyIndex_Check(value.ptr())) {
    throw py::type_error(std::string(name) + " must be an integer, not " + type_name(value) + " (" +
                         std::string(py::repr(value)) + ")");
  }
  const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (overflow != 0) {
    throw std::overflow_error(std::string(name) + " = " + std::string(py::str(index)) +
                              " does not fit in a 64-bit integer");
  }
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  return static_cast<std::int64_t>(v);
}

// An array argument that must be one-dimensional: anything else is a
// ValueError naming the argument and its number of dimensions.
template <class A>
void require_1d(const A& a, const char* name) {
  if (a.ndim() != 1) {
    throw py::value_error(std::string(name) + " must be a 1-D array, got " + std::to_string(a.ndim()) + " dimensions");
  }
}

// An array of 64-bit unsigned integers, which casts to int64 by wrapping
// around: a value above the int64 range is a ValueError naming the argument.
inline void require_int64_range(const py::array& a, const char* name) {
  if (a.dtype().kind() != 'u' || a.dtype().itemsize() < 8) return;
  const auto u = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>::ensure(a);
  const std::uint64_t* data = u.data();
  for (py::ssize_t i = 0; i < u.size(); ++i) {
    if (data[i] > static_cast<std::uint64_t>(INT64_MAX)) {
      throw py::value_error(std::string(name) + " holds " + std::to_string(data[i]) +
                            ", above the largest 64-bit signed integer");
    }
  }
}

// A read-only view over a contiguous array argument checked by require_1d.
template <class A>
std::span<const typename A::value_type> vector_view(const A& a, const char* name) {
  require_1d(a, name);
  return {a.data(), static_cast<std::size_t>(a.size())};
}

}  // namespace tavori::bindings
