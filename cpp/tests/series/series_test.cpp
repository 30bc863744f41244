// Observation buffers, the time reference system and summary statistics,
// each held to a direct reference (full sort, two-pass formulas).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tavori/series/buffer.hpp"
#include "tavori/series/summary.hpp"
#include "tavori/series/trs.hpp"

namespace ts = tavori::series;

namespace {

// Percentile by full sort with linear interpolation (the reference).
double sorted_percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  // The rank h runs from 0 at q = 0 to size - 1 at q = 100. For eight values and q = 12.5 it is
  // 0.125 * 7 = 0.875, so the result lies 0.875 of the way from v[0] to v[1]. An empty v would
  // wrap size() - 1, so callers must pass at least one value.
  const double h = q / 100.0 * static_cast<double>(v.size() - 1);
  const auto k = static_cast<std::size_t>(std::floor(h));
  // At q = 100, or with a single value, k is already the last index and v[k + 1] would read past
  // the end.
  if (k + 1 >= v.size()) return v.back();
  return v[k] + (h - static_cast<double>(k)) * (v[k + 1] - v[k]);
}

}  // namespace

TEST(SeriesBuffer, SortsStablyByTick) {
  // Tick 1 occurs twice, with "a1" given before "a2"; an unstable sort could swap them.
  ts::StringBuffer b({3, 1, 2, 1}, {"c", "a1", "b", "a2"});
  EXPECT_EQ(std::vector<std::int64_t>(b.ticks().begin(), b.ticks().end()), (std::vector<std::int64_t>{1, 1, 2, 3}));
  EXPECT_EQ(std::vector<std::string>(b.values().begin(), b.values().end()),
            (std::vector<std::string>{"a1", "a2", "b", "c"}));
}

TEST(SeriesBuffer, RefusesLengthMismatchAndBadSlice) {
  EXPECT_THROW(ts::DoubleBuffer({1, 2}, {1.0}), std::invalid_argument);
  ts::DoubleBuffer b({1, 2}, {1.0, 2.0});
  EXPECT_THROW(b.slice({1, 3}), std::out_of_range);
  // Slices are half-open, so {1, 2} holds just the second observation.
  EXPECT_EQ(b.slice({1, 2}).values()[0], 2.0);
}

// An empty start or end leaves that side unbounded. The fields begin and stop are the expected
// half-open index range, not ticks.
struct RangeCase {
  std::optional<std::int64_t> start, end;
  bool inclusive;
  std::size_t begin, stop;
};

class FindRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(FindRange, MatchesDirectScan) {
  const std::vector<std::int64_t> ticks{1, 2, 2, 4, 7};
  const auto c = GetParam();
  const auto r = ts::find_range(ticks, c.start, c.end, c.inclusive);
  EXPECT_EQ(r.begin, c.begin);
  EXPECT_EQ(r.end, c.stop);
}

// Over ticks 1, 2, 2, 4, 7 the bounds 2 to 4 give indexes [1, 4) when inclusive. When exclusive,
// both 2s and the 4 drop out, leaving the empty range [3, 3). Crossed bounds such as 5 to 1 must
// also give an empty range, here [4, 4), and not one whose end precedes its begin.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindRange,
    ::testing::Values(RangeCase{2, 4, true, 1, 4}, RangeCase{2, 4, false, 3, 3}, RangeCase{std::nullopt, 2, true, 0, 3},
                      RangeCase{3, std::nullopt, false, 3, 5}, RangeCase{8, 9, true, 5, 5},
                      RangeCase{5, 1, true, 4, 4}, RangeCase{std::nullopt, std::nullopt, false, 0, 5}));

TEST(TimeReference, RoundsDownAndRoundTrips) {
  ts::TimeReference trs(1000, 500);
  EXPECT_EQ(trs.to_tick(500), 0);
  EXPECT_EQ(trs.to_tick(1499), 0);
  EXPECT_EQ(trs.to_tick(1500), 1);
  // One unit before the origin belongs to tick -1. Plain integer division of -1 by 1000 truncates
  // to 0 and would merge it with tick 0.
  EXPECT_EQ(trs.to_tick(499), -1);
  EXPECT_EQ(trs.to_time(-1), -500);
  EXPECT_THROW(ts::TimeReference(0, 0), std::invalid_argument);
  EXPECT_THROW(trs.to_time(std::numeric_limits<std::int64_t>::max()), std::overflow_error);
}

