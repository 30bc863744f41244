/*
 * Copies sliding windows of a strided matrix into one packed output buffer. The data to copy is
 * described by taps, pairs of a row offset and a column relative to a window position; block_taps
 * and feature_taps build them, and window_positions tells which positions fit the data. gather
 * then checks the taps against the matrix, turns them into byte offsets, merges neighbours into
 * runs and picks one of two copy loops. Both loops write the taps of a window in list order, one
 * window after another.
 */
#include "tavori/window/gather.hpp"
#include "tavori/interrupt.hpp"
#include "tavori/window/sizes.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace tavori::window {

namespace {

using std::int64_t;

// A stretch of taps that are adjacent in memory: copied with one memcpy.
struct Run {
  int64_t offset;  // bytes from the start of the window position's row
  int64_t bytes;
};

// Copies N-byte elements one by one: the path for scattered columns.
template <std::size_t N>
void gather_elements(const std::byte* row, int64_t row_stride, int64_t count,
                     const std::vector<int64_t>& offsets, std::byte* out) {
  const int64_t* off = offsets.data();
  const std::size_t k = offsets.size();
  for_each_checked(0, static_cast<std::size_t>(count), static_cast<int64_t>(k), [&](std::size_t w) {
    const std::byte* from = row + static_cast<int64_t>(w) * row_stride;
    // The output address depends on w alone, so no window relies on an earlier one having been
    // copied.
    std::byte* to = out + w * k * N;
    // N is a compile-time constant here, and memcpy puts no alignment demand on the matrix or the
    // output.
    for (std::size_t j = 0; j < k; ++j, to += N) std::memcpy(to, from + off[j], N);
  });
}

// Copies runs of adjacent elements: the path for contiguous look-back blocks.
void gather_runs(const std::byte* row, int64_t row_stride, int64_t count,
                 const std::vector<Run>& runs, std::byte* out) {
  int64_t work = 0, bytes = 0;  // a unit per run and per 64 bytes copied
  for (const Run& run : runs) {
    // The sum is the cost of one window: a single run of 640 bytes counts as 1 + 10 = 11 units.
    work += 1 + run.bytes / 64;
    bytes += run.bytes;
  }
  for_each_checked(0, static_cast<std::size_t>(count), work, [&](std::size_t w) {
    const std::byte* from = row + static_cast<int64_t>(w) * row_stride;
    std::byte* to = out + static_cast<int64_t>(w) * bytes;
    for (const Run& run : runs) {
      std::memcpy(to, from + run.offset, static_cast<std::size_t>(run.bytes));
      to += run.bytes;
    }
  });
}

}  // namespace

void Taps::reserve(int64_t n, const char* what) {
  // Sized at 16 bytes per tap before either vector allocates.
  checked_elements(n, 2 * sizeof(int64_t), what);  // an offset and a column per tap
  row_offset.reserve(static_cast<std::size_t>(n));
  column.reserve(static_cast<std::size_t>(n));
}

// Both lists grow by the same entries, which keeps index j of one paired with index j of the
// other. The argument must be a different object, since a vector cannot insert a range of its own
// elements.
void Taps::append(const Taps& other) {
  row_offset.insert(row_offset.end(), other.row_offset.begin(), other.row_offset.end());
  column.insert(column.end(), other.column.begin(), other.column.end());
}

// A position is the first row after the skipped rows and the look-back. With lookback 3, skip 1,
// pred_win 2 and 10 rows, first is 4 and last is 8, since rows 8 and 9 are still ahead of it, so
// the count is 5.
Positions window_positions(int64_t lookback, int64_t pred_win, int64_t skip, int64_t n_rows) {
  if (lookback < 1) throw std::invalid_argument("lag windows: lookback must be at least 1");
  if (pred_win < 0) throw std::invalid_argument("lag windows: pred_win must not be negative");
  if (skip < 0) throw std::invalid_argument("lag windows: skip must not be negative");
  if (n_rows < 0) throw std::invalid_argument("lag windows: number of rows must not be negative");
  const int64_t first = checked_add(lookback, skip, "lag windows: lookback + skip");
  // Neither operand is negative, so this subtraction cannot overflow; it may go below zero, which
  // yields a count of 0.
  const int64_t last = n_rows - pred_win;
  return {first, last >= first ? last - first + 1 : 0};
}

// Taps run step by step, with all columns inside a step: first_offset -2, two steps and columns 0,
// 1 give (-2,0), (-2,1), (-1,0), (-1,1). For a matrix stored row by row, neighbouring columns then
// sit side by side in memory and gather can merge them.
Taps block_taps(int64_t first_offset, int64_t steps, std::span<const int64_t> columns) {
  if (steps < 0) throw std::invalid_argument("lag windows: a block needs 0 or more steps");
  Taps taps;
  taps.reserve(checked_mul(steps, static_cast<int64_t>(columns.size()), "lag windows: block size"),
               "lag windows: block size");
  for (int64_t s = 0; s < steps; ++s) {
    const int64_t offset = checked_add(first_offset, s, "lag windows: block offset");
    for (int64_t c : columns) {
      taps.row_offset.push_back(offset);
      taps.column.push_back(c);
    }
  }
  return taps;
}

