#pragma once
// Window index plan: which rows of a series matrix make up each lag window.
//
// A window sits at position i and spans the look-back rows i - L .. i - 1; it
// predicts from row i on, so its target (and look-ahead) block is the rows
// i .. i + p - 1.  Positions run from L + skip to n - p.  The plan holds row
// indices only, so gathering them (numpy `take`, or the C++ gathers) turns
// any matrix into windows without copying rows in a loop here.

#include <cstdint>
#include <span>

namespace tavori::window {

struct WindowShape {
  std::int64_t lookback = 1;   // L: rows before the window position
  std::int64_t pred_win = 1;   // p: rows from the window position on
  std::int64_t skip = 0;       // observations skipped before the first window
};

// Throws std::invalid_argument when L < 1, p < 1, skip < 0 or n_rows < 0.
void check_shape(const WindowShape& shape, std::int64_t n_rows);

// Number of window positions in a series of n_rows rows (0 when it is too short).
std::int64_t count_windows(const WindowShape& shape, std::int64_t n_rows);

// Position (first predicted row) of every window, in increasing order.
void fill_positions(const WindowShape& shape, std::int64_t n_rows,
                    std::span<std::int64_t> positions);

// Row-major windows x L matrix of look-back rows, oldest first.
void fill_lookback_rows(const WindowShape& shape, std::int64_t n_rows,
                        std::span<std::int64_t> rows);

// Row-major windows x p matrix of target / look-ahead rows, in time order.
void fill_ahead_rows(const WindowShape& shape, std::int64_t n_rows,
                     std::span<std::int64_t> rows);

}  // namespace tavori::window
