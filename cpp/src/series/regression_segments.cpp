#include "tavori/series/regression_segments.hpp"
#include "tavori/interrupt.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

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

// The least-squares line of n points from their sums (a level line when the
// x do not vary), its largest residual left at 0.
Line least_squares(double n, double sx, double sy, double sxx, double sxy) {
  const double denominator = n * sxx - sx * sx;
  Line line{0.0, sy / n, 0.0};
  if (denominator > 0) {
    line.slope = (n * sxy - sx * sy) / denominator;
    line.intercept = (sy - line.slope * sx) / n;
  }
  return line;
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
  Line line = least_squares(n, sx, sy, sxx, sxy);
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

// The points of a growing segment, to decide quickly whether a line fits them
// all.  The sums are added in the order fit() adds them, so line() is fit()'s
// own line; the largest residual of a line lies at a vertex of the upper or
// the lower convex hull of the points, found by binary search there instead of
// by a pass over every point (ticks ascending).
class Growth {
 public:
  Growth(std::span<const std::int64_t> ticks, std::span<const double> values) : ticks_(ticks), values_(values) {}

  // Starts a new segment at `begin` (the hulls keep their memory).
  void restart(std::size_t begin) {
    begin_ = next_ = begin;
    sx_ = sy_ = sxx_ = sxy_ = largest_ = x_largest_ = 0;
    upper_.clear();
    lower_.clear();
  }

  void extend(std::size_t end) {
    for (; next_ < end; ++next_) {
      const Point p{offset(ticks_[next_], ticks_[begin_]), values_[next_]};
      sx_ += p.x;
      sy_ += p.y;
      sxx_ += p.x * p.x;
      sxy_ += p.x * p.y;
      largest_ = std::max(largest_, std::abs(p.y));
      x_largest_ = std::max(x_largest_, std::abs(p.x));
      push(upper_, p, 1.0);
      push(lower_, p, -1.0);
    }
  }

  // fit()'s slope and intercept over the points added so far.
  Line line() const { return least_squares(static_cast<double>(next_ - begin_), sx_, sy_, sxx_, sxy_); }

  // Whether the largest residual of `l` over the points, as fit() measures it,
  // stays within max_error: true or false, or -1 when rounding leaves the
  // hulls' answer too close to max_error to tell (then fit() must decide).
  int fits(const Line& l, double max_error, bool use_relative) const {
    if (!(largest_ < 1e150) || !std::isfinite(l.slope) || !std::isfinite(l.intercept)) return -1;
    double r = std::max(residual(upper_[peak(upper_, l.slope, 1.0)], l),
                        residual(lower_[peak(lower_, l.slope, -1.0)], l));
    // rounding in the hulls and residuals: far below this share of the values' scale
    double slack = 1e-9 * (largest_ + std::abs(l.slope) * x_largest_ + std::abs(l.intercept));
    if (use_relative) {
      r = largest_ > 0 ? r / largest_ : 0.0;
      slack = largest_ > 0 ? slack / largest_ : 0.0;
    }
    if (!std::isfinite(r) || !std::isfinite(slack)) return -1;
    if (r - slack > max_error) return 0;
    if (r + slack <= max_error) return 1;
    return -1;
  }

 private:
  struct Point {
    double x, y;
  };

  // Adds p to the upper (side 1) or lower (side -1) hull of points of ascending x.
  static void push(std::vector<Point>& hull, Point p, double side) {
    if (!hull.empty() && hull.back().x == p.x) {
      if (side * (p.y - hull.back().y) <= 0) return;  // below (above) a point of the same x
      hull.pop_back();
    }
    while (hull.size() >= 2) {
      const Point& o = hull[hull.size() - 2];
      const Point& a = hull.back();
      const double turn = (a.x - o.x) * (p.y - o.y) - (a.y - o.y) * (p.x - o.x);
      if (side * turn >= 0) {
        hull.pop_back();
      } else {
        break;
      }
    }
    hull.push_back(p);
  }

  // The vertex of a hull where side * (y - slope x) is largest (unimodal along it).
  static std::size_t peak(const std::vector<Point>& hull, double slope, double side) {
    std::size_t lo = 0, hi = hull.size() - 1;
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (side * (hull[mid].y - slope * hull[mid].x) < side * (hull[mid + 1].y - slope * hull[mid + 1].x)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  static double residual(const Point& p, const Line& l) { return std::abs(p.y - (l.intercept + l.slope * p.x)); }

  std::span<const std::int64_t> ticks_;
  std::span<const double> values_;
  std::size_t begin_ = 0, next_ = 0;
  double sx_ = 0, sy_ = 0, sxx_ = 0, sxy_ = 0, largest_ = 0, x_largest_ = 0;
  std::vector<Point> upper_, lower_;
};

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
  // Each growth step is decided from the hulls (the whole run stays near n log n
  // instead of quadratic in a segment's length), and by fit() itself where
  // they cannot tell or the ticks are not in order.
  const bool ascending = std::is_sorted(ticks.begin(), ticks.end());
  std::vector<RegressionSegment> segments;
  std::size_t begin = 0;
  Growth growth(ticks, values);
  InterruptCheck check;
  while (begin < n) {
    std::size_t end = std::min(begin + 2, n);
    growth.restart(begin);
    growth.extend(end);
    while (end < n) {
      const std::size_t candidate = std::min(end + skip, n);
      check(static_cast<std::int64_t>(16 + candidate - end));
      growth.extend(candidate);
      int fits = ascending ? growth.fits(growth.line(), max_error, use_relative) : -1;
      if (fits < 0) {
        check(static_cast<std::int64_t>(candidate - begin));
        fits = fit(ticks, values, begin, candidate, use_relative).max_error > max_error ? 0 : 1;
      }
      if (!fits) break;
      end = candidate;
    }
    const Line line = fit(ticks, values, begin, end, use_relative);
    segments.push_back({begin, end, line.slope, line.intercept, line.max_error});
    begin = end;
  }
  return segments;
}

}  // namespace tavori::series
