// Series kernels behind the data library's blocks: z normalization and
// regression-based segmentation.
#include "arguments.hpp"
#include "bind.hpp"
#include "tavori/series/regression_segments.hpp"
#include "tavori/series/zscore.hpp"

#include <cmath>
#include <span>
#include <string>

namespace tavori::bindings {

namespace se = tavori::series;

namespace {

using FloatArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using TickArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// Writes to a new array and leaves the input unchanged. Values 2, 4 and 6 with mean 4 and sd 2
// give -1, 0 and 1.
FloatArray z_score(const FloatArray& values, double mean, double sd) {
  const auto input = vector_view(values, "values");
  FloatArray out(values.size());
  std::span<double> result{out.mutable_data(), static_cast<std::size_t>(out.size())};
  {
    Released release;
    se::z_score(input, mean, sd, result);
  }
  return out;
}

// Runs the kernel and then spreads its list of segments over five parallel arrays, where entry i
// of each describes segment i.
py::tuple regression_segments(const TickArray& ticks, const FloatArray& values, double max_error,
                              py::handle skip_arg, bool use_relative) {
  const auto t = vector_view(ticks, "ticks");
  const auto v = vector_view(values, "values");
  const std::int64_t skip = int_arg(skip_arg, "skip");
  // Tested while still signed, because the cast to size_t below would turn -1 into a huge value.
  if (skip < 1) throw py::value_error("skip must be an integer of at least 1, got " + std::to_string(skip));
  // The number of segments is unknown until the kernel returns, so it fills a C++ vector without
  // the GIL and the NumPy arrays are sized afterwards.
  std::vector<se::RegressionSegment> segments;
  {
    Released release;
    segments = se::regression_segments(t, v, max_error, static_cast<std::size_t>(skip), use_relative);
  }
  const auto k = static_cast<py::ssize_t>(segments.size());
  // No segments gives five empty arrays.
  IndexArray begins(k), ends(k);
  FloatArray slopes(k), intercepts(k), errors(k);
  for (py::ssize_t i = 0; i < k; ++i) {
    const auto& s = segments[static_cast<std::size_t>(i)];
    begins.mutable_data()[i] = static_cast<std::int64_t>(s.begin);
    ends.mutable_data()[i] = static_cast<std::int64_t>(s.end);
    slopes.mutable_data()[i] = s.slope;
    intercepts.mutable_data()[i] = s.intercept;
    errors.mutable_data()[i] = s.max_error;
  }
  return py::make_tuple(begins, ends, slopes, intercepts, errors);
}

}  // namespace

void bind_series_blocks(py::module_ m) {
  m.def("z_score", &z_score, py::arg("values"), py::arg("mean"), py::arg("sd"),
        "(values - mean) / sd as a new float64 array; sd 0 only centres the values. "
        "ValueError for a negative sd or values that are not 1-D.");
  // To evaluate a segment's line at a tick, measure from the segment's first tick. With slope 0.5,
  // intercept 3 and first tick 10, the line at tick 14 is 3 + 0.5 * 4 = 5.
  m.def("regression_segments", &regression_segments, py::arg("ticks"), py::arg("values"),
        py::arg("max_error"), py::arg("skip"), py::arg("use_relative") = false,
        "Cut (ticks, values) into segments on which a least-squares line fits within max_error; "
        "returns (begins, ends, slopes, intercepts, max_errors), ends exclusive, slopes per tick, "
        "intercepts at each segment's first tick.");
}

}  // namespace tavori::bindings
