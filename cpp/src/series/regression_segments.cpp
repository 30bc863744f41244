#include "tavori/series/regression_segments.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavori::series {

namespace {

struct Line {
  double slope;
  double intercept;
  double max_error;
};

// Offset of a tick from the segment's first tick x0, exact in unsigned 64-bit
// arithmetic, so ticks far apart (beyond the int64 range) do not wrap around.
double offset(std::int64_t t, std::int64_t x0) {
  const auto u = static_cast<std::uint64_t>(t), u0 = static_cast<std::uint64_t>(x0);
  return t >= x0 ? static_cast<double>(u - u0) : -static_cast<double>(u0 - u);
}

// The exponent e of the power of two 2^e at or above `largest` (0 for 0),
// kept at least -1000 so that 2^-e stays a finite double.
int scale_exponent(double largest) {
  int e = 0;
  if (largest > 0) std::frexp(largest, &e);
  return std::max(e, -1000);
}

// Least-squares line over [begin, end) with ticks measured from ticks[begin]
// and multiplied by 2^-ex, values multiplied by 2^-ey, and its largest
// (absolute or relative) residual, all in those scaled units.
Line scaled_fit(std::span<const std::int64_t> ticks, std::span<const double> values, std::size_t begin,
                std::size_t end, bool use_relative, int ex, int ey) {
  const auto x0 = ticks[begin];
  const double n = static_cast<double>(end - begin);
  const double fx = std::ldexp(1.0, -ex), fy = std::ldexp(1.0, -ey);
  double sx = 0, sy = 0, sxx = 0, sxy = 0, largest = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const double x = offset(ticks[i], x0) * fx, y = values[i] * fy;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
    largest = std::max(largest, std::abs(y));
  }
  const double denominator = n * sxx - sx * sx;
  Line line{0.0, sy / n, 0.0};
  if (denominator > 0) {
    line.slope = (n * sxy - sx * sy) / denominator;
    line.intercept = (sy - line.slope * sx) / n;
  }
  for (std::size_t i = begin; i < end; ++i) {
    const double x = offset(ticks[i], x0) * fx;
    double residual = std::abs(values[i] * fy - (line.intercept + line.slope * x));
    if (use_relative) residual = largest > 0 ? residual / largest : 0.0;
    line.max_error = std::max(line.max_error, residual);
  }
  return line;
}

// The line of scaled_fit in the units of the series.  The sums run unscaled
// first; when they overflow (values or tick spans near the largest double),
// again over ticks and values divided by powers of two that bring them to at
// most 1, an exact scaling that gives the same line without the overflow.
Line fit(std::span<const std::int64_t> ticks, std::span<const double> values, std::size_t begin,
         std::size_t end, bool use_relative) {
  Line line = scaled_fit(ticks, values, begin, end, use_relative, 0, 0);
  if (std::isfinite(line.slope) && std::isfinite(line.intercept) && std::isfinite(line.max_error)) return line;
  double x_largest = 0, y_largest = 0;
  for (std::size_t i = begin; i < end; ++i) {
    x_largest = std::max(x_largest, std::abs(offset(ticks[i], ticks[begin])));
    y_largest = std::max(y_largest, std::abs(values[i]));
  }
  const int ex = scale_exponent(x_largest), ey = scale_exponent(y_largest);
  line = scaled_fit(ticks, values, begin, end, use_relative, ex, ey);
  return {std::ldexp(line.slope, ey - ex), std::ldexp(line.intercept, ey),
          use_relative ? line.max_error : std::ldexp(line.max_error, ey)};
}

}  // namespace

std::vector<RegressionSegment> regression_segments(std::span<const std::int64_t> ticks,
                                                   std::span<const double> values, double max_error,
                                                   std::size_t skip, bool use_relative) {
  if (ticks.size() != values.size()) {
    throw std::invalid_argument("regression_segments: " + std::to_string(ticks.size()) + " ticks but " +
                                std::to_string(values.size()) + " values");
  }
  if (!(max_error >= 0.0)) {
    throw std::invalid_argument("max_error must be zero or positive, got " + std::to_string(max_error));
  }
  if (skip == 0) throw std::invalid_argument("skip must be at least 1");
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) {
      throw std::invalid_argument("regression_segments: value at position " + std::to_string(i) + " is " +
                                  (std::isnan(values[i]) ? "NaN" : "infinite"));
    }
  }
  const std::size_t n = values.size();
  std::vector<RegressionSegment> segments;
  std::size_t begin = 0;
  while (begin < n) {
    std::size_t end = std::min(begin + 2, n);
    Line line = fit(ticks, values, begin, end, use_relative);
    while (end < n) {
      const std::size_t candidate = std::min(end + skip, n);
      const Line wider = fit(ticks, values, begin, candidate, use_relative);
      if (wider.max_error > max_error) break;
      end = candidate;
      line = wider;
    }
    segments.push_back({begin, end, line.slope, line.intercept, line.max_error});
    begin = end;
  }
  return segments;
}

}  // namespace tavori::series
