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

TEST(RegressionSegments, TicksAcrossTheWholeInt64RangeFitOneLine) {
  // tick differences beyond the int64 range must not wrap around
  const std::vector<std::int64_t> t{INT64_MIN, -(std::int64_t{1} << 62), 0, std::int64_t{1} << 62, INT64_MAX};
  const std::vector<double> v{0.0, 1.0, 2.0, 3.0, 4.0 - 0x1p-62};
  const auto segments = se::regression_segments(t, v, 1e-9, 1, false);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_NEAR(segments[0].slope * 0x1p62, 1.0, 1e-12);
  EXPECT_NEAR(segments[0].intercept, 0.0, 1e-12);
}

TEST(RegressionSegments, HugeValuesKeepTheirLineAndResiduals) {
  // sums of values near the largest double must not overflow into a NaN line reported as a perfect fit
  const std::vector<std::int64_t> t{0, 1, 2, 3};
  const std::vector<double> line{-1.5e308, -0.5e308, 0.5e308, 1.5e308};
  const auto one = se::regression_segments(t, line, 0.0, 1, false);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_DOUBLE_EQ(one[0].slope, 1e308);
  EXPECT_DOUBLE_EQ(one[0].intercept, -1.5e308);
  const std::vector<double> zigzag{0.5e308, -0.5e308, 0.5e308, -0.5e308};
  for (const auto& s : se::regression_segments(t, zigzag, 1e307, 1, false)) {
    EXPECT_TRUE(std::isfinite(s.slope) && std::isfinite(s.intercept));
    EXPECT_LE(s.max_error, 1e307);
  }
}

TEST(RegressionSegments, RefusesBadSettings) {
  const std::vector<std::int64_t> t{0, 1};
  const std::vector<double> v{0, NAN};
  EXPECT_THROW(se::regression_segments(t, v, 1.0, 1, false), std::invalid_argument);
  const std::vector<double> infinite{0, INFINITY};
  EXPECT_THROW(se::regression_segments(t, infinite, 1.0, 1, false), std::invalid_argument);
  const std::vector<double> w{0, 1};
  EXPECT_THROW(se::regression_segments(t, w, -1.0, 1, false), std::invalid_argument);
  EXPECT_THROW(se::regression_segments(t, w, 1.0, 0, false), std::invalid_argument);
  EXPECT_TRUE(se::regression_segments({}, {}, 1.0, 1, false).empty());
}
