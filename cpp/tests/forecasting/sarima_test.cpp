#include "tavori/forecasting/sarima.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "state_bytes.hpp"
#include "tavori/forecasting/arima_recursion.hpp"
#include "tavori/forecasting/model.hpp"
#include "tavori/forecasting/series_tools.hpp"

namespace tf = tavori::forecasting;
using tavori::forecasting::testing::from_hex;

namespace {

// (1 - B)(1 - B^12) y = (1 + theta B)(1 + Theta B^12) e with unit noise.
std::vector<double> airline_series(std::size_t n, double theta, double Theta, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> e(n + 13), y(n + 13, 0.0);
  for (auto& v : e) v = noise(gen);
  for (std::size_t t = 13; t < y.size(); ++t) {
    const double w = e[t] + theta * e[t - 1] + Theta * e[t - 12] + theta * Theta * e[t - 13];
    y[t] = w + y[t - 1] + y[t - 12] - y[t - 13];
  }
  return {y.begin() + 13, y.end()};
}

std::map<std::string, double> params(const tf::Model& m) {
  std::map<std::string, double> out;
  for (const auto& [k, v] : m.parameters()) out[k] = v;
  return out;
}

std::unique_ptr<tf::Model> fitted_arima(const std::vector<double>& y, tf::Settings s = {}) {
  s.min_training_data = static_cast<std::int64_t>(y.size());
  auto m = tf::make_model("arima", s);
  for (std::size_t t = 0; t < y.size(); ++t) m->update(static_cast<std::int64_t>(t), y[t]);
  return m;
}

// An ARIMA (min_training_data 30, p_max 2, d 1) after 36 values at times
// 0, 2, ..., 70, as format version 2 wrote it.
constexpr std::string_view kArimaV2 =
    "5456464d0200000005000000000000006172696d610002000000000000000200000000000000000000000000000000000000000000"
    "020000000100000000000000000000001e0000000000000000010000000000000001000000000000000000000000000000000000"
    "000000000000240000000000000000000000000000004600000000000000b4e1d096ddb9334000000000000000000000000000000000"
    "2200000000000000ffc97625ab9a1b4001000000000000000024ad787c71e33f2400000000000000000000000000000002000000"
    "000000000400000000000000060000000000000008000000000000000a000000000000000c000000000000000e0000000000000010"
    "0000000000000012000000000000001400000000000000160000000000000018000000000000001a000000000000001c0000000000"
    "00001e00000000000000200000000000000022000000000000002400000000000000260000000000000028000000000000002a0000"
    "00000000002c000000000000002e00000000000000300000000000000032000000000000003400000000000000360000000000000038"
    "000000000000003a000000000000003c000000000000003e0000000000000040000000000000004200000000000000440000000000"
    "000046000000000000002400000000000000000000000000f87f000000000000f87f71650049e8a22640ea099f275c3f284044cf53"
    "d2f092274087c8899b032b2740698c43ae600d2540b6a76a0e164f2640852ef273f28d2640204b2cafdcdf2740a7268e7ce0272a40"
    "e65670cd4ad42c40ae0fb9c652d12c40b5164fb8c1b52c409274712735e72c40bd413954a5e22a40db08a13fa8a22b4071c324af75"
    "162b40c6e6061178862d40a826375c447930401a02f5b1c30331407f96bd3093a43140e49c67a108eb3040ac9467df449e3040ae70"
    "f03e3bac3040ab2e50f5f8313040fccbe17042ef3040010ec91a4b363140c6c3f16bcf91324027ae7dc88f18344021f9dead38d833"
    "4078250bf3342a3440555f613c9e1633404a730da72ade3240a581e781e9d5324094780bb3511e3340ffffffffffffffff00000000"
    "00000000010100000001000000000000000000000000000000000100000000000000d45e1aee7ca7e43f00000000000000000f5bfa"
    "67f49dcb3f0546a7ac1d7442c00100000000000000b4e1d096ddb93340010000000000000000783832bec1e53f0000000000000000"
    "2400000000000000";

}  // namespace

