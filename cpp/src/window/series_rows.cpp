/*
 * Builds one training row per window and series: the look-back values or their differences, the
 * values ahead, the last look-back value and, on request, the mean and scale used to standardize.
 * series_rows checks sizes, columns and row bounds first, so the nested loops can read the matrix
 * unchecked. Output is ordered by window and then by series, and the loops pause between blocks of
 * windows for an interrupt check. series_taps is separate and lists taps in an order grouped by
 * column.
 */
#include "tavori/window/series_rows.hpp"
#include "tavori/interrupt.hpp"
#include "tavori/window/sizes.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavori::window {

namespace {

using std::int64_t;

int64_t resolve_column(int64_t c, int64_t n_cols) {
  // Negative columns count from the end: of 4 columns, -1 becomes 3, while -5 becomes -1 and is
  // refused.
  const int64_t resolved = c < 0 ? c + n_cols : c;
  if (resolved < 0 || resolved >= n_cols) {
    throw std::out_of_range("per-series rows: column " + std::to_string(c) +
                            " is out of bounds for " + std::to_string(n_cols) + " columns");
  }
  return resolved;
}

// Element (r, c) of a strided matrix of doubles.
inline double at(const MatrixView& x, int64_t r, int64_t c) {
  double v;
  // Strides are in bytes and may leave a double unaligned, which memcpy tolerates.
  std::memcpy(&v, x.data + r * x.row_stride + c * x.col_stride, sizeof v);
  return v;
}

// Mean and population standard deviation of `row`; a row of equal values has
// its value as mean and deviation 0 exactly.
void row_stats(const double* row, int64_t n, double& mean, double& sd) {
  if (n == 0) {
    mean = sd = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  bool constant = true;
  double sum = 0.0;
  for (int64_t t = 0; t < n; ++t) {
    sum += row[t];
    // NaN differs from itself, so a row with NaN is not constant and its statistics become NaN.
    constant = constant && row[t] == row[0];
  }
  // Rounding makes this shortcut necessary: three values of 0.1 average to slightly more than 0.1,
  // and the tiny deviation left over would standardize them to about -1 instead of 0.
  if (constant) {
    mean = row[0];
    sd = 0.0;
    return;
  }
  mean = sum / static_cast<double>(n);
  double ss = 0.0;
  for (int64_t t = 0; t < n; ++t) {
    const double d = row[t] - mean;
    ss += d * d;
  }
  sd = std::sqrt(ss / static_cast<double>(n));
}

}  // namespace

// Each column's steps stay together: first_offset -2, two steps and columns 0, 1 give (-2,0),
// (-1,0), (-2,1), (-1,1).
Taps series_taps(int64_t first_offset, int64_t steps, std::span<const int64_t> columns) {
  if (steps < 0) throw std::invalid_argument("per-series rows: a block needs 0 or more steps");
  // Checking the last offset covers all the smaller ones, so the loop adds without checks.
  if (steps > 0) checked_add(first_offset, steps - 1, "per-series rows: block offset");
  Taps taps;
  taps.reserve(
      checked_mul(steps, static_cast<int64_t>(columns.size()), "per-series rows: block size"),
      "per-series rows: block size");
  for (int64_t c : columns) {
    for (int64_t s = 0; s < steps; ++s) {
      taps.row_offset.push_back(first_offset + s);
      taps.column.push_back(c);
    }
  }
  return taps;
}

void series_rows(const MatrixView& x, Positions positions, std::span<const int64_t> features,
                 std::span<const int64_t> targets, const SeriesRowsSpec& spec,
                 const SeriesRowsOut& out) {
  const int64_t L = spec.lookback;
  const int64_t p = spec.pred_win;
  if (L < 1) throw std::invalid_argument("per-series rows: lookback must be at least 1");
  if (p < 1) throw std::invalid_argument("per-series rows: pred_win must be at least 1");
  if (x.itemsize != static_cast<int64_t>(sizeof(double))) {
    throw std::invalid_argument("per-series rows: the matrix must hold doubles");
  }
  if (features.size() != targets.size()) {
    throw std::invalid_argument("per-series rows: " + std::to_string(features.size()) +
                                " feature columns for " + std::to_string(targets.size()) +
                                " target columns");
  }
  if (positions.count < 0) throw std::invalid_argument("per-series rows: negative window count");
  const auto S = static_cast<int64_t>(features.size());
  const int64_t R = checked_mul(positions.count, S, "per-series rows: number of rows");
  const int64_t width = spec.width();
  // True for any size other than n, a larger one included.
  const auto too_small = [](std::span<double> s, int64_t n) {
    return static_cast<int64_t>(s.size()) != n;
  };
  if (too_small(out.rows, checked_mul(R, width, "per-series rows: output size")) ||
      too_small(out.targets, checked_mul(R, p, "per-series rows: output size")) ||
      too_small(out.last, R) ||
      (spec.standardize && (too_small(out.mean, R) || too_small(out.scale, R)))) {
    throw std::invalid_argument("per-series rows: output size does not match");
  }
  // With no rows to write, columns and row bounds are not examined.
  if (R == 0) return;

  std::vector<int64_t> fcol(S), tcol(S);
  for (int64_t j = 0; j < S; ++j) {
    fcol[j] = resolve_column(features[j], x.n_cols);
    tcol[j] = resolve_column(targets[j], x.n_cols);
  }
  const int64_t first_row = checked_add(positions.first, -L, "per-series rows: row index");
  const int64_t last_row = checked_add(
      checked_add(positions.first, positions.count - 1, "per-series rows: row index"), p - 1,
      "per-series rows: row index");
  // Windows reach from L rows before the first position to p - 1 rows past the last: first 4, L 3,
  // p 2 and 5 windows read rows 1 to 9.
  if (positions.first < L || last_row >= x.n_rows || last_row < first_row) {
    throw std::out_of_range("per-series rows: windows read rows " + std::to_string(first_row) +
                            " to " + std::to_string(last_row) + ", outside the " +
                            std::to_string(x.n_rows) + " rows of the data");
  }

  std::vector<double> values(L);
  // Windows in blocks, with a look at the interrupt scope between blocks.
  const int64_t block = std::max<int64_t>(1, kCheckWork / std::max<int64_t>(1, S * (2 * L + 2 * p)));
  InterruptCheck check;
  for (int64_t w0 = 0; w0 < positions.count; w0 += block) {
    check(kCheckWork);
    const int64_t w1 = std::min(positions.count, w0 + block);
    for (int64_t w = w0; w < w1; ++w) {
      // Look-back rows are e - L to e - 1; rows ahead start at e.
      const int64_t e = positions.first + w;
      for (int64_t j = 0; j < S; ++j) {
        const int64_t r = w * S + j;
        for (int64_t t = 0; t < L; ++t) values[t] = at(x, e - L + t, fcol[j]);
        const double last = values[L - 1];
        out.last[r] = last;

        double* row = out.rows.data() + r * width;
        if (spec.difference) {
          // Look-back 5, 7, 4 gives differences 2, -3. This reads values[width], so width must
          // stay below L.
          for (int64_t t = 0; t < width; ++t) row[t] = values[t + 1] - values[t];
        } else {
          for (int64_t t = 0; t < width; ++t) row[t] = values[t];
        }
        double* target = out.targets.data() + r * p;
        // Targets are measured from the feature column's last value, also when the target column
        // is another one: after 4, a target of 6 becomes 2.
        const double shift = spec.difference ? last : 0.0;
        for (int64_t h = 0; h < p; ++h) target[h] = at(x, e + h, tcol[j]) - shift;

        if (spec.standardize) {
          double mean, sd;
          row_stats(row, width, mean, sd);
          // Replaced before being stored, so the stored scale can be multiplied back.
          if (sd == 0.0) sd = 1.0;
          out.mean[r] = mean;
          out.scale[r] = sd;
          for (int64_t t = 0; t < width; ++t) row[t] = (row[t] - mean) / sd;
          // Targets use the look-back's statistics, so nothing ahead influences the scaling.
          // Differences 2, -3 have mean -0.5 and deviation 2.5, and target 2 becomes 1; undoing it
          // takes 1 * 2.5 - 0.5, then adds the last value 4 to return to 6.
          for (int64_t h = 0; h < p; ++h) target[h] = (target[h] - mean) / sd;
        }
      }
    }
  }
}

}  // namespace tavori::window
