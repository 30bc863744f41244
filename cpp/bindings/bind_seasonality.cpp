/*
 * Exposes a running median and leave-one-out seasonal errors of a 1-D series to Python. The
 * wrappers check their arguments, allocate an output of the size the kernel is to fill, and call
 * the kernel with the GIL released. Periods below 1 are refused before a kernel runs, whether they
 * come alone or in an array.
 */
#include "arguments.hpp"
#include "bind.hpp"
#include "tavori/seasonality/cycles.hpp"

#include <span>
#include <string>

namespace tavori::bindings {

namespace ts = tavori::seasonality;

namespace {

using SeriesArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using PeriodArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// The array type accepts any rank, so the rank is tested here and name goes into the message. The
// span borrows from y, which must outlive it; an empty 1-D array passes as an empty span.
std::span<const double> series_view(const SeriesArray& y, const char* name) {
  if (y.ndim() != 1) {
    throw py::value_error(std::string(name) + " must be a 1-D array of numbers, got " +
                          std::to_string(y.ndim()) + " dimensions");
  }
  return {y.data(), static_cast<std::size_t>(y.size())};
}

// The period sizes the output array in gcv_error, so this check has to run before that allocation.
std::int64_t period_arg(const py::object& value) {
  const std::int64_t period = int_arg(value, "period");
  if (period < 1) throw py::value_error("period must be a positive integer, got " + std::to_string(period));
  return period;
}

py::array_t<double> median_filter(const SeriesArray& data, const py::object& window_arg) {
  // Zero and negative windows are passed on to the kernel, unlike periods, which are refused.
  const std::int64_t window = int_arg(window_arg, "window");
  const auto y = series_view(data, "data");
  py::array_t<double> out(static_cast<py::ssize_t>(y.size()));
  std::span<double> dst{out.mutable_data(), y.size()};
  {
    Released release;
    ts::median_filter(y, window, dst);
  }
  return out;
}

py::tuple gcv_error(const SeriesArray& data, const py::object& period_obj) {
  const std::int64_t period = period_arg(period_obj);
  const auto y = series_view(data, "data");
  // One slot per phase: period 7 gives 7 entries, whatever the length of the series.
  py::array_t<double> seasons(static_cast<py::ssize_t>(period));
  std::span<double> s{seasons.mutable_data(), static_cast<std::size_t>(period)};
  double mse;
  {
    Released release;
    mse = ts::gcv_error(y, period, s);
  }
  return py::make_tuple(mse, seasons);
}

py::array_t<double> gcv_errors(const SeriesArray& data, const PeriodArray& periods) {
  const auto y = series_view(data, "data");
  if (periods.ndim() != 1) throw py::value_error("periods must be a 1-D array of integers");
  std::span<const std::int64_t> p{periods.data(), static_cast<std::size_t>(periods.size())};
  // The whole array is checked before the output is allocated, so one bad entry fails the call and
  // the message names the first one. An empty array gives an empty result.
  for (const auto v : p) {
    if (v < 1) throw py::value_error("periods must all be positive integers, got " + std::to_string(v));
  }
  py::array_t<double> errors(static_cast<py::ssize_t>(p.size()));
  std::span<double> e{errors.mutable_data(), p.size()};
  {
    Released release;
    ts::gcv_errors(y, p, e);
  }
  return errors;
}

}  // namespace

void bind_seasonality(py::module_ m) {
  // By the formula below, windows 6 and 7 both give h = 3 and a width of 7.
  m.def("median_filter", &median_filter, py::arg("data"), py::arg("window"),
        "Running median of width 2 * (window // 2) + 1 of a 1-D float series.\n\n"
        "Entry i, for h <= i < n - h (h = window // 2), is the median of the window\n"
        "centred on i, NaN when the window holds a NaN; the first and last h entries\n"
        "are copied, and so is the whole series when h <= 0 or 2h >= n.");
  m.def("gcv_error", &gcv_error, py::arg("data"), py::arg("period"),
        "(cv_mse, seasons): leave-one-out mean squared error of the per-phase means\n"
        "of a 1-D float series for a positive integer period (0.0 when within 1e-8\n"
        "of 0, NaN when a phase holds fewer than two samples) and the phase means.");
  m.def("gcv_errors", &gcv_errors, py::arg("data"), py::arg("periods"),
        "gcv_error's cv_mse for every period of a 1-D array of positive integers.");
}

}  // namespace tavori::bindings
