/*
 * Computes features of lag windows, each column of each window by itself, and writes one output
 * row per window. compute_windows checks the sizes and splits the windows over threads;
 * compute_range copies a column into a ColumnState and calls compute_feature for the plan's
 * features in order. The output pointer moves on by the count compute_feature returns, so that
 * count must agree with feature_width, from which the plan derives the row width. A ColumnState
 * belongs to one compute_range call and caches the mean, sorted values and quartiles until reset.
 * Its scratch buffer is shared by the helpers, so a sum must be taken before another helper
 * refills it.
 */
#include "tavori/features/window_features.hpp"
#include "tavori/interrupt.hpp"
#include "tavori/parallel.hpp"

#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tavori::features {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The Haar filter tap 1/sqrt(2), as the wavelet library stores it.
constexpr double kHaar = 0.70710678118654752440;

struct NamedFeature {
  std::string_view name;
  Feature feature;
};

// The strings are keys that must match letter for letter, and their order here is the order
// function_names returns.
constexpr std::array kFunctions{
    NamedFeature{"identity", Feature::identity},
    NamedFeature{"wavelet_feature_haar", Feature::wavelet_haar},
    NamedFeature{"fft_coefficient_real", Feature::fft_magnitude},
    NamedFeature{"rate_of_change", Feature::rate_of_change},
    NamedFeature{"sum_of_change", Feature::sum_of_change},
    NamedFeature{"absoluate_sum_of_change", Feature::abs_sum_of_change},
    NamedFeature{"trend_slop", Feature::trend_slope},
    NamedFeature{"abs_energy", Feature::abs_energy},
    NamedFeature{"mean_abs_change", Feature::mean_abs_change},
    NamedFeature{"mean_change", Feature::mean_change},
    NamedFeature{"mean_second_derivate_central", Feature::mean_second_derivative_central},
    NamedFeature{"count_above_mean", Feature::count_above_mean},
    NamedFeature{"count_below_mean", Feature::count_below_mean},
    NamedFeature{"last_location_of_maximum", Feature::last_location_of_maximum},
    NamedFeature{"first_location_of_maximum", Feature::first_location_of_maximum},
    NamedFeature{"corr_coefficient", Feature::corr_coefficient},
    NamedFeature{"quantile_25", Feature::quantile_25},
    NamedFeature{"quantile_75", Feature::quantile_75},
    NamedFeature{"quantile_range", Feature::quantile_range},
};

// Kept apart from kFunctions so that a name such as mean resolves through aggregation_from_name
// and gives no result from function_from_name.
constexpr std::array kAggregations{
    NamedFeature{"mean", Feature::agg_mean},     NamedFeature{"max", Feature::agg_max},
    NamedFeature{"min", Feature::agg_min},       NamedFeature{"median", Feature::agg_median},
    NamedFeature{"sum", Feature::agg_sum},       NamedFeature{"std", Feature::agg_std},
    NamedFeature{"var", Feature::agg_var},       NamedFeature{"skew", Feature::agg_skew},
    NamedFeature{"kurt", Feature::agg_kurt},
};

// Linear scan with an exact comparison; an unknown name gives an empty optional rather than an
// exception, which leaves the reaction to the caller.
template <std::size_t N>
std::optional<Feature> lookup(const std::array<NamedFeature, N>& table, std::string_view name) {
  for (const auto& entry : table) {
    if (entry.name == name) return entry.feature;
  }
  return std::nullopt;
}

template <std::size_t N>
std::vector<std::string> names_of(const std::array<NamedFeature, N>& table) {
  std::vector<std::string> out;
  out.reserve(N);
  for (const auto& entry : table) out.emplace_back(entry.name);
  return out;
}

// Number of Haar levels the wavelet library takes by default: floor(log2(n)).
int haar_levels(std::int64_t n) {
  // Counts how often 2 can be doubled while staying within n. For n = 10 the values 2, 4 and 8 fit
  // and 16 does not, giving 3; n = 1 gives 0.
  int levels = 0;
  while ((std::int64_t{2} << levels) <= n) ++levels;
  return levels;
}

// |x| < 1e-14 counts as 0 in pandas' skewness and kurtosis.
double zero_out_rounding(double x) { return std::abs(x) < 1e-14 ? 0.0 : x; }

