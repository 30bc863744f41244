#pragma once
// Threshold sweep of the anomaly score evaluator: the class accuracies of one
// score column at many thresholds, from one sort of the scores and cumulative
// label counts instead of one pass over the rows per threshold.

#include <cstdint>
#include <span>

namespace tavori::metrics {

// Accuracies of one score column at each threshold t.  A row is predicted
// anomalous when its score is >= t and normal when its score is < t, so a NaN
// score (or a NaN threshold) is in neither set.  A label 1 marks an anomaly, 0
// a normal row; any other label enters no count.
//   acc_norm[i]    normals predicted normal / normals (1.0 without normals)
//   acc_anom[i]    anomalies predicted anomalous / anomalies (1.0 without anomalies)
//   anomaly_acc[i] anomalies predicted anomalous / rows predicted anomalous
//                  (1.0 without anomalies, else 0.0 when no row is predicted anomalous)
// Thresholds may come in any order.  O((n + T) log n) for n rows, T thresholds.
// Throws std::invalid_argument when labels or an output differ in size.
void threshold_accuracies(std::span<const double> scores, std::span<const std::int64_t> labels,
                          std::span<const double> thresholds, std::span<double> acc_norm,
                          std::span<double> acc_anom, std::span<double> anomaly_acc);

// Harmonic mean of the two class accuracies, 2 * acc_norm * acc_anom / (acc_anom + acc_norm),
// evaluated in this order (NaN where both are 0).
void f_measures(std::span<const double> acc_norm, std::span<const double> acc_anom,
                std::span<double> f_measure);

// Position of the first largest non-NaN value (the lowest threshold among
// ties), -1 when there is no such value.
std::int64_t first_nanmax(std::span<const double> values);

}  // namespace tavori::metrics
