#pragma once
// ARMA estimation: conditional residuals, Hannan-Rissanen estimates refined
// on the conditional sum of squares, root checks, and the order search by
// AICc.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "tavori/forecasting/information_criterion.hpp"

namespace tavori::forecasting {

// w_t = c + sum phi_i w_{t-i} + e_t + sum theta_j e_{t-j}.
struct ArmaFit {
  std::int32_t p = 0;
  std::int32_t q = 0;
  bool constant = false;
  double c = 0.0;
  std::vector<double> phi;
  std::vector<double> theta;
  double sigma2 = std::numeric_limits<double>::quiet_NaN();
  double aicc = std::numeric_limits<double>::infinity();
};

// Conditional residuals (e_t = 0 for t < p) into e (size of w); returns the sum
// of their squares over t >= start.
double arma_residuals(std::span<const double> w, const ArmaFit& fit, std::span<double> e,
                      std::size_t start);

// Order of the long autoregression whose residuals stand in for the
// innovations of an ARMA(p, q) on n values: ceil(10 log10 n), at most n / 4,
// at least p + q.
std::size_t long_ar_order(std::size_t n, std::int32_t p, std::int32_t q);

// Hannan-Rissanen estimate (ordinary least squares for q = 0), refined for
// q > 0 by Levenberg-Marquardt on the conditional sum of squares.  sigma2 is
// the mean squared residual from t = p on.  Empty when w is too short.
std::optional<ArmaFit> fit_arma(std::span<const double> w, std::int32_t p, std::int32_t q,
                                bool constant);

// Largest modulus of the roots of z^k - a_1 z^(k-1) - ... - a_k (0 for k = 0):
// below 1 means phi is stationary; for theta pass the negated coefficients.
double root_radius(std::span<const double> a);

// Scales coefficients a_i by r^i so that root_radius becomes at most `target`.
void shrink_roots(std::vector<double>& a, double target);

// The same for the MA coefficients theta of 1 + theta_1 B + ...
double ma_radius(std::span<const double> theta);
void shrink_ma(std::vector<double>& theta, double target);

struct OrderSearch {
  std::int32_t p_min = 0, p_max = 0, q_min = 0, q_max = 0;
  std::int32_t d = 0;       // already chosen
  bool require_suitable = true;  // stationary and invertible
  // Constant term: -1 by the differencing (d = 0 with one, d = 1 with and
  // without, d = 2 without), 0 never, 1 always.
  std::int32_t constant = -1;
};

// Fits every feasible (p, q) (and, for d = 1, with and without drift) on the
// differenced series w and returns the one with the least AICc among the
// suitable ones; with require_suitable false, the best one made suitable by
// shrinking its roots.  Empty when no candidate fits.
std::optional<ArmaFit> select_arma(std::span<const double> w, const OrderSearch& search);

}  // namespace tavori::forecasting
