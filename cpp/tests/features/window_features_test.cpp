/*
 * Checks the window features by name, value, output layout and input validation. fn and agg look a
 * feature up by name, and features_of runs a plan on a single window with one column, which lets
 * most tests state a short input and its expected numbers. Expected values come from hand
 * calculation, pandas and numpy results, or a direct Fourier sum. The later tests cover many
 * windows and columns with several job counts, where results must be identical, and sizes that do
 * not match.
 */
#include "tavori/features/window_features.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace tf = tavori::features;

namespace {

tf::Feature fn(const std::string& name) {
  const auto f = tf::function_from_name(name);
  // Throwing makes a mistyped name fail the test rather than dereference an empty result.
  if (!f) throw std::invalid_argument("unknown function " + name);
  return *f;
}

tf::Feature agg(const std::string& name) {
  const auto f = tf::aggregation_from_name(name);
  if (!f) throw std::invalid_argument("unknown aggregation " + name);
  return *f;
}

// Features of one column (a single window with one column).
std::vector<double> features_of(const std::vector<tf::Feature>& features,
                                const std::vector<double>& x) {
  // A plan is built for one window length, so each input gets its own.
  const tf::FeaturePlan plan(features, static_cast<std::int64_t>(x.size()));
  std::vector<double> out(plan.width());
  tf::compute_windows(plan, x, 1, 1, out);
  return out;
}

// Returns the first output only, which is the whole result just for features of width 1.
double one(const tf::Feature f, const std::vector<double>& x) { return features_of({f}, x)[0]; }

void expect_near_all(const std::vector<double>& got, const std::vector<double>& want,
                     double tol = 1e-12) {
  // ASSERT_EQ leaves this helper before the loop could index past the shorter vector; the calling
  // test itself continues.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "at " << i;
}

}  // namespace

TEST(WindowFeatures, NameLookupsAreSeparate) {
  EXPECT_EQ(tf::function_names().size(), 19u);
  EXPECT_EQ(tf::aggregation_names().size(), 9u);
  // The spelling is part of the interface: this form is found, and the one with "absolute" below
  // is not.
  EXPECT_TRUE(tf::function_from_name("absoluate_sum_of_change"));
  EXPECT_TRUE(tf::function_from_name("identity"));
  EXPECT_FALSE(tf::function_from_name("mean"));        // an aggregation, not a map name
  EXPECT_FALSE(tf::aggregation_from_name("trend_slop"));
  EXPECT_FALSE(tf::function_from_name("absolute_sum_of_change"));
}

TEST(WindowFeatures, ScalarFeaturesWorkedExample) {
  // x = 2, -1, 4, 4, 0, 3: mean 2, changes -3 5 0 -4 3, maxima at 2 and 3.
  const std::vector<double> x{2, -1, 4, 4, 0, 3};
  // The last value over the first, minus one: 3 / 2 - 1.
  EXPECT_DOUBLE_EQ(one(fn("rate_of_change"), x), 0.5);
  EXPECT_DOUBLE_EQ(one(fn("sum_of_change"), x), 1.0);
  EXPECT_DOUBLE_EQ(one(fn("absoluate_sum_of_change"), x), 15.0);
  // Positions centred on 2.5 times values centred on 2 sum to 4, and the squared positions sum to
  // 17.5.
  EXPECT_DOUBLE_EQ(one(fn("trend_slop"), x), 4.0 / 17.5);
  EXPECT_DOUBLE_EQ(one(fn("abs_energy"), x), 46.0);
  EXPECT_DOUBLE_EQ(one(fn("mean_abs_change"), x), 3.0);
  EXPECT_DOUBLE_EQ(one(fn("mean_change"), x), 0.2);
  // The changes differ by 8, -5, -4 and 7, which sum to 6 over four terms; no extra factor of one
  // half is applied.
  EXPECT_DOUBLE_EQ(one(fn("mean_second_derivate_central"), x), 1.5);
  EXPECT_DOUBLE_EQ(one(fn("count_above_mean"), x), 3.0);
  // Only -1 and 0 count, as the first value equals the mean and belongs to neither side.
  EXPECT_DOUBLE_EQ(one(fn("count_below_mean"), x), 2.0);
  // Locations are zero-based indices divided by the length.
  EXPECT_DOUBLE_EQ(one(fn("first_location_of_maximum"), x), 2.0 / 6.0);
  EXPECT_DOUBLE_EQ(one(fn("last_location_of_maximum"), x), 3.0 / 6.0);
  EXPECT_DOUBLE_EQ(one(fn("corr_coefficient"), x), 4.0 / std::sqrt(17.5 * 22.0));
  // Sorted, the values are -1, 0, 2, 3, 4, 4. The quantile sits at index 0.25 * 5 = 1.25, a
  // quarter of the way from 0 to 2.
  EXPECT_DOUBLE_EQ(one(fn("quantile_25"), x), 0.5);
  EXPECT_DOUBLE_EQ(one(fn("quantile_75"), x), 3.75);
  EXPECT_DOUBLE_EQ(one(fn("quantile_range"), x), 3.25);
}

