#pragma once
// Observation buffers: time ticks (64-bit integers) in time order, each with
// one value of a fixed type.  A buffer is immutable once made, so views of
// its ticks and values stay valid for as long as the buffer lives; new
// series come from slicing or from making a new buffer.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavori::series {

// Half-open range [begin, end) of buffer positions.
struct IndexRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

// a + b and a - b held to the int64 range: a reach past it covers every tick that way.
inline std::int64_t saturated_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

inline std::int64_t saturated_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// Positions of ticks in time order; equal ticks keep their given order.
std::vector<std::size_t> tick_order(std::span<const std::int64_t> ticks);

// Positions of the ticks t (sorted) with start <= t <= end when inclusive,
// start < t < end otherwise; an absent bound leaves that side open.
IndexRange find_range(std::span<const std::int64_t> ticks, std::optional<std::int64_t> start,
                      std::optional<std::int64_t> end, bool inclusive);

// Sorted ticks with one value of type V each.
template <class V>
class SeriesBuffer {
 public:
  SeriesBuffer() = default;

  // Takes the pairs in any order and sorts them by tick (stable).
  // Throws std::invalid_argument when the two lengths differ.
  SeriesBuffer(std::vector<std::int64_t> ticks, std::vector<V> values)
      : ticks_(std::move(ticks)), values_(std::move(values)) {
    if (ticks_.size() != values_.size()) {
      throw std::invalid_argument("ticks and values differ in length: " + std::to_string(ticks_.size()) +
                                  " and " + std::to_string(values_.size()));
    }
    const auto order = tick_order(ticks_);
    bool sorted = true;
    for (std::size_t i = 0; i < order.size() && sorted; ++i) sorted = order[i] == i;
    if (sorted) return;
    std::vector<std::int64_t> t(ticks_.size());
    std::vector<V> v;
    v.reserve(values_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      t[i] = ticks_[order[i]];
      v.push_back(values_[order[i]]);
    }
    ticks_ = std::move(t);
    values_ = std::move(v);
  }

  std::size_t size() const { return ticks_.size(); }
  std::span<const std::int64_t> ticks() const { return ticks_; }
  std::span<const V> values() const { return values_; }

  IndexRange range(std::optional<std::int64_t> start, std::optional<std::int64_t> end, bool inclusive) const {
    return find_range(ticks_, start, end, inclusive);
  }

  // A new buffer of positions [r.begin, r.end); throws std::out_of_range
  // for a range outside the buffer.
  SeriesBuffer slice(IndexRange r) const {
    if (r.begin > r.end || r.end > size()) {
      throw std::out_of_range("slice [" + std::to_string(r.begin) + ", " + std::to_string(r.end) +
                              ") lies outside a buffer of " + std::to_string(size()) + " observations");
    }
    SeriesBuffer out;
    out.ticks_.assign(ticks_.begin() + r.begin, ticks_.begin() + r.end);
    out.values_.assign(values_.begin() + r.begin, values_.begin() + r.end);
    return out;
  }

 private:
  std::vector<std::int64_t> ticks_;
  std::vector<V> values_;
};

using DoubleBuffer = SeriesBuffer<double>;
using Int64Buffer = SeriesBuffer<std::int64_t>;
using StringBuffer = SeriesBuffer<std::string>;

}  // namespace tavori::series
