#pragma once
// Seasonal ARIMA: the multiplicative model
//
//   phi(B) Phi(B^m) (w_t - mu) = theta(B) Theta(B^m) e_t,   w = (1 - B)^d (1 - B^m)^D y,
//
// with phi(B) = 1 - phi_1 B - ..., theta(B) = 1 + theta_1 B + ... and the
// seasonal Phi, Theta alike in B^m.  Here: its conditional-sum-of-squares fit
// (Levenberg-Marquardt, kept stationary and invertible), the stepwise order
// search by AICc, the seasonal-differencing decision and the psi weights of
// the whole model for prediction bounds.  The online recursion runs on the
// expanded polynomials (an ArmaFit whose phi and theta have every lag up to
// p + mP and q + mQ).

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "tavori/forecasting/arma.hpp"

namespace tavori::forecasting {

struct SarimaOrder {
  std::int32_t p = 0, q = 0, P = 0, Q = 0;
  bool constant = false;  // mean of w (d + D = 0) or drift (d + D = 1)

  bool operator==(const SarimaOrder&) const = default;
};

struct SarimaFit {
  SarimaOrder order;
  std::int64_t m = 1;  // season length, 1 without seasonal terms
  double mean = 0.0;   // mu, 0 without the constant
  std::vector<double> phi, theta, Phi, Theta;
  double sigma2 = std::numeric_limits<double>::quiet_NaN();
  double aicc = std::numeric_limits<double>::infinity();
};

// The ARMA of w with the products phi(B) Phi(B^m) and theta(B) Theta(B^m)
// multiplied out and the intercept c = mu (1 - sum of the AR coefficients).
ArmaFit expand(const SarimaFit& fit);

// Conditional residuals of the fit on w (zero before the first p + mP
// values) into e (size of w); returns the sum of their squares from `start`.
double sarima_residuals(std::span<const double> w, const SarimaFit& fit, std::span<double> e,
                        std::size_t start);

// Stationary and invertible with every root at least 1 / kRootMargin from
// the unit circle, and one-step errors that do not grow along the block.
bool sarima_suitable(const SarimaFit& fit, std::span<const double> residuals, std::size_t start);

// A fit wants at least kRowsPerUnknown residuals for each estimated value,
// the error variance counted.
inline constexpr std::size_t kRowsPerUnknown = 3;

// Least conditional sum of squares from `start` on, from the coefficients of
// `warm` where it has them (zero elsewhere).  Empty when w is too short.
std::optional<SarimaFit> fit_sarima(std::span<const double> w, const SarimaOrder& order, std::int64_t m,
                                    std::size_t start, const SarimaFit* warm = nullptr);

struct SarimaSearch {
  std::int32_t p_min = 0, p_max = 0, q_min = 0, q_max = 0;
  std::int32_t P_max = 0, Q_max = 0;
  std::int64_t m = 1;
  bool allow_constant = true;     // d + D <= 1
  bool require_suitable = true;   // otherwise the best fit, its roots shrunk
  std::size_t max_fits = 64;
};

// Lowers the maximum orders of the search (p and q, the larger first, then
// the seasonal ones) until its largest model has enough of n differenced
// values to be fitted (fit_sarima's rows per unknown after the longest AR
// lag), never below the minimum orders.  Automatic order selection on a short
// series thus searches the orders the series supports.
void fit_orders_to_length(SarimaSearch& search, std::size_t n);

// Hyndman-Khandakar stepwise search on the differenced series w: four
// starting orders, then moves of p, q, P, Q by one (alone and in pairs) and
// of the constant while the AICc of a suitable fit falls.  All fits are
// scored on the residuals from the same start (the longest AR lag the
// bounds allow).  Empty when nothing fits (or nothing suitable does, when
// that is required).
std::optional<SarimaFit> search_sarima(std::span<const double> w, const SarimaSearch& search);

// Strength of the season of length m in y, 0 .. 1: one minus the share of
// the variance of seasonal + remainder that the remainder holds, in a
// seasonal-trend decomposition whose season may change shape and scale over
// the years (each phase smoothed over a limited span of seasons).  0 for
// fewer than three seasons.
double seasonal_strength(std::span<const double> y, std::int64_t m);

// Strength of one fixed seasonal profile of length m in y, 0 .. 1: one minus
// the share of the detrended variance (centred moving average of one season)
// that the profile leaves unexplained.  0 for fewer than three seasons.
double profile_seasonal_strength(std::span<const double> y, std::int64_t m);

// Seasonal differences to take (0 or 1): 1 when the strength exceeds 0.64.
std::int32_t choose_seasonal_differencing(std::span<const double> y, std::int64_t m);

// Strength of a season whose swing grows in proportion to the level: the
// strength of the season of the logarithm of y (0 unless every value is
// positive).  The additive strength of such a series may understate its
// season, as the season of the values follows a widening swing only over
// the span of seasons it is smoothed over.
double proportional_seasonal_strength(std::span<const double> y, std::int64_t m);

// (1 - B^m)^D y, length n - mD.
std::vector<double> seasonal_difference(std::span<const double> y, std::int64_t m, std::int32_t D);

// psi weights psi_0 .. psi_{h-1} of the expanded ARMA with the differences
// (1 - B)^d (1 - B^m)^D; linear in h.
std::vector<double> sarima_psi_weights(const ArmaFit& expanded, std::int32_t d, std::int64_t m,
                                       std::int32_t D, std::size_t h);

}  // namespace tavori::forecasting
