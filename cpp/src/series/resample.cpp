// Values at new ticks from buffered observations: resampling and gap filling.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "batch.hpp"
#include "tavori/interrupt.hpp"
#include "tavori/series/streams.hpp"

namespace tavori::series {

// Matches the name exactly and case-sensitively, so "Linear" or an empty string throws rather than
// falling back to a default. Each accepted name is one that interpolation_name returns for the
// same kind.
InterpolationKind interpolation_kind(const std::string& name) {
  if (name == "linear") return InterpolationKind::kLinear;
  if (name == "previous") return InterpolationKind::kPrevious;
  if (name == "next") return InterpolationKind::kNext;
  if (name == "nearest") return InterpolationKind::kNearest;
  throw std::invalid_argument("unknown interpolation '" + name + "'; allowed: linear, previous, next, nearest");
}

std::string interpolation_name(InterpolationKind kind) {
  switch (kind) {
    case InterpolationKind::kLinear: return "linear";
    case InterpolationKind::kPrevious: return "previous";
    case InterpolationKind::kNext: return "next";
    case InterpolationKind::kNearest: return "nearest";
  }
  // Reached only when kind holds a value outside the four enumerators, for example after a cast
  // from an integer.
  return "linear";
}

namespace {

// b - a for a <= b, exact over the whole int64 range.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
  // Signed b - a could overflow, which is undefined; the unsigned subtraction wraps modulo 2^64
  // and still gives the true distance. For a = -5 and b = 3 the result is 8.
  return static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

}  // namespace

// Looks up each query on its own by binary search, so queries may come in any order, while ticks
// must be ascending. Both length checks run before the first write to out.
void interpolate_at(std::span<const std::int64_t> ticks, std::span<const double> values,
                    std::span<const std::int64_t> queries, InterpolationKind kind, std::span<double> out) {
  if (ticks.size() != values.size()) {
    throw std::invalid_argument("ticks and values differ in length: " + std::to_string(ticks.size()) + " and " +
                                std::to_string(values.size()));
  }
  if (queries.size() != out.size()) {
    throw std::invalid_argument("queries and output differ in length: " + std::to_string(queries.size()) + " and " +
                                std::to_string(out.size()));
  }
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const std::size_t n = ticks.size();
  InterruptCheck check;
  for (std::size_t q = 0; q < queries.size(); ++q) {
    check(16);
    const std::int64_t t = queries[q];
    if (n == 0) {
      out[q] = nan;
      continue;
    }
    // hi: first position with tick > t; lo = hi - 1 is the last tick <= t.
    const std::size_t hi = static_cast<std::size_t>(std::upper_bound(ticks.begin(), ticks.end(), t) - ticks.begin());
    // An exact hit takes the stored value for every kind, so a NaN in a neighbour cannot leak into
    // it. Among equal ticks hi - 1 is the last one, so the latest duplicate wins.
    if (hi > 0 && ticks[hi - 1] == t) {
      out[q] = values[hi - 1];
      continue;
    }
    if (hi == 0) {  // before the first tick
      // Only kPrevious has nothing to refer to here; the other kinds, linear included, hold the
      // first value instead of extrapolating.
      out[q] = kind == InterpolationKind::kPrevious ? nan : values[0];
      continue;
    }
    if (hi == n) {  // after the last tick
      out[q] = kind == InterpolationKind::kNext ? nan : values[n - 1];
      continue;
    }
    const std::size_t lo = hi - 1;
    // ticks[lo] < t < ticks[hi]: both distances are exact in unsigned arithmetic,
    // even when the ticks lie more than the int64 range apart
    const std::uint64_t span = distance(ticks[lo], ticks[hi]);
    const std::uint64_t offset = distance(ticks[lo], t);
    switch (kind) {
      case InterpolationKind::kLinear:
        // With ticks 10 and 20, values 1 and 3 and t = 15, offset is 5 and span 10, giving 1 + 2 *
        // 0.5 = 2. The span cannot be zero, because t lies strictly between the two ticks.
        out[q] = values[lo] + (values[hi] - values[lo]) * (static_cast<double>(offset) / static_cast<double>(span));
        break;
      case InterpolationKind::kPrevious: out[q] = values[lo]; break;
      case InterpolationKind::kNext: out[q] = values[hi]; break;
      // A tie goes to the earlier tick: between 10 and 20, t = 15 compares 5 <= 5 and takes lo.
      // Comparing with span - offset avoids doubling offset, which could wrap.
      case InterpolationKind::kNearest: out[q] = offset <= span - offset ? values[lo] : values[hi]; break;
    }
  }
}

// Smallest multiple of period at or after tick. For period 5, tick 7 gives q = 1, and since 5 < 7
// it becomes 2 and the result 10; tick -7 gives q = -1, already rounded up, and the result -5.
std::int64_t grid_ceil(std::int64_t tick, std::int64_t period) {
  if (period < 1) throw std::invalid_argument("periodicity must be at least 1 tick, got " + std::to_string(period));
  std::int64_t q = tick / period;
  if (q * period < tick) {  // division truncates toward zero
    // This quotient is the largest whose product with period still fits, so the increment below
    // would make the multiplication overflow.
    if (q == std::numeric_limits<std::int64_t>::max() / period) {
      throw std::invalid_argument("no multiple of the periodicity " + std::to_string(period) + " at or after tick " +
                                  std::to_string(tick) + " lies in the 64-bit tick range");
    }
    ++q;
  }
  return q * period;
}

std::vector<std::int64_t> grid_ticks(std::int64_t from, std::int64_t last, std::int64_t period) {
  if (period < 1) throw std::invalid_argument("periodicity must be at least 1 tick, got " + std::to_string(period));
  std::vector<std::int64_t> out;
  // Must precede the call to distance, which needs from <= last.
  if (from > last) return out;
  // The quotient is the index of the last tick that fits, not the number of ticks: from 0 to 10
  // every 4 it is 2, for tick 8.
  const std::uint64_t count = batch_count(distance(from, last) / static_cast<std::uint64_t>(period), [&] {
    return "resampling from tick " + std::to_string(from) + " to tick " + std::to_string(last) + " every " +
           std::to_string(period) + " ticks";
  }, "ticks", "choose a larger periodicity");
  // from + k * period in unsigned arithmetic too: every one lies in [from, last]
  out.reserve(static_cast<std::size_t>(count));
  for_each_checked(0, count, 1, [&](std::size_t k) {
    out.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(from) + k * static_cast<std::uint64_t>(period)));
  });
  return out;
}

}  // namespace tavori::series
