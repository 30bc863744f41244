/*
 * Times tf::compute_windows on random windows, once with the built-in features and once with seven
 * summary statistics. Both benchmarks turn a feature list into a FeaturePlan for the window
 * length, size the output from the plan's width and reuse that buffer in the timed loop. The
 * generator has a fixed seed, so runs see the same input.
 */
#include "tavori/features/window_features.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tf = tavori::features;

namespace {

std::vector<tf::Feature> union_features() {
  std::vector<tf::Feature> out;
  for (const auto& name : tf::function_names()) {
    // Every name but identity is looked up, and the optional is dereferenced directly, which
    // relies on each listed name being known to the lookup.
    if (name != "identity") out.push_back(*tf::function_from_name(name));
  }
  for (const auto& name : tf::aggregation_names()) out.push_back(*tf::aggregation_from_name(name));
  return out;
}

std::vector<double> random_windows(std::int64_t n) {
  std::vector<double> v(n);
  std::mt19937_64 gen(0);
  std::normal_distribution<double> normal;
  for (auto& x : v) x = normal(gen);
  return v;
}

}  // namespace

// 10^5 windows of 16 rows and 2 columns; every built-in feature, or the seven
// summary statistics; argument 1 is the thread count.
static void BM_AllFeatures(benchmark::State& state) {
  const std::int64_t W = 100'000, L = 16, K = 2;
  const auto windows = random_windows(W * L * K);
  const tf::FeaturePlan plan(union_features(), L);
  // One block of plan.width() results per window and column.
  std::vector<double> out(W * K * plan.width());
  for (auto _ : state) {
    tf::compute_windows(plan, windows, W, K, out, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * W);
}
// Wall-clock time is needed here, as the default CPU time covers the main thread and would miss
// work done by other threads.
BENCHMARK(BM_AllFeatures)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

static void BM_SummaryStatistics(benchmark::State& state) {
  const std::int64_t W = 100'000, L = 16, K = 2;
  const auto windows = random_windows(W * L * K);
  std::vector<tf::Feature> features;
  for (const char* name : {"mean", "max", "min", "median", "sum", "std", "var"}) {
    features.push_back(*tf::aggregation_from_name(name));
  }
  const tf::FeaturePlan plan(features, L);
  std::vector<double> out(W * K * plan.width());
  for (auto _ : state) {
    tf::compute_windows(plan, windows, W, K, out, 1);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * W);
}
BENCHMARK(BM_SummaryStatistics)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
