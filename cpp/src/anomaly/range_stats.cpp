#include "tavori/anomaly/range_stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace tavori::anomaly {

namespace {

struct Sums {
  double count = 0, sum = 0, squares = 0;
};

}  // namespace

void range_stats(std::span<const double> values, std::int64_t n, std::int64_t m,
                 const RangeSpec& spec, const RangeStatsOut& out) {
  if (n < 0 || m < 0) throw std::invalid_argument("range_stats: negative shape");
  const auto size = static_cast<std::size_t>(n * m);
  if (values.size() != size || out.count.size() != size || out.mean.size() != size ||
      out.std.size() != size) {
    throw std::invalid_argument("range_stats: every array must hold n * m values");
  }
  if (!spec.from_start && spec.hi_offset < spec.lo_offset) {
    throw std::invalid_argument("range_stats: hi_offset must not be below lo_offset");
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Centre of each column: its first value that is not NaN.
  std::vector<double> centre(static_cast<std::size_t>(m), 0.0);
  std::vector<bool> found(static_cast<std::size_t>(m), false);
  for (std::int64_t r = 0; r < n; ++r) {
    for (std::int64_t c = 0; c < m; ++c) {
      const double v = values[r * m + c];
      if (!found[c] && !std::isnan(v)) { centre[c] = v; found[c] = true; }
    }
  }
  std::vector<Sums> sums(static_cast<std::size_t>(m));
  const auto clamp = [n](std::int64_t k) { return std::clamp<std::int64_t>(k, 0, n); };
  const auto add = [&](std::int64_t r, double sign) {
    for (std::int64_t c = 0; c < m; ++c) {
      const double v = values[r * m + c];
      if (std::isnan(v)) continue;
      const double d = v - centre[c];
      sums[c].count += sign;
      sums[c].sum += sign * d;
      sums[c].squares += sign * d * d;
    }
  };
  std::int64_t lo = 0, hi = 0;  // rows [lo, hi) are in the sums
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t new_lo = spec.from_start ? 0 : clamp(i + spec.lo_offset);
    const std::int64_t new_hi = std::max(clamp(i + spec.hi_offset), new_lo);
    if (!spec.from_start && i % kResync == 0) {
      // rebuild the window's sums from its rows
      std::fill(sums.begin(), sums.end(), Sums{});
      for (std::int64_t r = new_lo; r < new_hi; ++r) add(r, 1.0);
    } else {
      for (std::int64_t r = hi; r < new_hi; ++r) add(r, 1.0);
      for (std::int64_t r = lo; r < std::min(new_lo, hi); ++r) add(r, -1.0);
      if (new_lo > hi) {  // the whole window moved past the rows it held
        std::fill(sums.begin(), sums.end(), Sums{});
        for (std::int64_t r = new_lo; r < new_hi; ++r) add(r, 1.0);
      }
    }
    lo = new_lo;
    hi = new_hi;
    for (std::int64_t c = 0; c < m; ++c) {
      const Sums& s = sums[c];
      const std::size_t k = static_cast<std::size_t>(i * m + c);
      out.count[k] = s.count;
      if (s.count < 1) {
        out.mean[k] = nan;
        out.std[k] = nan;
        continue;
      }
      const double mean = s.sum / s.count;
      out.mean[k] = mean + centre[c];
      out.std[k] = s.count < 2 ? nan
                               : std::sqrt(std::max(s.squares - s.sum * mean, 0.0) / (s.count - 1));
    }
  }
}

}  // namespace tavori::anomaly