// numpy's linear interpolation between neighbouring order statistics.
double numpy_quantile(const std::vector<double>& sorted, double q) {
  // Needs at least one value. For the values 1, 2, 3, 4 and q = 0.25, h is 0.75, so lo = 0, t =
  // 0.75 and the result is 2 - 1 * 0.25 = 1.75.
  const auto n = static_cast<std::int64_t>(sorted.size());
  const double h = static_cast<double>(n - 1) * q;
  // Returning here keeps sorted[lo + 1] below inside the vector, and also settles a single value,
  // where h and n - 1 are both 0.
  if (h >= static_cast<double>(n - 1)) return sorted[n - 1];
  if (h <= 0.0) return sorted[0];
  const auto lo = static_cast<std::int64_t>(std::floor(h));
  const double t = h - static_cast<double>(lo);
  const double a = sorted[lo], b = sorted[lo + 1];
  const double diff = b - a;
  // Interpolates from the nearer neighbour. The two forms are equal on paper but round
  // differently, so merging them could change the last bits.
  return t >= 0.5 ? b - diff * (1.0 - t) : a + diff * t;
}

// Scratch space of one thread; a column's derived values are computed once.
class ColumnState {
 public:
  // Keeps the pointer, not a copy, so x must outlive the use of this state. It must be called
  // again whenever the column's contents change, even at the same address, or the cached mean and
  // order statistics would be those of the previous column. The time sum survives because it does
  // not depend on the values.
  void reset(const double* x, std::int64_t n) {
    x_ = x;
    n_ = n;
    have_mean_ = have_sorted_ = have_quartiles_ = false;
  }

  double mean() {
    if (!have_mean_) {
      mean_ = pairwise_sum(x_, n_) / static_cast<double>(n_);
      have_mean_ = true;
    }
    return mean_;
  }

  // Sum over i of (i - (n-1)/2)^2: it depends on n alone, and every column of
  // a plan has the same n, so it is summed once per thread.
  double centred_time_ss() {
    if (time_ss_n_ != n_) {
      // For n = 4 the centre is 1.5 and the squares are 2.25, 0.25, 0.25 and 2.25, which sum to 5.
      const double centre = static_cast<double>(n_ - 1) / 2.0;
      double* buf = scratch();
      for (std::int64_t i = 0; i < n_; ++i) {
        const double t = static_cast<double>(i) - centre;
        buf[i] = t * t;
      }
      time_ss_ = pairwise_sum(buf, n_);
      time_ss_n_ = n_;
    }
    return time_ss_;
  }

  // Sorts a copy, because the column itself must stay in time order for the features that look at
  // neighbours, ends or positions.
  const std::vector<double>& sorted() {
    if (!have_sorted_) {
      sorted_.assign(x_, x_ + n_);
      std::sort(sorted_.begin(), sorted_.end());
      have_sorted_ = true;
    }
    return sorted_;
  }

  std::pair<double, double> quartiles() {
    if (!have_quartiles_) {
      q25_ = numpy_quantile(sorted(), 0.25);
      q75_ = numpy_quantile(sorted(), 0.75);
      have_quartiles_ = true;
    }
    return {q25_, q75_};
  }

  // A scratch buffer of n values, reused between features.
  double* scratch() {
    // Successive calls hand out the same memory, so two results cannot be held in it at once, and
    // a resize to a larger n may move it.
    scratch_.resize(static_cast<std::size_t>(n_));
    return scratch_.data();
  }

  const double* x_ = nullptr;
  std::int64_t n_ = 0;
  std::vector<double> column;  // contiguous copy of the strided window column
  // The wavelet's current and next approximation; central_sums borrows them for its cubes and
  // fourth powers.
  std::vector<double> level_a, level_b;
  std::vector<std::complex<double>> spectrum;
  Eigen::FFT<double> fft;

 private:
  bool have_mean_ = false, have_sorted_ = false, have_quartiles_ = false;
  double mean_ = 0.0, q25_ = 0.0, q75_ = 0.0, time_ss_ = 0.0;
  // No column has length -1, so the first request computes the sum.
  std::int64_t time_ss_n_ = -1;
  std::vector<double> sorted_, scratch_;
};

// Sum over i of (i - (n-1)/2)^2 and of (i - (n-1)/2) * (x_i - mean).
std::pair<double, double> centred_time_sums(ColumnState& s) {
  const std::int64_t n = s.n_;
  const double centre = static_cast<double>(n - 1) / 2.0;
  const double mean = s.mean();
  // Must come before the loop below: when the length is new, centred_time_ss fills the same
  // scratch buffer and would overwrite the products.
  const double stt = s.centred_time_ss();
  double* buf = s.scratch();
  for (std::int64_t i = 0; i < n; ++i) {
    buf[i] = (static_cast<double>(i) - centre) * (s.x_[i] - mean);
  }
  return {stt, pairwise_sum(buf, n)};
}

