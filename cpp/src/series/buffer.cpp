/*
 * Orders tick positions and turns time limits into half-open index ranges; the range search is
 * binary and needs ticks in ascending order.
 */
#include "tavori/series/buffer.hpp"

#include <algorithm>
#include <numeric>

namespace tavori::series {

std::vector<std::size_t> tick_order(std::span<const std::int64_t> ticks) {
  std::vector<std::size_t> order(ticks.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (std::is_sorted(ticks.begin(), ticks.end())) return order;
  // Stable, so equal ticks keep their original order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ticks[a] < ticks[b]; });
  return order;
}

IndexRange find_range(std::span<const std::int64_t> ticks, std::optional<std::int64_t> start,
                      std::optional<std::int64_t> end, bool inclusive) {
  IndexRange r{0, ticks.size()};
  if (start) {
    r.begin = static_cast<std::size_t>(
        (inclusive ? std::lower_bound(ticks.begin(), ticks.end(), *start)
                   : std::upper_bound(ticks.begin(), ticks.end(), *start)) -
        ticks.begin());
  }
  if (end) {
    r.end = static_cast<std::size_t>(
        (inclusive ? std::upper_bound(ticks.begin(), ticks.end(), *end)
                   : std::lower_bound(ticks.begin(), ticks.end(), *end)) -
        ticks.begin());
  }
  // With ticks 1, 3, 3, 5 and both limits 3, the inclusive range is [1, 3). The exclusive search
  // gives begin 3 and end 1, which becomes the empty range [3, 3).
  if (r.end < r.begin) r.end = r.begin;
  return r;
}

}  // namespace tavori::series