TEST(Sarima, ExpandedPolynomialsAndPsiWeights) {
  tf::SarimaFit f;
  f.order = {1, 1, 1, 1, false};
  f.m = 4;
  f.phi = {0.5};
  f.Phi = {0.3};
  f.theta = {0.2};
  f.Theta = {-0.6};
  const auto a = tf::expand(f);
  // (1 - 0.5B)(1 - 0.3B^4) = 1 - 0.5B - 0.3B^4 + 0.15B^5.
  EXPECT_EQ(a.phi, (std::vector<double>{0.5, 0.0, 0.0, 0.3, -0.15}));
  // (1 + 0.2B)(1 - 0.6B^4) = 1 + 0.2B - 0.6B^4 - 0.12B^5.
  ASSERT_EQ(a.theta.size(), 5u);
  EXPECT_DOUBLE_EQ(a.theta[3], -0.6);
  EXPECT_DOUBLE_EQ(a.theta[4], -0.12);
  // A seasonal random walk repeats its shocks every season.
  const auto psi = tf::sarima_psi_weights(tf::ArmaFit{}, 0, 4, 1, 9);
  EXPECT_EQ(psi, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  // The airline model (1 - B)(1 - B^4) y = (1 - 0.4B)(1 - 0.5B^4) e: with
  // c_j = floor(j / 4) + 1, psi_j = c_j - 0.4 c_{j-1} - 0.5 c_{j-4} + 0.2 c_{j-5}.
  tf::SarimaFit air;
  air.order = {0, 1, 0, 1, false};
  air.m = 4;
  air.theta = {-0.4};
  air.Theta = {-0.5};
  const auto pa = tf::sarima_psi_weights(tf::expand(air), 1, 4, 1, 6);
  const std::vector<double> expected{1.0, 0.6, 0.6, 0.6, 1.1, 0.9};
  for (std::size_t j = 0; j < expected.size(); ++j) EXPECT_NEAR(pa[j], expected[j], 1e-12) << j;
}

// The h-step error variance of integrated seasonal models and of an AR
// model near a unit root, in units of the innovations variance, against a
// state-space reference: the forecast variances of an exact Kalman filter
// for the same coefficients at the end of a long series (where its state is
// known), at steps 1, 2, 6, 12, 13, 18 and 24.
TEST(Sarima, VarianceGrowthMatchesTheStateSpaceReference) {
  struct Case {
    std::string label;
    tf::SarimaFit fit;
    std::int32_t d, D;
    std::vector<double> reference;
  };
  const auto model = [](std::vector<double> phi, std::vector<double> Phi, std::vector<double> Theta, std::int64_t m) {
    tf::SarimaFit f;
    f.order = {static_cast<std::int32_t>(phi.size()), 0, static_cast<std::int32_t>(Phi.size()),
               static_cast<std::int32_t>(Theta.size()), false};
    f.m = m;
    f.phi = std::move(phi);
    f.Phi = std::move(Phi);
    f.Theta = std::move(Theta);
    return f;
  };
  const std::vector<Case> cases{
      {"(2,1,0)(1,1,1)12", model({-0.5, -0.3}, {0.2}, {-0.6}, 12), 1, 1,
       {1.0, 1.25, 2.435945314, 4.297776774, 5.633597719, 9.469583883, 14.2198376}},
      {"(3,1,0)(2,1,2)12", model({-0.76, -0.35, -0.2}, {-0.92, -0.09}, {0.06, -0.6}, 12), 1, 1,
       {1.0, 1.0576, 1.822416344, 2.956402127, 3.287668228, 4.478720146, 5.941547285}},
      {"(4,0,0)", model({0.9, 0.3, -0.1, -0.15}, {}, {}, 1), 0, 0,
       {1.0, 1.81, 7.008798394, 12.22133969, 12.71458567, 14.21370163, 14.87948946}},
  };
  const std::vector<std::size_t> steps{1, 2, 6, 12, 13, 18, 24};
  for (const Case& c : cases) {
    std::vector<double> growth(24);
    tf::psi_variance_growth(tf::sarima_psi_weights(tf::expand(c.fit), c.d, c.fit.m, c.D, growth.size()), growth);
    for (std::size_t i = 0; i < steps.size(); ++i)
      EXPECT_NEAR(growth[steps[i] - 1], c.reference[i], 1e-7 * c.reference[i]) << c.label << ", step " << steps[i];
  }
}

TEST(Sarima, FitRecoversTheAirlineCoefficients) {
  const auto y = airline_series(720, -0.4, -0.6, 3);
  const auto w = tf::difference(tf::seasonal_difference(y, 12, 1), 1);
  const auto f = tf::fit_sarima(w, {0, 1, 0, 1, false}, 12, 0);
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->theta[0], -0.4, 0.08);
  EXPECT_NEAR(f->Theta[0], -0.6, 0.08);
  EXPECT_NEAR(f->sigma2, 1.0, 0.15);
}