// Sums the n - 1 steps between neighbours, so 3, 1, 4 gives 2 + 3 = 5. A single value has no step
// and gives 0; the callers decide for themselves what n < 2 means.
double sum_abs_diff(ColumnState& s) {
  double* buf = s.scratch();
  for (std::int64_t i = 0; i + 1 < s.n_; ++i) buf[i] = std::abs(s.x_[i + 1] - s.x_[i]);
  return pairwise_sum(buf, s.n_ - 1);
}

// Second, third and fourth central moments' sums, as pandas forms them.
struct CentralSums {
  double m2, m3, m4;
};

// Stores the powers in three arrays first because pairwise_sum works on an array; a running total
// would round differently. The results are plain sums, not divided by n, and the skewness and
// kurtosis formulas count on that.
CentralSums central_sums(ColumnState& s) {
  const double mean = s.mean();
  double* buf = s.scratch();
  std::vector<double>& cube = s.level_a;  // free while no wavelet is running
  cube.resize(static_cast<std::size_t>(s.n_));
  std::vector<double>& fourth = s.level_b;
  fourth.resize(static_cast<std::size_t>(s.n_));
  for (std::int64_t i = 0; i < s.n_; ++i) {
    const double d = s.x_[i] - mean;
    const double d2 = d * d;
    buf[i] = d2;
    cube[i] = d2 * d;
    fourth[i] = d2 * d2;
  }
  return {pairwise_sum(buf, s.n_), pairwise_sum(cube.data(), s.n_),
          pairwise_sum(fourth.data(), s.n_)};
}

// Divides by n - 1, so 1, 2, 3, 4 with squared deviations summing to 5 gives 5 / 3. Below two
// values the NaN also passes through the square root of agg_std.
double sample_variance(ColumnState& s) {
  if (s.n_ < 2) return kNaN;
  const double mean = s.mean();
  double* buf = s.scratch();
  for (std::int64_t i = 0; i < s.n_; ++i) {
    const double d = mean - s.x_[i];
    buf[i] = d * d;
  }
  return pairwise_sum(buf, s.n_) / static_cast<double>(s.n_ - 1);
}

// Halves the approximation once per level, and width must be feature_width for this n. For n = 5
// there are 2 levels with 3 and then 2 details, so width is 7: out[4..6] holds the finest details,
// out[2..3] the coarser ones and out[0..1] the final approximation.
void haar_wavelet(ColumnState& s, double* out, std::int64_t width) {
  const int levels = haar_levels(s.n_);
  std::vector<double>& approx = s.level_a;
  std::vector<double>& next = s.level_b;
  approx.assign(s.x_, s.x_ + s.n_);
  std::int64_t end = width;  // details are written from the finest level backwards
  for (int level = 0; level < levels; ++level) {
    const auto len = static_cast<std::int64_t>(approx.size());
    const std::int64_t half = (len + 1) / 2;
    next.resize(static_cast<std::size_t>(half));
    double* detail = out + end - half;
    for (std::int64_t k = 0; k < half; ++k) {
      const double a = approx[2 * k];
      // An odd length pairs the last value with itself, which gives a detail of 0 up to rounding
      // and an approximation of sqrt(2) times the value.
      const double b = 2 * k + 1 < len ? approx[2 * k + 1] : a;  // symmetric extension
      next[k] = kHaar * b + kHaar * a;
      detail[k] = -kHaar * b + kHaar * a;
    }
    end -= half;
    // The new approximation becomes the input of the next level, and the old buffer is reused for
    // its output.
    approx.swap(next);
  }
  // Fills the space left in front of the coarsest details. With n = 1 no level ran, so this copies
  // the input value itself.
  std::copy(approx.begin(), approx.end(), out);
}

void fft_magnitudes(ColumnState& s, double* out) {
  const std::int64_t n = s.n_;
  if (n == 1) {  // the FFT library does not take a single point
    out[0] = std::abs(s.x_[0]);
    return;
  }
  s.spectrum.resize(static_cast<std::size_t>(n));
  // The spectrum of real input is mirrored, so the bins past n / 2 would repeat magnitudes already
  // present. With this flag the transform leaves them out, and the loop below must not read beyond
  // n / 2.
  s.fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
  s.fft.fwd(s.spectrum.data(), s.x_, n);
  for (std::int64_t k = 0; k <= n / 2; ++k) out[k] = std::abs(s.spectrum[k]);
}

