#include "tavori/forecasting/model.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace tf = tavori::forecasting;

namespace {

std::vector<double> series(std::size_t n) {
  std::mt19937_64 gen(1);
  std::normal_distribution<double> noise(0.0, 0.5);
  std::vector<double> y(n);
  double ar = 0.0;
  for (std::size_t t = 0; t < n; ++t) {
    ar = 0.6 * ar + noise(gen);
    y[t] = 50.0 + 0.02 * static_cast<double>(t) +
           4.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(t) / 12.0) + ar;
  }
  return y;
}

std::vector<std::int64_t> ticks(std::size_t n) {
  std::vector<std::int64_t> t(n);
  for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<std::int64_t>(i);
  return t;
}

}  // namespace

// Fit of an additive Holt-Winters (season 12) on a training block of n values.
static void BM_HoltWintersFit(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto y = series(n);
  const auto t = ticks(n);
  tf::Settings s;
  s.samples_per_season = 12;
  s.initial_training_seasons = static_cast<std::int64_t>(n / 12);
  for (auto _ : state) {
    auto m = tf::make_model("holt_winters", s);
    m->update(t, y);
    benchmark::DoNotOptimize(m->is_initialized());
  }
}
BENCHMARK(BM_HoltWintersFit)->Arg(240)->Arg(2400)->Unit(benchmark::kMillisecond);

// ARIMA order search (p <= 3, q <= 2, d by KPSS) on a training block of n values.
static void BM_ArimaFit(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto y = series(n);
  const auto t = ticks(n);
  tf::Settings s;
  s.min_training_data = static_cast<std::int64_t>(n);
  s.p_max = 3;
  s.q_max = 2;
  for (auto _ : state) {
    auto m = tf::make_model("arima", s);
    m->update(t, y);
    benchmark::DoNotOptimize(m->is_initialized());
  }
}
BENCHMARK(BM_ArimaFit)->Arg(240)->Arg(2400)->Unit(benchmark::kMillisecond);

// Online updates of a fitted model, one observation each.
static void BM_OnlineUpdate(benchmark::State& state) {
  const std::size_t n = 100000;
  const auto y = series(n + 240);
  tf::Settings s;
  s.samples_per_season = 12;
  s.initial_training_seasons = 20;
  s.min_training_data = 240;
  s.p_max = 3;
  s.q_max = 2;
  auto m = tf::make_model(state.range(0) == 0 ? "holt_winters" : "arima", s);
  for (std::size_t i = 0; i < 240; ++i) m->update(static_cast<std::int64_t>(i), y[i]);
  std::int64_t t = 240;
  for (auto _ : state) {
    m->update(t, y[240 + static_cast<std::size_t>(t) % n]);
    ++t;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OnlineUpdate)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
