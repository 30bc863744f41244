/*
 * Checks the copying of matrix rows into windows, from planning to the final bytes.
 * window_positions gives the first position and the number of windows, block_taps or feature_taps
 * lists the row offsets and columns to read relative to a position, and gather writes those
 * elements window by window in tap order. Results are compared with plain loops over a matrix
 * whose values reveal their row and column. Other tests hold the refusals: bad settings, counts
 * that overflow, and reads outside the matrix. The untyped form of gather is run on byte-strided
 * views as well.
 */
#include "tavori/window/gather.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace tw = tavori::window;
using std::int64_t;

namespace {

// Row-major n x m matrix whose value at (r, c) is 100 * r + c.
std::vector<double> numbered(int64_t n, int64_t m) {
  std::vector<double> x(n * m);
  for (int64_t r = 0; r < n; ++r)
    for (int64_t c = 0; c < m; ++c) x[r * m + c] = 100.0 * r + c;
  return x;
}

std::vector<double> run(const std::vector<double>& x, int64_t m, tw::Positions p,
                        const tw::Taps& taps) {
  // The output holds one element per window and tap, so its size must be known before gather is
  // called.
  std::vector<double> out(p.count * taps.size());
  tw::gather<double>(x, m, p, taps, out);
  return out;
}

}  // namespace

TEST(WindowGather, PositionsAllowZeroHorizon) {
  // The arguments are look-back, horizon, skip and row count. The first position is look-back plus
  // skip, and the last is row count minus horizon: 3 to 9 here, hence 7 windows.
  auto p = tw::window_positions(3, 1, 0, 10);
  EXPECT_EQ(p.first, 3);
  EXPECT_EQ(p.count, 7);
  // With no horizon the last position may be 10, one past the last row, because a window reads
  // only rows before its position.
  p = tw::window_positions(3, 0, 2, 10);  // windows end at the last row
  EXPECT_EQ(p.first, 5);
  EXPECT_EQ(p.count, 6);
  // These settings need 4 + 2 + 2 = 8 rows and there are 7, which gives a count of zero and not an
  // error.
  EXPECT_EQ(tw::window_positions(4, 2, 2, 7).count, 0);
  EXPECT_THROW(tw::window_positions(0, 1, 0, 10), std::invalid_argument);
  EXPECT_THROW(tw::window_positions(2, -1, 0, 10), std::invalid_argument);
  EXPECT_THROW(tw::window_positions(2, 1, -1, 10), std::invalid_argument);
}

// Windows, targets and look-ahead rows against direct loops over the definition.
TEST(WindowGather, BlocksMatchDefinition) {
  const int64_t n = 23, m = 5;
  const auto x = numbered(n, m);
  // Column 3 is listed twice and must be copied twice; -1 counts from the end and means column 4.
  const std::vector<int64_t> features{3, 0, 3, -1}, targets{1, 2};
  for (int64_t L = 1; L <= 4; ++L)
    for (int64_t p = 0; p <= 3; ++p)
      for (int64_t s = 0; s <= 2; ++s) {
        const auto pos = tw::window_positions(L, p, s, n);
        ASSERT_EQ(pos.count, n - p - L - s + 1);
        const auto win = run(x, m, pos, tw::block_taps(-L, L, features));
        // At p = 0 the look-ahead block has no taps, so this also checks that an empty request
        // gives an empty output.
        const auto ahead = run(x, m, pos, tw::block_taps(0, p, targets));
        // i and j walk the outputs in the order they are written: window, then row, then column.
        // Comparing them with the sizes at the end shows that no element was left unchecked.
        std::size_t i = 0, j = 0;
        for (int64_t w = 0; w < pos.count; ++w) {
          // The position e is the exclusive end of the window and also the first look-ahead row.
          const int64_t e = L + s + w;
          for (int64_t r = e - L; r < e; ++r)
            for (int64_t c : features) EXPECT_EQ(win[i++], x[r * m + (c < 0 ? c + m : c)]);
          for (int64_t r = e; r < e + p; ++r)
            for (int64_t c : targets) EXPECT_EQ(ahead[j++], x[r * m + c]);
        }
        EXPECT_EQ(i, win.size());
        EXPECT_EQ(j, ahead.size());
      }
}

