/*
 * Checks the kernel that turns matrix columns into one training row per window and series.
 * series_rows reads the look-back and target values at the given positions, may replace them by
 * differences, may then standardize them by the window's own mean and scale, and also returns the
 * last raw value of each window. The run helper sizes every output from the specification before
 * calling it. Small worked examples fix the layout and arithmetic; the rest cover constant and
 * empty rows, bad columns or positions, and counts that overflow.
 */
#include "tavori/window/series_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tw = tavori::window;
using std::int64_t;

namespace {

struct Result {
  std::vector<double> rows, targets, last, mean, scale;
};

// Runs the kernel over a row-major n x m matrix of doubles.
Result run(const std::vector<double>& x, int64_t m, tw::Positions pos,
           std::vector<int64_t> features, std::vector<int64_t> targets,
           tw::SeriesRowsSpec spec) {
  const int64_t n = static_cast<int64_t>(x.size()) / m;
  // R counts the pairs of window and series; each pair has its own row, last value, mean and
  // scale.
  const int64_t R = pos.count * static_cast<int64_t>(features.size());
  // Differencing shortens a row by one, so its length comes from width() and not from the
  // look-back. Mean and scale are left empty unless standardizing is on.
  Result r{std::vector<double>(R * spec.width()), std::vector<double>(R * spec.pred_win),
           std::vector<double>(R), std::vector<double>(spec.standardize ? R : 0),
           std::vector<double>(spec.standardize ? R : 0)};
  const tw::MatrixView view{reinterpret_cast<const std::byte*>(x.data()), n, m,
                            m * 8, 8, 8};
  tw::series_rows(view, pos, features, targets, spec,
                  {r.rows, r.targets, r.last, r.mean, r.scale});
  return r;
}

// Two series a = 1, 2, 4, 7, 11 and b = 10, 20, 30, 40, 50 as columns 0 and 1.
const std::vector<double> kTwo = {1, 10, 2, 20, 4, 30, 7, 40, 11, 50};

}  // namespace

TEST(SeriesRows, SeriesTapsAreSeriesMajor) {
  const std::vector<int64_t> cols = {3, 1};
  const auto taps = tw::series_taps(-2, 2, cols);
  // All offsets of one column come before the next column, whereas block_taps lists every column
  // of a row before moving to the next row.
  EXPECT_EQ(taps.row_offset, (std::vector<int64_t>{-2, -1, -2, -1}));
  EXPECT_EQ(taps.column, (std::vector<int64_t>{3, 3, 1, 1}));
  EXPECT_THROW(tw::series_taps(0, -1, cols), std::invalid_argument);
}

TEST(SeriesRows, PlainRowsAndTargetsAreWindowMajorSeriesMinor) {
  const auto p = tw::window_positions(2, 2, 0, 5);  // positions 2, 3
  const auto r = run(kTwo, 2, p, {0, 1}, {0, 1}, {2, 2, false, false});
  // The window at position 2 gives 1, 2 for a and then 10, 20 for b; the window at position 3
  // follows.
  EXPECT_EQ(r.rows, (std::vector<double>{1, 2, 10, 20, 2, 4, 20, 30}));
  EXPECT_EQ(r.targets, (std::vector<double>{4, 7, 30, 40, 7, 11, 40, 50}));
  EXPECT_EQ(r.last, (std::vector<double>{2, 20, 4, 30}));
}

TEST(SeriesRows, DifferencesMeasureTargetsFromTheLastWindowValue) {
  const auto p = tw::window_positions(2, 2, 0, 5);
  const auto r = run(kTwo, 2, p, {0, 1}, {0, 1}, {2, 2, true, false});
  EXPECT_EQ(r.rows, (std::vector<double>{1, 10, 2, 10}));
  // Targets are distances from the last window value, not steps between neighbours: for a, 4 - 2 =
  // 2 and 7 - 2 = 5. The inputs, by contrast, are neighbour differences.
  EXPECT_EQ(r.targets, (std::vector<double>{2, 5, 10, 20, 3, 7, 10, 20}));
  EXPECT_EQ(r.last, (std::vector<double>{2, 20, 4, 30}));
}

