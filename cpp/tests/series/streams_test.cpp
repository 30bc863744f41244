// Live-series kernels: interpolation at new ticks and windows over ticks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tavori/series/streams.hpp"

namespace ts = tavori::series;

namespace {

std::vector<double> at(const std::vector<std::int64_t>& t, const std::vector<double>& v,
                       const std::vector<std::int64_t>& q, ts::InterpolationKind k) {
  // The kernel fills a buffer the caller owns, one value per query tick, so it is sized before the
  // call.
  std::vector<double> out(q.size());
  ts::interpolate_at(t, v, q, k, out);
  return out;
}

}  // namespace

TEST(InterpolateAt, KindsBetweenAndOutsideKnownTicks) {
  const std::vector<std::int64_t> t{10, 20, 40};
  const std::vector<double> v{1.0, 3.0, 7.0};
  const std::vector<std::int64_t> q{5, 10, 15, 30, 36, 50};
  // Between known ticks the value follows the line: 36 lies 16/20 of the way from 20 to 40, so 3 +
  // 0.8 * 4 = 6.2. Outside them, 5 and 50 take the value of the nearer end and are not
  // extrapolated.
  EXPECT_EQ(at(t, v, q, ts::InterpolationKind::kLinear), (std::vector<double>{1.0, 1.0, 2.0, 5.0, 6.2, 7.0}));
  // 15 and 30 are each equally far from both neighbours and take the earlier one; 36 is nearer to
  // 40.
  EXPECT_EQ(at(t, v, q, ts::InterpolationKind::kNearest), (std::vector<double>{1.0, 1.0, 1.0, 3.0, 7.0, 7.0}));
  // No known tick precedes 5, so the first result is NaN. NaN is unequal to itself, so it is
  // checked apart and left out of the vector comparison.
  const auto prev = at(t, v, q, ts::InterpolationKind::kPrevious);
  EXPECT_TRUE(std::isnan(prev[0]));
  EXPECT_EQ(std::vector<double>(prev.begin() + 1, prev.end()), (std::vector<double>{1.0, 1.0, 3.0, 3.0, 7.0}));
  // This mirrors the previous kind: 50 has no later tick and gives NaN, while 10 is itself known
  // and gives its own value.
  const auto next = at(t, v, q, ts::InterpolationKind::kNext);
  EXPECT_TRUE(std::isnan(next.back()));
  EXPECT_EQ(std::vector<double>(next.begin(), next.end() - 1), (std::vector<double>{1.0, 1.0, 3.0, 7.0, 7.0}));
  // With no known points there is no end value to hold, so even the linear kind gives NaN.
  EXPECT_TRUE(std::isnan(at({}, {}, {1}, ts::InterpolationKind::kLinear)[0]));
  EXPECT_THROW(ts::interpolation_kind("cubic"), std::invalid_argument);
}

TEST(Grid, CeilAndTicksIncludingNegative) {
  EXPECT_EQ(ts::grid_ceil(7, 5), 10);
  EXPECT_EQ(ts::grid_ceil(10, 5), 10);
  // Rounding up moves a negative tick toward zero, so -7 goes to -5 and not to -10.
  EXPECT_EQ(ts::grid_ceil(-7, 5), -5);
  // The end is inclusive, but 25 would pass 24, so the grid stops at 20.
  EXPECT_EQ(ts::grid_ticks(10, 24, 5), (std::vector<std::int64_t>{10, 15, 20}));
  EXPECT_TRUE(ts::grid_ticks(10, 9, 5).empty());
  EXPECT_THROW(ts::grid_ceil(1, 0), std::invalid_argument);
}

