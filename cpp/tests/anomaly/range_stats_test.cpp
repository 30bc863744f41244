/*
 * Checks range_stats, which gives the count, mean and standard deviation over a range of rows for
 * each row and column, against a direct computation. run allocates the outputs and makes the call,
 * while reference loops over the range afresh, so no error can carry over from one range to the
 * next. The parameterized tests compare the two on random series with NaNs, spikes and infinities;
 * the remaining tests use small inputs with known results and inputs that must be refused.
 */
#include "tavori/anomaly/range_stats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace ta = tavori::anomaly;
using std::int64_t;

namespace {

// Each vector has one entry per element of the input, at index row * m + column.
struct Stats {
  std::vector<double> count, mean, std;
};

Stats run(const std::vector<double>& x, int64_t m, ta::RangeSpec spec) {
  // The row count is derived from the data, so x must hold whole rows of m values.
  const int64_t n = static_cast<int64_t>(x.size()) / m;
  Stats s{std::vector<double>(x.size()), std::vector<double>(x.size()),
          std::vector<double>(x.size())};
  ta::range_stats(x, n, m, spec, {s.count, s.mean, s.std});
  return s;
}

// Direct two-pass statistics of rows [lo, hi) of column c.
void reference(const std::vector<double>& x, int64_t m, int64_t c, int64_t lo, int64_t hi,
               double& count, double& mean, double& sd) {
  count = 0;
  double total = 0;
  for (int64_t r = lo; r < hi; ++r) {
    if (!std::isnan(x[r * m + c])) { count += 1; total += x[r * m + c]; }
  }
  // A range without values has count 0 and a NaN mean.
  mean = count > 0 ? total / count : std::nan("");
  double squares = 0;
  for (int64_t r = lo; r < hi; ++r) {
    if (!std::isnan(x[r * m + c])) squares += (x[r * m + c] - mean) * (x[r * m + c] - mean);
  }
  // Sample deviation, dividing by count - 1, so one value alone gives NaN.
  sd = count > 1 ? std::sqrt(squares / (count - 1)) : std::nan("");
}

void expect_near_or_nan(double got, double want, double tol) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got));
  } else {
    // The bound is absolute near zero and relative for large values: wanting 1000 with tol 1e-12
    // allows about 1e-9.
    EXPECT_NEAR(got, want, tol * (1 + std::abs(want)));
  }
}

}  // namespace

class RangeStatsCases : public ::testing::TestWithParam<ta::RangeSpec> {};

TEST_P(RangeStatsCases, MatchDirectStatisticsOfEveryRange) {
  const ta::RangeSpec spec = GetParam();
  const int64_t n = 20000, m = 2;  // longer than one resync period
  std::mt19937_64 gen(3);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> x(n * m);
  // Around 1000 with unit spread, the squares are about a million times the variance, so sums of
  // raw squares would lose digits that the deviation needs.
  for (auto& v : x) v = 1000.0 + noise(gen);
  for (int64_t r = 0; r < 5; ++r) x[r * m] = std::nan("");
  // Sampled row 703 has this NaN in its ten-row windows, rows 693 to 702 and 694 to 703.
  x[700 * m + 1] = std::nan("");
  const Stats s = run(x, m, spec);
  // Only every 37th row is compared, since the reference walks its whole range each time and some
  // ranges cover thousands of rows.
  for (int64_t i = 0; i < n; i += 37) {
    for (int64_t c = 0; c < m; ++c) {
      const int64_t hi = std::clamp<int64_t>(i + spec.hi_offset, 0, n);
      // Limiting lo to hi makes a reversed range empty. With from_start and hi_offset -9, row 0
      // has no rows and row 37 has rows 0 to 27.
      const int64_t lo = spec.from_start ? 0 : std::min(std::clamp<int64_t>(i + spec.lo_offset, 0, n), hi);
      double count, mean, sd;
      reference(x, m, c, lo, hi, count, mean, sd);
      EXPECT_EQ(s.count[i * m + c], count);
      expect_near_or_nan(s.mean[i * m + c], mean, 1e-12);
      expect_near_or_nan(s.std[i * m + c], sd, 1e-8);
    }
  }
}

// The fields are lo_offset, hi_offset and from_start. The last spec reaches back further than the
// 20000 rows, so its start is clamped to row 0 everywhere.
INSTANTIATE_TEST_SUITE_P(Ranges, RangeStatsCases,
                         ::testing::Values(ta::RangeSpec{-10, 0, false},   // trailing window
                                           ta::RangeSpec{-1, 0, false},
                                           ta::RangeSpec{-9, 1, false},    // window with the row
                                           ta::RangeSpec{0, -9, true},     // all rows before a window
                                           ta::RangeSpec{-30000, 0, false}));

