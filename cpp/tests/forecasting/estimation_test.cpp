#include "tavori/forecasting/arima_recursion.hpp"
#include "tavori/forecasting/arma.hpp"
#include "tavori/forecasting/holt_winters_fit.hpp"
#include "tavori/forecasting/nelder_mead.hpp"
#include "tavori/forecasting/series_tools.hpp"
#include "tavori/forecasting/unit_root.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "tavori/forecasting/model.hpp"

namespace tf = tavori::forecasting;

namespace {

std::vector<double> noise(std::size_t n, double sd, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> dist(0.0, sd);
  std::vector<double> e(n);
  for (auto& v : e) v = dist(gen);
  return e;
}

// phi/theta ARMA driven by unit-variance noise, after a burn-in.
std::vector<double> simulate_arma(std::size_t n, std::vector<double> phi, std::vector<double> theta,
                                  double c, unsigned seed) {
  const std::size_t burn = 500;
  const auto e = noise(n + burn, 1.0, seed);
  std::vector<double> w(n + burn, 0.0);
  for (std::size_t t = 0; t < n + burn; ++t) {
    double v = c + e[t];
    for (std::size_t i = 0; i < phi.size(); ++i)
      if (t > i) v += phi[i] * w[t - i - 1];
    for (std::size_t j = 0; j < theta.size(); ++j)
      if (t > j) v += theta[j] * e[t - j - 1];
    w[t] = v;
  }
  return {w.begin() + burn, w.end()};
}

}  // namespace

TEST(NormalQuantile, KnownValues) {
  EXPECT_NEAR(tf::normal_quantile(0.975), 1.959963984540054, 1e-12);
  EXPECT_NEAR(tf::normal_quantile(0.995), 2.5758293035489004, 1e-12);
  EXPECT_NEAR(tf::normal_quantile(0.05), -1.6448536269514722, 1e-12);
  EXPECT_NEAR(tf::normal_quantile(1e-10), -6.361340902404056, 1e-9);
  EXPECT_TRUE(std::isnan(tf::normal_quantile(1.5)));
}

TEST(Autocorrelation, SpectralPathMatchesDirectSums) {
  // 5000 x 1000 products take the FFT path; the direct sums are the reference.
  const auto y = noise(5000, 1.0, 3);
  const auto r = tf::autocorrelation(y, 1000);
  double mean = 0.0;
  for (double v : y) mean += v / 5000.0;
  double c0 = 0.0;
  for (double v : y) c0 += (v - mean) * (v - mean);
  for (std::size_t k : {1u, 7u, 500u, 1000u}) {
    double s = 0.0;
    for (std::size_t t = k; t < y.size(); ++t) s += (y[t] - mean) * (y[t - k] - mean);
    EXPECT_NEAR(r[k - 1], s / c0, 1e-10) << "lag " << k;
  }
}

TEST(PaddedPowerSpectrum, PadsToAPowerOfTwoAndKeepsTheEnergy) {
  const auto y = noise(100, 1.0, 5);
  const auto power = tf::padded_power_spectrum(y, 200);
  ASSERT_EQ(power.size(), 256u);
  // Parseval: the bins hold the padded length times the energy.
  double energy = 0.0, total = 0.0;
  for (double v : y) energy += v * v;
  for (double p : power) total += p;
  EXPECT_NEAR(total, 256.0 * energy, 1e-9 * total);
  EXPECT_EQ(tf::padded_power_spectrum(y, 256).size(), 256u);
}

TEST(Kpss, MatchesStatsmodels) {
  // statsmodels.tsa.stattools.kpss(y, regression="c", nlags=L)[0]
  std::vector<double> a(60), b(60);
  for (std::size_t t = 0; t < 60; ++t) {
    const double tt = static_cast<double>(t);
    a[t] = std::sin(0.7 * tt) + 0.05 * tt;
    b[t] = std::cos(0.3 * tt) * tt / 10.0;
  }
  EXPECT_NEAR(tf::kpss_statistic(a, 3), 1.1678798299398563, 1e-12);
  EXPECT_NEAR(tf::kpss_statistic(b, 5), 0.0901890394348521, 1e-12);
}

