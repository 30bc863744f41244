// Cutting buffered ticks into windows: by count, by time and around anchors.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "batch.hpp"
#include "tavori/interrupt.hpp"
#include "tavori/series/streams.hpp"

namespace tavori::series {

namespace {

// The name goes into the message, so callers pass the parameter name as their own users know it.
void require_positive(std::int64_t v, const char* name) {
  if (v < 1) throw std::invalid_argument(std::string(name) + " must be at least 1, got " + std::to_string(v));
}

// Index of the first tick >= t, or ticks.size() when there is none; ticks must be ascending.
std::size_t lower(std::span<const std::int64_t> ticks, std::int64_t t) {
  return static_cast<std::size_t>(std::lower_bound(ticks.begin(), ticks.end(), t) - ticks.begin());
}

}  // namespace

// Half-open position ranges of full windows only. For n = 10, window 4 and step 3 they are [0, 4),
// [3, 7) and [6, 10); with n = 11 the last position falls in no window.
std::vector<IndexRange> count_windows(std::size_t n, std::size_t window, std::size_t step) {
  // The cast turns a size above the int64 maximum negative, so it is rejected together with zero.
  require_positive(static_cast<std::int64_t>(window), "window");
  require_positive(static_cast<std::int64_t>(step), "step");
  std::vector<IndexRange> out;
  // Without this return n - window would wrap around to a huge unsigned number.
  if (window > n) return out;
  const std::uint64_t count = batch_count((n - window) / step, [&] {
    return "cutting windows of " + std::to_string(window) + " positions every " + std::to_string(step) + " among n = " +
           std::to_string(n);
  }, "windows", "choose a larger step");
  out.reserve(static_cast<std::size_t>(count));
  for_each_checked(0, count, 1, [&](std::size_t k) {
    out.push_back({k * step, k * step + window});
  });
  return out;
}

// Windows cover ticks in [s, s + window), with empty ones kept as empty ranges. For ticks 0, 5,
// 10, start 0, window 10, step 5 and last_start 5 the ranges are [0, 2) and [1, 3).
std::vector<IndexRange> windows_starting_by(std::span<const std::int64_t> ticks, std::int64_t start,
                                            std::int64_t window, std::int64_t step, std::int64_t last_start) {
  require_positive(window, "window");
  require_positive(step, "step");
  std::vector<IndexRange> out;
  if (last_start < start) return out;
  const auto distance = static_cast<std::uint64_t>(last_start) - static_cast<std::uint64_t>(start);
  const std::uint64_t count = batch_count(distance / static_cast<std::uint64_t>(step), [&] {
    return "cutting windows of " + std::to_string(window) + " ticks every " + std::to_string(step) +
           " ticks from tick " + std::to_string(start) + " to tick " + std::to_string(last_start);
  }, "windows", "choose a larger step");
  out.reserve(static_cast<std::size_t>(count));
  InterruptCheck check;
  for (std::uint64_t k = 0; k < count; ++k) {
    check(16);
    // s <= last_start lies in range; a window reaching past the range holds every tick from s on
    const auto s = static_cast<std::int64_t>(static_cast<std::uint64_t>(start) + k * static_cast<std::uint64_t>(step));
    std::int64_t end = 0;
    out.push_back({lower(ticks, s), __builtin_add_overflow(s, window, &end) ? ticks.size() : lower(ticks, end)});
  }
  return out;
}

// Keeps only windows that end by the horizon: with horizon 20 and window 10 the last start allowed
// is 10.
std::vector<IndexRange> time_windows(std::span<const std::int64_t> ticks, std::int64_t start, std::int64_t window,
                                     std::int64_t step, std::int64_t horizon) {
  require_positive(window, "window");
  // the last start whose window ends by the horizon: none when it lies below the range
  std::int64_t last_start = 0;
  if (__builtin_sub_overflow(horizon, window, &last_start)) {
    // The other path checks step inside windows_starting_by; checking it here makes a bad step
    // throw even when no window fits.
    require_positive(step, "step");
    return {};
  }
  return windows_starting_by(ticks, start, window, step, last_start);
}

// One range per anchor, in the given order and with repeats kept. Both ends are inclusive, unlike
// the time windows: ticks 1, 3, 5, 7 around anchor 4 with left and right 1 give [1, 3), that is
// ticks 3 and 5.
std::vector<IndexRange> anchor_windows(std::span<const std::int64_t> ticks, std::span<const std::int64_t> anchors,
                                       std::int64_t left, std::int64_t right) {
  std::vector<IndexRange> out;
  out.reserve(anchors.size());
  for (const std::int64_t a : anchors) {
    const std::size_t b = lower(ticks, saturated_sub(a, left));
    const std::size_t e = static_cast<std::size_t>(
        std::upper_bound(ticks.begin(), ticks.end(), saturated_add(a, right)) - ticks.begin());
    // A negative left or right can put the upper bound before the lower one; the range then
    // becomes empty at b instead of reversed.
    out.push_back({b, std::max(b, e)});
  }
  return out;
}

}  // namespace tavori::series
