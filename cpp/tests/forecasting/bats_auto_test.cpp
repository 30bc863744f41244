#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tavori/forecasting/model.hpp"

namespace tf = tavori::forecasting;

namespace {

// Level 50, trend 0.1, season 12 of amplitude 5, noise sd 0.5; with
// `multiplicative` the exponential of a tenth of that.
std::vector<double> monthly(std::size_t n, unsigned seed, bool multiplicative = false) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> noise(0.0, 0.5);
  std::vector<double> y(n);
  for (std::size_t t = 0; t < n; ++t) {
    const double v = 50.0 + 0.1 * static_cast<double>(t) +
                     5.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(t) / 12.0) + noise(gen);
    y[t] = multiplicative ? std::exp(v / 10.0) : v;
  }
  return y;
}

void feed(tf::Model& m, const std::vector<double>& y, std::size_t from, std::size_t to) {
  for (std::size_t t = from; t < to; ++t) m.update(static_cast<std::int64_t>(t), y[t]);
}

std::map<std::string, double> params(const tf::Model& m) {
  std::map<std::string, double> out;
  for (const auto& [k, v] : m.parameters()) out[k] = v;
  return out;
}

}  // namespace

TEST(Bats, FindsTheSeasonAndForecastsIt) {
  const auto y = monthly(216, 1);
  tf::Settings s;
  s.training_sample_size = 192;
  auto m = tf::make_model("bats", s);
  feed(*m, y, 0, 191);
  EXPECT_FALSE(m->is_initialized());
  feed(*m, y, 191, 192);
  ASSERT_TRUE(m->is_initialized());
  auto p = params(*m);
  EXPECT_EQ(p["season_1"], 12.0);
  EXPECT_TRUE(std::isnan(p["box_cox_lambda"]));
  EXPECT_NEAR(std::sqrt(m->error_variance()), 0.5, 0.1);
  // Two years ahead the forecasts stay within noise of the truth.
  double worst = 0.0;
  for (std::size_t t = 192; t < 216; ++t) {
    const double truth = 50.0 + 0.1 * static_cast<double>(t) + 5.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(t) / 12.0);
    worst = std::max(worst, std::abs(m->forecast_at(static_cast<double>(t)) - truth));
  }
  EXPECT_LT(worst, 1.5);
  const auto growth = m->error_growth(24);
  EXPECT_DOUBLE_EQ(growth[0], 1.0);
  for (std::size_t j = 1; j < growth.size(); ++j) EXPECT_GE(growth[j], growth[j - 1]);
}

TEST(Bats, BoxCoxTakesTheLogOfExponentialGrowth) {
  const auto y = monthly(216, 2, true);
  tf::Settings s;
  s.training_sample_size = 216;
  s.box_cox_transform = true;
  auto m = tf::make_model("bats", s);
  feed(*m, y, 0, 216);
  ASSERT_TRUE(m->is_initialized());
  EXPECT_LT(params(*m)["box_cox_lambda"], 0.35);
  EXPECT_GT(m->forecast_at(216.0), 0.0);
  // Non-positive data keep the values as they are.
  std::vector<double> shifted(y);
  for (auto& v : shifted) v -= 1000.0;
  auto plain = tf::make_model("bats", s);
  feed(*plain, shifted, 0, 216);
  EXPECT_TRUE(std::isnan(params(*plain)["box_cox_lambda"])) << params(*plain)["box_cox_lambda"] << " " << params(*plain)["sigma2"];
}

TEST(Bats, ShortAndFlatBlocksStillFit) {
  tf::Settings s;  // training_sample_size 0: the smallest block
  auto m = tf::make_model("bats", s);
  feed(*m, std::vector<double>(tf::kMinBatsTraining, 3.0), 0, tf::kMinBatsTraining);
  ASSERT_TRUE(m->is_initialized());
  EXPECT_NEAR(m->forecast_at(20.0), 3.0, 1e-6);
}

