/*
 * Numeric helpers for evenly spaced series, with time counted 0, 1, 2 and so on. They share no
 * mutable state and work on views or their own copies, so the caller's values stay unchanged. The
 * line fit builds on the mean and the slope. Autocorrelation sums lagged products directly while
 * the work is small and otherwise transforms the power spectrum back.
 */
#include "tavori/forecasting/series_tools.hpp"
#include "tavori/interrupt.hpp"

#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numeric>

namespace tavori::forecasting {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Above this many products (values times lags) the autocorrelations come
// from the power spectrum instead of direct sums.
constexpr double kDirectAutocorrelationWork = 4e6;

}  // namespace

double series_mean(std::span<const double> y) {
  return y.empty() ? 0.0 : std::accumulate(y.begin(), y.end(), 0.0) / static_cast<double>(y.size());
}

double trend_slope(std::span<const double> y, double y_mean) {
  const std::size_t n = y.size();
  if (n < 2) return 0.0;
  const double t_mean = 0.5 * static_cast<double>(n - 1);
  double sxy = 0.0, sxx = 0.0;
  for (std::size_t t = 0; t < n; ++t) {
    const double dt = static_cast<double>(t) - t_mean;
    sxy += dt * (y[t] - y_mean);
    sxx += dt * dt;
  }
  // With n of at least 2 the centred times are not all zero, so sxx is positive.
  return sxy / sxx;
}

std::pair<double, double> trend_line(std::span<const double> y) {
  const std::size_t n = y.size();
  if (n < 2) return {n ? y[0] : 0.0, 0.0};
  const double t_mean = 0.5 * static_cast<double>(n - 1);
  const double y_mean = series_mean(y);
  const double b = trend_slope(y, y_mean);
  // The intercept is the line's value at t = 0, not at the centre.
  return {y_mean - b * t_mean, b};
}

std::vector<double> difference(std::span<const double> y, std::int32_t d) {
  std::vector<double> x(y.begin(), y.end());
  for (std::int32_t k = 0; k < d && !x.empty(); ++k) {
    // Ascending order lets this run in place, since x[t + 1] is still the old value: 1, 4, 9 gives
    // 3, 5, then 2.
    for (std::size_t t = 0; t + 1 < x.size(); ++t) x[t] = x[t + 1] - x[t];
    x.pop_back();
  }
  return x;
}

std::vector<double> padded_power_spectrum(std::vector<double> x, std::size_t min_length) {
  // Rounds up to a power of two: a min_length of 400 gives 512 bins.
  std::size_t nfft = 1;
  while (nfft < min_length) nfft <<= 1;
  x.resize(nfft, 0.0);
  Eigen::FFT<double> fft;
  std::vector<std::complex<double>> spectrum;
  fft.fwd(spectrum, x);
  std::vector<double> power(spectrum.size());
  for (std::size_t k = 0; k < power.size(); ++k) power[k] = std::norm(spectrum[k]);
  return power;
}

std::vector<double> autocorrelation(std::span<const double> y, std::size_t max_lag) {
  const std::size_t n = y.size();
  if (n == 0) return std::vector<double>(max_lag, 0.0);
  // The result can therefore be shorter than asked; entry k - 1 holds lag k.
  max_lag = std::min(max_lag, n - 1);
  const double mu = series_mean(y);
  std::vector<double> x(n);
  for (std::size_t t = 0; t < n; ++t) x[t] = y[t] - mu;
  double c0 = 0.0;
  for (double v : x) c0 += v * v;
  std::vector<double> r(max_lag, 0.0);
  // A constant series has no variance to divide by, so its lags stay zero.
  if (c0 <= 0.0) return r;
  if (static_cast<double>(n) * static_cast<double>(max_lag) <= kDirectAutocorrelationWork) {
    InterruptCheck check;
    for (std::size_t k = 1; k <= max_lag; ++k) {
      check(static_cast<std::int64_t>(n));
      double s = 0.0;
      for (std::size_t t = k; t < n; ++t) s += x[t] * x[t - k];
      r[k - 1] = s / c0;
    }
    return r;
  }
  // Long series: autocovariances through the power spectrum of the series
  // zero-padded to twice its length (no wrap-around).
  const auto power = padded_power_spectrum(std::move(x), 2 * n);
  std::vector<std::complex<double>> spectrum(power.begin(), power.end());
  Eigen::FFT<double> fft;
  std::vector<double> acov;
  fft.inv(acov, spectrum);
  // Dividing by lag 0 cancels any scaling of the transforms.
  for (std::size_t k = 1; k <= max_lag; ++k) r[k - 1] = acov[k] / acov[0];
  return r;
}

}  // namespace tavori::forecasting
