#pragma once
// Regression-based segmentation of a series: the series is cut, from its
// first observation on, into consecutive segments on each of which a
// least-squares line of value over time tick fits every observation within
// `max_error`.  A segment starts with two observations (a line through them
// fits exactly) and grows by `skip` observations at a time while the fit
// holds; the first growth step that breaks it ends the segment.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavori::series {

struct RegressionSegment {
  std::size_t begin;  // first observation (position in the series)
  std::size_t end;    // one past the last observation
  double slope;       // value change per tick
  double intercept;   // fitted value at the tick of `begin`
  double max_error;   // largest absolute residual on the segment
};

// Segments of (ticks, values); ticks ascending, values without NaN.  With
// `use_relative` a residual is measured against the largest absolute value of
// the segment (a segment of zeros has residuals of zero).
// Throws std::invalid_argument for sizes that differ, a NaN value, a
// negative or NaN max_error, or skip == 0.
std::vector<RegressionSegment> regression_segments(std::span<const std::int64_t> ticks,
                                                   std::span<const double> values, double max_error,
                                                   std::size_t skip, bool use_relative);

}  // namespace tavori::series
