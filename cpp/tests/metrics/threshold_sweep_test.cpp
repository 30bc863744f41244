/*
 * Checks per-threshold accuracies for anomaly scores, and the helpers that combine two accuracy
 * columns and pick the best entry. Random columns with ties, NaN, infinities and stray labels go
 * through both the library and a direct count per threshold, and the results must agree exactly.
 * Small hand-computed cases pin down the conventions for missing classes, absent predictions and
 * NaN. A NaN from the F-measure is a value that the maximum search skips.
 */
#include "tavori/metrics/threshold_sweep.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace am = tavori::metrics;
using std::int64_t;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Sweep {
  std::vector<double> acc_norm, acc_anom, anomaly_acc;
};

Sweep run_sweep(const std::vector<double>& scores, const std::vector<int64_t>& labels,
                const std::vector<double>& thresholds) {
  // The outputs are sized to the thresholds beforehand because the callee writes into them.
  Sweep s{std::vector<double>(thresholds.size()), std::vector<double>(thresholds.size()),
          std::vector<double>(thresholds.size())};
  am::threshold_accuracies(scores, labels, thresholds, s.acc_norm, s.acc_anom, s.anomaly_acc);
  return s;
}

// The definition, one pass over the rows per threshold.
Sweep direct_sweep(const std::vector<double>& scores, const std::vector<int64_t>& labels,
                   const std::vector<double>& thresholds) {
  Sweep s;
  for (const double t : thresholds) {
    int64_t pos = 0, neg = 0, pred_pos = 0, hit_pos = 0, hit_neg = 0;
    for (std::size_t i = 0; i < scores.size(); ++i) {
      // Two separate comparisons, since a NaN score or threshold makes both false. Such a row is
      // predicted as neither class but still counts in pos or neg. A label outside {0, 1} does the
      // reverse: it can raise pred_pos, but never pos or neg.
      const bool above = scores[i] >= t, below = scores[i] < t;
      pos += labels[i] == 1;
      neg += labels[i] == 0;
      pred_pos += above;
      hit_pos += above && labels[i] == 1;
      hit_neg += below && labels[i] == 0;
    }
    s.acc_anom.push_back(pos == 0 ? 1.0 : static_cast<double>(hit_pos) / static_cast<double>(pos));
    s.acc_norm.push_back(neg == 0 ? 1.0 : static_cast<double>(hit_neg) / static_cast<double>(neg));
    // The order of the cases matters: without anomalies the result is 1.0 even if rows were
    // predicted anomalous. Only then does an empty prediction give 0.0, which also avoids 0/0.
    s.anomaly_acc.push_back(pos == 0        ? 1.0
                            : pred_pos == 0 ? 0.0
                                            : static_cast<double>(hit_pos) /
                                                  static_cast<double>(pred_pos));
  }
  return s;
}

void expect_same(const Sweep& got, const Sweep& want) {
  // Both divide the same two counts, so the values are identical.
  EXPECT_EQ(got.acc_norm, want.acc_norm);
  EXPECT_EQ(got.acc_anom, want.acc_anom);
  EXPECT_EQ(got.anomaly_acc, want.anomaly_acc);
}

}  // namespace

TEST(ThresholdSweep, WorkedExample) {
  // Threshold 0.6 predicts rows 1 and 2 anomalous: (2/3, 1.0, 0.5).
  const auto s = run_sweep({0.2, 0.8, 0.6, 0.1}, {0, 1, 0, 0}, {0.6});
  // Row 2 scores exactly 0.6 and a tie counts as anomalous, so only rows 0 and 3 of the three
  // normals are right, and one of the two predictions is a real anomaly.
  EXPECT_DOUBLE_EQ(s.acc_norm[0], 2.0 / 3.0);
  EXPECT_EQ(s.acc_anom[0], 1.0);
  EXPECT_EQ(s.anomaly_acc[0], 0.5);
}