TEST(Grid, FarTicksAreRefusedNotOverflowed) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(ts::grid_ceil(kMax - 8, 10), kMax - 7);  // 9223372036854775800
  EXPECT_THROW(ts::grid_ceil(kMax - 5, 10), std::invalid_argument);  // the next multiple lies past int64
  // The last tick is exactly kMax, and the one after it cannot be formed in int64.
  EXPECT_EQ(ts::grid_ticks(kMax - 20, kMax, 10), (std::vector<std::int64_t>{kMax - 20, kMax - 10, kMax}));
  constexpr std::int64_t kQuarter = std::int64_t{1} << 62;  // a span past the int64 range, few ticks
  EXPECT_EQ(ts::grid_ticks(-kQuarter, kQuarter, kQuarter), (std::vector<std::int64_t>{-kQuarter, 0, kQuarter}));
  // The minimum is -2 * kQuarter. A fifth tick would be 2^63, one more than kMax, so the grid ends
  // at kQuarter.
  EXPECT_EQ(ts::grid_ticks(std::numeric_limits<std::int64_t>::min(), kMax, kQuarter),
            (std::vector<std::int64_t>{-2 * kQuarter, -kQuarter, 0, kQuarter}));
  // a grid across (nearly) the whole tick range is refused with its size, not a failed allocation
  EXPECT_THROW(ts::grid_ticks(-(std::int64_t{1} << 62), std::int64_t{1} << 62, 1), std::length_error);
  // Both ends count, so 0 to kMaxBatchItems makes one tick more than a batch may hold.
  EXPECT_THROW(ts::grid_ticks(0, ts::kMaxBatchItems, 1), std::length_error);
}

TEST(Windows, CountTimeAndAnchor) {
  // Windows of 3 positions every 2 among 5 are [0, 3) and [2, 5); a third would start at 4 and run
  // past the end.
  const auto c = ts::count_windows(5, 3, 2);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1].begin, 2u);
  EXPECT_EQ(c[1].end, 5u);
  EXPECT_TRUE(ts::count_windows(2, 3, 1).empty());
  const std::vector<std::int64_t> t{0, 1, 4, 5, 9, 12};
  const auto w = ts::time_windows(t, 0, 5, 5, 12);  // [0,5) and [5,10); [10,15) is not complete
  ASSERT_EQ(w.size(), 2u);
  // Window bounds are indexes into t, not ticks: 0, 1 and 4 fill indexes [0, 3). Tick 5 is outside
  // the first window and opens the second.
  EXPECT_EQ(w[0].begin, 0u);
  EXPECT_EQ(w[0].end, 3u);
  EXPECT_EQ(w[1].begin, 3u);
  EXPECT_EQ(w[1].end, 5u);
  const std::vector<std::int64_t> anchors{5};
  // Unlike the time windows, an anchor's reach includes both ends, so tick 9 counts and the index
  // range is [2, 5).
  const auto a = ts::anchor_windows(t, anchors, 1, 4);  // ticks in [4, 9]
  EXPECT_EQ(a[0].begin, 2u);
  EXPECT_EQ(a[0].end, 5u);
  EXPECT_THROW(ts::count_windows(3, 0, 1), std::invalid_argument);
}

TEST(Windows, AnchorReachesBeyondTheTickRangeSaturate) {
  // "everything after" (or before) an anchor: the reach must not wrap around
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::int64_t> t{-5, 0, 5, 9};
  const std::vector<std::int64_t> anchors{5, -5};
  // 5 + kMax does not fit in int64. Wrapped, it would be a hugely negative end and the window
  // would come out empty; held at the top of the range, it takes ticks 5 and 9.
  const auto after = ts::anchor_windows(t, anchors, 0, kMax);
  EXPECT_EQ(after[0].begin, 2u);
  EXPECT_EQ(after[0].end, 4u);
  EXPECT_EQ(after[1].begin, 0u);
  EXPECT_EQ(after[1].end, 4u);
  const auto before = ts::anchor_windows(t, anchors, kMax, 0);
  EXPECT_EQ(before[0].begin, 0u);
  EXPECT_EQ(before[0].end, 3u);
  const std::vector<std::int64_t> low{std::numeric_limits<std::int64_t>::min(), 0};
  const std::vector<std::int64_t> first{low[0]};
  // The lowest tick minus 10 does not fit either. The lower bound stays at the minimum, so the
  // anchor still finds itself at index 0, and tick 0 stays far out of reach.
  const auto edge = ts::anchor_windows(low, first, 10, 10);
  EXPECT_EQ(edge[0].begin, 0u);
  EXPECT_EQ(edge[0].end, 1u);
}

