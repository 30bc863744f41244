/*
 * Exposes the range_stats kernel to Python. The wrapper checks the array's shape and the offsets,
 * allocates three result arrays shaped like the input, and runs the kernel on plain spans with the
 * GIL released. All work on Python objects happens before the release or after the GIL is back;
 * the arrays behind the spans stay alive throughout.
 */
#include "arguments.hpp"
#include "bind.hpp"
#include "tavori/anomaly/range_stats.hpp"
#include "tavori/window/sizes.hpp"

#include <pybind11/stl.h>

#include <span>
#include <tuple>

namespace tavori::bindings {

namespace ta = tavori::anomaly;

namespace {

using ValueArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

std::tuple<py::array_t<double>, py::array_t<double>, py::array_t<double>> range_stats(
    const ValueArray& values, const py::object& lo_offset, const py::object& hi_offset,
    bool from_start) {
  if (values.ndim() != 2) {
    throw py::value_error("values must be a 2-D array (rows in time order, one column per "
                          "series)");
  }
  ta::RangeSpec spec{int_arg(lo_offset, "lo_offset"), int_arg(hi_offset, "hi_offset"),
                     from_start};
  // With from_start the lower bound is row 0 and lo_offset plays no part, so the order is tested
  // only for sliding ranges. Equal offsets pass and describe empty ranges.
  if (!from_start && spec.hi_offset < spec.lo_offset) {
    throw py::value_error("hi_offset must not be below lo_offset");
  }
  const std::int64_t n = values.shape(0), m = values.shape(1);
  // Must come before the allocations and the unchecked n * m below.
  tavori::window::checked_elements(tavori::window::checked_mul(n, m, "range_stats: size"),
                                   sizeof(double), "range_stats: size");
  py::array_t<double> count({n, m}), mean({n, m}), std_dev({n, m});
  const auto size = static_cast<std::size_t>(n * m);
  std::span<const double> in{values.data(), size};
  const ta::RangeStatsOut out{{count.mutable_data(), size}, {mean.mutable_data(), size},
                              {std_dev.mutable_data(), size}};
  {
    // The inner block ends the release, so the GIL is held again when the result tuple is built.
    Released release;
    ta::range_stats(in, n, m, spec, out);
  }
  return {count, mean, std_dev};
}

}  // namespace

void bind_anomaly(py::module_ m) {
  m.def("range_stats", &range_stats, py::arg("values"), py::arg("lo_offset"),
        py::arg("hi_offset"), py::arg("from_start") = false,
        "(count, mean, std) of the non-NaN values of rows [lo(i), hi(i)) for every row i\n"
        "and column of a 2-D float array: lo(i) = 0 when from_start, else\n"
        "i + lo_offset, and hi(i) = i + hi_offset, both clamped to the rows.  The\n"
        "mean is NaN without values, the sample standard deviation below two.");
}

}  // namespace tavori::bindings
