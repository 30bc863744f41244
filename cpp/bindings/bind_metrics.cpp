/*
 * Exposes threshold-sweep scoring and a search for the first largest non-NaN value to Python. Both
 * functions turn their NumPy arguments into spans while the GIL is held, then run the
 * tavori::metrics kernels inside a Released scope and hand Python objects back after that scope
 * ends. The sweep runs two kernels in a fixed order, because the F-measures are computed from the
 * two accuracy arrays that the first kernel fills.
 */
#include "arguments.hpp"
#include "bind.hpp"
#include "tavori/metrics/threshold_sweep.hpp"

#include <span>
#include <string>

namespace tavori::bindings {

namespace am = tavori::metrics;

namespace {

using FloatArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using LabelArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// The span borrows the array's buffer, so the array must outlive it.
std::span<double> out_view(py::array_t<double>& a) {
  return {a.mutable_data(), static_cast<std::size_t>(a.size())};
}

py::tuple threshold_sweep(const FloatArray& scores_arg, const LabelArray& labels_arg,
                          const FloatArray& thresholds_arg) {
  const auto scores = vector_view(scores_arg, "scores");
  const auto labels = vector_view(labels_arg, "labels");
  const auto thresholds = vector_view(thresholds_arg, "thresholds");
  // Labels pair with scores by position, so 3 labels for 4 scores raise ValueError before any
  // output is allocated. The number of thresholds is independent of both.
  if (labels.size() != scores.size()) {
    throw py::value_error("labels must have one entry per score: got " +
                          std::to_string(labels.size()) + " labels for " +
                          std::to_string(scores.size()) + " scores");
  }
  const auto t = static_cast<py::ssize_t>(thresholds.size());
  // One entry per threshold in each array, so an empty thresholds array gives four empty results.
  py::array_t<double> acc_norm(t), acc_anom(t), anomaly_acc(t), f_measure(t);
  {
    Released release;
    am::threshold_accuracies(scores, labels, thresholds, out_view(acc_norm), out_view(acc_anom),
                             out_view(anomaly_acc));
    am::f_measures(out_view(acc_norm), out_view(acc_anom), out_view(f_measure));
  }
  return py::make_tuple(acc_norm, acc_anom, anomaly_acc, f_measure);
}

std::int64_t first_nanmax(const FloatArray& values_arg) {
  const auto values = vector_view(values_arg, "values");
  // The result is a plain integer, so the scope can last until the return; pybind11 converts it
  // once the GIL is held again.
  Released release;
  return am::first_nanmax(values);
}

}  // namespace

void bind_metrics(py::module_ m) {
  m.def("threshold_sweep", &threshold_sweep, py::arg("scores"), py::arg("labels"),
        py::arg("thresholds"),
        "(acc_norm, acc_anom, anomaly_acc, f_measure) of one score column at each threshold.\n\n"
        "A row is predicted anomalous when its score is >= the threshold and normal\n"
        "when it is below (a NaN score is neither); labels 1 and 0 mark anomalies and\n"
        "normal rows, other labels count nowhere.  acc_norm and acc_anom are the\n"
        "shares of normals and anomalies predicted right (1.0 without such rows),\n"
        "anomaly_acc the share of predicted anomalies that are anomalies (1.0 without\n"
        "anomalies, 0.0 when none is predicted) and f_measure the harmonic mean of\n"
        "acc_norm and acc_anom (NaN where both are 0).");
  m.def("first_nanmax", &first_nanmax, py::arg("values"),
        "Position of the first largest non-NaN value of a 1-D array, -1 when there is none.");
}

}  // namespace tavori::bindings
