/*
 * Checks z-score scaling and the cutting of a series into straight-line segments. The segment
 * tests start with a bend that can be worked by hand, go on to ticks and values at the edge of
 * their number ranges, and then compare random series with segments_by_definition, which refits
 * the line at every step. Segments are half-open index ranges that follow each other without gaps,
 * and their intercept is taken at their own first tick.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <random>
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
  // With no spread there is nothing to divide by, so only the mean is subtracted: 5 - 4 = 1, with
  // no infinity or NaN.
  se::z_score(v, 4.0, 0.0, out);
  EXPECT_EQ(out, (std::vector<double>{0, 0, 1}));
  EXPECT_THROW(se::z_score(v, 4.0, -1.0, out), std::invalid_argument);
}

TEST(RegressionSegments, TwoLinesMeetAtTheBend) {
  std::vector<std::int64_t> t;
  std::vector<double> v;
  for (int i = 0; i < 20; ++i) {
    t.push_back(i);
    // Both formulas give 20 at i = 10, so that point fits either line. The first segment grows as
    // far as it can and takes it, which makes its exclusive end 11.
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
  // Ticks rise in steps of 2^62 and values by 1. INT64_MAX is one tick short of 2^63, hence the
  // small correction to the last value.
  const std::vector<double> v{0.0, 1.0, 2.0, 3.0, 4.0 - 0x1p-62};
  const auto segments = se::regression_segments(t, v, 1e-9, 1, false);
  ASSERT_EQ(segments.size(), 1u);
  // Scaled up to about 1 before comparing; unscaled, the slope of 2^-62 would pass the tolerance
  // even if it came out as 0.
  EXPECT_NEAR(segments[0].slope * 0x1p62, 1.0, 1e-12);
  // The intercept belongs to the first tick, INT64_MIN; at tick 0 the line stands at 2.
  EXPECT_NEAR(segments[0].intercept, 0.0, 1e-12);
}

TEST(RegressionSegments, HugeValuesKeepTheirLineAndResiduals) {
  // sums of values near the largest double must not overflow into a NaN line reported as a perfect fit
  const std::vector<std::int64_t> t{0, 1, 2, 3};
  // The ends lie 3e308 apart, more than the largest double of about 1.8e308, so even their
  // difference overflows. With an error bound of 0 the line must still be exact.
  const std::vector<double> line{-1.5e308, -0.5e308, 0.5e308, 1.5e308};
  const auto one = se::regression_segments(t, line, 0.0, 1, false);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_DOUBLE_EQ(one[0].slope, 1e308);
  EXPECT_DOUBLE_EQ(one[0].intercept, -1.5e308);
  // Neighbours differ by 1e308, ten times the bound. Two points always fit a line, but a third
  // pushes the residuals far above 1e307.
  const std::vector<double> zigzag{0.5e308, -0.5e308, 0.5e308, -0.5e308};
  for (const auto& s : se::regression_segments(t, zigzag, 1e307, 1, false)) {
    EXPECT_TRUE(std::isfinite(s.slope) && std::isfinite(s.intercept));
    EXPECT_LE(s.max_error, 1e307);
  }
}

namespace {

// The segmentation by its definition: every growth step refits the line and
// measures every residual (the library decides most steps from convex hulls).
std::vector<se::RegressionSegment> segments_by_definition(const std::vector<std::int64_t>& t,
                                                          const std::vector<double>& v, double max_error,
                                                          std::size_t skip, bool relative) {
  // Least squares over [b, e) from plain sums. Ticks are taken relative to the first one, which
  // keeps the squares small when ticks are as large as 1.7e12.
  auto fit = [&](std::size_t b, std::size_t e) {
    const double n = static_cast<double>(e - b);
    double sx = 0, sy = 0, sxx = 0, sxy = 0, largest = 0;
    for (std::size_t i = b; i < e; ++i) {
      const double x = static_cast<double>(t[i] - t[b]);
      sx += x, sy += v[i], sxx += x * x, sxy += x * v[i];
      largest = std::max(largest, std::abs(v[i]));
    }
    const double d = n * sxx - sx * sx;
    se::RegressionSegment s{b, e, 0.0, sy / n, 0.0};
    // d is 0 when all ticks are equal or there is one point. No slope can be found then, so the
    // line stays flat at the mean.
    if (d > 0) {
      s.slope = (n * sxy - sx * sy) / d;
      s.intercept = (sy - s.slope * sx) / n;
    }
    for (std::size_t i = b; i < e; ++i) {
      double r = std::abs(v[i] - (s.intercept + s.slope * static_cast<double>(t[i] - t[b])));
      // Relative error is measured against the largest magnitude within the segment; a segment of
      // zeros counts as a perfect fit.
      if (relative) r = largest > 0 ? r / largest : 0.0;
      s.max_error = std::max(s.max_error, r);
    }
    return s;
  };
  std::vector<se::RegressionSegment> out;
  for (std::size_t b = 0; b < v.size();) {
    // A segment starts with two points, or one at the tail, without testing the bound. Two points
    // on the same tick can therefore exceed it. Growth adds skip points at a time, and a step that
    // fails is dropped whole: with skip 3 the end goes 2, 5, 8.
    std::size_t e = std::min(b + 2, v.size());
    while (e < v.size() && fit(b, std::min(e + skip, v.size())).max_error <= max_error) e = std::min(e + skip, v.size());
    out.push_back(fit(b, e));
    b = e;
  }
  return out;
}

}  // namespace

TEST(RegressionSegments, SameSegmentsAsTheDefinition) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (int shape = 0; shape < 5; ++shape) {
    std::vector<std::int64_t> t;
    std::vector<double> v;
    // Shape 4 starts at a large tick with wide steps, where sums of raw squared ticks would lose
    // digits that the small shapes keep.
    std::int64_t tick = shape == 4 ? 1'700'000'000'000 : -50;
    double level = 0.0;
    for (int i = 0; i < 600; ++i) {
      tick += shape == 3 ? static_cast<std::int64_t>(rng() % 3) : (shape == 4 ? 3'600'000 : 1);  // shape 3: repeated ticks
      level += noise(rng);
      const double value = shape == 0 ? level                                   // random walk
                           : shape == 1 ? 0.5 * i + 0.01 * noise(rng)           // a noisy line
                           : shape == 2 ? static_cast<double>((i / 40) % 3)     // steps, exact lines
                                        : std::round(10 * std::sin(i / 25.0)) + noise(rng);
      t.push_back(tick);
      v.push_back(value);
    }
    for (const double max_error : {0.0, 0.05, 1.0, 5.0}) {
      for (const std::size_t skip : {1u, 3u}) {
        for (const bool relative : {false, true}) {
          // Relative errors are fractions of the largest value, so the bounds shrink tenfold to
          // stay meaningful: 5.0 becomes 0.5.
          const double bound = relative ? max_error / 10 : max_error;
          const auto got = se::regression_segments(t, v, bound, skip, relative);
          const auto want = segments_by_definition(t, v, bound, skip, relative);
          ASSERT_EQ(got.size(), want.size()) << shape << " " << bound << " " << skip << " " << relative;
          for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].begin, want[k].begin);
            EXPECT_EQ(got[k].end, want[k].end);
            // Compared without tolerance, so the reference must add and divide in an order that
            // rounds like the library. Rearranging the sums in fit can break this test while the
            // mathematics stays the same.
            EXPECT_EQ(got[k].slope, want[k].slope);
            EXPECT_EQ(got[k].intercept, want[k].intercept);
            EXPECT_EQ(got[k].max_error, want[k].max_error);
          }
        }
      }
    }
  }
}

TEST(RegressionSegments, RefusesBadSettings) {
  const std::vector<std::int64_t> t{0, 1};
  const std::vector<double> v{0, NAN};
  // Both NaN and infinity are refused up front, as no residual against them could be compared with
  // a bound.
  EXPECT_THROW(se::regression_segments(t, v, 1.0, 1, false), std::invalid_argument);
  const std::vector<double> infinite{0, INFINITY};
  EXPECT_THROW(se::regression_segments(t, infinite, 1.0, 1, false), std::invalid_argument);
  const std::vector<double> w{0, 1};
  EXPECT_THROW(se::regression_segments(t, w, -1.0, 1, false), std::invalid_argument);
  // A step of 0 would never move the end of a segment, so growth could not finish.
  EXPECT_THROW(se::regression_segments(t, w, 1.0, 0, false), std::invalid_argument);
  EXPECT_TRUE(se::regression_segments({}, {}, 1.0, 1, false).empty());
}