TEST(ChooseDifferencing, CountsTheIntegrationOrder) {
  const auto e = noise(400, 1.0, 9);
  std::vector<double> walk(400), twice(400);
  double level = 0.0, slope = 0.0;
  for (std::size_t t = 0; t < 400; ++t) {
    level += e[t];
    slope += e[t];
    walk[t] = level;
    twice[t] = (t ? twice[t - 1] : 0.0) + slope;
  }
  EXPECT_EQ(tf::choose_differencing(e, 2), 0);
  EXPECT_EQ(tf::choose_differencing(walk, 2), 1);
  EXPECT_EQ(tf::choose_differencing(twice, 2), 2);
  EXPECT_EQ(tf::difference(std::vector<double>{1, 4, 9, 16}, 2), (std::vector<double>{2, 2}));
}

TEST(NelderMead, MinimisesRosenbrock) {
  const auto f = [](std::span<const double> x) {
    return 100.0 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1.0 - x[0], 2);
  };
  const auto x = tf::nelder_mead(f, {-1.2, 1.0}, 0.5, 5000, 1e-14);
  EXPECT_NEAR(x[0], 1.0, 1e-3);
  EXPECT_NEAR(x[1], 1.0, 1e-3);
}

TEST(HoltWinters, DampedStepsOneTermAtATime) {
  // The running sums a forecast path takes are the sums of each horizon.
  for (const double phi : {0.9, 1.0}) {
    tf::DampedSteps steps(phi);
    for (std::int64_t h = 1; h <= 50; ++h) EXPECT_EQ(steps.next(), tf::damped_steps(phi, h)) << phi << " " << h;
  }
  EXPECT_NEAR(tf::damped_steps(0.9, 3), 0.9 + 0.81 + 0.729, 1e-15);
}

TEST(HoltWinters, ForecastAndStepFollowTheRecursions) {
  tf::HoltWintersState s{10.0, 1.0, {1.0, -1.0}, 0};
  const tf::HoltWintersParams p{0.5, 0.1, 0.2, false};
  EXPECT_DOUBLE_EQ(tf::hw_forecast(s, p, 1), 12.0);
  EXPECT_DOUBLE_EQ(tf::hw_forecast(s, p, 2), 11.0);
  EXPECT_DOUBLE_EQ(tf::hw_forecast(s, p, 3), 14.0);
  // Observing 14 where 12 was forecast: error 2.
  EXPECT_DOUBLE_EQ(tf::hw_step(s, p, 14.0), 12.0);
  EXPECT_DOUBLE_EQ(s.level, 12.0);
  EXPECT_DOUBLE_EQ(s.trend, 1.2);
  EXPECT_DOUBLE_EQ(s.season[0], 1.4);
  EXPECT_EQ(s.phase, 1);
  std::vector<double> growth(3);
  tf::hw_variance_growth(p, 2, growth);
  EXPECT_DOUBLE_EQ(growth[0], 1.0);
  EXPECT_DOUBLE_EQ(growth[1], 1.0 + std::pow(0.5 + 0.1 + 0.0, 2));
  EXPECT_DOUBLE_EQ(growth[2], growth[1] + std::pow(0.5 + 0.2 + 0.2, 2));
}

