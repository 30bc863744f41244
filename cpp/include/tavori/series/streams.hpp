#pragma once
// Kernels of the live series over buffered ticks: values at new ticks
// (resampling and gap filling) and the cutting of buffered ticks into windows.
// Ticks are sorted ascending in every argument.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tavori/series/buffer.hpp"

namespace tavori::series {

// How a value is made at a tick between known observations.
enum class InterpolationKind { kLinear, kPrevious, kNext, kNearest };

// The kind of a name: "linear", "previous", "next" or "nearest".
// Throws std::invalid_argument naming the allowed kinds.
InterpolationKind interpolation_kind(const std::string& name);
std::string interpolation_name(InterpolationKind kind);

// The value at each query tick from the known points (ticks, values).
// A query at a known tick takes that point's value (the last of equal ticks).
// Linear: the line through the points on both sides; previous / next: the
// point before / after; nearest: the closer one (the earlier on a tie).
// Outside the known ticks linear and nearest take the end value, previous
// before the first and next after the last give NaN, as does an empty set.
// Distances between ticks are exact across the whole int64 range.
// Throws std::invalid_argument when the sizes differ.
void interpolate_at(std::span<const std::int64_t> ticks, std::span<const double> values,
                    std::span<const std::int64_t> queries, InterpolationKind kind, std::span<double> out);

// The first multiple of period at or after tick.  Throws std::invalid_argument
// for a period below 1 or when that multiple lies past the int64 range.
std::int64_t grid_ceil(std::int64_t tick, std::int64_t period);

// Most ticks or windows one kernel call makes (512 MiB of ticks).  Counts are
// worked out before anything is made, in arithmetic that cannot wrap, so a
// call across the whole tick range is refused with its size.
inline constexpr std::int64_t kMaxBatchItems = std::int64_t{1} << 26;

// Multiples of period from `from` (a multiple) up to and including `last`.
// Throws std::length_error when they would be more than kMaxBatchItems.
std::vector<std::int64_t> grid_ticks(std::int64_t from, std::int64_t last, std::int64_t period);

// Windows of `window` consecutive positions among n, starting at 0 and sliding
// by `step`, every one complete (begin + window <= n).  Throws
// std::invalid_argument for a window or step below 1, std::length_error when
// they would be more than kMaxBatchItems.
std::vector<IndexRange> count_windows(std::size_t n, std::size_t window, std::size_t step);

// Windows of ticks [s, s + window) for s = start, start + step, ... whose end
// is at or before `horizon` (the window is complete), as positions in ticks.
// Throws std::invalid_argument for a window or step below 1, std::length_error
// when they would be more than kMaxBatchItems.
std::vector<IndexRange> time_windows(std::span<const std::int64_t> ticks, std::int64_t start, std::int64_t window,
                                     std::int64_t step, std::int64_t horizon);

// The same windows for s = start, start + step, ... up to and including
// last_start, complete or not (a window reaching past the int64 range holds
// every tick from s on): how a stream that ends cuts its last windows.
std::vector<IndexRange> windows_starting_by(std::span<const std::int64_t> ticks, std::int64_t start,
                                            std::int64_t window, std::int64_t step, std::int64_t last_start);

// For each anchor tick a, the positions of the ticks in [a - left, a + right].
std::vector<IndexRange> anchor_windows(std::span<const std::int64_t> ticks, std::span<const std::int64_t> anchors,
                                       std::int64_t left, std::int64_t right);

}  // namespace tavori::series