// Entry j belongs to columns[j]. There may be fewer entries than columns, and the columns left
// over get no taps.
Taps feature_taps(std::span<const FeatureLookback> entries, std::span<const int64_t> columns) {
  if (entries.size() > columns.size()) {
    throw std::out_of_range("lag windows: " + std::to_string(entries.size()) +
                            " look-back entries for " + std::to_string(columns.size()) +
                            " feature columns");
  }
  // Count the taps first (refusing a count that overflows), so that a huge
  // look-back fails at once instead of growing the lists without bound.
  int64_t n_taps = 0;
  for (const FeatureLookback& e : entries) {
    // A negative look-back counts as 0 here so that it cannot lower the total; the loop below
    // rejects it.
    const int64_t n =
        e.is_lag_list ? static_cast<int64_t>(e.lags.size()) : std::max<int64_t>(e.rows, 0);
    n_taps = checked_add(n_taps, n, "lag windows: number of look-back rows");
  }
  Taps taps;
  taps.reserve(n_taps, "lag windows: number of look-back rows");
  for (std::size_t j = 0; j < entries.size(); ++j) {
    const FeatureLookback& e = entries[j];
    if (e.is_lag_list) {
      for (int64_t lag : e.lags) {
        if (lag < 1) {
          throw std::invalid_argument("lag windows: lag " + std::to_string(lag) +
                                      " of feature " + std::to_string(j) +
                                      " is below 1");
        }
        // Lags keep the order and the duplicates of the list.
        taps.row_offset.push_back(-lag);
        taps.column.push_back(columns[j]);
      }
    } else {
      if (e.rows < 1) {
        throw std::invalid_argument("lag windows: look-back " + std::to_string(e.rows) +
                                    " of feature " + std::to_string(j) + " is below 1");
      }
      // Counts down so that the oldest row comes first: a look-back of 3 gives offsets -3, -2, -1.
      for (int64_t r = e.rows; r >= 1; --r) {
        taps.row_offset.push_back(-r);
        taps.column.push_back(columns[j]);
      }
    }
  }
  return taps;
}

// The output has no size argument, so the caller must provide positions.count * taps.size() *
// itemsize bytes.
void gather(const MatrixView& x, Positions positions, const Taps& taps, std::byte* out) {
  if (taps.row_offset.size() != taps.column.size()) {
    throw std::invalid_argument("gather: row offsets and columns differ in length");
  }
  if (positions.count < 0) throw std::invalid_argument("gather: negative number of windows");
  if (x.itemsize < 1) throw std::invalid_argument("gather: element size must be positive");
  if (x.n_rows < 0 || x.n_cols < 0) throw std::invalid_argument("gather: negative matrix shape");
  const std::size_t k = taps.size();
  // Must come before the scan below, because without taps lo and hi would keep their extreme
  // starting values.
  if (positions.count == 0 || k == 0) return;

  // Resolve the taps to byte offsets from the position's row, checking every
  // column and the first and last row any window reads.
  int64_t lo = std::numeric_limits<int64_t>::max();
  int64_t hi = std::numeric_limits<int64_t>::min();
  for (std::size_t j = 0; j < k; ++j) {
    int64_t c = taps.column[j];
    // Negative columns count from the end: -1 of 5 columns is column 4.
    if (c < 0) c += x.n_cols;
    if (c < 0 || c >= x.n_cols) {
      throw std::out_of_range("gather: column " + std::to_string(taps.column[j]) +
                              " is out of bounds for " + std::to_string(x.n_cols) + " columns");
    }
    lo = std::min(lo, taps.row_offset[j]);
    hi = std::max(hi, taps.row_offset[j]);
  }
  // Window w reads rows positions.first + w + offset, so two extremes bound them all. With first
  // 4, count 5 and offsets -3 to -1, the rows are 1 to 7.
  const int64_t first_row = checked_add(positions.first, lo, "gather: row index");
  const int64_t last_row = checked_add(
      checked_add(positions.first, positions.count - 1, "gather: row index"), hi,
      "gather: row index");
  if (first_row < 0 || last_row >= x.n_rows) {
    throw std::out_of_range("gather: windows read rows " + std::to_string(first_row) + " to " +
                            std::to_string(last_row) + ", outside the " +
                            std::to_string(x.n_rows) + " rows of the data");
  }

  // Offsets count from the first row the first window reads; every row read
  // lies inside the matrix, so none of these products overflows.
  std::vector<int64_t> offsets(k);
  std::vector<Run> runs;
  for (std::size_t j = 0; j < k; ++j) {
    int64_t c = taps.column[j] < 0 ? taps.column[j] + x.n_cols : taps.column[j];
    offsets[j] = (taps.row_offset[j] - lo) * x.row_stride + c * x.col_stride;
    // A tap extends the last run only if it starts exactly where that run ends, which preserves
    // the tap order. For 8-byte elements, offsets 0, 8, 24 become runs of 16 and 8 bytes.
    if (!runs.empty() && runs.back().offset + runs.back().bytes == offsets[j]) {
      runs.back().bytes += x.itemsize;
    } else {
      runs.push_back({offsets[j], x.itemsize});
    }
  }

  const std::byte* row = x.data + first_row * x.row_stride;
  if (runs.size() == k) {  // no two taps adjacent: copy element by element
    switch (x.itemsize) {
      case 1: return gather_elements<1>(row, x.row_stride, positions.count, offsets, out);
      case 2: return gather_elements<2>(row, x.row_stride, positions.count, offsets, out);
      case 4: return gather_elements<4>(row, x.row_stride, positions.count, offsets, out);
      case 8: return gather_elements<8>(row, x.row_stride, positions.count, offsets, out);
      case 16: return gather_elements<16>(row, x.row_stride, positions.count, offsets, out);
      default: break;
    }
  }
  // Also handles element sizes without a case above, then with one element per run.
  gather_runs(row, x.row_stride, positions.count, runs, out);
}

}  // namespace tavori::window
