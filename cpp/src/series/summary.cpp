#include "tavori/series/summary.hpp"
#include "tavori/interrupt.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace tavori::series {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class T>
bool is_missing(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::isnan(v);
  } else {
    return false;
  }
}

// The point a fraction `frac` (in (0, 1)) of the way from a to b (a <= b):
// infinite ends give that infinity (NaN between the two infinities), and
// ends whose difference overflows are weighted separately.
double interpolate(double a, double b, double frac) {
  if (a == b) return a;
  if (std::isinf(a) || std::isinf(b)) return std::isinf(a) && std::isinf(b) ? kNaN : (std::isinf(a) ? a : b);
  const double d = b - a;
  return std::isfinite(d) ? a + frac * d : a * (1.0 - frac) + b * frac;
}

// Percentiles (q ascending in [0, 100]) of w, reordering w: each order
// statistic is selected within the part not yet fixed by the one before.
void select_percentiles(std::vector<double>& w, std::span<const double> q_sorted, std::span<double> out) {
  const std::size_t n = w.size();
  if (n == 0) {
    std::fill(out.begin(), out.end(), kNaN);
    return;
  }
  std::size_t lower = 0;
  for (std::size_t i = 0; i < q_sorted.size(); ++i) {
    const double h = q_sorted[i] / 100.0 * static_cast<double>(n - 1);
    const auto k = std::min(static_cast<std::size_t>(std::floor(h)), n - 1);
    const double frac = h - static_cast<double>(k);
    std::nth_element(w.begin() + static_cast<std::ptrdiff_t>(lower), w.begin() + static_cast<std::ptrdiff_t>(k), w.end());
    lower = k;
    const double a = w[k];
    if (frac > 0.0 && k + 1 < n) {
      const double b = *std::min_element(w.begin() + static_cast<std::ptrdiff_t>(k + 1), w.end());
      out[i] = interpolate(a, b, frac);
    } else {
      out[i] = a;
    }
  }
}

// Non-missing values as doubles.
template <class T>
std::vector<double> present_values(std::span<const T> values) {
  std::vector<double> w;
  w.reserve(values.size());
  for (const T v : values) {
    if (!is_missing(v)) w.push_back(static_cast<double>(v));
  }
  return w;
}

// Mean and sample variance of w (finite values), in one pass over sums of
// the values shifted by the first one, so the variance does not lose digits
// to a large mean (the shifted-data algorithm).  Values near the largest
// double would overflow those sums: then the values are divided by the
// largest magnitude first, and the standard deviation is scaled back (the
// variance itself may then overflow to infinity).
void moments(const std::vector<double>& w, double scale, Summary& s) {
  const double count = static_cast<double>(w.size());
  const double shift = w.front() / scale;
  double s1 = 0.0, s2 = 0.0;
  for (const double v : w) {
    const double d = v / scale - shift;
    s1 += d;
    s2 += d * d;
  }
  s.mean = (shift + s1 / count) * scale;
  if (w.size() < 2) {
    s.variance = s.std = kNaN;
    return;
  }
  const double v = std::max(0.0, (s2 - s1 * s1 / count) / (count - 1.0));
  s.variance = v * scale * scale;
  s.std = std::sqrt(v) * scale;
}

}  // namespace

template <class T>
Summary summarize(std::span<const T> values) {
  Summary s;
  std::vector<double> w;
  w.reserve(values.size());
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for_each_checked(0, values.size(), 1, [&](std::size_t at) {
    const T raw = values[at];
    if (is_missing(raw)) return;
    const double v = static_cast<double>(raw);
    w.push_back(v);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  });
  const std::size_t n = w.size();
  s.count = n;
  s.min = n ? lo : kNaN;
  s.max = n ? hi : kNaN;
  if (n == 0) {
    s.mean = s.variance = s.std = kNaN;
  } else if (std::isinf(lo) || std::isinf(hi)) {
    // an infinity: the mean is that infinity (NaN with both signs), the spread undefined
    s.mean = std::isinf(lo) && std::isinf(hi) ? kNaN : (std::isinf(lo) ? lo : hi);
    s.variance = s.std = kNaN;
  } else {
    moments(w, 1.0, s);
    // overflow of the sums (a single value has no spread to overflow)
    if (!std::isfinite(s.mean) || (n > 1 && !std::isfinite(s.std))) {
      moments(w, std::max(std::fabs(lo), std::fabs(hi)), s);
    }
  }
  const double q[3] = {25.0, 50.0, 75.0};
  double p[3];
  select_percentiles(w, q, p);
  s.p25 = p[0];
  s.p50 = p[1];
  s.p75 = p[2];
  return s;
}

template <class T>
std::vector<double> percentiles(std::span<const T> values, std::span<const double> q) {
  for (const double v : q) {
    if (!(v >= 0.0 && v <= 100.0)) throw std::invalid_argument("percentiles must lie in [0, 100], got " + std::to_string(v));
  }
  std::vector<std::size_t> order(q.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return q[a] < q[b]; });
  std::vector<double> q_sorted(q.size()), p_sorted(q.size()), out(q.size());
  for (std::size_t i = 0; i < q.size(); ++i) q_sorted[i] = q[order[i]];
  auto w = present_values(values);
  select_percentiles(w, q_sorted, p_sorted);
  for (std::size_t i = 0; i < q.size(); ++i) out[order[i]] = p_sorted[i];
  return out;
}

template Summary summarize<double>(std::span<const double>);
template Summary summarize<std::int64_t>(std::span<const std::int64_t>);
template std::vector<double> percentiles<double>(std::span<const double>, std::span<const double>);
template std::vector<double> percentiles<std::int64_t>(std::span<const std::int64_t>, std::span<const double>);

}  // namespace tavori::series
