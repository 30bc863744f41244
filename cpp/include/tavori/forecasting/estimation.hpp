#pragma once
// Numerical kernels of the forecasting models: autocorrelation and season
// detection, the KPSS test, Nelder-Mead, and conditional-sum-of-squares ARMA
// estimation with order search.  The Holt-Winters filter and its fit are in
// holt_winters_fit.hpp.  All take plain views and know nothing of the model classes.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <span>
#include <vector>

namespace tavori::forecasting {

// ---------------------------------------------------------------- series tools

// Autocorrelations r_1 .. r_max_lag (mean removed, biased estimator).
std::vector<double> autocorrelation(std::span<const double> y, std::size_t max_lag);

// Season length of y: the lag in [2, max_lag] (at most half the length) with the
// highest autocorrelation peak of the linearly detrended series, 1 when no peak
// stands out of the noise.
std::int64_t detect_season(std::span<const double> y, std::int64_t max_lag);

// KPSS level-stationarity statistic with Bartlett-weighted autocovariances up
// to `lags`.
double kpss_statistic(std::span<const double> y, std::int64_t lags);

// Number of differences, 0 .. max_d, after which the KPSS test at the 5 % level
// no longer rejects stationarity.
std::int32_t choose_differencing(std::span<const double> y, std::int32_t max_d);

// Least-squares line a + b t over t = 0 .. n - 1, as (a, b).
std::pair<double, double> trend_line(std::span<const double> y);

// d-th difference of y (length n - d).
std::vector<double> difference(std::span<const double> y, std::int32_t d);

// Minimises f by Nelder-Mead from x0 with the given initial step; stops after
// max_evals evaluations or when the simplex values agree within tol.
std::vector<double> nelder_mead(const std::function<double(std::span<const double>)>& f,
                                std::vector<double> x0, double step, int max_evals,
                                double tol);

// ---------------------------------------------------------------- ARMA / ARIMA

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

// Small-sample corrected Akaike criterion of a Gaussian fit with error
// variance sigma2 on n_eff values and k estimated values besides it.
double aicc(double sigma2, std::size_t n_eff, std::size_t k);

// Conditional residuals (e_t = 0 for t < p) into e (size of w); returns the sum
// of their squares over t >= start.
double arma_residuals(std::span<const double> w, const ArmaFit& fit, std::span<double> e,
                      std::size_t start);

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

// Least-squares coefficients of y on the columns of x (rows x cols, row-major),
// the minimum-norm ones when the columns are collinear (equal columns share
// the effect); empty when there are not more rows than columns or the solve
// fails.
std::optional<std::vector<double>> least_squares(std::span<const double> x, std::size_t cols,
                                                 std::span<const double> y);

// ------------------------------------------------------- ARMA recursion steps

// Puts x first in a most-recent-first history of at most cap values.
inline void push_front(std::vector<double>& v, double x, std::size_t cap) {
  if (cap == 0) return;
  v.insert(v.begin(), x);
  if (v.size() > cap) v.pop_back();
}

// Differences x d times through tails (the last value of each differencing
// level), in place; false while the history of n_seen values is too short to
// give the d-th difference.
inline bool difference_step(std::span<double> tails, std::int32_t d, std::int64_t n_seen, double& x) {
  for (std::int32_t k = 0; k < d; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    if (n_seen > k) {
      const double next = x - tails[kk];
      tails[kk] = x;
      x = next;
    } else {
      tails[kk] = x;
      return false;
    }
  }
  return true;
}

// base + sum phi_i a_i + sum theta_j e_j over the recent values held (most
// recent first; a and e never hold more values than phi and theta).
inline double arma_sum(double base, std::span<const double> phi, std::span<const double> a,
                       std::span<const double> theta, std::span<const double> e) {
  double v = base;
  for (std::size_t i = 0; i < a.size(); ++i) v += phi[i] * a[i];
  for (std::size_t j = 0; j < e.size(); ++j) v += theta[j] * e[j];
  return v;
}

// psi weights psi_0 .. psi_{h-1} of phi(B) (1 - B)^d w = theta(B) e.
std::vector<double> arima_psi_weights(std::span<const double> phi, std::span<const double> theta,
                                      std::int32_t d, std::size_t h);

}  // namespace tavori::forecasting
