/*
 * Counts the windows that fit a series and writes their row indices into buffers supplied by the
 * caller. The three fill functions take the count from count_windows, which validates the shape,
 * and differ only in the first index and block width they hand to fill_blocks. Each window's block
 * starts one row after the previous one.
 */
#include "tavori/window/plan.hpp"
#include "tavori/interrupt.hpp"
#include "tavori/window/sizes.hpp"

#include <stdexcept>
#include <string>

namespace tavori::window {

namespace {

// Writes first + w + j for each window w and each of the `width` columns j.
void fill_blocks(std::int64_t first, std::int64_t n_windows, std::int64_t width,
                 std::span<std::int64_t> out) {
  // The size must match exactly, since the loop writes through a raw pointer.
  const std::int64_t expected = checked_mul(n_windows, width, "window plan: output size");
  if (static_cast<std::int64_t>(out.size()) != expected) {
    throw std::invalid_argument("window plan: output holds " + std::to_string(out.size()) +
                                " entries, expected " + std::to_string(expected));
  }
  std::int64_t* const dst = out.data();
  for_each_checked(0, static_cast<std::size_t>(n_windows), width, [&](std::size_t w) {
    const std::int64_t start = first + static_cast<std::int64_t>(w);
    std::int64_t* row = dst + static_cast<std::int64_t>(w) * width;
    for (std::int64_t j = 0; j < width; ++j) row[j] = start + j;
  });
}

}  // namespace

void check_shape(const WindowShape& shape, std::int64_t n_rows) {
  if (shape.lookback < 1) throw std::invalid_argument("window plan: lookback must be at least 1");
  if (shape.pred_win < 1) throw std::invalid_argument("window plan: pred_win must be at least 1");
  if (shape.skip < 0) throw std::invalid_argument("window plan: skip must not be negative");
  if (n_rows < 0) throw std::invalid_argument("window plan: number of rows must not be negative");
}

// With lookback 3, skip 1, pred_win 2 and 10 rows, positions 4 to 8 fit, which makes 5 windows.
std::int64_t count_windows(const WindowShape& shape, std::int64_t n_rows) {
  check_shape(shape, n_rows);
  // n_rows >= 0 and pred_win >= 1, so only the first position can overflow.
  const std::int64_t first = checked_add(shape.lookback, shape.skip, "window plan: lookback + skip");
  const std::int64_t last = n_rows - shape.pred_win;
  return last >= first ? last - first + 1 : 0;
}

void fill_positions(const WindowShape& shape, std::int64_t n_rows,
                    std::span<std::int64_t> positions) {
  // Counted in its own statement because call arguments have no fixed evaluation order, and the
  // sum below must be checked before it is computed.
  const std::int64_t n = count_windows(shape, n_rows);  // checks lookback + skip
  fill_blocks(shape.lookback + shape.skip, n, 1, positions);
}

void fill_lookback_rows(const WindowShape& shape, std::int64_t n_rows,
                        std::span<std::int64_t> rows) {
  // The look-back ends just before position lookback + skip, so it starts at skip: rows 1, 2, 3
  // for lookback 3 and skip 1.
  fill_blocks(shape.skip, count_windows(shape, n_rows), shape.lookback, rows);
}

void fill_ahead_rows(const WindowShape& shape, std::int64_t n_rows,
                     std::span<std::int64_t> rows) {
  const std::int64_t n = count_windows(shape, n_rows);  // checks lookback + skip
  fill_blocks(shape.lookback + shape.skip, n, shape.pred_win, rows);
}

}  // namespace tavori::window
