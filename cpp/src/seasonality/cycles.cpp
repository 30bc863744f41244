#include "tavori/seasonality/cycles.hpp"
#include "tavori/features/window_features.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavori::seasonality {

namespace {

// The non-NaN values of a sliding window split into a lower and an upper half
// (every lower value <= every upper value), the lower half holding the middle
// element when the count is odd; NaNs are only counted.
class WindowMedian {
 public:
  void add(double x) {
    if (std::isnan(x)) {
      ++nans_;
      return;
    }
    if (low_.empty() || x <= *low_.rbegin()) low_.insert(x); else high_.insert(x);
    balance();
  }

  void remove(double x) {
    if (std::isnan(x)) {
      --nans_;
      return;
    }
    // A value equal to the lower half's largest lies in the lower half too.
    if (!low_.empty() && x <= *low_.rbegin()) low_.erase(low_.find(x)); else high_.erase(high_.find(x));
    balance();
  }

  // Median of an odd-sized window: NaN if it holds one, else the middle value.
  double median() const {
    return nans_ > 0 ? std::numeric_limits<double>::quiet_NaN() : *low_.rbegin();
  }

 private:
  void balance() {
    if (low_.size() > high_.size() + 1) {
      auto last = std::prev(low_.end());
      high_.insert(*last);
      low_.erase(last);
    } else if (high_.size() > low_.size()) {
      low_.insert(*high_.begin());
      high_.erase(high_.begin());
    }
  }

  std::multiset<double> low_, high_;
  std::int64_t nans_ = 0;
};

// ndarray.sum() of a contiguous float64 array: np.add.reduce starts from its
// identity 0.0 and adds the pairwise sums of blocks of its iterator's buffer
// size, 8192 elements; the same additions in the same order, so the same
// rounding.
double numpy_sum(const double* a, std::size_t n) {
  constexpr std::size_t kBlock = 8192;
  double res = 0.0;
  for (std::size_t start = 0; start < n; start += kBlock) {
    res += features::pairwise_sum(a + start, static_cast<std::int64_t>(std::min(kBlock, n - start)));
  }
  return res;
}

void check_period(std::int64_t period) {
  if (period < 1) {
    throw std::invalid_argument("period must be a positive integer, got " + std::to_string(period));
  }
}

// The error for one period, with the three per-phase accumulators as scratch
// (each of size period).
double gcv_one(std::span<const double> y, std::size_t period, std::vector<double>& cycles,
               std::vector<double>& sum_y, std::vector<double>& sum_y2, std::span<double> seasons) {
  cycles.assign(period, 0.0);
  sum_y.assign(period, 0.0);
  sum_y2.assign(period, 0.0);
  std::size_t idx = 0;
  for (const double v : y) {
    sum_y[idx] += v;
    sum_y2[idx] += v * v;
    cycles[idx] += 1.0;
    if (++idx == period) idx = 0;
  }
  // terms[k] = (m / (m - 1))^2 * (sum_y2 - sum_y^2 / m), m = cycles[k]; reuse sum_y2.
  for (std::size_t k = 0; k < period; ++k) {
    if (!seasons.empty()) seasons[k] = sum_y[k] / cycles[k];
    const double sse = sum_y2[k] - (sum_y[k] * sum_y[k]) / cycles[k];
    const double f = cycles[k] / (cycles[k] - 1.0);
    sum_y2[k] = (f * f) * sse;
  }
  double mse = numpy_sum(sum_y2.data(), period) / static_cast<double>(y.size());
  if (std::abs(mse) <= 1e-8) mse = 0.0;  // np.isclose(mse, 0.0)
  return mse;
}

}  // namespace

void median_filter(std::span<const double> y, std::int64_t window, std::span<double> out) {
  if (out.size() != y.size()) throw std::invalid_argument("median_filter: output size differs from input");
  const auto n = static_cast<std::int64_t>(y.size());
  for (std::int64_t i = 0; i < n; ++i) out[i] = y[i];
  const std::int64_t h = window / 2 - ((window % 2 != 0 && window < 0) ? 1 : 0);  // floor division
  if (h <= 0 || 2 * h >= n) return;
  WindowMedian w;
  for (std::int64_t i = 0; i < 2 * h + 1; ++i) w.add(y[i]);
  out[h] = w.median();
  for (std::int64_t i = h + 1; i < n - h; ++i) {
    w.remove(y[i - h - 1]);
    w.add(y[i + h]);
    out[i] = w.median();
  }
}

double gcv_error(std::span<const double> y, std::int64_t period, std::span<double> seasons) {
  check_period(period);
  if (seasons.size() != static_cast<std::size_t>(period)) {
    throw std::invalid_argument("gcv_error: seasons must hold one value per phase");
  }
  std::vector<double> cycles, sum_y, sum_y2;
  return gcv_one(y, static_cast<std::size_t>(period), cycles, sum_y, sum_y2, seasons);
}

void gcv_errors(std::span<const double> y, std::span<const std::int64_t> periods,
                std::span<double> errors) {
  if (errors.size() != periods.size()) throw std::invalid_argument("gcv_errors: one error per period");
  for (const auto p : periods) check_period(p);
  std::vector<double> cycles, sum_y, sum_y2;
  for (std::size_t k = 0; k < periods.size(); ++k) {
    errors[k] = gcv_one(y, static_cast<std::size_t>(periods[k]), cycles, sum_y, sum_y2, {});
  }
}

}  // namespace tavori::seasonality