// A spike (or an infinity) that passes through a moving window must leave the
// statistics of the later windows as they would be without it.
class RangeStatsAfterSpike : public ::testing::TestWithParam<double> {};

// A running sum cannot simply subtract such values again: 1e12 squared swamps unit noise, 1e200
// squared overflows to infinity, and infinity minus infinity is NaN.
TEST_P(RangeStatsAfterSpike, LaterWindowsMatchDirectStatistics) {
  const int64_t n = 300, m = 1;
  std::mt19937_64 gen(5);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> x(n);
  for (auto& v : x) v = noise(gen);
  x[0] = GetParam();    // the first value, which the sums were centred on
  x[100] = GetParam();  // and one inside the series
  for (const ta::RangeSpec spec : {ta::RangeSpec{-10, 0, false}, ta::RangeSpec{-9, 1, false}}) {
    const Stats s = run(x, m, spec);
    for (int64_t i = 0; i < n; ++i) {
      const int64_t lo = std::clamp<int64_t>(i + spec.lo_offset, 0, n);
      const int64_t hi = std::clamp<int64_t>(i + spec.hi_offset, 0, n);
      // For offsets -10 and 0 this skips rows 1 to 10 and 101 to 110. Row 0 is still checked, with
      // an empty window.
      if ((lo <= 0 && 0 < hi) || (lo <= 100 && 100 < hi)) continue;  // windows holding a spike
      double count, mean, sd;
      reference(x, m, 0, lo, hi, count, mean, sd);
      EXPECT_EQ(s.count[i], count) << "row " << i;
      expect_near_or_nan(s.mean[i], mean, 1e-9);
      expect_near_or_nan(s.std[i], sd, 1e-8);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Spikes, RangeStatsAfterSpike,
                         ::testing::Values(1e8, -1e12, 1e200,
                                           std::numeric_limits<double>::infinity()));

TEST(RangeStats, SmallCaseByHand) {
  const std::vector<double> x = {1, 2, std::nan(""), 4};
  // Row i covers the two rows before it: none, then 1, then 1 and 2, then 2 and NaN.
  const Stats s = run(x, 1, {-2, 0, false});
  EXPECT_EQ(s.count, (std::vector<double>{0, 1, 2, 1}));
  EXPECT_TRUE(std::isnan(s.mean[0]));
  EXPECT_DOUBLE_EQ(s.mean[2], 1.5);
  // The deviations from 1.5 are -0.5 and 0.5, whose squares sum to 0.5 and are divided by 1.
  EXPECT_NEAR(s.std[2], std::sqrt(0.5), 1e-15);
  EXPECT_TRUE(std::isnan(s.std[3]));  // one value (2) in rows 1..2
}

TEST(RangeStats, HugeOffsetsReachTheEndsOfTheRows) {
  const std::vector<double> x = {1, 2, 3, 4};
  // Adding a row index to kMax does not fit in 64 bits, so the offsets have to be limited without
  // forming that sum.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // rows [i, end): 4, 3, 2, 1 values
  EXPECT_EQ(run(x, 1, {0, kMax, false}).count, (std::vector<double>{4, 3, 2, 1}));
  EXPECT_EQ(run(x, 1, {kMin, kMax, false}).count, (std::vector<double>{4, 4, 4, 4}));
  EXPECT_EQ(run(x, 1, {kMin, 1, false}).count, (std::vector<double>{1, 2, 3, 4}));
  // Both ends lie past the last row, which leaves every range empty.
  EXPECT_EQ(run(x, 1, {kMax - 1, kMax, false}).count, (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(run(x, 1, {0, kMax, true}).count, (std::vector<double>{4, 4, 4, 4}));
}

TEST(RangeStats, RefusesBadShapes) {
  std::vector<double> x(6), out(6), small(5);
  EXPECT_THROW(ta::range_stats(x, 3, 2, {-1, 0, false}, {small, out, out}),
               std::invalid_argument);
  // A start offset after the end offset is refused here, whereas {0, -9, true} above is accepted
  // because from_start replaces the start.
  EXPECT_THROW(ta::range_stats(x, 3, 2, {0, -1, false}, {out, out, out}),
               std::invalid_argument);
}
