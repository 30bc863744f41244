#include "tavori/forecasting/model.hpp"
#include "tavori/forecasting/sarima.hpp"
#include "tavori/forecasting/seasons.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string_view>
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

// Times a fresh model of a kind trained on the n values of the benchmark's argument.
void fit_loop(benchmark::State& state, const char* kind, const tf::Settings& s) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto y = series(n);
  const auto t = ticks(n);
  for (auto _ : state) {
    auto m = tf::make_model(kind, s);
    m->update(t, y);
    benchmark::DoNotOptimize(m->is_initialized());
  }
}

}  // namespace

// Fit of an additive Holt-Winters (season 12) on a training block of n values.
static void BM_HoltWintersFit(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  tf::Settings s;
  s.samples_per_season = 12;
  s.initial_training_seasons = static_cast<std::int64_t>(n / 12);
  fit_loop(state, "holt_winters", s);
}
BENCHMARK(BM_HoltWintersFit)->Arg(240)->Arg(2400)->Unit(benchmark::kMillisecond);

// ARIMA order search (p <= 3, q <= 2, d by KPSS) on a training block of n values.
static void BM_ArimaFit(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  tf::Settings s;
  s.min_training_data = static_cast<std::int64_t>(n);
  s.p_max = 3;
  s.q_max = 2;
  fit_loop(state, "arima", s);
}
BENCHMARK(BM_ArimaFit)->Arg(240)->Arg(2400)->Unit(benchmark::kMillisecond);

// BATS fit (season detection, trend and season choice, ARMA errors) on n values.
static void BM_BatsFit(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  tf::Settings s;
  s.training_sample_size = static_cast<std::int64_t>(n);
  fit_loop(state, "bats", s);
}
BENCHMARK(BM_BatsFit)->Arg(240)->Arg(1200)->Unit(benchmark::kMillisecond);

// Automatic model: its three members fitted on n values.
static void BM_AutoFit(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  tf::Settings s;
  s.min_training_data = static_cast<std::int64_t>(n);
  fit_loop(state, "auto", s);
}
BENCHMARK(BM_AutoFit)->Arg(240)->Unit(benchmark::kMillisecond);

// ARIMAX (joint regression with ARMA errors) on n rows of 3 exogenous columns.
static void BM_ArimaxFit(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto y = series(n);
  std::mt19937_64 gen(3);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double> x(3 * n), target(n);
  for (std::size_t t = 0; t < n; ++t) {
    for (std::size_t j = 0; j < 3; ++j) x[3 * t + j] = z(gen);
    target[t] = y[t] + 2.0 * x[3 * t] - x[3 * t + 1];
  }
  tf::Settings s;
  s.p_max = 3;
  s.q_max = 2;
  for (auto _ : state) {
    auto m = tf::make_model("arimax", s);
    m->update(target, x, 3);
    benchmark::DoNotOptimize(m->is_initialized());
  }
}
BENCHMARK(BM_ArimaxFit)->Arg(240)->Arg(2400)->Unit(benchmark::kMillisecond);

// Season detection on n values.
static void BM_DetectSeasons(benchmark::State& state) {
  const auto y = series(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tf::detect_seasons(y, 3, 0.0));
}
BENCHMARK(BM_DetectSeasons)->Arg(240)->Arg(24000)->Unit(benchmark::kMicrosecond);

// Strength of the season of length m in n values (the seasonal-differencing test), (n, m).
static void BM_SeasonalStrength(benchmark::State& state) {
  const auto y = series(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tf::seasonal_strength(y, state.range(1)));
}
BENCHMARK(BM_SeasonalStrength)->Args({76, 4})->Args({240, 12})->Args({520, 52})->Args({2400, 12})
    ->Unit(benchmark::kMicrosecond);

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
  s.training_sample_size = 240;
  const char* kinds[] = {"holt_winters", "arima", "bats", "auto"};
  auto m = tf::make_model(kinds[state.range(0)], s);
  for (std::size_t i = 0; i < 240; ++i) m->update(static_cast<std::int64_t>(i), y[i]);
  std::int64_t t = 240;
  for (auto _ : state) {
    m->update(t, y[240 + static_cast<std::size_t>(t) % n]);
    ++t;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OnlineUpdate)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// A whole history of n values in one call, default settings: one estimation
// on all of it (the kind by the second argument).
static void BM_BatchUpdate(benchmark::State& state) {
  const char* kinds[] = {"holt_winters", "arima", "bats", "auto"};
  tf::Settings s;
  s.samples_per_season = 12;
  s.initial_training_seasons = 4;
  s.min_training_data = kinds[state.range(1)] == std::string_view("auto") ? 20 : -1;
  fit_loop(state, kinds[state.range(1)], s);
}
BENCHMARK(BM_BatchUpdate)->ArgsProduct({{5000}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

// Forecasts and bounds at n future times of a fitted BATS, in one call.
static void BM_BoundsOverTimes(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto y = series(240);
  tf::Settings s;
  s.training_sample_size = 240;
  auto m = tf::make_model("bats", s);
  m->update(ticks(240), y);
  std::vector<double> times(n), lower(n), upper(n);
  for (std::size_t i = 0; i < n; ++i) times[i] = 240.0 + static_cast<double>(i);
  for (auto _ : state) {
    m->bounds_at(times, 0.95, lower, upper);
    benchmark::DoNotOptimize(lower.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_BoundsOverTimes)->Arg(16000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