TEST(Auto, ForecastsWithTheMemberOfLeastHeldBackError) {
  const auto y = monthly(240, 3);
  tf::Settings s;
  s.min_training_data = 120;
  s.error_history_length = 24;
  s.use_full_error_history = false;
  auto m = tf::make_model("auto", s);
  feed(*m, y, 0, 119);
  EXPECT_FALSE(m->is_initialized());
  feed(*m, y, 119, 120);
  ASSERT_TRUE(m->is_initialized());
  auto p = params(*m);
  const std::vector<std::string> members{"holt_winters", "arima", "bats"};
  const auto chosen = static_cast<std::size_t>(p["member"]);
  for (const auto& name : members) {
    EXPECT_LE(p[members[chosen] + "_holdout_error"], p[name + "_holdout_error"]) << name;
  }
  // The chosen kind is trained again on the whole block: a member of the
  // same settings fed the same values forecasts the same.  The others
  // trained on the block less its held-back fifth.
  std::vector<std::unique_ptr<tf::Model>> alone;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::int64_t size = i == chosen ? 120 : 96;
    tf::Settings ms;
    ms.error_history_length = 24;
    ms.use_full_error_history = false;
    if (members[i] == "holt_winters") {
      ms.samples_per_season = 12;
      ms.initial_training_seasons = size / 12;
    } else if (members[i] == "arima") {
      ms.min_training_data = size;
      ms.force_model = true;
    } else {
      ms.training_sample_size = size;
    }
    alone.push_back(tf::make_model(members[i], ms));
    feed(*alone.back(), y, 0, 120);
  }
  EXPECT_DOUBLE_EQ(m->forecast_at(125.0), alone[chosen]->forecast_at(125.0));
  // Until as many observations again have come no member is trained again
  // for the choice and every member keeps taking the values; the member
  // forecasting is re-chosen on their running held-back errors and forecasts
  // as the same kind fed the same values alone.
  feed(*m, y, 120, 239);
  for (auto& a : alone) feed(*a, y, 120, 239);
  p = params(*m);
  const auto now = static_cast<std::size_t>(p["member"]);
  for (const auto& name : members) EXPECT_TRUE(std::isfinite(p[name + "_error"])) << name;
  EXPECT_DOUBLE_EQ(m->forecast_at(245.0), alone[now]->forecast_at(245.0));
  EXPECT_DOUBLE_EQ(m->error_variance(), alone[now]->full_error_variance());
  // Then the model chooses again, on the longer history.
  const double before = p["holt_winters_holdout_error"];
  feed(*m, y, 239, 240);
  p = params(*m);
  EXPECT_NE(p["holt_winters_holdout_error"], before);
  const auto again = static_cast<std::size_t>(p["member"]);
  for (const auto& name : members) {
    EXPECT_LE(p[members[again] + "_holdout_error"], p[name + "_holdout_error"]) << name;
  }
  // Past times answer the forecast the automatic model made for them.
  EXPECT_TRUE(std::isfinite(m->forecast_at(200.0)));
  EXPECT_TRUE(std::isfinite(m->forecast_at(100.0)));
  m->reset();
  EXPECT_FALSE(m->is_initialized());
  EXPECT_EQ(m->last_time_updated(), -1);
}

