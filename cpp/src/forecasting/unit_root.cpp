/*
 * Picks how many times to difference a series by repeating a KPSS level-stationarity test. The
 * choosing loop derives a lag count from the current length, computes the statistic and
 * differences again until it falls below the critical value, max_d is reached or too few values
 * remain.
 */
#include "tavori/forecasting/unit_root.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tavori/forecasting/series_tools.hpp"

namespace tavori::forecasting {

namespace {

// 5 % critical value of the KPSS level-stationarity statistic.
constexpr double kLevelKpss5 = 0.463;

// Fewest values the differencing choice tests.
constexpr std::size_t kMinKpssData = 10;

}  // namespace

// The cast truncates: 100 values give 30 / 13 = 2.3, so 2 lags, and fewer than 19 values give 0.
std::int64_t kpss_lags(std::size_t n) {
  return static_cast<std::int64_t>(3.0 * std::sqrt(static_cast<double>(n)) / 13.0);
}

double kpss_statistic(std::span<const double> y, std::int64_t lags) {
  const std::size_t n = y.size();
  if (n < 2) return 0.0;
  const double mu = series_mean(y);
  double partial = 0.0, eta = 0.0, s2 = 0.0;
  std::vector<double> e(n);
  for (std::size_t t = 0; t < n; ++t) {
    e[t] = y[t] - mu;
    partial += e[t];
    eta += partial * partial;
    s2 += e[t] * e[t];
  }
  const double dn = static_cast<double>(n);
  eta /= dn * dn;
  // Keeps the lag below n so every autocovariance has at least one pair; negative lags become 0.
  const auto l = static_cast<std::size_t>(std::clamp<std::int64_t>(lags, 0, static_cast<std::int64_t>(n) - 1));
  for (std::size_t s = 1; s <= l; ++s) {
    double prod = 0.0;
    for (std::size_t t = s; t < n; ++t) prod += e[t] * e[t - s];
    // Weights fall linearly with the lag: l = 2 gives 2/3, then 1/3.
    s2 += 2.0 * prod * (1.0 - static_cast<double>(s) / (static_cast<double>(l) + 1.0));
  }
  s2 /= dn;
  // A constant series has zero variance and returns 0, which counts as stationary and ends the
  // differencing.
  return s2 > 0.0 ? eta / s2 : 0.0;
}

std::int32_t choose_differencing(std::span<const double> y, std::int32_t max_d) {
  std::vector<double> x(y.begin(), y.end());
  std::int32_t d = 0;
  while (d < max_d && x.size() >= kMinKpssData) {
    if (kpss_statistic(x, kpss_lags(x.size())) < kLevelKpss5) break;
    x = difference(x, 1);
    ++d;
  }
  return d;
}

}  // namespace tavori::forecasting