TEST(WindowGather, FeatureTapsTakeOwnRowsAndLags) {
  // entry 0: last 2 rows of column 4; entry 1: lags 1, 3, 1 of column 2
  std::vector<tw::FeatureLookback> entries(2);
  entries[0].rows = 2;
  entries[1].is_lag_list = true;
  entries[1].lags = {1, 3, 1};
  const std::vector<int64_t> columns{4, 2};
  const auto taps = tw::feature_taps(entries, columns);
  // Row look-backs run from oldest to newest, while a lag k becomes offset -k in the order given,
  // with repeats kept.
  EXPECT_EQ(taps.row_offset, (std::vector<int64_t>{-2, -1, -1, -3, -1}));
  EXPECT_EQ(taps.column, (std::vector<int64_t>{4, 4, 2, 2, 2}));

  const auto x = numbered(9, 5);
  const auto out = run(x, 5, tw::window_positions(4, 1, 0, 9), taps);
  // window at position 4: rows 2, 3 of column 4, then rows 3, 1, 3 of column 2
  EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 5),
            (std::vector<double>{204, 304, 302, 102, 302}));
}

TEST(WindowGather, FeatureTapsRefuseBadEntries) {
  const std::vector<int64_t> columns{0};
  std::vector<tw::FeatureLookback> zero(1);  // look-back 0
  EXPECT_THROW(tw::feature_taps(zero, columns), std::invalid_argument);
  std::vector<tw::FeatureLookback> lag(1);
  lag[0].is_lag_list = true;
  // A lag of 0 would read the row at the position itself, which is already ahead of the window.
  // The valid 2 before it does not save the list.
  lag[0].lags = {2, 0};
  EXPECT_THROW(tw::feature_taps(lag, columns), std::invalid_argument);
  // Two entries need two columns, and only one is given.
  std::vector<tw::FeatureLookback> two(2);
  two[0].rows = two[1].rows = 1;
  EXPECT_THROW(tw::feature_taps(two, columns), std::out_of_range);
  // fewer entries than columns: the extra columns give nothing
  const std::vector<int64_t> more{0, 1, 2};
  EXPECT_EQ(tw::feature_taps(two, more).size(), 2u);
}

TEST(WindowGather, TapCountsThatOverflowAreRefusedBeforeAllocating) {
  const std::vector<int64_t> columns{0, 1, 2, 3};
  std::vector<tw::FeatureLookback> huge(2);
  // Each count fits in int64, but their sum is one more than its maximum.
  huge[0].rows = huge[1].rows = std::int64_t{1} << 62;  // 2^63 rows together
  EXPECT_THROW(tw::feature_taps(huge, columns), std::overflow_error);
  huge.resize(1);  // 2^62 rows of 16 bytes of taps each
  EXPECT_THROW(tw::feature_taps(huge, columns), std::overflow_error);
  // 2^62 rows of 4 columns are 2^64 taps, which would wrap to 0 and look like an empty request.
  EXPECT_THROW(tw::block_taps(0, std::int64_t{1} << 62, columns), std::overflow_error);
  // Only 8 taps are asked for, but the second row offset would be one past the int64 maximum.
  EXPECT_THROW(tw::block_taps(std::numeric_limits<int64_t>::max(), 2, columns),
               std::overflow_error);
  EXPECT_THROW(tw::window_positions(std::numeric_limits<int64_t>::max(), 1, 1, 10),
               std::overflow_error);
}

TEST(WindowGather, NeverReadsOutsideTheMatrix) {
  const auto x = numbered(6, 3);
  // The buffer is larger than needed, and each call takes a span of exactly the expected length,
  // so the refusal comes from the read position and not from the output size.
  std::vector<double> out(64);
  // With 3 columns the valid indexes are -3 to 2, so 3 and -4 are the nearest bad ones on either
  // side.
  const std::vector<int64_t> col{0}, bad_col{3}, neg_col{-4};
  // rows before the first
  EXPECT_THROW(tw::gather<double>(x, 3, {1, 1}, tw::block_taps(-2, 2, col),
                                  std::span<double>(out.data(), 2)),
               std::out_of_range);
  // rows after the last
  EXPECT_THROW(tw::gather<double>(x, 3, {2, 5}, tw::block_taps(0, 1, col),
                                  std::span<double>(out.data(), 5)),
               std::out_of_range);
  EXPECT_THROW(tw::gather<double>(x, 3, {1, 1}, tw::block_taps(0, 1, bad_col),
                                  std::span<double>(out.data(), 1)),
               std::out_of_range);
  EXPECT_THROW(tw::gather<double>(x, 3, {1, 1}, tw::block_taps(0, 1, neg_col),
                                  std::span<double>(out.data(), 1)),
               std::out_of_range);
  // a huge lag does not wrap around
  tw::Taps huge{{-(int64_t{1} << 62)}, {0}};
  EXPECT_THROW(tw::gather<double>(x, 3, {1, 1}, huge, std::span<double>(out.data(), 1)),
               std::out_of_range);
  // no windows or no taps: nothing is read
  EXPECT_NO_THROW(tw::gather<double>(x, 3, {100, 0}, tw::block_taps(0, 1, bad_col),
                                     std::span<double>(out.data(), 0)));
}

