#include "tavori/series/regression_segments.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tavori::series {

namespace {

struct Line {
  double slope;
  double intercept;
  double max_error;
};

// Least-squares line over [begin, end) with ticks measured from ticks[begin],
// and its largest (absolute or relative) residual.
Line fit(std::span<const std::int64_t> ticks, std::span<const double> values, std::size_t begin,
         std::size_t end, bool use_relative) {
  const auto x0 = ticks[begin];
  const double n = static_cast<double>(end - begin);
  double sx = 0, sy = 0, sxx = 0, sxy = 0, largest = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const double x = static_cast<double>(ticks[i] - x0);
    sx += x;
    sy += values[i];
    sxx += x * x;
    sxy += x * values[i];
    largest = std::max(largest, std::abs(values[i]));
  }
  const double denominator = n * sxx - sx * sx;
  Line line{0.0, sy / n, 0.0};
  if (denominator > 0) {
    line.slope = (n * sxy - sx * sy) / denominator;
    line.intercept = (sy - line.slope * sx) / n;
  }
  for (std::size_t i = begin; i < end; ++i) {
    const double x = static_cast<double>(ticks[i] - x0);
    double residual = std::abs(values[i] - (line.intercept + line.slope * x));
    if (use_relative) residual = largest > 0 ? residual / largest : 0.0;
    line.max_error = std::max(line.max_error, residual);
  }
  return line;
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
    if (std::isnan(values[i])) {
      throw std::invalid_argument("regression_segments: value at position " + std::to_string(i) + " is NaN");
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
