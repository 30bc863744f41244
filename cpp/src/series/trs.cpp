/*
 * Converts millisecond times to whole ticks of a fixed length counted from a start time, and
 * converts ticks back. The span versions apply the single-value conversions element by element,
 * and a result that does not fit in 64 bits throws.
 */
#include "tavori/series/trs.hpp"

#include <stdexcept>
#include <string>

namespace tavori::series {

TimeReference::TimeReference(std::int64_t granularity_ms, std::int64_t start_ms)
    : granularity_(granularity_ms), start_(start_ms) {
  if (granularity_ms < 1) {
    throw std::invalid_argument("granularity must be at least 1 ms, got " + std::to_string(granularity_ms));
  }
}

std::int64_t TimeReference::to_tick(std::int64_t time_ms) const {
  std::int64_t offset;
  if (__builtin_sub_overflow(time_ms, start_, &offset)) {
    throw std::overflow_error("time " + std::to_string(time_ms) + " lies too far from the start");
  }
  std::int64_t tick = offset / granularity_;
  // Integer division truncates toward zero, so times before the start need this step: with 1000 ms
  // ticks, offset -1 gives quotient 0 and becomes tick -1.
  if (offset % granularity_ != 0 && offset < 0) --tick;  // round down
  return tick;
}

// Returns the first millisecond of the tick, so a time rounded through to_tick comes back no later
// than it was.
std::int64_t TimeReference::to_time(std::int64_t tick) const {
  std::int64_t scaled, time;
  if (__builtin_mul_overflow(tick, granularity_, &scaled) || __builtin_add_overflow(scaled, start_, &time)) {
    throw std::overflow_error("tick " + std::to_string(tick) + " maps outside 64-bit time");
  }
  return time;
}

void TimeReference::to_ticks(std::span<const std::int64_t> times, std::span<std::int64_t> out) const {
  if (out.size() != times.size()) throw std::invalid_argument("to_ticks: output size differs from input size");
  // An overflow throws midway, with the earlier outputs already written.
  for (std::size_t i = 0; i < times.size(); ++i) out[i] = to_tick(times[i]);
}

void TimeReference::to_times(std::span<const std::int64_t> ticks, std::span<std::int64_t> out) const {
  if (out.size() != ticks.size()) throw std::invalid_argument("to_times: output size differs from input size");
  for (std::size_t i = 0; i < ticks.size(); ++i) out[i] = to_time(ticks[i]);
}

}  // namespace tavori::series
