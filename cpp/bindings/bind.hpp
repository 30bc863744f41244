#pragma once
// One binder per area, each in its own file so they compile in parallel.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <stdexcept>

namespace tavori::bindings {

namespace py = pybind11;

using IndexArray = py::array_t<std::int64_t, py::array::c_style>;

// A writable view over a freshly made contiguous array.
inline std::span<std::int64_t> view(IndexArray& a) {
  return {a.mutable_data(), static_cast<std::size_t>(a.size())};
}

void bind_window(py::module_ m);
void bind_features(py::module_ m);
void bind_forecasting(py::module_ m);
void bind_anomaly(py::module_ m);
void bind_seasonality(py::module_ m);
void bind_metrics(py::module_ m);
void bind_hawkes(py::module_ m);
void bind_series(py::module_ m);
void bind_series_blocks(py::module_ m);
void bind_mmd(py::module_ m);
void bind_series_streams(py::module_ m);
void bind_series_mining(py::module_ m);
void bind_expressions(py::module_ m);

}  // namespace tavori::bindings
