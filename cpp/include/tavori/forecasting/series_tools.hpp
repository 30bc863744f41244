#pragma once
// Plain series tools of the forecasting models: mean, least-squares line,
// differences, autocorrelation and the autocorrelation season guess, and the
// power spectrum of a zero-padded series.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tavori::forecasting {

// Mean of y (0 when empty).
double series_mean(std::span<const double> y);

// Slope of the least-squares line through (t, y_t), t = 0 .. n - 1, given the
// mean of y; 0 for fewer than two values.
double trend_slope(std::span<const double> y, double y_mean);

// Least-squares line a + b t over t = 0 .. n - 1, as (a, b).
std::pair<double, double> trend_line(std::span<const double> y);

// d-th difference of y (length n - d).
std::vector<double> difference(std::span<const double> y, std::int32_t d);

// |X_k|^2 for every bin k of the FFT of x zero-padded to the first power of
// two of at least min_length values (its size is the padded length).
std::vector<double> padded_power_spectrum(std::vector<double> x, std::size_t min_length);

// Autocorrelations r_1 .. r_max_lag (mean removed, biased estimator).
std::vector<double> autocorrelation(std::span<const double> y, std::size_t max_lag);


}  // namespace tavori::forecasting
