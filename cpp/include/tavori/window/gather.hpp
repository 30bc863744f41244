#pragma once
// Gathers that cut lag windows, target blocks, look-ahead blocks and flat
// regression rows out of a series matrix.
//
// Every window sits at a position e (its first predicted row).  What a window
// takes from the matrix is a list of taps: a row offset from e and a column.
// The look-back block of an integer look-back L is the taps (-L .. -1) x
// columns, step by step; a target block is (0 .. p - 1) x columns; a per-feature
// look-back takes, feature by feature, its own rows of the window.  Gathering
// the taps for positions first .. first + count - 1 writes one output row per
// window, so a block of S steps x C columns reshapes to (windows, S, C) for free.
//
// The gather copies elements bit for bit, whatever their type; only the
// element size matters.  It never reads outside the matrix: bad taps throw.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace tavori::window {

// Row offsets (from the window position) and columns of the values a window
// takes, in output order.  Columns may be negative and count from the end.
struct Taps {
  std::vector<std::int64_t> row_offset;
  std::vector<std::int64_t> column;

  std::size_t size() const { return row_offset.size(); }
  void append(const Taps& other);
  // Reserves room for n taps at once; throws std::overflow_error when n taps
  // could not be held in one array (a huge look-back), before allocating.
  void reserve(std::int64_t n, const char* what);
};

// Look-back of one feature of a per-feature setting: either the last `rows`
// rows of the window (oldest first), or, for a lag list, the row `lag` rows
// before the window position for each lag in the listed order.
struct FeatureLookback {
  bool is_lag_list = false;
  std::int64_t rows = 0;
  std::vector<std::int64_t> lags;
};

// Window positions first .. first + count - 1 of a series of n_rows rows.
struct Positions {
  std::int64_t first = 0;
  std::int64_t count = 0;
};

// Positions lookback + skip .. n_rows - pred_win (count 0 when there are none).
// Unlike the index plan this allows pred_win 0, whose windows end at the last
// row.  Throws std::invalid_argument for lookback < 1, pred_win < 0, skip < 0.
Positions window_positions(std::int64_t lookback, std::int64_t pred_win, std::int64_t skip,
                           std::int64_t n_rows);

// Steps first_offset .. first_offset + steps - 1, each over all `columns`:
// step-major, so output value s * C + c is column c at step s.
Taps block_taps(std::int64_t first_offset, std::int64_t steps,
                std::span<const std::int64_t> columns);

// Per-feature look-back: entry j reads column columns[j].  Entries beyond the
// last column throw std::out_of_range; columns beyond the last entry give no
// taps.  A look-back below 1 or a lag below 1 throws std::invalid_argument.
Taps feature_taps(std::span<const FeatureLookback> entries,
                  std::span<const std::int64_t> columns);

// A read-only strided matrix of fixed-size elements; strides are in bytes.
struct MatrixView {
  const std::byte* data = nullptr;
  std::int64_t n_rows = 0;
  std::int64_t n_cols = 0;
  std::int64_t row_stride = 0;
  std::int64_t col_stride = 0;
  std::int64_t itemsize = 0;
};

// Writes, for each position in order, the elements at the taps: a row-major
// count x taps.size() matrix of itemsize-byte elements at `out`.  Throws
// std::out_of_range when a tap falls outside the matrix.
void gather(const MatrixView& x, Positions positions, const Taps& taps, std::byte* out);

// Typed convenience over a C-contiguous row-major n_rows x n_cols matrix.
template <class T>
void gather(std::span<const T> x, std::int64_t n_cols, Positions positions, const Taps& taps,
            std::span<T> out) {
  const auto size = static_cast<std::int64_t>(sizeof(T));
  const std::int64_t n_rows = n_cols > 0 ? static_cast<std::int64_t>(x.size()) / n_cols : 0;
  if (n_rows * n_cols != static_cast<std::int64_t>(x.size()) ||
      static_cast<std::int64_t>(out.size()) !=
          positions.count * static_cast<std::int64_t>(taps.size())) {
    throw std::invalid_argument("gather: matrix or output size does not match");
  }
  gather(MatrixView{reinterpret_cast<const std::byte*>(x.data()), n_rows, n_cols,
                    n_cols * size, size, size},
         positions, taps, reinterpret_cast<std::byte*>(out.data()));
}

}  // namespace tavori::window