TEST(HoltWinters, ForecastableWhenTheFilterForgetsItsStart) {
  // Reference: two filters that start apart and take the same values; their
  // forecasts meet again exactly when the parameters are forecastable.
  const auto forgets = [](const tf::HoltWintersParams& p, std::size_t m) {
    tf::HoltWintersState a{0.0, 0.0, std::vector<double>(m, 0.0), 0};
    tf::HoltWintersState b{1.0, p.beta != 0.0 ? 0.1 : 0.0, std::vector<double>(m, 0.0), 0};
    if (m > 1) b.season[0] = 0.5, b.season[1] = -0.5;
    const auto y = noise(3000, 1.0, 3);
    for (double v : y) tf::hw_step(a, p, v), tf::hw_step(b, p, v);
    return std::abs(tf::hw_forecast(a, p, 1) - tf::hw_forecast(b, p, 1)) < 1e-6;
  };
  struct Case {
    tf::HoltWintersParams p;
    std::int64_t m;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{0.5, 0.0, 0.0, false}, 1, true},      // simple smoothing: 0 < alpha < 2
      {{1.9, 0.0, 0.0, false}, 1, true},
      {{2.1, 0.0, 0.0, false}, 1, false},
      {{0.5, 0.2, 0.0, false}, 1, true},      // Holt: beta > 0 and 2 alpha + beta < 4
      {{1.5, 1.2, 0.0, false}, 1, false},
      {{0.3, 0.0, 0.2, false}, 12, true},     // seasonal without trend
      {{0.3, 0.05, 0.2, false}, 12, true},
      // Inside 0 < beta < alpha, 0 < gamma < 1 - alpha, yet explosive.
      {{0.2359, 0.1755, 0.4702, false}, 12, false},
      {{0.2359, 0.1755, 0.4702, true}, 12, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p.alpha << " " << c.p.beta << " " << c.p.gamma << " m " << c.m);
    EXPECT_EQ(tf::hw_forecastable(c.p, c.m), c.expected);
    if (!c.p.multiplicative) {
      EXPECT_EQ(forgets(c.p, static_cast<std::size_t>(c.m)), c.expected);
    }
  }
}

namespace {

// The forecastability check on every coefficient of theta (the check's first
// form, whose cost grew with the square of the season): the reference.
bool forecastable_on_every_coefficient(const tf::HoltWintersParams& p, std::int64_t season_length) {
  const auto m = static_cast<std::size_t>(std::max<std::int64_t>(season_length, 1));
  const bool trend = p.beta != 0.0;
  const std::size_t d = m + (trend ? 1 : 0);
  std::vector<double> psi(d + 1);
  psi[0] = 1.0;
  tf::DampedSteps steps(p.phi);
  for (std::size_t j = 1; j <= d; ++j) psi[j] = p.alpha + steps.next() * p.beta + (m > 1 && j % m == 0 ? p.gamma : 0.0);
  std::vector<double> c(d + 1);
  for (std::size_t j = 0; j <= d; ++j) c[j] = psi[j] - (j >= m ? psi[j - m] : 0.0);
  if (trend) {
    for (std::size_t j = d; j > 0; --j) c[j] -= p.phi * c[j - 1];
  }
  for (std::size_t deg = d; deg > 0; --deg) {
    const double k = c[deg] / c[0];
    if (!(std::abs(k) < 1.0)) return false;
    const double scale = 1.0 / (1.0 - k * k);
    std::vector<double> next(deg);
    for (std::size_t i = 0; i < deg; ++i) next[i] = (c[i] - k * c[deg - i]) * scale;
    c.swap(next);
  }
  return true;
}

}  // namespace

TEST(HoltWinters, ForecastableAsOnEveryCoefficient) {
  // Random parameters of each trend form, inside and outside the search's
  // bounds, for short and long seasons.
  std::mt19937_64 gen(17);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int forecastable = 0;
  for (const std::int64_t m : {1, 2, 4, 12, 19, 20, 21, 24, 52, 100, 365}) {
    for (int i = 0; i < 600; ++i) {
      tf::HoltWintersParams p;
      const int form = i % 3;
      p.alpha = (i % 5 == 0 ? 1e-3 : 1.0) * u(gen);
      p.beta = form == 0 ? 0.0 : p.alpha * u(gen);
      p.phi = form == 2 ? 0.8 + 0.18 * u(gen) : 1.0;
      p.gamma = (i % 7 == 0 ? 2.0 : 1.0 - p.alpha) * u(gen);
      SCOPED_TRACE(testing::Message() << p.alpha << " " << p.beta << " " << p.gamma << " " << p.phi << " m " << m);
      const bool expected = forecastable_on_every_coefficient(p, m);
      ASSERT_EQ(tf::hw_forecastable(p, m), expected);
      forecastable += expected;
    }
  }
  EXPECT_GT(forecastable, 1000);  // both answers are checked
  EXPECT_LT(forecastable, 11 * 600 - 1000);
}

