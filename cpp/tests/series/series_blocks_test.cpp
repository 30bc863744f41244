#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "tavori/series/regression_segments.hpp"
#include "tavori/series/zscore.hpp"

namespace se = tavori::series;

TEST(ZScore, ScalesAndCentres) {
  const std::vector<double> v{1, 2, 3};
  std::vector<double> out(3);
  se::z_score(v, 2.0, 0.5, out);
  EXPECT_DOUBLE_EQ(out[0], -2.0);
  EXPECT_DOUBLE_EQ(out[2], 2.0);
}

TEST(ZScore, ZeroDeviationOnlyCentresAndNegativeIsRefused) {
  const std::vector<double> v{4, 4, 5};
  std::vector<double> out(3);
  se::z_score(v, 4.0, 0.0, out);
  EXPECT_EQ(out, (std::vector<double>{0, 0, 1}));
  EXPECT_THROW(se::z_score(v, 4.0, -1.0, out), std::invalid_argument);
}

TEST(RegressionSegments, TwoLinesMeetAtTheBend) {
  std::vector<std::int64_t> t;
  std::vector<double> v;
  for (int i = 0; i < 20; ++i) {
    t.push_back(i);
    v.push_back(i < 10 ? 2.0 * i : 20.0 - 3.0 * (i - 10));
  }
  const auto segments = se::regression_segments(t, v, 1e-9, 1, false);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].begin, 0u);
  EXPECT_EQ(segments[0].end, 11u);  // the bend lies on both lines
  EXPECT_NEAR(segments[0].slope, 2.0, 1e-12);
  EXPECT_NEAR(segments[1].slope, -3.0, 1e-12);
  EXPECT_EQ(segments[1].end, 20u);
}

TEST(RegressionSegments, RefusesBadSettings) {
  const std::vector<std::int64_t> t{0, 1};
  const std::vector<double> v{0, NAN};
  EXPECT_THROW(se::regression_segments(t, v, 1.0, 1, false), std::invalid_argument);
  const std::vector<double> w{0, 1};
  EXPECT_THROW(se::regression_segments(t, w, -1.0, 1, false), std::invalid_argument);
  EXPECT_THROW(se::regression_segments(t, w, 1.0, 0, false), std::invalid_argument);
  EXPECT_TRUE(se::regression_segments({}, {}, 1.0, 1, false).empty());
}
