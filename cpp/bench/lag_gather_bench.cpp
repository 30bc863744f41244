/*
 * Times tw::gather copying windows out of one shared matrix for three tap patterns: whole rows, a
 * scattered column subset and per-feature lag lists. Each benchmark only builds its taps and
 * passes them to run, which lays out the window positions, allocates the output once and repeats
 * the copy in the timed loop.
 */
#include "tavori/window/gather.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace tw = tavori::window;
using std::int64_t;

namespace {

constexpr int64_t kRows = 1'000'000;
constexpr int64_t kCols = 10;

// The static local is filled on the first call, so the ten million doubles are built once and
// shared by the benchmarks. Element i holds the value i.
const std::vector<double>& series() {
  static const std::vector<double> x = [] {
    std::vector<double> v(kRows * kCols);
    std::iota(v.begin(), v.end(), 0.0);
    return v;
  }();
  return x;
}

void run(benchmark::State& state, int64_t lookback, const tw::Taps& taps) {
  const auto& x = series();
  const auto pos = tw::window_positions(lookback, 1, 0, kRows);
  std::vector<double> out(pos.count * taps.size());
  for (auto _ : state) {
    tw::gather<double>(x, kCols, pos, taps, out);
    // Together these two calls make the compiler treat the output as read, so it cannot drop the
    // copies.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Counts the bytes written to the output, not those read from the matrix.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size() * sizeof(double)));
}

}  // namespace

// Look-back windows of all columns: adjacent taps, copied as one run per window.
static void BM_WindowsAllColumns(benchmark::State& state) {
  std::vector<int64_t> cols(kCols);
  std::iota(cols.begin(), cols.end(), 0);
  run(state, state.range(0), tw::block_taps(-state.range(0), state.range(0), cols));
}
BENCHMARK(BM_WindowsAllColumns)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

// Look-back windows of a scattered column subset: element-by-element copies.
static void BM_WindowsColumnSubset(benchmark::State& state) {
  const std::vector<int64_t> cols{1, 4, 7};
  run(state, state.range(0), tw::block_taps(-state.range(0), state.range(0), cols));
}
BENCHMARK(BM_WindowsColumnSubset)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

// Flat rows of per-feature look-backs and lag lists over a 25-row window.
static void BM_PerFeatureLags(benchmark::State& state) {
  std::vector<tw::FeatureLookback> entries(3);
  entries[0].is_lag_list = true;
  entries[0].lags = {1, 2, 24};
  entries[1].rows = 3;
  entries[2].is_lag_list = true;
  entries[2].lags = {1, 12};
  const std::vector<int64_t> cols{0, 4, 8};
  run(state, 25, tw::feature_taps(entries, cols));
}
BENCHMARK(BM_PerFeatureLags)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
