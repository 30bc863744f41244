/*
 * Turns a 3-D array of windows into one row of features per window, and gives Python the lists of
 * names it accepts. The requested names are resolved to features first; these and the look-back
 * make a plan, and the plan's width sizes the output array. The numeric pass then fills that array
 * with the GIL released.
 */
#include "arguments.hpp"
#include "bind.hpp"
#include "tavori/features/window_features.hpp"
#include "tavori/window/sizes.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace tavori::bindings {

namespace tf = tavori::features;

namespace {

using WindowArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Features of the function-map names, then of the aggregation names; None
// stands for an empty list.
std::vector<tf::Feature> resolve(const py::object& func_list, const py::object& pd_func_list) {
  // Names are appended in the order given, and a repeated name is appended again.
  std::vector<tf::Feature> features;
  const auto add = [&features](const py::object& names, auto lookup, const std::string& what) {
    if (names.is_none()) return;
    for (const auto& item : names) {
      const auto name = py::cast<std::string>(item);
      const auto f = lookup(name);
      if (!f) throw py::value_error("no built-in window " + what + " '" + name + "'");
      features.push_back(*f);
    }
  };
  add(func_list, tf::function_from_name, "feature function");
  add(pd_func_list, tf::aggregation_from_name, "aggregation");
  return features;
}

py::array_t<double> window_features(const WindowArray& windows, const py::object& func_list,
                                    const py::object& pd_func_list,
                                    const py::object& n_threads_arg) {
  const std::int64_t n_threads = int_arg(n_threads_arg, "n_threads");
  if (windows.ndim() != 3) {
    throw py::value_error("windows must be a 3-D array (windows, look-back, columns)");
  }
  // Read after the ndim check, because shape(2) on an array with fewer axes throws an index error
  // instead of the message above.
  const std::int64_t n_windows = windows.shape(0), lookback = windows.shape(1),
                     n_cols = windows.shape(2);
  const tf::FeaturePlan plan(resolve(func_list, pd_func_list), lookback);
  // With 3 columns and a plan 4 values wide a row holds 12 values, so 10 windows give a 10 x 12
  // output.
  const std::int64_t width = tavori::window::checked_mul(n_cols, plan.width(), "window features: row width");
  tavori::window::checked_elements(
      tavori::window::checked_mul(n_windows, width, "window features: output size"),
      sizeof(double), "window features: output size");
  py::array_t<double> out({n_windows, width});
  std::span<const double> in{windows.data(), static_cast<std::size_t>(windows.size())};
  std::span<double> dst{out.mutable_data(), static_cast<std::size_t>(out.size())};
  {
    // Creating the output array needs the GIL, so that happens above; the block ends before the
    // return so that the GIL is held again by then.
    Released release;
    // Clamped before the narrowing to int: 0 or -3 becomes 1, and a count above the int range
    // becomes its maximum instead of wrapping.
    tf::compute_windows(plan, in, n_windows, n_cols, dst,
                        static_cast<int>(std::clamp<std::int64_t>(n_threads, 1, std::numeric_limits<int>::max())));
  }
  return out;
}

}  // namespace

void bind_features(py::module_ m) {
  m.def("window_features", &window_features, py::arg("windows"), py::arg("func_list"),
        py::arg("pd_func_list"), py::arg_v("n_threads", py::int_(1), "1"),
        "Feature rows of every window of a (windows, look-back, columns) float array.\n\n"
        "Per window the row holds, column by column, the function-map features of\n"
        "func_list then the pandas aggregations of pd_func_list (None: no such\n"
        "features), expanding features giving several values.  Raises ValueError\n"
        "for a name that is not built in.");
  m.def("function_names", &tf::function_names,
        "Feature-function-map names computed in C++.");
  m.def("aggregation_names", &tf::aggregation_names,
        "pandas aggregation names computed in C++.");
}

}  // namespace tavori::bindings
