/*
 * Checks the unbiased squared maximum mean discrepancy with an RBF kernel, computed for every
 * pairing of two lists of sample sets and every gamma. Seeded normal samples are passed to the
 * library as views, and its flat output is compared with plain pairwise sums. Other tests compare
 * threaded with serial runs, check that the score separates shifted samples from matching ones,
 * and cover refused inputs and the thread cap.
 */
#include "tavori/mmd/rbf_mmd.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace mm = tavori::mmd;

namespace {

// Owns a row-major matrix. view() passes on v.data(), so the Set must outlive its view and v must
// not be resized meanwhile.
struct Set {
  std::vector<double> v;
  std::size_t rows, cols;
  mm::SampleSet view() const { return {v.data(), rows, cols}; }
};

// The generator is shared by reference, so each call continues its stream: reordering or adding
// calls changes the data of later sets.
Set random_set(std::size_t rows, std::size_t cols, double shift, std::mt19937& rng) {
  std::normal_distribution<double> n(shift, 1.0);
  Set s{std::vector<double>(rows * cols), rows, cols};
  for (auto& x : s.v) x = n(rng);
  return s;
}

// Gaussian kernel on the squared distance of row i of a and row j of b. The loop runs over a.cols,
// so both sets need the same width.
double k(const Set& a, std::size_t i, const Set& b, std::size_t j, double gamma) {
  double d = 0.0;
  for (std::size_t c = 0; c < a.cols; ++c) {
    const double e = a.v[i * a.cols + c] - b.v[j * b.cols + c];
    d += e * e;
  }
  return std::exp(-gamma * d);
}

// The definition of the unbiased estimate, one kernel evaluation per pair.
double direct_mmd2(const Set& x, const Set& y, double gamma) {
  // The within sums skip i == j, where the kernel is always 1 and would bias the estimate upwards.
  // The cross sum keeps all pairs, as its rows come from different sets.
  double xx = 0, yy = 0, xy = 0;
  for (std::size_t i = 0; i < x.rows; ++i)
    for (std::size_t j = 0; j < x.rows; ++j)
      if (i != j) xx += k(x, i, x, j, gamma);
  for (std::size_t i = 0; i < y.rows; ++i)
    for (std::size_t j = 0; j < y.rows; ++j)
      if (i != j) yy += k(y, i, y, j, gamma);
  for (std::size_t i = 0; i < x.rows; ++i)
    for (std::size_t j = 0; j < y.rows; ++j) xy += k(x, i, y, j, gamma);
  // Taken as double so the divisions are not done in integers. Each set needs two rows, or m * (m
  // - 1) is zero.
  const double m = x.rows, n = y.rows;
  return xx / (m * (m - 1)) + yy / (n * (n - 1)) - 2 * xy / (m * n);
}

class RbfMmdThreads : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RbfMmdThreads, MatchesDirectSums) {
  std::mt19937 rng(7);
  const std::vector<Set> xs = {random_set(2, 3, 0.0, rng), random_set(7, 3, 0.5, rng)};
  const std::vector<Set> ys = {random_set(5, 3, 0.0, rng), random_set(3, 3, 2.0, rng),
                               random_set(9, 3, -1.0, rng)};
  const std::vector<double> gammas = {0.1, 0.5, 2.0};
  std::vector<mm::SampleSet> xv, yv;
  for (const auto& s : xs) xv.push_back(s.view());
  for (const auto& s : ys) yv.push_back(s.view());
  // The output is laid out by gamma, then x set, then y set: gamma 1, x set 0, y set 2 is at (1 *
  // 2 + 0) * 3 + 2 = 8 of 18. The within terms have no y axis.
  std::vector<double> out(gammas.size() * xs.size() * ys.size()), within(gammas.size() * xs.size());
  mm::rbf_mmd_squared(xv, yv, gammas, GetParam(), out, within);
  for (std::size_t g = 0; g < gammas.size(); ++g) {
    for (std::size_t i = 0; i < xs.size(); ++i) {
      for (std::size_t j = 0; j < ys.size(); ++j) {
        EXPECT_NEAR(out[(g * xs.size() + i) * ys.size() + j], direct_mmd2(xs[i], ys[j], gammas[g]),
                    1e-12);
      }
      // The within term equals the estimate's first sum.
      const double m = xs[i].rows;
      double xx = 0;
      for (std::size_t a = 0; a < xs[i].rows; ++a)
        for (std::size_t b = 0; b < xs[i].rows; ++b)
          if (a != b) xx += k(xs[i], a, xs[i], b, gammas[g]);
      EXPECT_NEAR(within[g * xs.size() + i], xx / (m * (m - 1)), 1e-12);
    }
  }
}