TEST(Sarima, ModelFindsTheSeasonAndTheOrders) {
  const auto y = airline_series(480, -0.4, -0.6, 4);
  tf::Settings s;
  s.p_max = 2;
  s.q_max = 2;
  auto m = fitted_arima(y, s);
  ASSERT_TRUE(m->is_initialized());
  auto p = params(*m);
  EXPECT_EQ(p["season"], 12);
  EXPECT_EQ(p["D"], 1);
  EXPECT_EQ(p["d"], 1);
  EXPECT_EQ(p["Q"], 1);
  EXPECT_EQ(p["P"], 0);
  EXPECT_NEAR(p["Theta_1"], -0.6, 0.12);
  // The non-seasonal part: MA(1) or an AR stand-in of it, never both.
  EXPECT_LE(p["p"] + p["q"], 2);
  // The same model written and read forecasts the same.
  const auto copy = tf::Model::deserialize(m->serialize());
  EXPECT_EQ(copy->serialize(), m->serialize());
  for (double t : {480.0, 491.0, 530.0}) EXPECT_DOUBLE_EQ(copy->forecast_at(t), m->forecast_at(t));
}

TEST(Sarima, ForecastsOfASeasonalRandomWalkStayBounded) {
  // A random walk with a monthly profile: forecasts follow the profile about
  // the last level and do not run away; bounds widen like a random walk's.
  std::mt19937_64 gen(9);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> y(240);
  double level = 100.0;
  for (std::size_t t = 0; t < y.size(); ++t) {
    level += noise(gen);
    y[t] = level + 8.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(t) / 12.0);
  }
  auto m = fitted_arima(y);
  ASSERT_TRUE(m->is_initialized());
  EXPECT_EQ(params(*m)["season"], 12);
  double previous = 0.0;
  for (int h = 1; h <= 120; ++h) {
    const double t = 239.0 + h;
    const double f = m->forecast_at(t);
    ASSERT_TRUE(std::isfinite(f)) << h;
    EXPECT_LT(std::abs(f - level), 12.0 + 4.0 * std::sqrt(static_cast<double>(h))) << h;
    const auto b = m->bounds_at(t, 0.9);
    EXPECT_GE(b.upper - b.lower, previous - 1e-9) << h;
    previous = b.upper - b.lower;
  }
  EXPECT_LT(previous, 2.0 * 1.645 * 3.0 * std::sqrt(120.0));
}

TEST(Sarima, RunawayFitsAreRefused) {
  std::vector<double> e(200);
  std::mt19937_64 gen(5);
  std::normal_distribution<double> noise(0.0, 1.0);
  for (auto& v : e) v = noise(gen);
  tf::SarimaFit ok;
  ok.order = {1, 0, 0, 1, false};
  ok.m = 4;
  ok.phi = {0.5};
  ok.Theta = {-0.5};
  ok.sigma2 = 1.0;
  EXPECT_TRUE(tf::sarima_suitable(ok, e, 0));
  // A seasonal AR root on or outside the unit circle, a non-invertible MA.
  auto explosive = ok;
  explosive.Phi = {1.02};
  explosive.order.P = 1;
  EXPECT_FALSE(tf::sarima_suitable(explosive, e, 0));
  auto non_invertible = ok;
  non_invertible.Theta = {-1.0};
  EXPECT_FALSE(tf::sarima_suitable(non_invertible, e, 0));
  // Errors growing along the block.
  auto growing = e;
  for (std::size_t t = 0; t < growing.size(); ++t) growing[t] *= std::exp(0.04 * static_cast<double>(t));
  EXPECT_FALSE(tf::sarima_suitable(ok, growing, 0));

  // An explosive series: the search finds nothing it may keep (or keeps a
  // fit whose one-step errors stay bounded), and the model's forecasts stay finite.
  std::vector<double> y(120);
  double v = 1.0;
  for (std::size_t t = 0; t < y.size(); ++t) y[t] = (v *= 1.06) + 0.1 * e[t];
  tf::SarimaSearch search;
  search.p_max = 3;
  search.m = 1;
  if (const auto f = tf::search_sarima(y, search)) {
    std::vector<double> r(y.size());
    tf::sarima_residuals(y, *f, r, 3);
    EXPECT_TRUE(tf::sarima_suitable(*f, r, 3));
  }
  tf::Settings s;
  s.force_model = true;
  auto m = fitted_arima(y, s);
  ASSERT_TRUE(m->is_initialized());
  EXPECT_TRUE(std::isfinite(m->forecast_at(150.0)));
}

