// Cutting buffered ticks into windows: by count, by time and around anchors.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "tavori/series/streams.hpp"

namespace tavori::series {

namespace {

void require_positive(std::int64_t v, const char* name) {
  if (v < 1) throw std::invalid_argument(std::string(name) + " must be at least 1, got " + std::to_string(v));
}

std::size_t lower(std::span<const std::int64_t> ticks, std::int64_t t) {
  return static_cast<std::size_t>(std::lower_bound(ticks.begin(), ticks.end(), t) - ticks.begin());
}

}  // namespace

std::vector<IndexRange> count_windows(std::size_t n, std::size_t window, std::size_t step) {
  require_positive(static_cast<std::int64_t>(window), "window");
  require_positive(static_cast<std::int64_t>(step), "step");
  std::vector<IndexRange> out;
  for (std::size_t b = 0; b + window <= n; b += step) out.push_back({b, b + window});
  return out;
}

std::vector<IndexRange> time_windows(std::span<const std::int64_t> ticks, std::int64_t start, std::int64_t window,
                                     std::int64_t step, std::int64_t horizon) {
  require_positive(window, "window");
  require_positive(step, "step");
  std::vector<IndexRange> out;
  for (std::int64_t s = start; s <= horizon - window; s += step) {
    out.push_back({lower(ticks, s), lower(ticks, s + window)});
  }
  return out;
}

std::vector<IndexRange> anchor_windows(std::span<const std::int64_t> ticks, std::span<const std::int64_t> anchors,
                                       std::int64_t left, std::int64_t right) {
  std::vector<IndexRange> out;
  out.reserve(anchors.size());
  for (const std::int64_t a : anchors) {
    const std::size_t b = lower(ticks, saturated_sub(a, left));
    const std::size_t e = static_cast<std::size_t>(
        std::upper_bound(ticks.begin(), ticks.end(), saturated_add(a, right)) - ticks.begin());
    out.push_back({b, std::max(b, e)});
  }
  return out;
}

}  // namespace tavori::series
