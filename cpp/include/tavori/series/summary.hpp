#pragma once
// Summary statistics of a series of numbers in one pass plus selection:
// count, mean, variance (shifted sums), min and max, percentiles by
// partial selection (nth_element), never a full sort.  NaN values are
// skipped, as a description of the series leaves missing values out; an
// infinite value leaves the mean infinite and the spread NaN.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavori::series {

struct Summary {
  std::size_t count = 0;  // values that are not NaN
  double mean;            // NaN when count == 0
  double variance;        // sample variance (divisor count - 1); NaN when count < 2
  double std;             // its square root, finite even where the variance overflows
  double min;             // NaN when count == 0
  double max;
  double p25;  // percentiles with linear interpolation between order statistics
  double p50;
  double p75;
};

template <class T>
Summary summarize(std::span<const T> values);

// Percentiles q (each in [0, 100], any order) of the values that are not NaN,
// interpolated linearly between order statistics; NaN for no values.
// Throws std::invalid_argument for a q outside [0, 100] or NaN.
template <class T>
std::vector<double> percentiles(std::span<const T> values, std::span<const double> q);

}  // namespace tavori::series
