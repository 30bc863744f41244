/*
 * Checks the row indexes that make up each forecasting window. A shape gives the look-back, the
 * number of steps ahead and the skipped rows; count_windows turns it and the row count into a
 * number of windows, and three fill functions write the positions, look-back rows and look-ahead
 * rows. The count must come first because the caller sizes the outputs from it. Results are held
 * to a worked example and to direct loops over many shapes, and bad or overflowing shapes must
 * throw.
 */
#include "tavori/window/plan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace tw = tavori::window;

namespace {

struct Plan {
  std::vector<std::int64_t> positions, lookback, ahead;
};

Plan make_plan(const tw::WindowShape& shape, std::int64_t n_rows) {
  const auto w = tw::count_windows(shape, n_rows);
  // Positions take one entry per window; the two row lists take lookback and pred_win entries per
  // window, stored window after window.
  Plan p{std::vector<std::int64_t>(w), std::vector<std::int64_t>(w * shape.lookback),
         std::vector<std::int64_t>(w * shape.pred_win)};
  tw::fill_positions(shape, n_rows, p.positions);
  tw::fill_lookback_rows(shape, n_rows, p.lookback);
  tw::fill_ahead_rows(shape, n_rows, p.ahead);
  return p;
}

}  // namespace

TEST(WindowPlan, WorkedExample) {
  // 7 rows, look-back 3, two steps ahead, one skipped observation:
  // positions 4 and 5.
  const Plan p = make_plan({3, 2, 1}, 7);
  EXPECT_EQ(p.positions, (std::vector<std::int64_t>{4, 5}));
  // The window at position 4 reads the three rows just before it. The skip only moves the first
  // position from 3 to 4, which leaves row 0 unused.
  EXPECT_EQ(p.lookback, (std::vector<std::int64_t>{1, 2, 3, 2, 3, 4}));
  EXPECT_EQ(p.ahead, (std::vector<std::int64_t>{4, 5, 5, 6}));
}

TEST(WindowPlan, MatchesDefinitionOverManyShapes) {
  for (std::int64_t L = 1; L <= 5; ++L)
    for (std::int64_t p = 1; p <= 4; ++p)
      for (std::int64_t s = 0; s <= 3; ++s)
        for (std::int64_t n = 0; n <= 14; ++n) {
          const Plan plan = make_plan({L, p, s}, n);
          std::int64_t w = 0;
          // The last position is n - p, so that its final look-ahead row i + p - 1 is still n - 1.
          // When n is too small the loop does not run, and the plan must be empty too.
          for (std::int64_t i = L + s; i <= n - p; ++i, ++w) {
            ASSERT_EQ(plan.positions[w], i);
            for (std::int64_t j = 0; j < L; ++j) ASSERT_EQ(plan.lookback[w * L + j], i - L + j);
            for (std::int64_t j = 0; j < p; ++j) ASSERT_EQ(plan.ahead[w * p + j], i + j);
          }
          ASSERT_EQ(static_cast<std::int64_t>(plan.positions.size()), w);
        }
}

TEST(WindowPlan, ExactlyEnoughRowsGivesOneWindow) {
  // 4 + 2 + 1 = 7 rows are just enough for one window.
  EXPECT_EQ(tw::count_windows({4, 2, 1}, 7), 1);
  EXPECT_EQ(tw::count_windows({4, 2, 1}, 6), 0);
}

TEST(WindowPlan, RejectsBadShapes) {
  EXPECT_THROW(tw::count_windows({0, 1, 0}, 10), std::invalid_argument);
  // A shape needs at least one step ahead, whereas window_positions accepts a horizon of zero.
  EXPECT_THROW(tw::count_windows({1, 0, 0}, 10), std::invalid_argument);
  EXPECT_THROW(tw::count_windows({1, 1, -1}, 10), std::invalid_argument);
  EXPECT_THROW(tw::count_windows({1, 1, 0}, -1), std::invalid_argument);
}

TEST(WindowPlan, RefusesCountsThatOverflow) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // lookback + skip past 2^63 - 1 would wrap to a huge negative first position
  EXPECT_THROW(tw::count_windows({std::int64_t{1} << 62, 1, std::int64_t{1} << 62}, 10),
               std::overflow_error);
  EXPECT_THROW(tw::count_windows({kMax, 1, 1}, kMax), std::overflow_error);
  // the largest representable series still counts exactly
  EXPECT_EQ(tw::count_windows({1, 1, 0}, kMax), kMax - 1);
  // an output size past 2^63 - 1 is refused, not wrapped to a small one
  std::vector<std::int64_t> out(4);
  // The window count itself fits, at about 2^62, but multiplied by the look-back of 2^62 it does
  // not.
  EXPECT_THROW(tw::fill_lookback_rows({std::int64_t{1} << 62, 1, 0}, kMax, out),
               std::overflow_error);
}

TEST(WindowPlan, RejectsWrongOutputSize) {
  std::vector<std::int64_t> out(3);
  // Five rows give 3 windows of 2 look-back rows, so 6 entries are needed and 3 are refused.
  EXPECT_THROW(tw::fill_lookback_rows({2, 1, 0}, 5, out), std::invalid_argument);
}
