#pragma once
// The information criterion by which the forecasting fits choose their form.

#include <cmath>
#include <cstddef>
#include <limits>

namespace tavori::forecasting {

// Small-sample corrected Akaike criterion of a Gaussian fit with error
// variance sigma2 on n_eff values and k estimated values besides it; infinite
// when there are too few values or sigma2 is not a variance, minus infinity
// for an exact fit.
inline double aicc(double sigma2, std::size_t n_eff, std::size_t k) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double n = static_cast<double>(n_eff), kk = static_cast<double>(k + 1);
  if (n - kk - 1.0 <= 0.0 || !(sigma2 >= 0.0)) return kInf;
  if (sigma2 == 0.0) return -kInf;  // an exact fit
  return n * std::log(sigma2) + 2.0 * kk + 2.0 * kk * (kk + 1.0) / (n - kk - 1.0);
}

}  // namespace tavori::forecasting
