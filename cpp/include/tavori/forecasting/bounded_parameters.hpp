#pragma once
// Maps between the unbounded values a search moves and parameters bounded
// to (0, 1), as the smoothing-model fits use them.

#include <algorithm>
#include <cmath>

namespace tavori::forecasting {

// Lowest distance from 0 and 1 of a parameter the logistic map gives: the
// search never reaches a bound, where a smoothing filter degenerates.
inline constexpr double kUnitIntervalMargin = 1e-4;

// 1 / (1 + e^-x), kept kUnitIntervalMargin inside (0, 1).
inline double logistic(double x) {
  return std::clamp(1.0 / (1.0 + std::exp(-x)), kUnitIntervalMargin, 1.0 - kUnitIntervalMargin);
}

// Inverse of the logistic map for p in (0, 1).
inline double logit(double p) { return std::log(p / (1.0 - p)); }

}  // namespace tavori::forecasting
