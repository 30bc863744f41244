/*
 * Holds the median filter and the leave-one-out error of a seasonal period to worked examples and
 * to slow computations straight from the definitions. run_median and direct_median produce the two
 * sides that expect_same compares, with NaN matching NaN. The random series use fixed seeds, so a
 * failure repeats under the same standard library. The last test ties the scan over many periods
 * to single calls.
 */
#include "tavori/seasonality/cycles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace ts = tavori::seasonality;
using std::int64_t;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> run_median(const std::vector<double>& y, int64_t window) {
  std::vector<double> out(y.size());
  ts::median_filter(y, window, out);
  return out;
}

// The definition: sort each full window of 2h + 1 values; NaN if it holds one.
std::vector<double> direct_median(const std::vector<double>& y, int64_t window) {
  // Starting from a copy keeps the first and last h values, which have no full window. An even
  // window acts like the next odd one: 4 gives h = 2 and five values. If the series is shorter
  // than 2h + 1, the loop never runs.
  std::vector<double> out = y;
  const int64_t n = static_cast<int64_t>(y.size()), h = window / 2;
  for (int64_t i = h; i < n - h; ++i) {
    std::vector<double> w(y.begin() + (i - h), y.begin() + (i + h + 1));
    // NaN must be ruled out before sorting, because it breaks the ordering that std::sort
    // requires.
    if (std::any_of(w.begin(), w.end(), [](double v) { return std::isnan(v); })) {
      out[i] = kNaN;
      continue;
    }
    std::sort(w.begin(), w.end());
    out[i] = w[h];
  }
  return out;
}

// NaN never equals itself, so it needs its own branch. Other values must match exactly: a median
// of an odd number of values is one of the inputs, with no rounding involved.
void expect_same(const std::vector<double>& a, const std::vector<double>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(b[i])) EXPECT_TRUE(std::isnan(a[i])) << "at " << i;
    else EXPECT_EQ(a[i], b[i]) << "at " << i;
  }
}

}  // namespace

TEST(MedianFilter, WorkedExample) {
  // The ends 5 and 3 stay. Between them the windows {5,1,9}, {1,9,2}, {9,2,7} and {2,7,3} give 5,
  // 2, 7 and 3.
  expect_same(run_median({5, 1, 9, 2, 7, 3}, 3), {5, 5, 2, 7, 3, 3});
}

// Random series with ties, infinities and NaN runs against the definition.
TEST(MedianFilter, MatchesDefinition) {
  std::mt19937_64 gen(7);
  std::uniform_int_distribution<int> small(0, 9);
  for (const int64_t n : {1, 2, 7, 50, 301}) {
    std::vector<double> y(n);
    for (auto& v : y) v = small(gen);  // many ties
    if (n > 10) {
      y[3] = std::numeric_limits<double>::infinity();
      y[n / 2] = kNaN;
      y[n / 2 + 1] = kNaN;
      y[n - 2] = -std::numeric_limits<double>::infinity();
    }
    for (const int64_t window : {2, 3, 4, 5, 9, 23, 60}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " window=" << window);
      expect_same(run_median(y, window), direct_median(y, window));
    }
  }
}

TEST(MedianFilter, NothingToFilterGivesCopy) {
  const std::vector<double> y{3, 1, 2, kNaN, 5};
  // Widths 0 and 1 have h = 0, and 10 and 11 have h = 5, too wide for five values. Negative widths
  // also leave the series as it is.
  for (const int64_t window : {-7, -1, 0, 1, 10, 11}) expect_same(run_median(y, window), y);
  std::vector<double> out(4);
  EXPECT_THROW(ts::median_filter(y, 3, out), std::invalid_argument);
}

TEST(GcvError, WorkedExamples) {
  std::vector<double> seasons(2);
  EXPECT_EQ(ts::gcv_error(std::vector<double>{1, 2, 1, 2, 1, 2}, 2, seasons), 0.0);
  EXPECT_EQ(seasons, (std::vector<double>{1.0, 2.0}));
  // The phases are {1, 3} and {2, 4} with means 2 and 3. Leaving a sample out predicts it by its
  // partner, 2 away, so every squared error is 4.
  EXPECT_EQ(ts::gcv_error(std::vector<double>{1, 2, 3, 4}, 2, seasons), 4.0);
  EXPECT_EQ(seasons, (std::vector<double>{2.0, 3.0}));
  EXPECT_TRUE(std::isnan(ts::gcv_error(std::vector<double>{1, 2, 3}, 2, seasons)));  // one-sample phase
  std::vector<double> five(5);
  EXPECT_TRUE(std::isnan(ts::gcv_error(std::vector<double>{1, 2, 3}, 5, five)));  // empty phases
  EXPECT_THROW(ts::gcv_error(std::vector<double>{1, 2}, 0, seasons), std::invalid_argument);
  EXPECT_THROW(ts::gcv_error(std::vector<double>{1, 2}, 3, seasons), std::invalid_argument);
}

// The leave-one-out definition: each sample predicted by the mean of the other
// samples of its phase.
TEST(GcvError, EqualsLeaveOneOutMean) {
  std::mt19937_64 gen(3);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> y(97);
  for (auto& v : y) v = noise(gen);
  // Even period 30 leaves at least three of the 97 samples in each phase, so m below is never 0.
  for (const int64_t p : {1, 4, 7, 12, 30}) {
    double total = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      double s = 0.0;
      int m = 0;
      for (std::size_t j = i % p; j < y.size(); j += p)
        if (j != i) s += y[j], ++m;
      total += std::pow(y[i] - s / m, 2);
    }
    std::vector<double> seasons(p);
    EXPECT_NEAR(ts::gcv_error(y, p, seasons), total / y.size(), 1e-12) << "period " << p;
  }
}

TEST(GcvErrors, ScanEqualsSingleCalls) {
  std::vector<double> y(2000);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = std::sin(0.3 * i) + 0.001 * i;
  // Deliberately unsorted, so each error must land at its own period's position. From 1999 on,
  // phases hold a single sample or none, which exercises the NaN branch below.
  const std::vector<int64_t> periods{3, 21, 20, 1999, 2000, 2001};
  std::vector<double> errors(periods.size());
  ts::gcv_errors(y, periods, errors);
  for (std::size_t k = 0; k < periods.size(); ++k) {
    std::vector<double> seasons(periods[k]);
    const double one = ts::gcv_error(y, periods[k], seasons);
    // Exact equality demands that the scan round just as a single call does.
    if (std::isnan(one)) EXPECT_TRUE(std::isnan(errors[k]));
    else EXPECT_EQ(errors[k], one);
  }
  const std::vector<int64_t> bad{4, 0};
  std::vector<double> two(2);
  EXPECT_THROW(ts::gcv_errors(y, bad, two), std::invalid_argument);
}
