/*
 * Times writing the look-back row indices of every window over a million rows; the buffer has one
 * slot per window and look-back row, so the reported items are indices, not windows.
 */
#include "tavori/window/plan.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace tw = tavori::window;

// Look-back plan of a million-row series for several look-back lengths.
static void BM_LookbackPlan(benchmark::State& state) {
  const std::int64_t n_rows = 1'000'000;
  const tw::WindowShape shape{state.range(0), 1, 0};
  std::vector<std::int64_t> rows(tw::count_windows(shape, n_rows) * shape.lookback);
  for (auto _ : state) {
    tw::fill_lookback_rows(shape, n_rows, rows);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows.size()));
}
BENCHMARK(BM_LookbackPlan)->Arg(8)->Arg(64);

BENCHMARK_MAIN();
