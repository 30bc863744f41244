#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavori/forecasting/model.hpp"

namespace tf = tavori::forecasting;

namespace {

// y = 3 + 2 x1 - x2 + u, u AR(1) with coefficient 0.6; x1 a random walk, x2
// white noise.  Rows are (x1, x2).
struct Data {
  std::vector<double> y, x;
};

Data simulate(std::size_t n, unsigned seed, double ar = 0.6) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  Data d;
  double x1 = 0.0, u = 0.0;
  for (std::size_t t = 0; t < n; ++t) {
    x1 += z(gen);
    const double x2 = z(gen);
    u = ar * u + 0.5 * z(gen);
    d.x.push_back(x1);
    d.x.push_back(x2);
    d.y.push_back(3.0 + 2.0 * x1 - x2 + u);
  }
  return d;
}

std::map<std::string, double> params(const tf::Model& m) {
  std::map<std::string, double> out;
  for (const auto& [k, v] : m.parameters()) out[k] = v;
  return out;
}

tf::Settings arimax_settings() {
  tf::Settings s;
  s.p_max = 3;
  s.q_max = 2;
  return s;
}

}  // namespace

TEST(Arimax, EveryVariantRecoversTheRegressionInLevels) {
  const auto d = simulate(400, 1);
  for (const char* kind : {"arimax", "arimax_rsar", "arimax_dmlr", "arimax_palr", "arimax_rar"}) {
    tf::Settings s = arimax_settings();
    s.disable_difference = true;
    auto m = tf::make_model(kind, s);
    m->update(d.y, d.x, 2);
    ASSERT_TRUE(m->is_initialized()) << kind;
    EXPECT_EQ(m->exogenous_width(), 2);
    EXPECT_EQ(m->last_time_updated(), 399);
    auto p = params(*m);
    EXPECT_EQ(p["d"], 0.0) << kind;
    const std::string k(kind);
    if (k == "arimax_palr") {
      // ARMA first: the autoregression takes the integrated x1 in; the
      // white-noise x2 is left to the regression.
      EXPECT_NEAR(p["beta_2"], -1.0, 0.15);
      continue;
    }
    if (k == "arimax_rar") {
      EXPECT_NEAR(p["beta_1"], 2.0, 0.3);
      EXPECT_NEAR(p["beta_2"], -1.0, 0.15);
    } else {
      EXPECT_NEAR(p["beta_1"], 2.0, 0.1) << kind;
      EXPECT_NEAR(p["beta_2"], -1.0, 0.1) << kind;
      EXPECT_GE(p["p"], 1.0) << kind;
    }
    // With the future exogenous row known, forecasts follow it.
    const std::vector<double> high{d.x[798] + 5.0, 0.0}, low{d.x[798] - 5.0, 0.0};
    EXPECT_GT(m->forecast_ahead(1, high) - m->forecast_ahead(1, low), 8.0) << kind;
    EXPECT_TRUE(std::isfinite(m->forecast_at(410.0))) << kind;
  }
}

TEST(Arimax, JointEstimateBeatsTheTwoStageOneOnItsOwnErrors) {
  // Strongly autocorrelated errors: generalised least squares is at least as
  // good as ordinary least squares on the one-step error.
  const auto d = simulate(500, 2, 0.9);
  tf::Settings s = arimax_settings();
  s.disable_difference = true;
  auto joint = tf::make_model("arimax", s);
  auto two_stage = tf::make_model("arimax_rsar", s);
  joint->update(d.y, d.x, 2);
  two_stage->update(d.y, d.x, 2);
  EXPECT_LE(joint->error_variance(), two_stage->error_variance() * 1.02);
}

TEST(Arimax, DifferencingFollowsTheSettings) {
  const auto d = simulate(400, 3);
  const auto order = [&](auto change) {
    tf::Settings s = arimax_settings();
    change(s);
    auto m = tf::make_model("arimax", s);
    m->update(d.y, d.x, 2);
    return params(*m)["d"];
  };
  // y is integrated (through x1) but its regression errors are not.
  EXPECT_EQ(order([](tf::Settings&) {}), 1.0);
  EXPECT_EQ(order([](tf::Settings& s) { s.difference_all_data = true; }), 1.0);
  EXPECT_EQ(order([](tf::Settings& s) { s.diff_eta = true; }), 0.0);
  EXPECT_EQ(order([](tf::Settings& s) { s.diff_eta = true; s.disable_difference = true; }), 0.0);
  // Differenced, the regression is found on the differences.
  tf::Settings s = arimax_settings();
  auto m = tf::make_model("arimax", s);
  m->update(d.y, d.x, 2);
  EXPECT_NEAR(params(*m)["beta_1"], 2.0, 0.15);
}

