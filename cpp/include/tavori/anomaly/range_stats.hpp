#pragma once
// Statistics of a moving range of rows, for the windowed anomaly scores.
//
// For every row i of a row-major n x m array that may hold NaN, and every
// column, the count, mean and sample standard deviation (one degree of
// freedom removed) of the non-NaN values in rows [lo(i), hi(i)), where
//   lo(i) = 0                 when from_start, else clamp(i + lo_offset, 0, n)
//   hi(i) = clamp(i + hi_offset, 0, n)
// Both ends move forward with i, so one pass adds each row once and removes
// it once.  The mean is NaN without values, the deviation below two values.
//
// Infinite values count but stay out of the sums (a range holding one has
// an infinite or NaN mean and a NaN deviation, as a direct sum would give).
// Sums are kept about each column's first finite value; the sums of a moving
// window are rebuilt from its rows, about its first finite value, every
// kResync rows and whenever rows that left (a spike, or the centre's
// neighbourhood) held most of them, so rounding does not pile up over long
// series nor outlast a spike.

#include <cstdint>
#include <span>

namespace tavori::anomaly {

struct RangeSpec {
  std::int64_t lo_offset = 0;
  std::int64_t hi_offset = 0;
  bool from_start = false;
};

struct RangeStatsOut {
  std::span<double> count;  // n x m
  std::span<double> mean;   // n x m
  std::span<double> std;    // n x m
};

inline constexpr std::int64_t kResync = 8192;

// Throws std::invalid_argument when a span's size is not n * m or hi_offset < lo_offset.
void range_stats(std::span<const double> values, std::int64_t n, std::int64_t m,
                 const RangeSpec& spec, const RangeStatsOut& out);

}  // namespace tavori::anomaly