TEST(Sarima, SeasonalStrengthDecidesTheSeasonalDifference) {
  std::mt19937_64 gen(2);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> strong(96), weak(96);
  for (std::size_t t = 0; t < strong.size(); ++t) {
    const double season = std::cos(2.0 * std::numbers::pi * static_cast<double>(t) / 12.0);
    strong[t] = 0.5 * static_cast<double>(t) + 10.0 * season + noise(gen);
    weak[t] = 0.5 * static_cast<double>(t) + 0.2 * season + noise(gen);
  }
  EXPECT_GT(tf::seasonal_strength(strong, 12), 0.9);
  EXPECT_LT(tf::seasonal_strength(weak, 12), 0.3);
  EXPECT_EQ(tf::choose_seasonal_differencing(strong, 12), 1);
  EXPECT_EQ(tf::choose_seasonal_differencing(weak, 12), 0);
  EXPECT_EQ(tf::seasonal_strength(std::vector<double>(30, 1.0), 12), 0.0);  // under three seasons
  EXPECT_EQ(tf::seasonal_difference(std::vector<double>{1, 2, 4, 8, 16}, 2, 1), (std::vector<double>{3, 6, 12}));
}

TEST(Sarima, ASeasonThatTurnsItsPeakIsDifferenced) {
  // Nineteen years of quarters growing fifteen-fold whose peak turns from the
  // first quarter to the third: one fixed profile explains little of the
  // season, of the values and of their logarithm alike, yet the season
  // dominates and is differenced.
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> noise(0.0, 0.04);
    std::vector<double> y(76);
    for (std::size_t t = 0; t < y.size(); ++t) {
      const double u = static_cast<double>(t);
      const double season = 0.3 * std::cos(0.5 * std::numbers::pi * u - std::numbers::pi * u / 83.0) +
                            0.06 * std::cos(std::numbers::pi * u);
      y[t] = 10.0 * std::exp(std::log(15.0) * u / 84.0 + season + noise(gen));
    }
    EXPECT_LT(tf::profile_seasonal_strength(y, 4), 0.64) << seed;
    auto m = fitted_arima(y);
    ASSERT_TRUE(m->is_initialized()) << seed;
    auto p = params(*m);
    EXPECT_EQ(p["season"], 4) << seed;
    EXPECT_EQ(p["D"], 1) << seed;
  }
}

// Quarterly values whose season changes shape while the level grows: a peak
// turning from the first quarter to the third on a fifteen-fold growth, or
// the second and fourth quarters swapping sizes on a level that wanders up
// about sixfold with occasional slumps.
std::vector<double> changing_shape_series(bool swapping, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> y(swapping ? 160 : 76);
  double level = std::log(300.0);
  for (std::size_t t = 0; t < y.size(); ++t) {
    const double u = static_cast<double>(t), w = u / static_cast<double>(y.size());
    if (swapping) {
      const double first[4] = {-0.06, 0.1, 0.0, -0.04}, second[4] = {-0.06, -0.04, 0.0, 0.1};
      level += 0.011 + 0.025 * noise(gen) - (t % 37 == 20 ? 0.12 : 0.0);
      y[t] = std::exp(level + (1.0 - w) * first[t % 4] + w * second[t % 4] + 0.015 * noise(gen));
    } else {
      const double season = 0.3 * std::cos(0.5 * std::numbers::pi * u - std::numbers::pi * u / 83.0) +
                            0.06 * std::cos(std::numbers::pi * u);
      y[t] = 10.0 * std::exp(std::log(15.0) * u / 84.0 + season + 0.04 * noise(gen));
    }
  }
  return y;
}