// Fed one value at a time, the model re-chooses its member after every value
// on the members' one-step errors over the latest fifth of its history, not
// only when the history has doubled: the held-back errors it reports move
// with every value, the member is the one of least held-back error at each
// step, and a copy taken midway goes on alike.
TEST(Auto, ReChoosesItsMemberOnRunningHeldBackErrors) {
  auto y = monthly(240, 5);
  // The season fades out halfway: the members' standing shifts.
  for (std::size_t t = 150; t < y.size(); ++t) y[t] -= 6.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(t) / 12.0);
  tf::Settings s;
  s.min_training_data = 120;
  auto m = tf::make_model("auto", s);
  feed(*m, y, 0, 120);
  ASSERT_TRUE(m->is_initialized());
  const std::vector<std::string> members{"holt_winters", "arima", "bats"};
  std::unique_ptr<tf::Model> copy;
  std::map<std::string, double> previous = params(*m);
  std::size_t moved = 0;
  for (std::size_t t = 120; t < 239; ++t) {
    feed(*m, y, t, t + 1);
    const auto p = params(*m);
    const auto chosen = static_cast<std::size_t>(p.at("member"));
    for (const auto& name : members) {
      if (std::isfinite(p.at(name + "_holdout_error")))
        EXPECT_LE(p.at(members[chosen] + "_holdout_error"), p.at(name + "_holdout_error")) << t << name;
    }
    moved += p.at("holt_winters_holdout_error") != previous.at("holt_winters_holdout_error");
    previous = p;
    if (t == 180) copy = m->clone();
    if (copy && t > 180) {
      feed(*copy, y, t, t + 1);
      EXPECT_EQ(copy->serialize(), m->serialize()) << t;
      EXPECT_DOUBLE_EQ(copy->forecast_at(static_cast<double>(t + 6)), m->forecast_at(static_cast<double>(t + 6)));
    }
  }
  EXPECT_GT(moved, 100u);
}

TEST(Auto, RefusesTooSmallTrainingData) {
  tf::Settings s;
  s.min_training_data = 0;
  EXPECT_THROW(tf::make_model("auto", s), std::invalid_argument);
}

TEST(Bats, LongSeasonGetsTrigonometricStatesAndItsSubSeason) {
  // Hourly data: weekly season (trigonometric) with a daily one (plain).
  std::mt19937_64 gen(5);
  std::normal_distribution<double> noise(0.0, 0.3);
  const std::size_t n = 24 * 7 * 5, train = 24 * 7 * 4;
  std::vector<double> y(n), truth(n);
  for (std::size_t t = 0; t < n; ++t) {
    const double tt = static_cast<double>(t);
    truth[t] = 20.0 + std::cos(2.0 * std::numbers::pi * tt / 24.0) + 0.5 * std::cos(2.0 * std::numbers::pi * tt / 168.0);
    y[t] = truth[t] + noise(gen);
  }
  tf::Settings s;
  s.training_sample_size = static_cast<std::int64_t>(train);
  auto m = tf::make_model("bats", s);
  feed(*m, y, 0, train);
  ASSERT_TRUE(m->is_initialized());
  auto p = params(*m);
  EXPECT_EQ(p["season_1"], 168.0);
  EXPECT_GE(p["season_1_harmonics"], 1.0);
  EXPECT_EQ(p["season_2"], 24.0);
  EXPECT_EQ(p["season_2_harmonics"], 0.0);
  double mae = 0.0;
  for (std::size_t t = train; t < n; ++t) mae += std::abs(m->forecast_at(static_cast<double>(t)) - truth[t]);
  EXPECT_LT(mae / static_cast<double>(n - train), 0.15);
}

TEST(Bats, ShortSeriesWithoutDriftIsNotGivenAFreeTrend) {
  // Four years of a wandering level with a season: a trend smoothed as fast
  // as the level would follow the last values' noise for two years ahead.
  std::mt19937_64 gen(8);
  std::normal_distribution<double> step(0.0, 0.3), noise(0.0, 0.5);
  std::vector<double> y(72), level(72);
  double l = 30.0;
  for (std::size_t t = 0; t < y.size(); ++t) {
    l += step(gen);
    level[t] = l;
    y[t] = l + 5.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(t) / 12.0) + noise(gen);
  }
  tf::Settings s;
  s.training_sample_size = 48;
  auto m = tf::make_model("bats", s);
  feed(*m, y, 0, 48);
  auto p = params(*m);
  ASSERT_EQ(p["season_1"], 12.0);
  if (p["trend"] == 1.0) {
    EXPECT_FALSE(p["beta"] > 0.05 && p["beta"] >= 0.95 * p["alpha"]);
  }
  double mae = 0.0;
  for (std::size_t t = 48; t < 72; ++t) {
    const double truth = level[47] + 5.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(t) / 12.0);
    mae += std::abs(m->forecast_at(static_cast<double>(t)) - truth) / 24.0;
  }
  EXPECT_LT(mae, 1.5);
}