TEST(ThresholdSweep, MatchesDirectLoopOnRandomColumns) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> coarse(0, 20), label(-1, 2);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 40; ++trial) {
    // Sizes run from 1 to 274 rows.
    const std::size_t n = 1 + trial * 7;
    std::vector<double> scores(n);
    std::vector<int64_t> labels(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Coarse values give ties; some NaN and infinite scores, some labels
      // outside {0, 1}.
      const double u = unit(rng);
      // About 5 % NaN, 3 % plus and 2 % minus infinity; the rest are multiples of 0.25 from 0 to
      // 5.
      scores[i] = u < 0.05 ? kNaN : u < 0.08 ? kInf : u < 0.1 ? -kInf : coarse(rng) / 4.0;
      // Every fifth trial has no anomalies at all, which reaches the pos == 0 cases.
      labels[i] = trial % 5 == 0 ? 0 : label(rng);
    }
    // Deliberately unsorted, so results must come back in the caller's order. -1.0 and 6.0 lie
    // outside the finite scores.
    std::vector<double> thresholds = {kNaN, -kInf, kInf, 2.5, -1.0, 6.0};
    // Every third threshold falls on the score grid and can tie; offsets of 0.1 and 0.2 fall
    // between grid points.
    for (int k = 0; k < 30; ++k) thresholds.push_back(coarse(rng) / 4.0 + (k % 3) * 0.1);
    expect_same(run_sweep(scores, labels, thresholds), direct_sweep(scores, labels, thresholds));
  }
}

TEST(ThresholdSweep, EmptyAndClassFreeColumns) {
  expect_same(run_sweep({}, {}, {0.0, kNaN}), direct_sweep({}, {}, {0.0, kNaN}));
  // No anomalies: acc_anom and anomaly_acc are 1.0; no normals: acc_norm is 1.0.
  const auto s = run_sweep({1.0, 2.0}, {0, 0}, {1.5});
  EXPECT_EQ(s.acc_anom[0], 1.0);
  EXPECT_EQ(s.anomaly_acc[0], 1.0);
  EXPECT_EQ(s.acc_norm[0], 0.5);
  // The threshold exceeds both scores, so nothing is predicted anomalous; as anomalies exist,
  // anomaly_acc is 0.0 and not 1.0.
  const auto t = run_sweep({1.0, 2.0}, {1, 1}, {3.0});
  EXPECT_EQ(t.acc_norm[0], 1.0);
  EXPECT_EQ(t.acc_anom[0], 0.0);
  EXPECT_EQ(t.anomaly_acc[0], 0.0);
}

TEST(ThresholdSweep, RefusesMismatchedSizes) {
  std::vector<double> out(1);
  const std::vector<double> scores = {1.0, 2.0}, thresholds = {1.0};
  const std::vector<int64_t> labels = {1};
  EXPECT_THROW(am::threshold_accuracies(scores, labels, thresholds, out, out, out),
               std::invalid_argument);
}

TEST(ThresholdSweep, FMeasureIsHarmonicMean) {
  const std::vector<double> norm = {0.0, 1.0, 0.5}, anom = {0.0, 0.5, 0.5};
  std::vector<double> f(3);
  am::f_measures(norm, anom, f);
  // Both inputs are zero, so the harmonic mean is 0/0 and stays NaN.
  EXPECT_TRUE(std::isnan(f[0]));
  EXPECT_EQ(f[1], 2.0 * 1.0 * 0.5 / 1.5);
  EXPECT_EQ(f[2], 0.5);
}

TEST(ThresholdSweep, FirstNanmaxTakesTheFirstOfTies) {
  // The maximum 0.7 stands at 2 and 4, and the lower index wins. Without a number to choose, the
  // answer is -1.
  EXPECT_EQ(am::first_nanmax(std::vector<double>{kNaN, 0.3, 0.7, kNaN, 0.7}), 2);
  EXPECT_EQ(am::first_nanmax(std::vector<double>{0.0, 0.0}), 0);
  EXPECT_EQ(am::first_nanmax(std::vector<double>{kNaN, kNaN}), -1);
  EXPECT_EQ(am::first_nanmax(std::vector<double>{}), -1);
}
