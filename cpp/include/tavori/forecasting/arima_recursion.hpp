#pragma once
// The steps of the online ARIMA recursions (differencing, the ARMA sum over
// recent values) and the error-variance growth of their forecasts.

#include <cstdint>
#include <span>
#include <vector>

namespace tavori::forecasting {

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

// Variance of the j-step forecast error over the one-step variance from the
// psi weights: out[j] = psi_0^2 + ... + psi_j^2 (psi holds out.size() weights).
inline void psi_variance_growth(std::span<const double> psi, std::span<double> out) {
  double acc = 0.0;
  for (std::size_t j = 0; j < out.size(); ++j) {
    acc += psi[j] * psi[j];
    out[j] = acc;
  }
}

}  // namespace tavori::forecasting