TEST(Bats, BoxCoxOnlyWhereTheLikelihoodPrefersIt) {
  // Level from 5 to 48 with the same season and noise throughout: a
  // transform would make the noise grow with the level.
  std::mt19937_64 gen(4);
  std::normal_distribution<double> noise(0.0, 0.5);
  std::vector<double> y(144);
  for (std::size_t t = 0; t < y.size(); ++t)
    y[t] = 5.0 + 0.3 * static_cast<double>(t) + 3.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(t) / 12.0) + noise(gen);
  tf::Settings s;
  s.training_sample_size = 144;
  s.box_cox_transform = true;
  auto plain = tf::make_model("bats", s);
  feed(*plain, y, 0, 144);
  ASSERT_TRUE(plain->is_initialized());
  EXPECT_TRUE(std::isnan(params(*plain)["box_cox_lambda"]));
  // A season whose swing grows with the level: the transform is kept.
  auto grown = tf::make_model("bats", s);
  feed(*grown, monthly(144, 4, true), 0, 144);
  EXPECT_LT(params(*grown)["box_cox_lambda"], 0.5);
}

TEST(Auto, ShortSeasonalSeriesForecastsWithASeasonalMember) {
  // Four years of monthly values with trend and season, two years ahead.
  const auto y = monthly(72, 6);
  tf::Settings s;
  s.min_training_data = 48;
  auto m = tf::make_model("auto", s);
  feed(*m, y, 0, 48);
  ASSERT_TRUE(m->is_initialized());
  double mae = 0.0;
  for (std::size_t t = 48; t < 72; ++t) {
    const double tt = static_cast<double>(t);
    const double truth = 50.0 + 0.1 * tt + 5.0 * std::sin(2.0 * std::numbers::pi * tt / 12.0);
    mae += std::abs(m->forecast_at(tt) - truth) / 24.0;
  }
  EXPECT_LT(mae, 1.0);
}

TEST(Auto, HoltWintersMemberTakesTheWeeklySeasonOfHalfHourlyData) {
  // Four weeks of half-hourly values: a daily cycle whose swing and level
  // drop at weekends.  The weekly season (336) holds the daily one (48).
  std::mt19937_64 gen(5);
  std::normal_distribution<double> noise(0.0, 0.3);
  const std::size_t n = 336 * 4;
  std::vector<double> y(n);
  for (std::size_t t = 0; t < n; ++t) {
    const bool weekend = t % 336 >= 240;
    y[t] = 20.0 + (weekend ? 0.5 : 2.0) * std::sin(2.0 * std::numbers::pi * static_cast<double>(t) / 48.0) -
           (weekend ? 4.0 : 0.0) + noise(gen);
  }
  tf::Settings s;
  s.min_training_data = static_cast<std::int64_t>(n);
  auto m = tf::make_model("auto", s);
  feed(*m, y, 0, n);
  ASSERT_TRUE(m->is_initialized());
  EXPECT_EQ(params(*m)["holt_winters_season_length"], 336.0);
}

TEST(Auto, TakesTimesFarBeyondTheForecastReach) {
  // A gap of more steps than a forecast may reach: the members cannot be
  // scored on the observation after it, which they take all the same.
  const auto y = monthly(120, 11);
  const std::int64_t far = std::int64_t{1} << 40;
  for (const bool batch : {false, true}) {
    tf::Settings s;
    s.min_training_data = 60;
    auto m = tf::make_model("auto", s);
    std::vector<std::int64_t> times(y.size());
    for (std::size_t t = 0; t < y.size(); ++t) times[t] = static_cast<std::int64_t>(t) + (t < 100 ? 0 : far);
    if (batch) {
      ASSERT_NO_THROW(m->update(times, y));
    } else {
      for (std::size_t t = 0; t < y.size(); ++t) ASSERT_NO_THROW(m->update(times[t], y[t])) << t;
    }
    EXPECT_EQ(m->last_time_updated(), times.back());
    EXPECT_EQ(m->observations(), 120);
  }
}

