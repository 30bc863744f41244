#pragma once
// Time reference system: maps time ticks to instants (milliseconds since the
// epoch) by a granularity and a start, tick = floor((time - start) / granularity).

#include <cstdint>
#include <span>

namespace tavori::series {

class TimeReference {
 public:
  // Throws std::invalid_argument for a granularity below 1 ms.
  TimeReference(std::int64_t granularity_ms, std::int64_t start_ms);

  std::int64_t granularity() const { return granularity_; }
  std::int64_t start() const { return start_; }

  // Tick of an instant (rounded down to the tick it lies in).
  std::int64_t to_tick(std::int64_t time_ms) const;
  // Instant at which a tick begins.  Throws std::overflow_error outside 64 bits.
  std::int64_t to_time(std::int64_t tick) const;
  // to_tick of each instant; out.size() must equal times.size().
  void to_ticks(std::span<const std::int64_t> times, std::span<std::int64_t> out) const;
  // to_time of each tick; out.size() must equal ticks.size().
  void to_times(std::span<const std::int64_t> ticks, std::span<std::int64_t> out) const;

 private:
  std::int64_t granularity_;
  std::int64_t start_;
};

}  // namespace tavori::series