// Writes the values of one feature of the current column; returns their count.
std::int64_t compute_feature(Feature feature, ColumnState& s, double* out) {
  const std::int64_t n = s.n_;
  const double* x = s.x_;
  const double dn = static_cast<double>(n);
  // The count a case returns must equal feature_width for the same feature and n; otherwise later
  // values of the row shift and may run into the next window's row.
  switch (feature) {
    case Feature::identity:
      std::copy(x, x + n, out);
      return n;
    case Feature::wavelet_haar: {
      const std::int64_t width = feature_width(feature, n);
      haar_wavelet(s, out, width);
      return width;
    }
    case Feature::fft_magnitude:
      fft_magnitudes(s, out);
      return n / 2 + 1;
    // Dividing by the absolute start value keeps the sign of the movement: from -2 to -1 gives
    // 0.5, not -0.5. A start of zero has no relative change and gives NaN.
    case Feature::rate_of_change:
      *out = x[0] == 0.0 ? kNaN : (x[n - 1] - x[0]) / std::abs(x[0]);
      return 1;
    // The sum of successive differences telescopes to last minus first, so no loop is needed. One
    // value gives 0 here, while mean_change gives NaN because it would divide by zero steps.
    case Feature::sum_of_change:
      *out = n < 2 ? 0.0 : x[n - 1] - x[0];
      return 1;
    case Feature::abs_sum_of_change:
      *out = n < 2 ? 0.0 : sum_abs_diff(s);
      return 1;
    // Least-squares slope of the values against their index. For 1, 2, 4 the sums are stt = 2 and
    // stx = 3, a slope of 1.5; a single value would make stt zero.
    case Feature::trend_slope: {
      if (n < 2) {
        *out = kNaN;
      } else {
        const auto [stt, stx] = centred_time_sums(s);
        *out = stx / stt;
      }
      return 1;
    }
    case Feature::abs_energy: {
      double* buf = s.scratch();
      for (std::int64_t i = 0; i < n; ++i) buf[i] = x[i] * x[i];
      *out = pairwise_sum(buf, n);
      return 1;
    }
    case Feature::mean_abs_change:
      *out = n < 2 ? kNaN : sum_abs_diff(s) / static_cast<double>(n - 1);
      return 1;
    case Feature::mean_change:
      *out = n < 2 ? kNaN : (x[n - 1] - x[0]) / static_cast<double>(n - 1);
      return 1;
    // Averages the n - 2 second differences as they are, without a factor of one half: 0, 1, 4, 9
    // gives 2 and 2, so the mean is 2.
    case Feature::mean_second_derivative_central: {
      if (n < 3) {
        *out = kNaN;
        return 1;
      }
      double* buf = s.scratch();
      for (std::int64_t i = 0; i + 2 < n; ++i) buf[i] = (x[i] - 2.0 * x[i + 1]) + x[i + 2];
      *out = pairwise_sum(buf, n - 2) / static_cast<double>(n - 2);
      return 1;
    }
    case Feature::count_above_mean:
    case Feature::count_below_mean: {
      const double mean = s.mean();
      const bool above = feature == Feature::count_above_mean;
      std::int64_t count = 0;
      // Both comparisons are strict, so values equal to the mean fall in neither count: 1, 2, 3
      // gives one above and one below.
      for (std::int64_t i = 0; i < n; ++i) count += above ? (x[i] > mean) : (x[i] < mean);
      *out = static_cast<double>(count);
      return 1;
    }
    case Feature::last_location_of_maximum: {
      std::int64_t best = 0;
      for (std::int64_t i = 1; i < n; ++i) {
        // The >= moves on to a later tie, where the next case's > stays at the first. In 1, 3, 3,
        // 2 this gives 2 / 4 = 0.5 and the next case 1 / 4 = 0.25; dividing by n keeps the result
        // below 1.
        if (x[i] >= x[best]) best = i;
      }
      *out = static_cast<double>(best) / dn;
      return 1;
    }
    case Feature::first_location_of_maximum: {
      std::int64_t best = 0;
      for (std::int64_t i = 1; i < n; ++i) {
        if (x[i] > x[best]) best = i;
      }
      *out = static_cast<double>(best) / dn;
      return 1;
    }
    case Feature::corr_coefficient: {
      if (n < 2) {
        *out = kNaN;
        return 1;
      }
      const double mean = s.mean();
      double* buf = s.scratch();
      for (std::int64_t i = 0; i < n; ++i) buf[i] = (x[i] - mean) * (x[i] - mean);
      // The squares must be summed before centred_time_sums is called, since it refills the same
      // buffer.
      const double sxx = pairwise_sum(buf, n);
      // A constant column has no spread, and the quotient below would be 0 / 0; it is reported as
      // uncorrelated with time instead.
      if (sxx == 0.0) {
        *out = 0.0;
        return 1;
      }
      const auto [stt, stx] = centred_time_sums(s);
      *out = stx / std::sqrt(stt * sxx);
      return 1;
    }
    case Feature::quantile_25:
      *out = s.quartiles().first;
      return 1;
    case Feature::quantile_75:
      *out = s.quartiles().second;
      return 1;
    case Feature::quantile_range: {
      const auto [q25, q75] = s.quartiles();
      *out = q75 - q25;
      return 1;
    }
    case Feature::agg_mean:
      *out = s.mean();
      return 1;
    case Feature::agg_max:
      *out = *std::max_element(x, x + n);
      return 1;
    case Feature::agg_min:
      *out = *std::min_element(x, x + n);
      return 1;
    case Feature::agg_median: {
      // Shares the sorted copy with the quartiles. An even count averages the two middle values,
      // so 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
      const auto& v = s.sorted();
      *out = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
      return 1;
    }
    case Feature::agg_sum:
      *out = pairwise_sum(x, n);
      return 1;
    case Feature::agg_var:
      *out = sample_variance(s);
      return 1;
    case Feature::agg_std:
      *out = std::sqrt(sample_variance(s));
      return 1;
    case Feature::agg_skew: {
      if (n < 3) {
        *out = kNaN;
        return 1;
      }
      const CentralSums c = central_sums(s);
      // Rounding residue counts as zero, so a nearly constant column gives 0 rather than a ratio
      // of noise. For 0, 0, 3 both sums are 6, and 3 * sqrt(2) / 1 times 6 / 6^1.5 is about 1.73.
      const double m2 = zero_out_rounding(c.m2), m3 = zero_out_rounding(c.m3);
      *out = m2 == 0.0 ? 0.0
                       : (dn * std::pow(dn - 1.0, 0.5) / (dn - 2.0)) * (m3 / std::pow(m2, 1.5));
      return 1;
    }
    case Feature::agg_kurt: {
      if (n < 4) {
        *out = kNaN;
        return 1;
      }
      const CentralSums c = central_sums(s);
      // This term makes the result an excess over the normal distribution, and its divisor is why
      // four values are needed. For 0, 0, 0, 4, m2 = 12 and m4 = 84, so 5040 / 288 - 13.5 = 4.
      const double adj = 3.0 * ((dn - 1.0) * (dn - 1.0)) / ((dn - 2.0) * (dn - 3.0));
      const double numerator = zero_out_rounding(dn * (dn + 1.0) * (dn - 1.0) * c.m4);
      const double denominator = zero_out_rounding((dn - 2.0) * (dn - 3.0) * (c.m2 * c.m2));
      *out = denominator == 0.0 ? 0.0 : numerator / denominator - adj;
      return 1;
    }
  }
  // Reached when a feature has no case above; a new one needs a case here and, if it writes more
  // than one value, another in feature_width.
  throw std::logic_error("unhandled window feature");
}