TEST(Sarima, AChangingSeasonOnAGrowingLevelIsModelledOnTheLogarithmWithProportionalBounds) {
  // Fixed profiles fit such a season on neither scale; the level's growth
  // lets the logarithm compete, and it wins.  Its errors are proportional to
  // the level by construction: the bounds are z f sqrt(vr g_h), vr the mean
  // squared relative one-step error of the block (scaled by n / (n - k)),
  // also where the test between the error forms, asking for evidence of
  // proportional errors, would keep one size.
  const double z = tf::normal_quantile(0.975);
  int one_size_by_test = 0;
  // (Turning peaks of seeds 6 and 9: the test alone keeps one size.)
  for (const bool swapping : {false, true}) {
    for (unsigned seed : swapping ? std::vector<unsigned>{1, 2, 3} : std::vector<unsigned>{1, 2, 6, 9}) {
      const auto y = changing_shape_series(swapping, seed);
      const std::string label = (swapping ? "swapping, seed " : "turning peak, seed ") + std::to_string(seed);
      EXPECT_LT(tf::profile_seasonal_strength(y, 4), 0.64) << label;
      auto m = fitted_arima(y);
      ASSERT_TRUE(m->is_initialized()) << label;
      auto p = params(*m);
      ASSERT_EQ(p["log_scale"], 1.0) << label;
      // The reference variance from the values and the one-step forecasts made for them.
      tf::ErrorFormSums sums;
      double r2 = 0.0;
      for (std::size_t t = 0; t < y.size(); ++t) {
        const double f = m->forecast_at(static_cast<double>(t));
        if (!std::isfinite(f)) continue;
        sums.add(y[t] - f, f);
        r2 += (y[t] - f) * (y[t] - f) / (f * f);
      }
      const auto n = static_cast<double>(sums.n);
      const double k = std::min(p["p"] + p["q"] + p["P"] + p["Q"] + (p["constant"] != 0.0 ? 1.0 : 0.0), 0.5 * n);
      const double vr = r2 / (n - k);
      one_size_by_test += std::isnan(sums.relative_variance());
      const std::size_t h = 8;
      std::vector<double> times(h), lower(h), upper(h), centre(h);
      for (std::size_t j = 0; j < h; ++j) times[j] = static_cast<double>(y.size() + j);
      m->forecast_at(times, centre);
      m->bounds_at(times, 0.95, lower, upper);
      const auto growth = m->error_growth(h);
      for (std::size_t j = 0; j < h; ++j) {
        const double half = z * centre[j] * std::sqrt(vr * growth[j]);
        EXPECT_NEAR(upper[j] - centre[j], half, 1e-9 * half) << label << ", step " << j + 1;
        EXPECT_NEAR(centre[j] - lower[j], half, 1e-9 * half) << label << ", step " << j + 1;
      }
    }
  }
  EXPECT_EQ(one_size_by_test, 2);
}

TEST(Sarima, StatesWrittenBeforeTheSeasonalModelStillLoad) {
  auto m = tf::Model::deserialize(from_hex(kArimaV2));
  ASSERT_TRUE(m->is_initialized());
  EXPECT_EQ(m->last_time_updated(), 70);
  EXPECT_NEAR(m->forecast_at(72.0), 20.164875870057564, 1e-9);
  EXPECT_NEAR(m->forecast_at(76.0), 20.630942024480767, 1e-9);
  auto p = params(*m);
  EXPECT_EQ(p["p"], 1);
  EXPECT_EQ(p["season"], 1);
  EXPECT_EQ(p["D"], 0);
  EXPECT_NEAR(p["phi_1"], 0.64544531349653278, 1e-15);
  const auto bytes = m->serialize();
  EXPECT_EQ(tf::Model::deserialize(bytes)->serialize(), bytes);
  m->update(72, 20.0);
  EXPECT_TRUE(std::isfinite(m->forecast_at(74.0)));
}

TEST(Sarima, TooShortForTheMeanIsNotGivenAZeroMean) {
  // Five values near 50 support no estimated mean: the search keeps no fit
  // rather than a zero-mean one, and the model takes the mean of the block
  // (forced or not), so it never forecasts zero.
  const std::vector<double> y = {51.8, 52.9, 55.3, 57.2, 56.2};
  tf::SarimaSearch search;
  search.m = 1;
  if (const auto f = tf::search_sarima(y, search)) {
    EXPECT_TRUE(f->order.constant);
  }
  for (const bool forced : {false, true}) {
    tf::Settings s;
    s.force_model = forced;
    s.d = 0;
    auto m = fitted_arima(y, s);
    ASSERT_TRUE(m->is_initialized()) << forced;
    EXPECT_NEAR(m->forecast_at(5.0), 54.68, 1e-9) << forced;
  }
  // Twice differenced, two values leave none: the random walk.
  tf::Settings twice;
  twice.d = 2;
  auto walk = fitted_arima({51.8, 52.9}, twice);
  EXPECT_TRUE(walk->is_initialized());
}

TEST(Sarima, FitWithZeroCoefficientsSurvivesItsOwnState) {
  // Zero coefficients are trimmed from the expanded recursion: the state
  // still reads, and re-estimation (which falls back on it) still works.
  std::vector<double> y(60, 0.0);
  y[30] = 1.0;
  tf::Settings s;
  s.min_training_data = 20;
  auto m = tf::make_model("arima", s);
  for (std::size_t t = 0; t < y.size(); ++t) {
    ASSERT_NO_THROW(m->update(static_cast<std::int64_t>(t), y[t])) << t;
    if (m->is_initialized()) {
      ASSERT_NO_THROW(tf::Model::deserialize(m->serialize())) << t;
    }
  }
  EXPECT_TRUE(m->is_initialized());
}
