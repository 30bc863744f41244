#pragma once
// Built-in window features, computed for every window of a lag-window tensor
// in one call.
//
// A feature summarises one window column (the n look-back values of one
// series, oldest first) into one value or, for the expanding features
// (identity, Haar wavelet, FFT magnitudes), into a fixed number of values that
// depends on n only.  A feature row holds, column by column, the features of a
// plan in plan order.  Two name spaces exist: the feature-function names of
// the window feature function map ("trend_slop", "wavelet_feature_haar", ...)
// and the pandas Series aggregation names ("mean", "std", "kurt", ...); the
// same text may mean different things in each, so lookups are separate.
//
// Sums use numpy's pairwise summation order, so results agree with the
// Python functions to the last bits wherever numpy does the same operations.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavori::features {

enum class Feature : std::uint8_t {
  // feature-function map
  identity,
  wavelet_haar,
  fft_magnitude,
  rate_of_change,
  sum_of_change,
  abs_sum_of_change,
  trend_slope,
  abs_energy,
  mean_abs_change,
  mean_change,
  mean_second_derivative_central,
  count_above_mean,
  count_below_mean,
  last_location_of_maximum,
  first_location_of_maximum,
  corr_coefficient,
  quantile_25,
  quantile_75,
  quantile_range,
  // pandas aggregations (sample statistics with pandas' conventions)
  agg_mean,
  agg_max,
  agg_min,
  agg_median,
  agg_sum,
  agg_std,
  agg_var,
  agg_skew,
  agg_kurt,
};

// Feature of a feature-function-map name, or nullopt for an unknown name.
std::optional<Feature> function_from_name(std::string_view name);

// Feature of a pandas aggregation name, or nullopt for an unknown name.
std::optional<Feature> aggregation_from_name(std::string_view name);

// The names each lookup knows, in declaration order.
std::vector<std::string> function_names();
std::vector<std::string> aggregation_names();

// Number of values `feature` gives for a column of n >= 1 values.
std::int64_t feature_width(Feature feature, std::int64_t n);

// The features of every column of a window with `lookback` rows, in row order.
class FeaturePlan {
 public:
  // Throws std::invalid_argument when lookback < 1.
  FeaturePlan(std::vector<Feature> features, std::int64_t lookback);

  const std::vector<Feature>& features() const { return features_; }
  std::int64_t lookback() const { return lookback_; }
  // Values per window column.
  std::int64_t width() const { return width_; }

 private:
  std::vector<Feature> features_;
  std::int64_t lookback_;
  std::int64_t width_;
};

// Feature rows of `n_windows` windows.  `windows` is the row-major tensor
// (n_windows, lookback, n_cols); `out` receives the row-major matrix
// (n_windows, n_cols * plan.width()): per window, column 0's features in plan
// order, then column 1's, and so on.  Windows are split over `n_threads`
// threads (at least 1, at most the cores and the windows).  Throws std::invalid_argument on size mismatches.
void compute_windows(const FeaturePlan& plan, std::span<const double> windows,
                     std::int64_t n_windows, std::int64_t n_cols, std::span<double> out,
                     int n_threads = 1);

// Sum in numpy's pairwise order (the order of numpy.sum over one axis).
double pairwise_sum(const double* values, std::int64_t n);

}  // namespace tavori::features