TEST(Arimax, UpdatesAfterTheFitAdvanceTheState) {
  const auto d = simulate(300, 4);
  tf::Settings s = arimax_settings();
  auto whole = tf::make_model("arimax", s);
  auto parts = tf::make_model("arimax", s);
  whole->update(std::span<const double>(d.y).first(200), std::span<const double>(d.x).first(400), 2);
  parts->update(std::span<const double>(d.y).first(200), std::span<const double>(d.x).first(400), 2);
  for (std::size_t t = 200; t < 300; ++t)
    parts->update(std::span<const double>(d.y).subspan(t, 1), std::span<const double>(d.x).subspan(2 * t, 2), 2);
  whole->update(std::span<const double>(d.y).subspan(200), std::span<const double>(d.x).subspan(400), 2);
  EXPECT_EQ(whole->serialize(), parts->serialize());
  EXPECT_EQ(parts->last_time_updated(), 299);
  // One step ahead with the row of that step: the regression plus the AR part.
  const std::vector<double> row{d.x[598], d.x[599]};
  EXPECT_NEAR(parts->forecast_ahead(1, row), whole->forecast_ahead(1, row), 1e-12);
}

TEST(Arimax, RefusesMismatchedRows) {
  auto m = tf::make_model("arimax", arimax_settings());
  const std::vector<double> y(30, 1.0), x(60, 1.0);
  EXPECT_THROW(m->update(y, std::span<const double>(x).first(59), 2), std::invalid_argument);
  std::vector<double> bad(x);
  bad[7] = std::nan("");
  EXPECT_THROW(m->update(y, bad, 2), std::invalid_argument);
  EXPECT_EQ(m->observations(), 0);
  m->update(y, x, 2);
  EXPECT_THROW(m->update(std::span<const double>(y).first(1), std::span<const double>(x).first(3), 3),
               std::invalid_argument);
  EXPECT_THROW(m->update(100, 1.0), std::invalid_argument);
  EXPECT_THROW(m->forecast_ahead(1, std::vector<double>{1.0}), std::invalid_argument);
  EXPECT_THROW(m->forecast_ahead(0, std::vector<double>{1.0, 1.0}), std::invalid_argument);
  auto plain = tf::make_model("arima", tf::Settings{});
  EXPECT_THROW(plain->update(y, x, 2), std::invalid_argument);
}

TEST(Arimax, NoExogenousColumnsIsAnArima) {
  const auto d = simulate(200, 5);
  auto m = tf::make_model("arimax_rsar", arimax_settings());
  m->update(d.y, {}, 0);
  ASSERT_TRUE(m->is_initialized());
  EXPECT_EQ(m->exogenous_width(), 0);
  const double ahead = m->forecast_ahead(3, {});
  EXPECT_TRUE(std::isfinite(ahead));
  EXPECT_DOUBLE_EQ(ahead, m->forecast_at(202.0));
  m->update(200, 1.0);  // a width-0 model also takes single observations
  EXPECT_EQ(m->last_time_updated(), 200);
}

// A later update call as long as the first re-estimates on both; the
// forecasts made during the calls stay as made.
TEST(Arimax, ReestimatesWhenTheRowsSinceTheFitMatchIt) {
  const auto early = simulate(100, 5, 0.0);
  const auto late = simulate(100, 6, 0.9);
  tf::Settings s = arimax_settings();
  s.disable_difference = true;
  auto m = tf::make_model("arimax", s);
  m->update(early.y, early.x, 2);
  const auto fitted = [&] {
    auto p = params(*m);
    p.erase("sigma2");  // the running error, not a fitted parameter
    return p;
  };
  const auto first = fitted();
  m->update(std::span<const double>(late.y).first(99), std::span<const double>(late.x).first(198), 2);
  EXPECT_EQ(fitted(), first);  // 99 rows since the fit on 100
  const double made = m->forecast_at(150.0);
  m->update(std::span<const double>(late.y).last(1), std::span<const double>(late.x).last(2), 2);
  EXPECT_NE(fitted(), first);
  EXPECT_GT(fitted()["p"] + fitted()["q"], 0.0);  // the autocorrelated errors of the later rows
  EXPECT_EQ(m->forecast_at(150.0), made);
  EXPECT_TRUE(std::isfinite(m->forecast_ahead(1, std::vector<double>{1.0, 0.0})));
}