// Whatever error window the automatic model keeps to rank its members, its
// bounds are those its chosen member gives alone, from every error on
// record: two running errors would make bounds of a width that swings with
// the latest two values.
struct ErrorWindow {
  std::int64_t length;
  bool full;
};

class AutoBounds : public ::testing::TestWithParam<ErrorWindow> {};

TEST_P(AutoBounds, AreThoseOfTheChosenMemberAlone) {
  // A trend with a season that grows with it, times a log-normal noise.
  std::mt19937_64 gen(17);
  std::normal_distribution<double> noise(0.0, 0.03);
  const std::size_t n = 192, h = 24;
  std::vector<double> y(n);
  std::vector<std::int64_t> times(n);
  for (std::size_t t = 0; t < n; ++t) {
    const double tt = static_cast<double>(t);
    y[t] = (100.0 + 1.5 * tt) *
           (1.0 + 0.2 * std::sin(2.0 * std::numbers::pi * tt / 12.0) + 0.08 * std::cos(4.0 * std::numbers::pi * tt / 12.0)) *
           std::exp(noise(gen));
    times[t] = static_cast<std::int64_t>(t);
  }
  tf::Settings s;
  s.min_training_data = static_cast<std::int64_t>(n);
  s.error_history_length = GetParam().length;
  s.use_full_error_history = GetParam().full;
  auto m = tf::make_model("auto", s);
  m->update(times, y);
  ASSERT_TRUE(m->is_initialized());
  auto p = params(*m);
  // The chosen kind, trained alone on the same values with its own defaults
  // for the error record.
  const std::vector<std::string> members{"holt_winters", "arima", "bats"};
  const auto chosen = static_cast<std::size_t>(p["member"]);
  tf::Settings ms;
  if (members[chosen] == "holt_winters") {
    ms.samples_per_season = static_cast<std::int64_t>(p["holt_winters_season_length"]);
    ms.initial_training_seasons = static_cast<std::int64_t>(n) / ms.samples_per_season;
  } else if (members[chosen] == "arima") {
    ms.min_training_data = static_cast<std::int64_t>(n);
    ms.force_model = true;
  } else {
    ms.training_sample_size = static_cast<std::int64_t>(n);
  }
  auto alone = tf::make_model(members[chosen], ms);
  alone->update(times, y);
  std::vector<double> ahead(h), lower(h), upper(h), alone_lower(h), alone_upper(h);
  for (std::size_t j = 0; j < h; ++j) ahead[j] = static_cast<double>(n + j);
  m->bounds_at(ahead, 0.95, lower, upper);
  alone->bounds_at(ahead, 0.95, alone_lower, alone_upper);
  for (std::size_t j = 0; j < h; ++j) {
    EXPECT_DOUBLE_EQ(lower[j], alone_lower[j]) << members[chosen] << " step " << j + 1;
    EXPECT_DOUBLE_EQ(upper[j], alone_upper[j]) << members[chosen] << " step " << j + 1;
  }
  EXPECT_DOUBLE_EQ(m->error_variance(), alone->error_variance());
  // A copy read back from its state gives the same bounds.
  const auto copy = m->clone();
  const auto again = copy->bounds_at(ahead.back(), 0.95);
  EXPECT_DOUBLE_EQ(again.lower, lower.back());
  EXPECT_DOUBLE_EQ(again.upper, upper.back());
}

INSTANTIATE_TEST_SUITE_P(ErrorWindows, AutoBounds,
                         ::testing::Values(ErrorWindow{1, false}, ErrorWindow{2, false}, ErrorWindow{24, false},
                                           ErrorWindow{2, true}),
                         [](const ::testing::TestParamInfo<ErrorWindow>& info) {
                           return (info.param.full ? std::string("full_") : std::string("latest_")) +
                                  std::to_string(info.param.length);
                         });