TEST(Summary, MatchesDirectFormulas) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal(3.0, 2.0);
  // One value has no sample variance, since n - 1 is 0, and two is the smallest size that has one.
  // At 5 and 10001 the quartile ranks are whole numbers, while 1000 gives 0.25 * 999 = 249.75 and
  // so needs interpolation.
  for (const std::size_t n : {1u, 2u, 5u, 1000u, 10001u}) {
    std::vector<double> v(n);
    for (auto& x : v) x = normal(rng);
    const auto s = ts::summarize<double>(v);
    double mean = 0.0;
    for (const double x : v) mean += x;
    mean /= static_cast<double>(n);
    double ss = 0.0;
    for (const double x : v) ss += (x - mean) * (x - mean);
    EXPECT_EQ(s.count, n);
    EXPECT_NEAR(s.mean, mean, 1e-12);
    if (n > 1) EXPECT_NEAR(s.variance, ss / static_cast<double>(n - 1), 1e-9);
    else EXPECT_TRUE(std::isnan(s.variance));
    EXPECT_EQ(s.min, *std::min_element(v.begin(), v.end()));
    EXPECT_EQ(s.max, *std::max_element(v.begin(), v.end()));
    EXPECT_NEAR(s.p25, sorted_percentile(v, 25), 1e-12);
    EXPECT_NEAR(s.p50, sorted_percentile(v, 50), 1e-12);
    EXPECT_NEAR(s.p75, sorted_percentile(v, 75), 1e-12);
  }
}

TEST(Summary, SkipsNaNAndHandlesEmpty) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Without the NaNs the values are 4, 1, 2: count 3, mean 7/3, median 2.
  const std::vector<double> v{nan, 4.0, 1.0, nan, 2.0};
  const auto s = ts::summarize<double>(v);
  EXPECT_EQ(s.count, 3u);
  EXPECT_DOUBLE_EQ(s.mean, 7.0 / 3.0);
  EXPECT_DOUBLE_EQ(s.p50, 2.0);
  const auto e = ts::summarize<double>(std::span<const double>{});
  EXPECT_EQ(e.count, 0u);
  EXPECT_TRUE(std::isnan(e.mean) && std::isnan(e.min) && std::isnan(e.p50));
}

TEST(Percentiles, AnyOrderWithTiesMatchesSort) {
  const std::vector<std::int64_t> v{5, 1, 1, 9, 3, 3, 3, 8};
  // Sorted, the values are 1, 1, 3, 3, 3, 5, 8, 9. The requests are unsorted and repeat 50, and
  // each answer must stand at the index of its request: p[0] is the 90th percentile, 8 + 0.3 * (9
  // - 8) = 8.3.
  const std::vector<double> q{90, 0, 50, 50, 100, 12.5};
  const auto p = ts::percentiles<std::int64_t>(v, q);
  const std::vector<double> d(v.begin(), v.end());
  for (std::size_t i = 0; i < q.size(); ++i) EXPECT_NEAR(p[i], sorted_percentile(d, q[i]), 1e-12) << q[i];
  const std::vector<double> bad{101};
  EXPECT_THROW(ts::percentiles<std::int64_t>(v, bad), std::invalid_argument);
}

TEST(TimeReference, BatchesMatchSingleCalls) {
  // The negative origin and tick test the sign handling: tick -3 maps to -7 - 180000 = -180007,
  // and must come back as -3.
  ts::TimeReference trs(60'000, -7);
  const std::vector<std::int64_t> ticks{-3, 0, 5, 1'000'000};
  std::vector<std::int64_t> times(ticks.size()), back(ticks.size());
  trs.to_times(ticks, times);
  trs.to_ticks(times, back);
  for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(times[i], trs.to_time(ticks[i]));
  EXPECT_EQ(back, ticks);
}
