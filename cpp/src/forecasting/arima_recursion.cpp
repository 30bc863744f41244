/*
 * Turns ARIMA coefficients into the weights of past shocks, by multiplying the differences into
 * the AR polynomial and then dividing the MA polynomial by the product term by term.
 */
#include "tavori/forecasting/arima_recursion.hpp"
#include "tavori/interrupt.hpp"

#include <utility>

namespace tavori::forecasting {

std::vector<double> arima_psi_weights(std::span<const double> phi, std::span<const double> theta,
                                      std::int32_t d, std::size_t h) {
  // a(B) = phi(B) (1 - B)^d as 1 - a_1 B - ... ; poly holds 1, -a_1, ...
  std::vector<double> poly(phi.size() + 1, 0.0);
  poly[0] = 1.0;
  for (std::size_t i = 0; i < phi.size(); ++i) poly[i + 1] = -phi[i];
  for (std::int32_t k = 0; k < d; ++k) {
    std::vector<double> next(poly.size() + 1, 0.0);
    for (std::size_t i = 0; i < poly.size(); ++i) {
      next[i] += poly[i];
      next[i + 1] -= poly[i];
    }
    poly = std::move(next);
  }
  std::vector<double> psi(h, 0.0);
  for_each_checked(0, h, static_cast<std::int64_t>(poly.size()), [&](std::size_t j) {
    double v = j == 0 ? 1.0 : (j <= theta.size() ? theta[j - 1] : 0.0);
    // With phi = {0.5}, d = 1 and no theta, poly is 1, -1.5, 0.5, so psi runs 1, 1.5, 1.75.
    for (std::size_t i = 1; i < poly.size() && i <= j; ++i) v -= poly[i] * psi[j - i];
    psi[j] = v;
  });
  return psi;
}

}  // namespace tavori::forecasting
