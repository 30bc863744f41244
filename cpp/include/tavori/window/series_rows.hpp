#pragma once
// Per-series rows: one regression row for every (window, series) pair.
//
// The per-series flatteners give each series of a window its own row, window
// by window and, inside a window, series by series.  Plain rows are a gather
// with series-major taps (`series_taps`); the rows that change values (first
// differences, standardisation by the row's own mean and deviation) and their
// targets are built here in one pass per row, together with the statistics the
// inverse transforms need.
//
// Row r = w * S + j belongs to window w (position first + w) and series j:
//   values   v_t = X(e - L + t, feature[j])            t = 0 .. L - 1
//   last     v_{L-1}
//   row      v, or its first differences v_{t+1} - v_t (difference)
//   targets  X(e + h, target[j]), minus `last` when differencing, h = 0 .. p - 1
// With `standardize`, row and targets are then taken as (value - mean) / scale,
// where mean and scale are the mean and population standard deviation of the
// row; a row whose values are all equal has mean that value and scale 1.

#include <cstdint>
#include <span>

#include "tavori/window/gather.hpp"

namespace tavori::window {

// Taps of a series-major block: for each column in order, the steps
// first_offset .. first_offset + steps - 1.  Gathering them gives a
// (windows, columns * steps) matrix that is (windows * columns, steps) as is.
Taps series_taps(std::int64_t first_offset, std::int64_t steps,
                 std::span<const std::int64_t> columns);

struct SeriesRowsSpec {
  std::int64_t lookback = 1;  // L, rows per window
  std::int64_t pred_win = 1;  // p, target steps per row
  bool difference = false;
  bool standardize = false;

  // Values per row: L, or L - 1 when differencing.
  std::int64_t width() const { return difference ? lookback - 1 : lookback; }
};

// Outputs for R = positions.count * series rows, all row-major.  `mean` and
// `scale` are written only when standardizing (they may be empty otherwise).
struct SeriesRowsOut {
  std::span<double> rows;     // R x width
  std::span<double> targets;  // R x pred_win
  std::span<double> last;     // R
  std::span<double> mean;     // R
  std::span<double> scale;    // R
};

// Builds the per-series rows of a matrix of doubles (x.itemsize must be 8).
// `features` and `targets` list the series' input and target columns (same
// length; negative columns count from the end).  Throws std::invalid_argument
// for L < 1, p < 1, lists of different lengths or outputs of the wrong size,
// std::out_of_range for a column or window outside the matrix.  A row without
// values (L = 1 when differencing) standardizes to not-a-number.
void series_rows(const MatrixView& x, Positions positions,
                 std::span<const std::int64_t> features,
                 std::span<const std::int64_t> targets, const SeriesRowsSpec& spec,
                 const SeriesRowsOut& out);

}  // namespace tavori::window