TEST(WindowFeatures, DegenerateColumns) {
  // A first value of 0 must give NaN, not infinity.
  EXPECT_TRUE(std::isnan(one(fn("rate_of_change"), {0, 1, 2})));
  EXPECT_DOUBLE_EQ(one(fn("corr_coefficient"), {3, 3, 3}), 0.0);
  EXPECT_TRUE(std::isnan(one(fn("trend_slop"), {1})));
  // Two values have one change, hence no difference between changes.
  EXPECT_TRUE(std::isnan(one(fn("mean_second_derivate_central"), {1, 2})));
  EXPECT_DOUBLE_EQ(one(fn("sum_of_change"), {5}), 0.0);
  // These three need at least 2, 3 and 4 values respectively; each is given one fewer.
  EXPECT_TRUE(std::isnan(one(agg("var"), {5})));
  EXPECT_TRUE(std::isnan(one(agg("skew"), {1, 2})));
  EXPECT_TRUE(std::isnan(one(agg("kurt"), {1, 2, 3})));
  EXPECT_DOUBLE_EQ(one(agg("skew"), {2, 2, 2, 2}), 0.0);  // pandas: flat column
  EXPECT_DOUBLE_EQ(one(agg("kurt"), {2, 2, 2, 2}), 0.0);
}

TEST(WindowFeatures, AggregationsMatchPandas) {
  // pandas Series([1, 2, 3, 4, 10]).agg([...]).
  const std::vector<double> x{1, 2, 3, 4, 10};
  // Results come back in the order of this list, so the expected numbers below follow it.
  const std::vector<tf::Feature> all{agg("mean"), agg("max"), agg("min"), agg("median"),
                                     agg("sum"),  agg("std"), agg("var"), agg("skew"),
                                     agg("kurt")};
  expect_near_all(features_of(all, x), {4.0, 10.0, 1.0, 3.0, 20.0, 3.5355339059327378, 12.5,
                                        1.697056274847714, 3.1519999999999992});
  // Unsorted input of even length: the median averages the middle values 2 and 3.
  EXPECT_DOUBLE_EQ(one(agg("median"), {4, 1, 3, 2}), 2.5);
}

TEST(WindowFeatures, HaarWaveletKnownCoefficients) {
  // Each level replaces pairs by (a + b) / r and keeps (a - b) / r as details. For 1..8 the first
  // sums are 3, 7, 11, 15 over r, the next are 5 and 13, and the last detail is -8 / r, the same
  // as -16 / sqrt(8).
  const double r = std::numbers::sqrt2;
  // 1..8: approximation 36/sqrt(8), then details coarsest to finest.
  expect_near_all(features_of({fn("wavelet_feature_haar")}, {1, 2, 3, 4, 5, 6, 7, 8}),
                  {36 / std::sqrt(8.0), -16 / std::sqrt(8.0), -2, -2, -1 / r, -1 / r, -1 / r,
                   -1 / r});
  // Odd levels repeat their last value: 1..5 gives 2 + 2 + 3 coefficients.
  expect_near_all(features_of({fn("wavelet_feature_haar")}, {1, 2, 3, 4, 5}),
                  {5, 10, -2, 0, -1 / r, -1 / r, 0});
  EXPECT_EQ(tf::feature_width(fn("wavelet_feature_haar"), 1), 1);
  // Ten values shrink to 5, 3 and 2 over three levels, so details of 5 + 3 + 2 and two remaining
  // approximations make 12.
  EXPECT_EQ(tf::feature_width(fn("wavelet_feature_haar"), 10), 12);
  EXPECT_EQ(tf::feature_width(fn("wavelet_feature_haar"), 16), 16);
}