TEST(HoltWinters, ForecastableForASeasonOfMillionsOfValues) {
  // The check's cost grows with the season, not with its square: a season of
  // two million values gets the answer of a season of 3,000 (which these
  // parameters share with every season from 1,000 on).
  const std::vector<tf::HoltWintersParams> cases = {
      {0.3, 0.0, 0.2, false, 1.0},          {0.05, 0.0, 0.9, false, 1.0},
      {0.3, 0.05, 0.2, false, 0.9},         {0.2359, 0.1755, 0.4702, false, 1.0},
      {0.01, 0.002, 0.3, false, 1.0},
  };
  for (const auto& p : cases) {
    SCOPED_TRACE(testing::Message() << p.alpha << " " << p.beta << " " << p.gamma << " " << p.phi);
    EXPECT_EQ(tf::hw_forecastable(p, 2'000'000), forecastable_on_every_coefficient(p, 3000));
  }
}

TEST(HoltWinters, RecoversSmoothingParameters) {
  // Simulated additive Holt-Winters (error-correction form), season 12.
  const tf::HoltWintersParams truth{0.3, 0.02, 0.25, false};
  tf::HoltWintersState s{50.0, 0.1, {}, 0};
  for (int k = 0; k < 12; ++k) s.season.push_back(5.0 * std::sin(2.0 * std::numbers::pi * k / 12.0));
  const auto e = noise(1200, 1.0, 11);
  std::vector<double> y(e.size());
  for (std::size_t t = 0; t < y.size(); ++t) {
    y[t] = tf::hw_forecast(s, truth, 1) + e[t];
    tf::hw_step(s, truth, y[t]);
  }
  const auto fit = tf::fit_holt_winters(y, 12, false);
  ASSERT_TRUE(fit);
  EXPECT_NEAR(fit->params.alpha, truth.alpha, 0.06);
  EXPECT_NEAR(fit->params.beta, truth.beta, 0.02);
  EXPECT_NEAR(fit->params.gamma, truth.gamma, 0.08);
  EXPECT_NEAR(fit->sse / 1200.0, 1.0, 0.15);
}

TEST(HoltWinters, MultiplicativeNeedsPositiveValues) {
  std::vector<double> y(48, 5.0);
  for (std::size_t t = 0; t < y.size(); ++t) y[t] += (t % 4 == 0) ? 2.0 : 0.0;
  EXPECT_TRUE(tf::fit_holt_winters(y, 4, true));
  y[10] = 0.0;
  EXPECT_FALSE(tf::fit_holt_winters(y, 4, true));
}