TEST(InterpolateAt, TicksAcrossTheWholeRangeDoNotOverflow) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kQuarter = std::int64_t{1} << 62;
  const std::vector<std::int64_t> q{-kQuarter, 0, kQuarter};
  // The two known ticks are 2^64 - 1 apart, too far for a signed 64-bit difference. The queries
  // lie at about a quarter, a half and three quarters of that span, which round to the exact
  // doubles expected.
  EXPECT_EQ(at({kMin, kMax}, {0.0, 1.0}, q, ts::InterpolationKind::kLinear), (std::vector<double>{0.25, 0.5, 0.75}));
  // 0 lies one tick nearer the top end; a tie takes the earlier point
  EXPECT_EQ(at({kMin, kMax}, {0.0, 1.0}, q, ts::InterpolationKind::kNearest), (std::vector<double>{0.0, 1.0, 1.0}));
  // With the top end one lower, -1 is 2^63 - 1 ticks from both points, a true tie.
  EXPECT_EQ(at({kMin, kMax - 1}, {0.0, 1.0}, {-1}, ts::InterpolationKind::kNearest), (std::vector<double>{0.0}));
}

TEST(Windows, CountsAcrossTheWholeRangeAreRefusedOrEmptyNotOverflowed) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_THROW(ts::grid_ticks(kMin, kMax, 1), std::length_error);  // 2^64 ticks: the count wrapped to 0
  const std::vector<std::int64_t> t{0, 1, 2, 3};
  EXPECT_TRUE(ts::time_windows(t, kMin, 1, 1, kMin).empty());  // horizon - window lies below the range
  EXPECT_THROW(ts::time_windows(t, kMin, 1, 1, kMax), std::length_error);
  // Windows of one tick at each step up to this horizon number kMaxBatchItems + 1, one too many.
  EXPECT_THROW(ts::time_windows(t, 0, 1, 1, ts::kMaxBatchItems + 1), std::length_error);
  const auto top = ts::time_windows(t, kMax - 2, 1, 1, kMax);  // [max - 2, max - 1) and [max - 1, max)
  ASSERT_EQ(top.size(), 2u);
  // All of t lies below these windows, so they are empty and sit at index 4, the end of t.
  EXPECT_EQ(top[1].begin, 4u);
  EXPECT_EQ(top[1].end, 4u);
  EXPECT_EQ(ts::time_windows(t, 0, 2, kMax, kMax).size(), 1u);  // the second start would lie past the range
  EXPECT_THROW(ts::count_windows(std::size_t{1} << 62, 1, 1), std::length_error);
  EXPECT_THROW(ts::count_windows(std::numeric_limits<std::size_t>::max(), 1, 1), std::length_error);
  // The limit is on the number of windows, not on their length or on n, so one huge window is
  // accepted.
  const auto whole = ts::count_windows(std::size_t{1} << 62, std::size_t{1} << 62, 1);  // one window of all
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].end, std::size_t{1} << 62);
  // EXPECT_THROW cannot look at the message, so the text is checked in a catch block. That block
  // would pass silently if nothing were thrown; the same call under EXPECT_THROW above covers that
  // case.
  try {
    ts::count_windows(std::size_t{1} << 62, 1, 1);
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(),
                 "cutting windows of 1 positions every 1 among n = 4611686018427387904 makes 4611686018427387904 "
                 "windows, more than the 67108864 one batch may hold; choose a larger step");
  }
}

TEST(Windows, WindowsStartingByTheLastTickReachPastTheRange) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::int64_t> t{kMax - 3, kMax - 1, kMax};
  // [max - 3, max + 1) holds every tick; [max - 1, max + 3) the last two
  const auto w = ts::windows_starting_by(t, kMax - 3, 4, 2, kMax);
  // The last argument bounds where a window may start, not where it ends, so windows running past
  // the range are kept, whereas time_windows drops incomplete ones. A third start at max + 1 would
  // lie past the bound.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].begin, 0u);
  EXPECT_EQ(w[0].end, 3u);
  EXPECT_EQ(w[1].begin, 1u);
  EXPECT_EQ(w[1].end, 3u);
  EXPECT_TRUE(ts::windows_starting_by(t, kMax, 1, 1, kMax - 1).empty());
  EXPECT_THROW(ts::windows_starting_by(t, 0, 1, 0, kMax), std::invalid_argument);
}
