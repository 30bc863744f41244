// Seasonal-trend decomposition by local weighted regression.
#include "tavori/forecasting/decomposition.hpp"
#include "tavori/interrupt.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tavori::forecasting {

namespace {

constexpr int kPasses = 2;

// Smallest odd integer of at least x.
std::size_t odd_at_least(double x) {
  const auto v = static_cast<std::size_t>(std::ceil(x));
  return v % 2 == 1 ? v : v + 1;
}

// Moving average of width k: out[i] = mean(x[i .. i + k - 1]), length n - k + 1.
std::vector<double> moving_average(std::span<const double> x, std::size_t k) {
  std::vector<double> out(x.size() - k + 1);
  double sum = 0.0;
  for (std::size_t i = 0; i < k; ++i) sum += x[i];
  out[0] = sum / static_cast<double>(k);
  for (std::size_t i = 1; i < out.size(); ++i) {
    sum += x[i + k - 1] - x[i - 1];
    out[i] = sum / static_cast<double>(k);
  }
  return out;
}

// Sum of w[k] x[k]: four interleaved sums, so that the additions need not wait on each other.
double weighted_sum(std::span<const double> w, std::span<const double> x) {
  double sums[4] = {0.0, 0.0, 0.0, 0.0};
  std::size_t k = 0;
  for (; k + 4 <= w.size(); k += 4)
    for (std::size_t j = 0; j < 4; ++j) sums[j] += w[k + j] * x[k + j];
  for (; k < w.size(); ++k) sums[0] += w[k] * x[k];
  return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

}  // namespace

double local_fit(std::span<const double> y, double s, std::size_t span, int degree) {
  const std::size_t n = y.size();
  const double last = static_cast<double>(n - 1);
  std::size_t lo = 0, hi = n - 1;
  double h;
  if (span >= n) {
    h = std::max(s, last - s) + static_cast<double>((span - n) / 2);
  } else {
    const double first = std::floor(s - 0.5 * static_cast<double>(span - 1) + 0.5);
    lo = static_cast<std::size_t>(std::clamp(first, 0.0, static_cast<double>(n - span)));
    hi = lo + span - 1;
    h = std::max(s - static_cast<double>(lo), static_cast<double>(hi) - s);
  }
  h = std::max(h, 1.0);
  // Weighted sums about s: of the weights, offsets, values, squared offsets and offset x value.
  const double inv_h = 1.0 / h;
  double sw = 0.0, swx = 0.0, swy = 0.0, swxx = 0.0, swxy = 0.0;
  for (std::size_t j = lo; j <= hi; ++j) {
    const double x = static_cast<double>(j) - s;
    const double d = std::abs(x) * inv_h;
    const double c = std::max(1.0 - d * d * d, 0.0);
    const double w = c * c * c;
    sw += w;
    swx += w * x;
    swy += w * y[j];
    swxx += w * x * x;
    swxy += w * x * y[j];
  }
  const double mean = swy / sw;
  if (degree == 0) return mean;
  const double x_mean = swx / sw;
  const double sxx = swxx - sw * x_mean * x_mean;
  if (!(sxx > 1e-9 * h * h * sw)) return mean;
  // The weighted line at offset 0.
  return mean - (swxy - sw * x_mean * mean) / sxx * x_mean;
}

void local_fits(std::span<const double> y, double first, std::size_t span, int degree, std::span<double> out) {
  // Where the span is odd and fits around the position, the window and its
  // weights are those of every other such position, and a line fitted with
  // weights symmetric about the position passes there through their mean:
  // one kernel of weights serves all of them.
  const std::size_t n = y.size();
  if (span >= n || span % 2 == 0) {
    InterruptCheck check;
    for (std::size_t i = 0; i < out.size(); ++i) {
      check(static_cast<std::int64_t>(4 * span));
      out[i] = local_fit(y, first + static_cast<double>(i), span, degree);
    }
    return;
  }
  const std::size_t half = span / 2;
  std::vector<double> kernel(span);
  double total = 0.0;
  for (std::size_t k = 0; k < span; ++k) {
    const double d = std::abs(static_cast<double>(k) - static_cast<double>(half)) / static_cast<double>(half);
    const double c = 1.0 - d * d * d;
    kernel[k] = d < 1.0 ? c * c * c : 0.0;
    total += kernel[k];
  }
  for (double& w : kernel) w /= total;
  InterruptCheck check;
  for (std::size_t i = 0; i < out.size(); ++i) {
    check(static_cast<std::int64_t>(span));
    const double s = first + static_cast<double>(i);
    if (s < static_cast<double>(half) || s + static_cast<double>(half) > static_cast<double>(n - 1)) {
      out[i] = local_fit(y, s, span, degree);
      continue;
    }
    out[i] = weighted_sum(kernel, y.subspan(static_cast<std::size_t>(s) - half, span));
  }
}

SeasonalTrend seasonal_trend_decomposition(std::span<const double> y, std::int64_t m, std::size_t seasonal_span) {
  const std::size_t n = y.size();
  if (m < 2 || n < 2 * static_cast<std::size_t>(m) || seasonal_span < 3 || seasonal_span % 2 == 0)
    throw std::invalid_argument("seasonal_trend_decomposition: needs m >= 2, two seasons and an odd span >= 3");
  const auto p = static_cast<std::size_t>(m);
  const std::size_t low_pass_span = odd_at_least(static_cast<double>(p));
  const std::size_t trend_span =
      odd_at_least(1.5 * static_cast<double>(p) / (1.0 - 1.5 / static_cast<double>(seasonal_span)));
  SeasonalTrend parts{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
  std::vector<double> cycles(n + 2 * p), phase, smoothed, deseasonalised(n);
  for (int pass = 0; pass < kPasses; ++pass) {
    // Each phase's detrended values smoothed at its own positions and one
    // season beyond each end: cycles[k + p (j + 1)] for the j-th value of phase k.
    for (std::size_t k = 0; k < p; ++k) {
      phase.clear();
      for (std::size_t t = k; t < n; t += p) phase.push_back(y[t] - parts.trend[t]);
      smoothed.resize(phase.size() + 2);
      local_fits(phase, -1.0, seasonal_span, 0, smoothed);
      for (std::size_t j = 0; j < smoothed.size(); ++j) cycles[k + p * j] = smoothed[j];
    }
    // The smoothed cycles' low-pass part: averages over m, m and 3 values, then a local line.
    const auto low = moving_average(moving_average(moving_average(cycles, p), p), 3);
    local_fits(low, 0.0, low_pass_span, 1, parts.seasonal);
    for (std::size_t t = 0; t < n; ++t) parts.seasonal[t] = cycles[t + p] - parts.seasonal[t];
    for (std::size_t t = 0; t < n; ++t) deseasonalised[t] = y[t] - parts.seasonal[t];
    local_fits(deseasonalised, 0.0, trend_span, 1, parts.trend);
  }
  for (std::size_t t = 0; t < n; ++t) parts.remainder[t] = y[t] - parts.trend[t] - parts.seasonal[t];
  return parts;
}

}  // namespace tavori::forecasting