TEST(HoltWinters, TrendFormFollowsTheData) {
  // Season 12 plus white noise around: a wandering level without drift (the
  // trend is dropped), a constant drift (the trend is kept, with its slope).
  const auto e = noise(480, 1.0, 5);
  const auto walk = noise(240, 0.5, 6);
  std::vector<double> level_only(240), drift(240);
  double level = 20.0;
  for (std::size_t t = 0; t < 240; ++t) {
    const double season = 4.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(t % 12) / 12.0);
    level += walk[t];
    level_only[t] = level + season + e[t];
    drift[t] = 20.0 + 0.5 * static_cast<double>(t) + season + e[240 + t];
  }
  const auto flat = tf::fit_holt_winters(level_only, 12, false);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->params.beta, 0.0);
  EXPECT_EQ(flat->initial.trend, 0.0);
  EXPECT_GT(flat->params.alpha, 0.1);

  const auto sloped = tf::fit_holt_winters(drift, 12, false);
  ASSERT_TRUE(sloped);
  EXPECT_GT(sloped->params.beta, 0.0);
  EXPECT_NEAR(sloped->initial.trend, 0.5, 0.02);
  // Two seasons past the data the forecast stays on the line.
  tf::HoltWintersState s = sloped->initial;
  for (double v : drift) tf::hw_step(s, sloped->params, v);
  const double season_263 = 4.0 * std::sin(2.0 * std::numbers::pi * 11.0 / 12.0);
  EXPECT_NEAR(tf::hw_forecast(s, sloped->params, 24), 20.0 + 0.5 * 263.0 + season_263, 1.0);

  // An exact line is fitted exactly and keeps its slope.
  std::vector<double> line(40);
  for (std::size_t t = 0; t < line.size(); ++t) line[t] = 3.0 + 2.0 * static_cast<double>(t);
  const auto exact = tf::fit_holt_winters(line, 4, false);
  ASSERT_TRUE(exact);
  tf::HoltWintersState e_state = exact->initial;
  for (double v : line) tf::hw_step(e_state, exact->params, v);
  EXPECT_NEAR(tf::hw_forecast(e_state, exact->params, 10), 3.0 + 2.0 * 49.0, 1e-6);
}

TEST(HoltWinters, DampedTrendIsRecovered) {
  // Simulated additive Holt-Winters with a damped trend (phi 0.9) whose
  // slope keeps being pushed: the damped form wins and phi comes back.
  const tf::HoltWintersParams truth{0.3, 0.1, 0.2, false, 0.9};
  tf::HoltWintersState s{50.0, 1.0, {}, 0};
  for (int k = 0; k < 4; ++k) s.season.push_back(3.0 * std::cos(2.0 * std::numbers::pi * k / 4.0));
  const auto e = noise(2000, 1.0, 17);
  std::vector<double> y(e.size());
  for (std::size_t t = 0; t < y.size(); ++t) {
    y[t] = tf::hw_forecast(s, truth, 1) + e[t];
    tf::hw_step(s, truth, y[t]);
  }
  const auto fit = tf::fit_holt_winters(y, 4, false);
  ASSERT_TRUE(fit);
  EXPECT_NEAR(fit->params.phi, 0.9, 0.05);
  EXPECT_NEAR(fit->params.alpha, truth.alpha, 0.08);
  EXPECT_NEAR(fit->params.beta, truth.beta, 0.05);
  EXPECT_TRUE(tf::hw_forecastable(fit->params, 4));
  // The forecast levels off: the trend's steps sum to phi / (1 - phi).
  EXPECT_NEAR(tf::damped_steps(0.9, 1000), 9.0, 1e-9);
  EXPECT_DOUBLE_EQ(tf::damped_steps(1.0, 7), 7.0);
}

TEST(HoltWinters, MultiplicativeInitialStateIsEstimatedWithTheParameters) {
  // Multiplicative season of strongly unequal factors on a level that moves
  // slowly: a start taken from the averages of the block is off, the one
  // estimated with the smoothing parameters comes close to the truth.
  const tf::HoltWintersParams truth{0.2, 0.0, 0.1, true};
  const std::vector<double> factors{0.6, 1.4, 1.2, 0.8};
  tf::HoltWintersState s{100.0, 0.0, factors, 0};
  const auto e = noise(120, 1.0, 23);
  std::vector<double> y(e.size());
  for (std::size_t t = 0; t < y.size(); ++t) {
    y[t] = tf::hw_forecast(s, truth, 1) + e[t];
    tf::hw_step(s, truth, y[t]);
  }
  const auto fit = tf::fit_holt_winters(y, 4, true);
  ASSERT_TRUE(fit);
  EXPECT_TRUE(fit->params.multiplicative);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(fit->initial.season[k], factors[k], 0.05) << k;
  EXPECT_NEAR(fit->initial.level, 100.0, 3.0);
  // Better than the parameters kept with the start from block averages.
  const auto plain = tf::hw_initial_state(y, 4, true);
  EXPECT_LT(fit->sse, tf::hw_sse(y, plain, fit->params));
  EXPECT_LT(fit->sse / 120.0, 1.5);
}

