#pragma once
// Kernels of period guessing: the running median that takes out a slow
// trend, and the leave-one-out error of per-phase means that scores a
// candidate period.  Both give the same numbers as the element-by-element
// loops they replace (NumPy's median of each window, NumPy's accumulation and
// pairwise sum).

#include <cstdint>
#include <span>

namespace tavori::seasonality {

// Running median of width 2 * (window / 2) + 1: out[i] is the median of
// y[i - h .. i + h] for h <= i < n - h, NaN when that window holds a NaN; the
// first and last h entries are copied from y, and so is all of y when h <= 0
// or 2h >= n.  O(n log w).  out must have y's size (it may not alias y).
void median_filter(std::span<const double> y, std::int64_t window, std::span<double> out);

// Generalised cross-validation error of the per-phase means for `period`:
// the mean over the n samples of the squared leave-one-out error of each
// sample's phase mean, 0.0 when within 1e-8 of 0, NaN when a phase holds
// fewer than two samples.  seasons (size period) receives the phase means.
// Throws std::invalid_argument for period < 1 or a seasons span of another size.
double gcv_error(std::span<const double> y, std::int64_t period, std::span<double> seasons);

// gcv_error of every period in `periods` (each at least 1), into errors.
void gcv_errors(std::span<const double> y, std::span<const std::int64_t> periods,
                std::span<double> errors);

}  // namespace tavori::seasonality
