/*
 * Scores a set of anomaly thresholds against labelled rows without rescanning the rows for each
 * one. The rows are sorted once by score and turned into running class counts, so a threshold
 * costs one binary search and a few subtractions. Separate helpers combine two accuracy arrays
 * into F-measures and find the position of the largest value, with NaN marking entries that have
 * no usable value.
 */
#include "tavori/metrics/threshold_sweep.hpp"
#include "tavori/interrupt.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavori::metrics {

namespace {

void check_size(std::size_t expected, std::size_t got, const char* name) {
  if (got != expected) {
    throw std::invalid_argument(std::string(name) + " has " + std::to_string(got) +
                                " entries, expected " + std::to_string(expected));
  }
}

}  // namespace

void threshold_accuracies(std::span<const double> scores, std::span<const std::int64_t> labels,
                          std::span<const double> thresholds, std::span<double> acc_norm,
                          std::span<double> acc_anom, std::span<double> anomaly_acc) {
  check_size(scores.size(), labels.size(), "labels");
  check_size(thresholds.size(), acc_norm.size(), "acc_norm");
  check_size(thresholds.size(), acc_anom.size(), "acc_anom");
  check_size(thresholds.size(), anomaly_acc.size(), "anomaly_acc");

  // Class code per row: 1 anomaly, 0 normal, 2 neither.  Class totals count
  // every row; only rows with a score take part in the sort.
  std::int64_t anomalies = 0;
  std::int64_t normals = 0;
  std::vector<std::pair<double, std::uint8_t>> rows;
  rows.reserve(scores.size());
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const std::uint8_t cls = labels[i] == 1 ? 1 : (labels[i] == 0 ? 0 : 2);
    anomalies += cls == 1;
    normals += cls == 0;
    // A NaN score would break the strict ordering std::sort relies on. Its row still counts in the
    // class totals, so an anomaly without a score lowers acc_anom at every threshold.
    if (!std::isnan(scores[i])) rows.emplace_back(scores[i], cls);
  }
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  // sorted[j] and the anomalies and normals among the j lowest scores.
  const std::size_t m = rows.size();
  std::vector<double> sorted(m);
  // One extra slot lets index 0 mean "no rows below" and index m "all rows". Scores 0.1 normal,
  // 0.4 anomaly, 0.8 anomaly give anom_below 0, 0, 1, 2; at t = 0.4, below is 1, so true_anom is 2
  // - 0 = 2 and true_norm is 1.
  std::vector<std::int64_t> anom_below(m + 1, 0);
  std::vector<std::int64_t> norm_below(m + 1, 0);
  for (std::size_t j = 0; j < m; ++j) {
    sorted[j] = rows[j].first;
    anom_below[j + 1] = anom_below[j] + (rows[j].second == 1);
    norm_below[j + 1] = norm_below[j] + (rows[j].second == 0);
  }

  InterruptCheck check;
  for (std::size_t i = 0; i < thresholds.size(); ++i) {
    check(16);
    const double t = thresholds[i];
    std::int64_t true_anom = 0;  // anomalies with score >= t
    std::int64_t true_norm = 0;  // normals with score < t
    std::int64_t pred_anom = 0;  // rows with score >= t
    // No score compares with a NaN threshold, so all three counts stay 0.
    if (!std::isnan(t)) {
      // lower_bound stops at the first score equal to t, which puts ties on the anomaly side.
      const auto below = static_cast<std::size_t>(
          std::lower_bound(sorted.begin(), sorted.end(), t) - sorted.begin());
      true_anom = anom_below[m] - anom_below[below];
      true_norm = norm_below[below];
      pred_anom = static_cast<std::int64_t>(m - below);
    }
    acc_anom[i] = anomalies == 0 ? 1.0
                                 : static_cast<double>(true_anom) / static_cast<double>(anomalies);
    acc_norm[i] = normals == 0 ? 1.0
                               : static_cast<double>(true_norm) / static_cast<double>(normals);
    // Share of flagged rows that are anomalies. Rows of neither class count in the denominator,
    // and flagging nothing gives 0 instead of 0 / 0.
    anomaly_acc[i] = anomalies == 0 ? 1.0
                     : pred_anom == 0
                         ? 0.0
                         : static_cast<double>(true_anom) / static_cast<double>(pred_anom);
  }
}

void f_measures(std::span<const double> acc_norm, std::span<const double> acc_anom,
                std::span<double> f_measure) {
  check_size(acc_norm.size(), acc_anom.size(), "acc_anom");
  check_size(acc_norm.size(), f_measure.size(), "f_measure");
  for (std::size_t i = 0; i < acc_norm.size(); ++i) {
    // Harmonic mean of the two accuracies; when both are 0 the division yields NaN, which
    // first_nanmax skips.
    f_measure[i] = 2.0 * acc_norm[i] * acc_anom[i] / (acc_anom[i] + acc_norm[i]);
  }
}

// Returns -1 for empty or all-NaN input. The strict comparison keeps the earliest of equal maxima:
// NaN, 0.5, 0.5 gives 1.
std::int64_t first_nanmax(std::span<const double> values) {
  std::int64_t best = -1;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::isnan(values[i])) continue;
    if (best < 0 || values[i] > values[static_cast<std::size_t>(best)]) {
      best = static_cast<std::int64_t>(i);
    }
  }
  return best;
}

}  // namespace tavori::metrics