// 64 threads far exceed the six set pairs, so this covers more threads than pairs.
INSTANTIATE_TEST_SUITE_P(ThreadCounts, RbfMmdThreads, ::testing::Values(1, 3, 64));

// Enough work to start threads: every thread count gives the serial result.
TEST(RbfMmd, ThreadedRunMatchesSerialRun) {
  std::mt19937 rng(11);
  const Set x = random_set(50, 8, 0.0, rng);
  std::vector<Set> ys;
  // The mean grows by 0.01 per set, up to 1.99, so the sets differ systematically as well as by
  // chance.
  for (int j = 0; j < 200; ++j) ys.push_back(random_set(40, 8, 0.01 * j, rng));
  const std::vector<mm::SampleSet> xv = {x.view()};
  std::vector<mm::SampleSet> yv;
  for (const auto& y : ys) yv.push_back(y.view());
  const std::vector<double> gammas = {0.1, 0.5};
  std::vector<double> serial(2 * ys.size()), threaded(2 * ys.size());
  mm::rbf_mmd_squared(xv, yv, gammas, 1, serial, {});
  mm::rbf_mmd_squared(xv, yv, gammas, 4, threaded, {});
  // Exact equality, not a tolerance: the thread count may not change the order in which a result's
  // terms are summed, since that would change the rounding.
  EXPECT_EQ(serial, threaded);
  // The last entry, 399, belongs to the second gamma and the last y set, hence 0.5 and ys.back().
  EXPECT_NEAR(serial[2 * ys.size() - 1], direct_mmd2(x, ys.back(), 0.5), 1e-12);
}

TEST(RbfMmd, SameSetScoresNearZeroAndShiftedSetHigher) {
  std::mt19937 rng(3);
  const Set a = random_set(200, 2, 0.0, rng), b = random_set(200, 2, 0.0, rng),
            c = random_set(200, 2, 3.0, rng);
  const std::vector<mm::SampleSet> xv = {a.view()}, yv = {b.view(), c.view()};
  const std::vector<double> gammas = {0.5};
  std::vector<double> out(2);
  mm::rbf_mmd_squared(xv, yv, gammas, 2, out, {});
  // An unbiased estimate scatters around zero and may be negative, hence the absolute value.
  EXPECT_LT(std::abs(out[0]), 0.02);
  // In expectation each within term is 1/3 and the cross term exp(-3)/3, so the score is near 2/3
  // - 0.033 = 0.63.
  EXPECT_GT(out[1], 0.5);
}

TEST(RbfMmd, RefusesBadSizesAndGammas) {
  std::mt19937 rng(1);
  const Set two = random_set(2, 3, 0, rng), one = random_set(1, 3, 0, rng),
            wide = random_set(4, 4, 0, rng);
  std::vector<double> out(1);
  const std::vector<double> good = {0.5}, bad = {-1.0};
  // One row has no pair for the within term, and a width of 4 cannot be compared with 3.
  const std::vector<mm::SampleSet> ok = {two.view()}, short_set = {one.view()},
                                   other_width = {wide.view()}, none = {};
  EXPECT_THROW(mm::rbf_mmd_squared(short_set, ok, good, 1, out, {}), std::invalid_argument);
  EXPECT_THROW(mm::rbf_mmd_squared(ok, other_width, good, 1, out, {}), std::invalid_argument);
  EXPECT_THROW(mm::rbf_mmd_squared(none, ok, good, 1, out, {}), std::invalid_argument);
  EXPECT_THROW(mm::rbf_mmd_squared(ok, ok, bad, 1, out, {}), std::invalid_argument);
  EXPECT_NO_THROW(mm::rbf_mmd_squared(ok, ok, good, 1, out, {}));
}

TEST(RbfMmd, ThreadCapStaysWithinCores) {
  // Zero asks for the machine's limit, which is also what an oversized request is cut down to.
  const std::size_t cores = mm::thread_cap(0);
  EXPECT_GE(cores, 1u);
  EXPECT_EQ(mm::thread_cap(1), 1u);
  EXPECT_EQ(mm::thread_cap(1 << 20), cores);
}

}  // namespace
