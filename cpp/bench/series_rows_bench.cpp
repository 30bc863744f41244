/*
 * Times turning each window of eight sine series into one row per window and series, in four
 * variants (plain, standardized, differenced, both), next to a bare gather of the same windows as
 * a baseline. The variants share run and differ in two flags. Positions, columns and output
 * buffers are prepared before the timed loop, so the timings cover the kernels alone.
 */
#include "tavori/window/series_rows.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tw = tavori::window;
using std::int64_t;

namespace {

constexpr int64_t kRows = 200'000;
constexpr int64_t kCols = 8;
constexpr int64_t kLookback = 24;

const std::vector<double>& series() {
  static const std::vector<double> x = [] {
    std::vector<double> v(kRows * kCols);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(0.01 * static_cast<double>(i));
    return v;
  }();
  return x;
}

// Per-series rows of all kCols series, plain (gather baseline) or transformed.
void run(benchmark::State& state, bool difference, bool standardize) {
  const auto& x = series();
  const auto pos = tw::window_positions(kLookback, 1, 0, kRows);
  std::vector<int64_t> cols(kCols);
  for (int64_t c = 0; c < kCols; ++c) cols[c] = c;
  const tw::SeriesRowsSpec spec{kLookback, 1, difference, standardize};
  // There is one output row per pair of window and series. Targets, last, mean and scale hold one
  // number per row, while rows holds spec.width() numbers per row.
  const int64_t R = pos.count * kCols;
  std::vector<double> rows(R * spec.width()), targets(R), last(R), mean(R), scale(R);
  // The view borrows the static matrix without copying it. Its strides are in bytes: a row of 8
  // doubles spans kCols * 8 = 64, so these numbers depend on the element type being double.
  const tw::MatrixView view{reinterpret_cast<const std::byte*>(x.data()), kRows, kCols,
                            kCols * 8, 8, 8};
  for (auto _ : state) {
    tw::series_rows(view, pos, cols, cols, spec, {rows, targets, last, mean, scale});
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * R);
}

void BM_GatherSeriesTaps(benchmark::State& state) {
  const auto& x = series();
  const auto pos = tw::window_positions(kLookback, 1, 0, kRows);
  std::vector<int64_t> cols(kCols);
  for (int64_t c = 0; c < kCols; ++c) cols[c] = c;
  const auto taps = tw::series_taps(-kLookback, kLookback, cols);
  std::vector<double> out(pos.count * taps.size());
  for (auto _ : state) {
    tw::gather<double>(x, kCols, pos, taps, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Equals R in run, so the baseline's items per second compare directly with those of the
  // variants.
  state.SetItemsProcessed(state.iterations() * pos.count * kCols);
}

void BM_SeriesRowsPlain(benchmark::State& s) { run(s, false, false); }
void BM_SeriesRowsStandardized(benchmark::State& s) { run(s, false, true); }
void BM_SeriesRowsDifferenced(benchmark::State& s) { run(s, true, false); }
void BM_SeriesRowsDifferencedStandardized(benchmark::State& s) { run(s, true, true); }

}  // namespace

BENCHMARK(BM_GatherSeriesTaps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeriesRowsPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeriesRowsStandardized)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeriesRowsDifferenced)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeriesRowsDifferencedStandardized)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