// Handles windows first to last - 1. Value (w, i, c) lies at w * n * n_cols + i * n_cols + c. An
// output row runs column by column, with the features in plan order inside a column: with 2
// columns and a plan width of 4, column 1 of window 1 starts at 1 * 8 + 4 = 12.
void compute_range(const FeaturePlan& plan, const double* windows, std::int64_t first,
                   std::int64_t last, std::int64_t n_cols, double* out) {
  const std::int64_t n = plan.lookback();
  const std::int64_t row_width = n_cols * plan.width();
  ColumnState state;
  state.column.resize(static_cast<std::size_t>(n));
  // A feature passes over its column a few times (a sort for quantiles); a
  // Fourier transform may cost up to n^2 (a prime n): then every window looks.
  const auto& features = plan.features();
  const bool transforms = std::find(features.begin(), features.end(), Feature::fft_magnitude) != features.end();
  const std::int64_t work = transforms ? kCheckWork : 4 * n * n_cols * static_cast<std::int64_t>(features.size());
  InterruptCheck check;
  for (std::int64_t w = first; w < last; ++w) {
    check(work);
    const double* window = windows + w * n * n_cols;
    double* row = out + w * row_width;
    for (std::int64_t c = 0; c < n_cols; ++c) {
      for (std::int64_t i = 0; i < n; ++i) state.column[i] = window[i * n_cols + c];
      // Must follow the copy, since the buffer's address stays the same and nothing else tells the
      // state that its values changed.
      state.reset(state.column.data(), n);
      for (const Feature f : plan.features()) row += compute_feature(f, state, row);
    }
  }
}

}  // namespace