TEST(Arma, RecoversCoefficients) {
  const auto ar = simulate_arma(3000, {0.6, -0.3}, {}, 1.0, 21);
  const auto f = tf::fit_arma(ar, 2, 0, true);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->phi[0], 0.6, 0.05);
  EXPECT_NEAR(f->phi[1], -0.3, 0.05);
  EXPECT_NEAR(f->c / (1.0 - f->phi[0] - f->phi[1]), 1.0 / 0.7, 0.1);
  EXPECT_NEAR(f->sigma2, 1.0, 0.08);

  const auto arma = simulate_arma(3000, {0.7}, {0.4}, 0.0, 22);
  const auto g = tf::fit_arma(arma, 1, 1, false);
  ASSERT_TRUE(g);
  EXPECT_NEAR(g->phi[0], 0.7, 0.05);
  EXPECT_NEAR(g->theta[0], 0.4, 0.06);
}

TEST(Arma, OrderSearchPicksTheSimulatedOrder) {
  const auto w = simulate_arma(2000, {0.5, 0.3}, {}, 0.0, 31);
  tf::OrderSearch search{0, 5, 0, 2, 0, true};
  const auto f = tf::select_arma(w, search);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->p + f->q, 2);
  EXPECT_LT(tf::root_radius(f->phi), 1.0);
}

TEST(Arma, ResidualsOfKnownCoefficients) {
  // e_t = w_t - 0.5 w_{t-1} - 0.5 e_{t-1} from t = 1, e_0 = 0.
  const std::vector<double> w{1.0, 2.0, 0.0, -1.0};
  tf::ArmaFit f;
  f.p = 1;
  f.q = 1;
  f.phi = {0.5};
  f.theta = {0.5};
  std::vector<double> e(4);
  const double sse = tf::arma_residuals(w, f, e, 0);
  EXPECT_DOUBLE_EQ(e[0], 0.0);
  EXPECT_DOUBLE_EQ(e[1], 1.5);
  EXPECT_DOUBLE_EQ(e[2], -1.75);
  EXPECT_DOUBLE_EQ(e[3], -0.125);
  EXPECT_DOUBLE_EQ(sse, 1.5 * 1.5 + 1.75 * 1.75 + 0.125 * 0.125);
}

TEST(Roots, RadiusAndShrinking) {
  EXPECT_NEAR(tf::root_radius(std::vector<double>{0.5}), 0.5, 1e-12);
  EXPECT_NEAR(tf::root_radius(std::vector<double>{1.5, -0.56}), 0.8, 1e-12);  // roots 0.8, 0.7
  std::vector<double> explosive{1.2, -0.2};  // roots 1, 0.2
  tf::shrink_roots(explosive, 0.9);
  EXPECT_NEAR(tf::root_radius(explosive), 0.9, 1e-9);
}

TEST(PsiWeights, ArimaExpansion) {
  // ARIMA(1,1,0), phi 0.5: psi_j = 2 (1 - 0.5^(j+1)).
  const auto psi = tf::arima_psi_weights(std::vector<double>{0.5}, {}, 1, 5);
  for (std::size_t j = 0; j < 5; ++j) EXPECT_NEAR(psi[j], 2.0 * (1.0 - std::pow(0.5, j + 1)), 1e-12);
  const auto ma = tf::arima_psi_weights({}, std::vector<double>{0.4}, 0, 3);
  EXPECT_EQ(ma, (std::vector<double>{1.0, 0.4, 0.0}));
}