// Strided views (a column slice, reversed rows) and every element size take
// the same values as the contiguous matrix.
TEST(WindowGather, StridedViewsAndElementSizes) {
  const int64_t n = 12, m = 6;
  std::vector<int64_t> x(n * m);
  // Every element equals its own index, so a wrong stride shows up as a wrong value.
  std::iota(x.begin(), x.end(), 0);
  const std::vector<int64_t> cols{0, 1, 2};
  const auto taps = tw::block_taps(-3, 3, cols);
  const auto pos = tw::window_positions(3, 1, 0, n / 2);

  // View of every other row and columns 1, 3, 5 (col stride 2 elements).
  const auto e = static_cast<int64_t>(sizeof(int64_t));
  // The strides are in bytes. Starting one element in selects column 1, a row step of 2 * m
  // elements skips every other row, and a column step of 2 gives columns 1, 3 and 5. View element
  // (1, 2) is thus x[12 + 1 + 4] = 17.
  tw::MatrixView view{reinterpret_cast<const std::byte*>(x.data() + 1), n / 2, 3, 2 * m * e,
                      2 * e, e};
  std::vector<int64_t> got(pos.count * taps.size());
  tw::gather(view, pos, taps, reinterpret_cast<std::byte*>(got.data()));
  std::size_t i = 0;
  // The first position is 3 and the offsets start at -3, so window w begins at view row w.
  for (int64_t w = 0; w < pos.count; ++w)
    for (int64_t r = w; r < w + 3; ++r)
      for (int64_t c : cols) EXPECT_EQ(got[i++], x[(2 * r) * m + 1 + 2 * c]);

  // Reversed rows: negative row stride.
  tw::MatrixView rev{reinterpret_cast<const std::byte*>(x.data() + (n - 1) * m), n, m,
                     -m * e, e, e};
  const auto rpos = tw::window_positions(3, 1, 0, n);
  std::vector<int64_t> back(rpos.count * taps.size());
  tw::gather(rev, rpos, taps, reinterpret_cast<std::byte*>(back.data()));
  // The view starts at the last row and steps back, so its row 0 is x[66] onward. Three columns
  // later the output moves to the row before it, at x[60].
  EXPECT_EQ(back[0], x[(n - 1) * m]);
  EXPECT_EQ(back[3], x[(n - 2) * m]);

  // 3-byte elements (no typed path) and 16-byte elements, adjacent and scattered.
  for (int64_t size : {1, 2, 3, 4, 8, 16}) {
    std::vector<unsigned char> bytes(n * m * size);
    // Multiplying by 7 modulo 256 gives 256 different bytes before the pattern repeats, so
    // neighbouring elements differ at every size.
    for (std::size_t b = 0; b < bytes.size(); ++b) bytes[b] = static_cast<unsigned char>(b * 7);
    const tw::MatrixView v{reinterpret_cast<const std::byte*>(bytes.data()), n, m, m * size,
                           size, size};
    for (const auto& cs : {std::vector<int64_t>{0, 1, 2}, std::vector<int64_t>{5, 1, 3}}) {
      const auto t = tw::block_taps(-2, 2, cs);
      const auto p = tw::window_positions(2, 1, 1, n);
      std::vector<unsigned char> out(p.count * t.size() * size);
      tw::gather(v, p, t, reinterpret_cast<std::byte*>(out.data()));
      std::size_t k = 0;
      for (int64_t w = 0; w < p.count; ++w)
        for (std::size_t j = 0; j < t.size(); ++j, ++k) {
          const int64_t r = p.first + w + t.row_offset[j];
          // Elements are compared as raw bytes, because a 3-byte element has no integer type to
          // compare through.
          EXPECT_EQ(std::memcmp(&out[k * size], &bytes[(r * m + t.column[j]) * size], size), 0)
              << "size " << size;
        }
    }
  }
}