TEST(SeriesRows, DifferencedStandardizedWorkedExample) {
  const std::vector<double> x = {1, 3, 6, 10, 15};
  const auto p = tw::window_positions(3, 1, 0, 5);
  // The first window 1, 3, 6 has differences 2 and 3, so its mean is 2.5 and its scale 0.5,
  // dividing by the count and not by one less. The target is 10 - 6 = 4, and (4 - 2.5) / 0.5 = 3.
  // Targets thus use the window's own statistics.
  const auto r = run(x, 1, p, {0}, {0}, {3, 1, true, true});
  EXPECT_EQ(r.rows, (std::vector<double>{-1, 1, -1, 1}));
  EXPECT_EQ(r.targets, (std::vector<double>{3, 3}));
  EXPECT_EQ(r.mean, (std::vector<double>{2.5, 3.5}));
  EXPECT_EQ(r.scale, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(r.last, (std::vector<double>{6, 10}));
}

TEST(SeriesRows, ConstantRowKeepsItsValueAsMeanAndScaleOne) {
  // 0.1 three times: a summed mean is off by one ulp and would give a tiny
  // non-zero deviation; the row must count as constant.
  const std::vector<double> x = {0.1, 0.1, 0.1, 0.3};
  const auto p = tw::window_positions(3, 1, 0, 4);
  const auto r = run(x, 1, p, {0}, {0}, {3, 1, false, true});
  EXPECT_EQ(r.mean[0], 0.1);
  EXPECT_EQ(r.scale[0], 1.0);
  EXPECT_EQ(r.rows, (std::vector<double>{0, 0, 0}));
  // With scale 1 the target is only shifted by the mean: 0.3 - 0.1.
  EXPECT_DOUBLE_EQ(r.targets[0], 0.2);
}

TEST(SeriesRows, EmptyRowsStandardizeToNaN) {
  const std::vector<double> x = {1, 2, 3};
  const auto p = tw::window_positions(1, 1, 0, 3);
  // Differencing a single value leaves a row of width 0. Its mean is NaN, and that carries over
  // into the targets.
  const auto r = run(x, 1, p, {0}, {0}, {1, 1, true, true});
  ASSERT_EQ(r.targets.size(), 2u);
  EXPECT_TRUE(std::isnan(r.mean[0]));
  EXPECT_TRUE(std::isnan(r.targets[1]));
}

TEST(SeriesRows, RefusesBadSettingsAndReadsOutsideTheMatrix) {
  const auto p = tw::window_positions(2, 1, 0, 5);
  // Features and targets are paired by position, so two against one is refused.
  EXPECT_THROW(run(kTwo, 2, p, {0, 1}, {0}, {2, 1, false, false}), std::invalid_argument);
  EXPECT_THROW(run(kTwo, 2, p, {0, 2}, {0, 1}, {2, 1, false, false}), std::out_of_range);
  // Position 1 with a look-back of 2 would read row -1.
  EXPECT_THROW(run(kTwo, 2, {1, 3}, {0}, {0}, {2, 1, false, false}), std::out_of_range);
  // Four windows from position 2 end at position 5, whose target row is one past the last row, 4.
  EXPECT_THROW(run(kTwo, 2, {2, 4}, {0}, {0}, {2, 1, false, false}), std::out_of_range);
  EXPECT_THROW(run(kTwo, 2, p, {0}, {0}, {2, 0, false, false}), std::invalid_argument);
  // negative columns count from the end
  const auto r = run(kTwo, 2, p, {-1}, {-1}, {2, 1, false, false});
  EXPECT_EQ(r.rows[0], 10);
}

TEST(SeriesRows, CountsThatOverflowAreRefused) {
  const std::vector<double> x(10, 1.0);
  const tw::MatrixView view{reinterpret_cast<const std::byte*>(x.data()), 5, 2, 16, 8, 8};
  const std::vector<int64_t> four{0, 1, 0, 1};
  // Zero-length outputs match a count that has wrapped to 0, so comparing sizes alone would not
  // catch the overflow.
  std::vector<double> empty;
  // 2^62 windows of four series: 2^64 rows, which would wrap to 0 and "succeed"
  EXPECT_THROW(tw::series_rows(view, {2, int64_t{1} << 62}, four, four, {2, 1, false, false},
                               {empty, empty, empty, empty, empty}),
               std::overflow_error);
  EXPECT_THROW(tw::series_taps(0, int64_t{1} << 62, four), std::overflow_error);
}