std::optional<Feature> function_from_name(std::string_view name) {
  return lookup(kFunctions, name);
}

std::optional<Feature> aggregation_from_name(std::string_view name) {
  return lookup(kAggregations, name);
}

std::vector<std::string> function_names() { return names_of(kFunctions); }
std::vector<std::string> aggregation_names() { return names_of(kAggregations); }

std::int64_t feature_width(Feature feature, std::int64_t n) {
  switch (feature) {
    case Feature::identity:
      return n;
    case Feature::fft_magnitude:
      return n / 2 + 1;
    case Feature::wavelet_haar: {
      // Must follow the same halving as haar_wavelet. For n = 10 the three levels have 5, 3 and 2
      // details, and the final approximation has 2 values, 12 in all.
      std::int64_t len = n, total = 0;
      for (int level = haar_levels(n); level > 0; --level) {
        len = (len + 1) / 2;
        total += len;
      }
      return total + len;
    }
    default:
      return 1;
  }
}

// The width is the number of values per column, with a repeated feature counted again. Refusing an
// empty window here is what lets compute_feature read x[0] and divide by n without checking.
FeaturePlan::FeaturePlan(std::vector<Feature> features, std::int64_t lookback)
    : features_(std::move(features)), lookback_(lookback), width_(0) {
  if (lookback < 1) throw std::invalid_argument("a window needs at least one row");
  for (const Feature f : features_) width_ += feature_width(f, lookback);
}

void compute_windows(const FeaturePlan& plan, std::span<const double> windows,
                     std::int64_t n_windows, std::int64_t n_cols, std::span<double> out,
                     int n_threads) {
  // Comes before the size checks because two negative counts would multiply to a positive size
  // that could match.
  if (n_windows < 0 || n_cols < 0) throw std::invalid_argument("negative window count");
  if (static_cast<std::int64_t>(windows.size()) != n_windows * plan.lookback() * n_cols) {
    throw std::invalid_argument("window tensor size does not match its shape");
  }
  if (static_cast<std::int64_t>(out.size()) != n_windows * n_cols * plan.width()) {
    throw std::invalid_argument("output size does not match the feature rows");
  }
  // One thread per core at most: a job count far above the cores would start
  // one thread per chunk and fail once the system refuses more.
  const std::int64_t threads = std::min<std::int64_t>(n_threads, hardware_threads());
  // An output row's place depends on its window index alone, so disjoint window ranges write
  // disjoint rows and need no lock.
  parallel_for(n_windows, threads, [&](std::int64_t, std::int64_t first, std::int64_t last) {
    compute_range(plan, windows.data(), first, last, n_cols, out.data());
  });
}

// Adds in numpy's pairwise order, so rounding error grows far more slowly than in a running total.
// The order of the additions is part of the result: regrouping them can change the last bits. An
// empty range gives 0.
double pairwise_sum(const double* a, std::int64_t n) {
  constexpr std::int64_t kBlock = 128;
  if (n < 8) {
    double res = 0.0;
    for (std::int64_t i = 0; i < n; ++i) res += a[i];
    return res;
  }
  if (n <= kBlock) {
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = a[j];
    std::int64_t i = 8;
    // Eight running totals take whole groups of eight and the rest is added singly afterwards: for
    // n = 20 this loop covers 8 to 15 and the tail 16 to 19.
    for (; i < n - (n % 8); i += 8) {
      for (int j = 0; j < 8; ++j) r[j] += a[i + j];
    }
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += a[i];
    return res;
  }
  std::int64_t n2 = n / 2;
  // Rounds the left part down to a multiple of 8, so it leaves no tail of single values: n = 200
  // splits into 96 and 104.
  n2 -= n2 % 8;
  return pairwise_sum(a, n2) + pairwise_sum(a + n2, n - n2);
}

}  // namespace tavori::features