TEST(WindowFeatures, FftMagnitudesMatchDirectTransform) {
  std::mt19937_64 gen(5);
  std::normal_distribution<double> normal;
  // The lengths include 1, powers of two, odd numbers and the prime 31, so a method limited to
  // powers of two would fail.
  for (const std::int64_t n : {1, 2, 5, 8, 12, 31}) {
    std::vector<double> x(n);
    for (auto& v : x) v = normal(gen);
    std::vector<double> want;
    // For real input the upper half of the spectrum mirrors the lower, so n / 2 + 1 magnitudes
    // suffice: 3 for n = 5, 5 for n = 8.
    for (std::int64_t k = 0; k <= n / 2; ++k) {
      std::complex<double> s = 0;
      for (std::int64_t t = 0; t < n; ++t) {
        // The product starts with a double, so dividing by n is not an integer division.
        s += x[t] * std::polar(1.0, -2 * std::numbers::pi * k * t / n);
      }
      want.push_back(std::abs(s));
    }
    expect_near_all(features_of({fn("fft_coefficient_real")}, x), want, 1e-10);
  }
}

TEST(WindowFeatures, PairwiseSumFollowsNumpyOrder) {
  // Small integers: exact in any order.
  std::vector<double> ints(1000);
  for (std::size_t i = 0; i < ints.size(); ++i) ints[i] = static_cast<double>(i % 17);
  double naive = 0;
  for (double v : ints) naive += v;
  EXPECT_EQ(tf::pairwise_sum(ints.data(), 1000), naive);
  // 1e16 followed by fifteen ones: numpy's eight running sums lose only the
  // one added to 1e16 (numpy.sum gives 1e16 + 14), a left-to-right sum all.
  std::vector<double> v(16, 1.0);
  v[0] = 1e16;
  // Doubles near 1e16 are 2 apart, so a lone 1 added there rounds away, while the seven other sums
  // each reach 2 first and add 14.
  EXPECT_EQ(tf::pairwise_sum(v.data(), 16), 1e16 + 14.0);
  EXPECT_EQ(tf::pairwise_sum(v.data(), 0), 0.0);
}

TEST(WindowFeatures, RowLayoutAndThreads) {
  // 50 windows of 6 rows and 3 columns; row = per column [identity..., mean].
  const std::int64_t W = 50, L = 6, K = 3;
  std::vector<double> windows(W * L * K);
  std::mt19937_64 gen(1);
  std::uniform_real_distribution<double> u(-5, 5);
  for (auto& v : windows) v = u(gen);
  const tf::FeaturePlan plan({fn("identity"), agg("mean"), fn("trend_slop")}, L);
  // Identity takes L values and the other two features one each, 8 in total.
  ASSERT_EQ(plan.width(), L + 2);
  std::vector<double> serial(W * K * plan.width()), threaded(serial.size());
  tf::compute_windows(plan, windows, W, K, serial, 1);
  tf::compute_windows(plan, windows, W, K, threaded, 4);
  // Exact equality on purpose: the number of jobs must not change a single bit.
  EXPECT_EQ(serial, threaded);
  // a job count far above the cores runs on the cores, with the same rows
  std::vector<double> capped(serial.size());
  tf::compute_windows(plan, windows, W, K, capped, 1 << 30);
  EXPECT_EQ(serial, capped);
  const std::int64_t w = 7, c = 2;
  // Output goes by window, column, then feature: window 7, column 2 starts at (7 * 3 + 2) * 8 =
  // 184. Input goes by window, row, then column, so one column's values lie K apart.
  const double* row = serial.data() + w * K * plan.width() + c * plan.width();
  double sum = 0;
  for (std::int64_t i = 0; i < L; ++i) {
    EXPECT_EQ(row[i], windows[(w * L + i) * K + c]);
    sum += windows[(w * L + i) * K + c];
  }
  EXPECT_NEAR(row[L], sum / L, 1e-12);
}

TEST(WindowFeatures, RejectsMismatchedSizes) {
  EXPECT_THROW(tf::FeaturePlan({fn("identity")}, 0), std::invalid_argument);
  const tf::FeaturePlan plan({agg("mean")}, 4);
  std::vector<double> windows(8), out(2);
  // Eight values are two windows of four rows and one column, with one mean each.
  EXPECT_NO_THROW(tf::compute_windows(plan, windows, 2, 1, out));
  EXPECT_THROW(tf::compute_windows(plan, windows, 3, 1, out), std::invalid_argument);
  std::vector<double> short_out(1);
  EXPECT_THROW(tf::compute_windows(plan, windows, 2, 1, short_out), std::invalid_argument);
  std::vector<double> none;
  // Zero windows with empty buffers are valid, even with several jobs.
  EXPECT_NO_THROW(tf::compute_windows(plan, none, 0, 1, none, 3));
}
