#pragma once
// Overflow-checked arithmetic for the sizes, counts and row indices of the
// window code.  Every sum or product of caller-given counts goes through these
// before anything is allocated, so a huge count is refused with
// std::overflow_error (OverflowError in Python) instead of wrapping around.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tavori::window {

// a + b, or std::overflow_error naming `what`.
inline std::int64_t checked_add(std::int64_t a, std::int64_t b, const char* what) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    throw std::overflow_error(std::string(what) + " overflows 64-bit integers");
  }
  return sum;
}

// a * b, or std::overflow_error naming `what`.
inline std::int64_t checked_mul(std::int64_t a, std::int64_t b, const char* what) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) {
    throw std::overflow_error(std::string(what) + " overflows 64-bit integers");
  }
  return product;
}

// Number of elements of `element_bytes` bytes each that one allocation may
// hold: its byte size must fit in a signed 64-bit integer, as numpy requires.
inline std::int64_t checked_elements(std::int64_t n, std::int64_t element_bytes,
                                     const char* what) {
  if (n < 0) throw std::invalid_argument(std::string(what) + " must not be negative");
  checked_mul(n, element_bytes, what);
  return n;
}

}  // namespace tavori::window
