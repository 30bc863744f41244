#include "tavori/anomaly/range_stats.hpp"
#include "tavori/interrupt.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace tavori::anomaly {

namespace {

struct Sums {
  double count = 0, sum = 0, squares = 0;  // sum and squares of the finite values
  std::int64_t above = 0, below = 0;         // counted values of +inf and -inf
};

// Sums whose rounding could outweigh the spread of the rows that stay by
// about this much are summed afresh from those rows.
constexpr double kRebuildRatio = 1e6;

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
  const auto at = [&](std::int64_t r, std::int64_t c) { return values[r * m + c]; };
  // Sums are kept about a centre per column: its first finite value, and for a
  // moving window the first finite value of the window when it is summed afresh.
  std::vector<double> centre(static_cast<std::size_t>(m), 0.0);
  const auto first_finite = [&](std::int64_t c, std::int64_t lo, std::int64_t hi) {
    for (std::int64_t r = lo; r < hi; ++r) {
      if (std::isfinite(at(r, c))) return at(r, c);
    }
    return centre[c];
  };
  for (std::int64_t c = 0; c < m; ++c) centre[c] = first_finite(c, 0, n);
  std::vector<Sums> sums(static_cast<std::size_t>(m));
  std::vector<double> removed(static_cast<std::size_t>(m));  // squared deviations removed
  // clamp(i + offset, 0, n) for a row i of [0, n], without overflowing on huge offsets
  const auto clamp_add = [n](std::int64_t i, std::int64_t offset) -> std::int64_t {
    if (offset >= n - i) return n;
    if (offset <= -i) return 0;
    return i + offset;
  };
  const auto add = [&](std::int64_t r, std::int64_t c, double sign) {
    const double v = at(r, c);
    if (std::isnan(v)) return;
    Sums& s = sums[c];
    s.count += sign;
    if (std::isinf(v)) {
      (v > 0 ? s.above : s.below) += static_cast<std::int64_t>(sign);
      return;
    }
    const double d = v - centre[c];
    s.sum += sign * d;
    s.squares += sign * d * d;
    if (sign < 0) removed[c] += d * d;
  };
  const auto rebuild = [&](std::int64_t c, std::int64_t lo, std::int64_t hi) {
    centre[c] = first_finite(c, lo, hi);
    sums[c] = Sums{};
    for (std::int64_t r = lo; r < hi; ++r) add(r, c, 1.0);
  };
  std::int64_t lo = 0, hi = 0;  // rows [lo, hi) are in the sums
  InterruptCheck check;
  for (std::int64_t i = 0; i < n; ++i) {
    check(4 * m);
    const std::int64_t new_lo = spec.from_start ? 0 : clamp_add(i, spec.lo_offset);
    const std::int64_t new_hi = std::max(clamp_add(i, spec.hi_offset), new_lo);
    for (std::int64_t c = 0; c < m; ++c) {
      if ((!spec.from_start && i % kResync == 0) || new_lo > hi) {
        // a new window, or one that moved past the rows it held
        rebuild(c, new_lo, new_hi);
        continue;
      }
      removed[c] = 0;
      for (std::int64_t r = hi; r < new_hi; ++r) add(r, c, 1.0);
      for (std::int64_t r = lo; r < new_lo; ++r) add(r, c, -1.0);
      const Sums& s = sums[c];
      // Once rows left, sums dominated by a spike that left, or by the
      // distance to a centre far from what stays (a spike it was centred
      // on), would leave the spread of what stays to rounding.
      const double shift = s.count > 0 ? s.sum * (s.sum / s.count) : 0.0;
      if (new_lo > lo && (removed[c] > kRebuildRatio * s.squares || !std::isfinite(s.squares) ||
                          shift > kRebuildRatio * (s.squares - shift))) {
        rebuild(c, new_lo, new_hi);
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
      if (s.above > 0 || s.below > 0) {  // as a direct sum over the values would give
        const double inf = std::numeric_limits<double>::infinity();
        out.mean[k] = s.above > 0 && s.below > 0 ? nan : (s.above > 0 ? inf : -inf);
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
