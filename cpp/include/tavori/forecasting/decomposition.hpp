#pragma once
// Seasonal-trend decomposition by local weighted regression: a trend and a
// season that may evolve, each phase of the season smoothed over a limited
// span of seasons.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavori::forecasting {

struct SeasonalTrend {
  std::vector<double> trend;
  std::vector<double> seasonal;
  std::vector<double> remainder;
};

// Tricube-weighted local fit (degree 0: constant, 1: line) of y at position
// s (it may lie outside 0 .. n - 1) over the span values nearest to s; a
// span beyond n widens the weights as if the series were longer.
double local_fit(std::span<const double> y, double s, std::size_t span, int degree);

// local_fit of y at the positions first, first + 1, ... into out.
void local_fits(std::span<const double> y, double first, std::size_t span, int degree, std::span<double> out);

// y = trend + seasonal + remainder for a season of length m >= 2 and y of at
// least two seasons.  Two passes of: each phase of the detrended values
// smoothed (local constant) over seasonal_span seasons (odd, >= 3), the
// smoothed cycles' low-pass part removed from them, and the trend smoothed
// (local line) from the deseasonalised values.  Without robustness weights.
SeasonalTrend seasonal_trend_decomposition(std::span<const double> y, std::int64_t m, std::size_t seasonal_span);

}  // namespace tavori::forecasting
