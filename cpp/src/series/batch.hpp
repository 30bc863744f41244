#pragma once
// The size check that every kernel making ticks or windows shares.
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "tavori/series/streams.hpp"

namespace tavori::series {

// The number of items at positions 0 .. last (last + 1, which may not fit in
// 64 bits), or std::length_error when that is more than kMaxBatchItems:
// `describe()` says which call makes them, `items` what they are and `advice`
// how to ask for fewer.
template <class Describe>
std::uint64_t batch_count(std::uint64_t last, Describe&& describe, const char* items, const char* advice) {
  if (last < static_cast<std::uint64_t>(kMaxBatchItems)) return last + 1;
  const std::string count =
      last == std::numeric_limits<std::uint64_t>::max() ? "18446744073709551616" : std::to_string(last + 1);
  throw std::length_error(describe() + " makes " + count + " " + items + ", more than the " +
                          std::to_string(kMaxBatchItems) + " one batch may hold; " + advice);
}

}  // namespace tavori::series
