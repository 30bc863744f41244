#pragma once
// The KPSS stationarity test and the number of differences it asks for.

#include <cstdint>
#include <span>

namespace tavori::forecasting {

// Bartlett lags of the KPSS test on n values: the integer part of
// 3 sqrt(n) / 13.
std::int64_t kpss_lags(std::size_t n);

// KPSS level-stationarity statistic with Bartlett-weighted autocovariances up
// to `lags`.
double kpss_statistic(std::span<const double> y, std::int64_t lags);

// Number of differences, 0 .. max_d, after which the KPSS test at the 5 % level
// no longer rejects stationarity.
std::int32_t choose_differencing(std::span<const double> y, std::int32_t max_d);

}  // namespace tavori::forecasting
