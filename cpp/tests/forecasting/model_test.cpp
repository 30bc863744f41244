#include "tavori/forecasting/model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "state_bytes.hpp"

namespace tf = tavori::forecasting;
using tavori::forecasting::testing::from_hex;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> seasonal_series(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> dist(0.0, 0.3);
  std::vector<double> y(n);
  for (std::size_t t = 0; t < n; ++t) {
    y[t] = 20.0 + 0.1 * static_cast<double>(t) +
           3.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(t) / 4.0) + dist(gen);
  }
  return y;
}

tf::Settings hw_settings(std::int64_t season, std::int64_t seasons) {
  tf::Settings s;
  s.samples_per_season = season;
  s.initial_training_seasons = seasons;
  return s;
}

void feed(tf::Model& m, const std::vector<double>& y, std::int64_t t0 = 0, std::int64_t step = 1) {
  for (std::size_t i = 0; i < y.size(); ++i) m.update(t0 + step * static_cast<std::int64_t>(i), y[i]);
}

}  // namespace

TEST(Factory, RefusesUnknownKindsAndBadSettings) {
  EXPECT_THROW(tf::make_model("sarima", {}), std::invalid_argument);
  const auto bad = [](auto change, const char* kind) {
    tf::Settings s;
    change(s);
    EXPECT_THROW(tf::make_model(kind, s), std::invalid_argument) << kind;
  };
  bad([](tf::Settings& s) { s.initial_training_seasons = 1; }, "holt_winters");
  bad([](tf::Settings& s) { s.samples_per_season = 0; }, "holt_winters");
  bad([](tf::Settings& s) { s.sample_count_form = true; s.number_of_samples = -5; }, "holt_winters");
  bad([](tf::Settings& s) { s.error_history_length = 0; }, "holt_winters");
  bad([](tf::Settings& s) { s.p_max = tf::kMaxArOrder + 1; }, "arima");
  bad([](tf::Settings& s) { s.q_min = 2; s.q_max = 1; }, "arima");
  bad([](tf::Settings& s) { s.d = 3; }, "arima");
  bad([](tf::Settings& s) { s.p_min = -1; }, "arma");
  bad([](tf::Settings& s) { s.interpolation = {tf::InterpolatorKind::kLinear, 0, 2}; }, "arma");
}

TEST(Model, InitialisesWhenTheTrainingBlockIsFull) {
  auto hw = tf::make_model("holt_winters", hw_settings(4, 3));
  const auto y = seasonal_series(40, 1);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_FALSE(hw->is_initialized()) << i;
    EXPECT_TRUE(std::isnan(hw->forecast_at(100.0)));
    hw->update(static_cast<std::int64_t>(i), y[i]);
  }
  EXPECT_TRUE(hw->is_initialized());

  tf::Settings s;
  s.min_training_data = 30;
  auto arima = tf::make_model("arima", s);
  feed(*arima, std::vector<double>(y.begin(), y.begin() + 29));
  EXPECT_FALSE(arima->is_initialized());
  arima->update(29, y[29]);
  EXPECT_TRUE(arima->is_initialized());

  // Non-positive min_training_data: derived from the largest orders.
  s.min_training_data = -1;
  s.p_max = 2;
  s.d = 1;
  auto derived = tf::make_model("arima", s);
  feed(*derived, std::vector<double>(y.begin(), y.begin() + 19));
  EXPECT_FALSE(derived->is_initialized());
  derived->update(19, y[19]);
  EXPECT_TRUE(derived->is_initialized());
}

TEST(Model, TellsWhyItMadeNoModel) {
  // Finite values whose fit overflows make no model (rather than one that
  // forecasts NaN); every unfitted model tells why.
  std::vector<double> huge(40), noisy(40);
  for (std::size_t t = 0; t < huge.size(); ++t) {
    huge[t] = t % 2 ? 1.7e308 : 1e308;
    noisy[t] = 1e308 * (1.0 + 0.1 * std::sin(static_cast<double>(t * t)));
  }
  tf::Settings multiplicative = hw_settings(4, 10);
  multiplicative.multiplicative = true;
  tf::Settings arima, bats, automatic, long_arima;
  bats.training_sample_size = automatic.min_training_data = 8;
  long_arima.min_training_data = 40;
  struct Case {
    const char* kind;
    tf::Settings settings;
    std::vector<double> values;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"holt_winters", hw_settings(4, 10), huge, "overflow: values as large as 1.7e+308"},
      {"holt_winters", hw_settings(4, 10), noisy, "overflow"},
      {"holt_winters", multiplicative, std::vector<double>(40, 0.0), "needs positive values"},
      {"holt_winters", multiplicative, std::vector<double>(40, -3.0), "needs positive values"},
      {"arima", arima, {1.0}, "too few values for its first fit: it has taken 1 and needs"},
      {"arima", long_arima, noisy, "overflow"},
      {"bats", bats, {1.0, 2.0, 3.0, 4.0, 5.0}, "it has taken 5 and needs 8"},
      {"auto", automatic, {1.0, 2.0, 3.0, 4.0, 5.0}, "it has taken 5 and needs 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.values.size() << " values: " << c.reason);
    auto m = tf::make_model(c.kind, c.settings);
    std::vector<std::int64_t> times(c.values.size());
    for (std::size_t t = 0; t < times.size(); ++t) times[t] = static_cast<std::int64_t>(t);
    m->update(times, c.values);
    EXPECT_FALSE(m->is_initialized());
    EXPECT_TRUE(std::isnan(m->forecast_at(static_cast<double>(times.size()))));
    EXPECT_NE(m->no_model_reason().find(c.reason), std::string::npos) << m->no_model_reason();
    m->reset();
    EXPECT_NE(m->no_model_reason().find("it has taken 0 and needs"), std::string::npos) << m->no_model_reason();
  }
  auto fitted = tf::make_model("holt_winters", hw_settings(4, 3));
  feed(*fitted, seasonal_series(12, 1));
  ASSERT_TRUE(fitted->is_initialized());
  EXPECT_EQ(fitted->no_model_reason(), "");
}

TEST(Model, ClockSkipsAndOrder) {
  auto m = tf::make_model("holt_winters", hw_settings(2, 2));
  EXPECT_EQ(m->last_time_updated(), -1);
  EXPECT_EQ(m->average_interval(), 0.0);
  m->update(10, 1.0);
  m->update(15, kNaN);  // skipped whole
  m->update(12, 2.0);
  m->update(14, 3.0);
  EXPECT_EQ(m->observations(), 3);
  EXPECT_EQ(m->last_time_updated(), 14);
  EXPECT_DOUBLE_EQ(m->average_interval(), 2.0);
  EXPECT_THROW(m->update(14, 1.0), std::invalid_argument);
  const std::vector<std::int64_t> times{16, 15};
  const std::vector<double> values{1.0, 2.0};
  EXPECT_THROW(m->update(times, values), std::invalid_argument);
  EXPECT_EQ(m->observations(), 3);  // nothing of a refused list is taken
  m->reset();
  EXPECT_EQ(m->last_time_updated(), -1);
  EXPECT_FALSE(m->is_initialized());
}

TEST(Model, PastTimesGiveTheOneStepForecastMadeForThem) {
  auto m = tf::make_model("holt_winters", hw_settings(4, 4));
  const auto y = seasonal_series(40, 2);
  feed(*m, std::vector<double>(y.begin(), y.begin() + 20));
  std::vector<double> made;
  for (std::size_t t = 20; t < 30; ++t) {
    made.push_back(m->forecast_at(static_cast<double>(t)));
    m->update(static_cast<std::int64_t>(t), y[t]);
  }
  for (std::size_t t = 20; t < 30; ++t) EXPECT_DOUBLE_EQ(m->forecast_at(static_cast<double>(t)), made[t - 20]);
  // In-sample forecasts of the training block are kept as well; before it, none.
  EXPECT_TRUE(std::isfinite(m->forecast_at(5.0)));
  EXPECT_TRUE(std::isnan(m->forecast_at(-1.0)));
}

TEST(Model, BoundsWidenWithTheHorizon) {
  for (const char* kind : {"holt_winters", "arima"}) {
    tf::Settings s = hw_settings(4, 10);
    s.min_training_data = 40;
    auto m = tf::make_model(kind, s);
    feed(*m, seasonal_series(60, 3));
    double previous = 0.0;
    for (int h = 1; h <= 8; ++h) {
      const auto b = m->bounds_at(59.0 + h, 0.9);
      const double centre = m->forecast_at(59.0 + h);
      EXPECT_NEAR(0.5 * (b.lower + b.upper), centre, 1e-9);
      // A seasonal ARIMA's bounds may stay put between seasonal lags.
      if (std::string(kind) == "arima") {
        EXPECT_GE(b.upper - b.lower, previous) << kind << " h=" << h;
      } else {
        EXPECT_GT(b.upper - b.lower, previous) << kind << " h=" << h;
      }
      previous = b.upper - b.lower;
    }
    EXPECT_GT(previous, m->bounds_at(60.0, 0.9).upper - m->bounds_at(60.0, 0.9).lower) << kind;
    const auto narrow = m->bounds_at(60.0, 0.5), wide = m->bounds_at(60.0, 0.99);
    EXPECT_LT(narrow.upper - narrow.lower, wide.upper - wide.lower);
    EXPECT_THROW(m->bounds_at(60.0, 1.0), std::invalid_argument);
  }
}

TEST(Model, ErrorHistoryLengthLimitsTheVariance) {
  tf::Settings s = hw_settings(4, 5);
  s.use_full_error_history = false;
  s.error_history_length = 2;
  auto m = tf::make_model("holt_winters", s);
  feed(*m, seasonal_series(20, 4));
  const double f1 = m->forecast_at(20.0);
  m->update(20, f1 + 3.0);
  const double f2 = m->forecast_at(21.0);
  m->update(21, f2 - 1.0);
  EXPECT_NEAR(m->error_variance(), (9.0 + 1.0) / 2.0, 1e-12);
}

namespace {

// Vuong's statistic of errors proportional to the level against errors of
// one size, from the pointwise log-likelihood ratios.
double vuong_statistic(const std::vector<double>& e, const std::vector<double>& f) {
  const double n = static_cast<double>(e.size());
  double va = 0.0, vr = 0.0;
  for (std::size_t i = 0; i < e.size(); ++i) {
    va += e[i] * e[i] / n;
    vr += (e[i] / f[i]) * (e[i] / f[i]) / n;
  }
  std::vector<double> d(e.size());
  double mean = 0.0;
  for (std::size_t i = 0; i < e.size(); ++i) {
    const double r = e[i] / f[i];
    const double relative = -0.5 * std::log(vr) - std::log(f[i]) - r * r / (2.0 * vr);
    const double one_size = -0.5 * std::log(va) - e[i] * e[i] / (2.0 * va);
    d[i] = relative - one_size;
    mean += d[i] / n;
  }
  double var = 0.0;
  for (double x : d) var += (x - mean) * (x - mean) / n;
  return std::sqrt(n) * mean / std::sqrt(var);
}

// A seasonal series whose level grows tenfold, its swing and noise in
// proportion (multiplicative), or with a swing and noise of one size.
std::vector<double> growing_series(std::size_t n, bool proportional, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> dist(0.0, 1.0);
  const double profile[4] = {0.25, -0.1, -0.3, 0.15};
  std::vector<double> y(n);
  for (std::size_t t = 0; t < n; ++t) {
    const double level = 10.0 * std::exp(std::log(10.0) * static_cast<double>(t) / static_cast<double>(n));
    y[t] = proportional ? level * (1.0 + profile[t % 4]) * (1.0 + 0.03 * dist(gen))
                        : level + 10.0 * profile[t % 4] + 0.3 * dist(gen);
  }
  return y;
}

}  // namespace

TEST(ErrorForms, ProportionalErrorsAreChosenOnlyOnSignificantEvidence) {
  // Where proportional errors are expected (a model of the logarithm) the
  // evidence asked for turns: errors of one size need it.
  struct Case {
    const char* name;
    double spread;        // forecasts run from 10 to 10 * spread
    bool proportional;    // errors f r (else of one size)
    bool relative;        // the relative form chosen
    bool relative_when_expected;  // ... where proportional errors are expected
  };
  const Case cases[] = {
      {"proportional, tenfold level", 10.0, true, true, true},
      {"one size, tenfold level", 10.0, false, false, false},
      // Too little movement in the level to tell the forms apart.
      {"proportional, level within 2 %", 1.02, true, false, true},
      {"one size, level within 2 %", 1.02, false, false, true},
  };
  for (const auto& c : cases) {
    std::mt19937_64 gen(3);
    std::normal_distribution<double> dist(0.0, 1.0);
    std::vector<double> e, f;
    tf::ErrorFormSums sums;
    for (int i = 0; i < 200; ++i) {
      f.push_back(10.0 * std::pow(c.spread, i / 199.0));
      e.push_back(c.proportional ? 0.05 * f.back() * dist(gen) : 0.5 * dist(gen));
      sums.add(e.back(), f.back());
    }
    const double vr = sums.relative_variance(), vr_expected = sums.relative_variance(true);
    const double statistic = vuong_statistic(e, f);
    EXPECT_EQ(std::isfinite(vr), c.relative) << c.name;
    EXPECT_EQ(std::isfinite(vr), statistic > 1.6448536269514722) << c.name;
    EXPECT_EQ(std::isfinite(vr_expected), c.relative_when_expected) << c.name;
    EXPECT_EQ(std::isfinite(vr_expected), statistic >= -1.6448536269514722) << c.name;
    double mean_sq = 0.0;
    for (std::size_t i = 0; i < e.size(); ++i) mean_sq += (e[i] / f[i]) * (e[i] / f[i]) / 200.0;
    if (c.relative) EXPECT_NEAR(vr, mean_sq, 1e-12 * mean_sq) << c.name;
    if (c.relative_when_expected) EXPECT_NEAR(vr_expected, mean_sq, 1e-12 * mean_sq) << c.name;
  }
}

// On a multiplicative series the half-width of the bounds at h steps is the
// forecast times a factor of the horizon alone (z sqrt(relative variance x
// growth)); with a swing and noise of one size it is z sqrt(variance x growth),
// the same at peak and trough.
TEST(Model, BoundsWidenInProportionOnAMultiplicativeSeries) {
  struct Case {
    const char* kind;
    bool full_history;
  };
  const Case cases[] = {{"holt_winters", true}, {"arima", true}, {"bats", true}, {"auto", true},
                        {"holt_winters", false}};
  for (const auto& c : cases) {
    for (const bool proportional : {true, false}) {
      tf::Settings s = hw_settings(4, 4);
      s.use_full_error_history = c.full_history;
      s.error_history_length = 60;
      s.min_training_data = 120;
      auto m = tf::make_model(c.kind, s);
      feed(*m, growing_series(120, proportional, 6));
      ASSERT_TRUE(m->is_initialized()) << c.kind;
      const std::string label = std::string(c.kind) + (c.full_history ? "" : " (window)") +
                                (proportional ? ", proportional" : ", one size");
      const auto growth = m->error_growth(8);
      std::vector<double> factor;  // half-width / sqrt(growth), over the forecast when proportional
      for (int h = 1; h <= 8; ++h) {
        const auto b = m->bounds_at(119.0 + h, 0.95);
        const double centre = m->forecast_at(119.0 + h);
        EXPECT_NEAR(0.5 * (b.lower + b.upper), centre, 1e-9 * centre) << label;
        const double half = 0.5 * (b.upper - b.lower) / std::sqrt(growth[h - 1]);
        factor.push_back(proportional ? half / centre : half);
      }
      for (double v : factor) EXPECT_NEAR(v, factor[0], 1e-9 * factor[0]) << label;
      if (proportional) {
        // About z times the 3 % relative noise.
        EXPECT_GT(factor[0], 1.96 * 0.02) << label;
        EXPECT_LT(factor[0], 1.96 * 0.06) << label;
      }
    }
  }
}

// A forecast path that crosses zero has no level to scale by: the bounds
// keep errors of one size.
TEST(Model, BoundsOfASeriesAroundZeroAreOfOneSize) {
  auto m = tf::make_model("holt_winters", hw_settings(4, 5));
  std::vector<double> y = seasonal_series(40, 2);
  for (double& v : y) v -= 20.0;
  feed(*m, y);
  const auto growth = m->error_growth(4);
  for (int h = 1; h <= 4; ++h) {
    const auto b = m->bounds_at(39.0 + h, 0.95);
    EXPECT_NEAR(0.5 * (b.upper - b.lower), 1.959963984540054 * std::sqrt(m->error_variance() * growth[h - 1]),
                1e-9);
  }
}

TEST(Model, SerialisationRoundTripsAndRefusesDamage) {
  tf::Settings s = hw_settings(4, 4);
  s.multiplicative = true;
  s.interpolation = {tf::InterpolatorKind::kLinear, 2, 2};
  s.min_training_data = 20;
  s.training_sample_size = 20;
  for (const char* kind : {"holt_winters", "arima", "arma", "bats", "auto", "arimax", "arimax_dmlr"}) {
    auto m = tf::make_model(kind, s);
    const auto y = seasonal_series(50, 5);
    feed(*m, y);
    const auto bytes = m->serialize();
    auto copy = tf::Model::deserialize(bytes);
    EXPECT_EQ(copy->serialize(), bytes) << kind;
    EXPECT_EQ(copy->kind(), kind);
    EXPECT_DOUBLE_EQ(copy->forecast_at(55.0), m->forecast_at(55.0));
    copy->update(50, 30.0);  // independent
    EXPECT_EQ(m->serialize(), bytes);
    EXPECT_THROW(tf::Model::deserialize(bytes.substr(0, bytes.size() - 3)), std::invalid_argument);
    EXPECT_THROW(tf::Model::deserialize(bytes + "x"), std::invalid_argument);
    EXPECT_THROW(tf::Model::deserialize("junk"), std::invalid_argument);
  }
}

// A batch is estimated once, on all of it: like a model whose training block
// is the whole batch.
TEST(Model, BatchIsFittedOnceOnAllOfIt) {
  const auto y = seasonal_series(32, 6);
  std::vector<std::int64_t> times(y.size());
  for (std::size_t i = 0; i < times.size(); ++i) times[i] = 3 * static_cast<std::int64_t>(i);
  auto batch = tf::make_model("holt_winters", hw_settings(4, 3));
  auto whole_block = tf::make_model("holt_winters", hw_settings(4, 8));
  batch->update(times, y);
  feed(*whole_block, y, 0, 3);
  EXPECT_EQ(batch->parameters(), whole_block->parameters());
  for (double t : {10.0, 93.0, 99.0, 120.0}) EXPECT_EQ(batch->forecast_at(t), whole_block->forecast_at(t)) << t;
  // One by one, the model fits its first block and re-estimates as the history doubles.
  auto singles = tf::make_model("holt_winters", hw_settings(4, 3));
  feed(*singles, y, 0, 3);
  EXPECT_NE(singles->parameters(), batch->parameters());
}

// White noise for the first block, then a strongly autocorrelated series:
// the parameters follow the history, and the one-step forecasts made before a
// re-estimation stay as they were made.
TEST(Model, ReestimatesAsTheHistoryGrows) {
  std::mt19937_64 gen(11);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> y(640);
  double level = 0.0;
  for (std::size_t t = 0; t < y.size(); ++t) {
    level = t < 40 ? 0.0 : 0.95 * level + noise(gen);
    y[t] = 10.0 + level + (t < 40 ? noise(gen) : 0.0);
  }
  tf::Settings s;
  s.min_training_data = 40;
  s.d = 0;
  s.p_max = 1;
  auto m = tf::make_model("arma", s);
  const auto phi = [&] {
    for (const auto& [k, v] : m->parameters())
      if (k == "phi_1") return v;
    return 0.0;
  };
  std::vector<double> made;
  for (std::size_t t = 0; t < y.size(); ++t) {
    if (t >= 40) made.push_back(m->forecast_at(static_cast<double>(t)));
    m->update(static_cast<std::int64_t>(t), y[t]);
    if (t == 40) {
      EXPECT_LT(phi(), 0.5);  // the first block: noise
    }
  }
  EXPECT_GT(phi(), 0.85);
  for (std::size_t t = 40; t < y.size(); ++t)
    ASSERT_EQ(m->forecast_at(static_cast<double>(t)), made[t - 40]) << t;
  // The same through a saved state.
  auto copy = tf::Model::deserialize(m->serialize());
  EXPECT_EQ(copy->parameters(), m->parameters());
}

// Fed one value at a time, each kind with a cheap re-estimation estimates
// again at least every quarter of its history (a sixth for BATS), or season
// when longer: the gap since the last estimation stays a bounded share of
// the history, where a doubling schedule would leave up to half of it unseen.
TEST(Model, ReestimationGapsStayABoundedShareOfTheHistory) {
  const auto y = seasonal_series(600, 9);
  tf::Settings s = hw_settings(4, 6);
  s.min_training_data = 24;
  s.training_sample_size = 24;
  const std::pair<const char*, std::size_t> kinds[] = {{"holt_winters", 4}, {"arima", 4}, {"bats", 6}};
  for (const auto& [kind, share] : kinds) {
    auto m = tf::make_model(kind, s);
    auto last = m->parameters();
    std::size_t last_change = 0, widest = 0, history_then = 0;
    for (std::size_t t = 0; t < y.size(); ++t) {
      m->update(static_cast<std::int64_t>(t), y[t]);
      // The estimated parameters only: the filter's level and trend and the
      // running error variance change every step, and a NaN (a part the
      // model leaves out) never compares equal.
      auto now = m->parameters();
      if (!now.empty()) now.pop_back();
      std::erase_if(now, [](const auto& p) {
        return p.first == "level" || p.first == "trend" || std::isnan(p.second);
      });
      if (now != last) {
        if (last_change > 0 && t - last_change > widest) {
          widest = t - last_change;
          history_then = t + 1;
        }
        last_change = t;
        last = std::move(now);
      }
    }
    ASSERT_GT(last_change, 0u) << kind;
    EXPECT_LE(widest, history_then / share + 4) << kind;
    EXPECT_GE(last_change + y.size() / share + 4, y.size()) << kind;  // the latest share at most unseen
  }
}

// A slight climb under the noise: on the first block the fit takes no
// trend, on the longer history a full estimation takes one.  Fed one value
// at a time, a re-estimation before the history doubles weighs the trend
// forms the first fit found again and takes the trend too.
TEST(Model, HoltWintersReestimationWeighsTheTrendFormsAgain) {
  std::mt19937_64 gen(1);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> y(79);
  for (std::size_t t = 0; t < y.size(); ++t) y[t] = 50.0 + 0.02 * static_cast<double>(t) + noise(gen);
  const auto with_trend = [](const tf::Model& m) {
    for (const auto& [k, v] : m.parameters())
      if (k == "beta") return v > 0.0;
    return false;
  };
  const tf::Settings s = hw_settings(1, 40);
  auto m = tf::make_model("holt_winters", s);
  feed(*m, std::vector<double>(y.begin(), y.begin() + 40));
  ASSERT_TRUE(m->is_initialized());
  EXPECT_FALSE(with_trend(*m));
  feed(*m, std::vector<double>(y.begin() + 40, y.end()), 40);
  auto batch = tf::make_model("holt_winters", s);
  std::vector<std::int64_t> times(y.size());
  for (std::size_t t = 0; t < y.size(); ++t) times[t] = static_cast<std::int64_t>(t);
  batch->update(times, y);
  EXPECT_TRUE(with_trend(*batch));
  EXPECT_TRUE(with_trend(*m));
}

// A re-estimation starts the error record again from the in-sample errors of
// its parameters: fed one value at a time up to a full estimation, a model
// has the error variance (and so the bounds) of the same model given those
// values in one call, not one swollen by the errors of its first fit on a
// short block.
TEST(Model, ReestimationStartsTheErrorRecordAgain) {
  const auto y = seasonal_series(48, 4);
  const tf::Settings s = hw_settings(4, 6);
  auto one = tf::make_model("holt_winters", s);
  for (std::size_t t = 0; t < y.size(); ++t) one->update(static_cast<std::int64_t>(t), y[t]);
  auto batch = tf::make_model("holt_winters", s);
  std::vector<std::int64_t> times(y.size());
  for (std::size_t t = 0; t < y.size(); ++t) times[t] = static_cast<std::int64_t>(t);
  batch->update(times, y);
  // The history has doubled since the first fit: a full estimation on it.
  EXPECT_EQ(one->parameters(), batch->parameters());
  EXPECT_DOUBLE_EQ(one->error_variance(), batch->error_variance());
  EXPECT_DOUBLE_EQ(one->bounds_at(55.0, 0.95).upper, batch->bounds_at(55.0, 0.95).upper);
}

// A single long gap in regular times leaves the grid step at the usual spacing.
TEST(Model, GridStepIsTheMedianSpacing) {
  auto m = tf::make_model("holt_winters", hw_settings(4, 3));
  for (std::int64_t t = 0; t < 100; ++t) m->update(t < 50 ? t : t + 1000, 1.0 + static_cast<double>(t % 4));
  EXPECT_DOUBLE_EQ(m->grid_step(), 1.0);
  EXPECT_DOUBLE_EQ(m->average_interval(), 1099.0 / 99.0);
  EXPECT_EQ(m->observations(), 100);
  // Forecasts step on the grid: one step after the last time is one step ahead.
  EXPECT_EQ(m->forecast_at(1100.0), m->forecast_steps(1)[0]);
  EXPECT_EQ(m->forecast_at(1103.0), m->forecast_steps(4)[3]);
  tf::SpacingMedian med;
  for (std::int64_t v : {5, 1, 3, 3, 9, 1}) med.add(v);
  EXPECT_DOUBLE_EQ(med.median(), 3.0);
  med.add(1, 3);
  EXPECT_DOUBLE_EQ(med.median(), 1.0);
  med.add(7, 4);
  EXPECT_DOUBLE_EQ(med.median(), 3.0);
  med.add(8);
  EXPECT_DOUBLE_EQ(med.median(), 4.0);
}

TEST(Model, ForecastsAndBoundsOverManyTimesMatchOneByOne) {
  for (const char* kind : {"holt_winters", "arima", "bats", "auto"}) {
    tf::Settings s = hw_settings(4, 5);
    s.min_training_data = 20;
    s.training_sample_size = 20;
    auto m = tf::make_model(kind, s);
    feed(*m, seasonal_series(60, 12));
    const std::vector<double> times{70.0, 3.0, kNaN, 60.0, 59.0, 61.4, 100.0, -5.0};
    std::vector<double> f(times.size()), lo(times.size()), hi(times.size());
    m->forecast_at(times, f);
    m->bounds_at(times, 0.8, lo, hi);
    for (std::size_t i = 0; i < times.size(); ++i) {
      const auto b = m->bounds_at(times[i], 0.8);
      if (std::isnan(f[i])) {
        EXPECT_TRUE(std::isnan(m->forecast_at(times[i])) && std::isnan(b.lower) && std::isnan(hi[i])) << kind << i;
        continue;
      }
      EXPECT_EQ(f[i], m->forecast_at(times[i])) << kind << " " << times[i];
      EXPECT_DOUBLE_EQ(lo[i], b.lower) << kind << " " << times[i];
      EXPECT_DOUBLE_EQ(hi[i], b.upper) << kind << " " << times[i];
    }
  }
}

TEST(Model, GapsAreFilledByTheInterpolatorOrByForecasts) {
  const auto y = seasonal_series(40, 7);
  tf::Settings s = hw_settings(4, 5);
  s.interpolation = {tf::InterpolatorKind::kLinear, 2, 2};
  auto gap = tf::make_model("holt_winters", s);
  auto filled = tf::make_model("holt_winters", s);
  feed(*gap, std::vector<double>(y.begin(), y.begin() + 30));
  feed(*filled, std::vector<double>(y.begin(), y.begin() + 30));
  // Three steps missing between 29 and 33: linear values 1/4, 2/4, 3/4 of the way.
  gap->update(33, 40.0);
  for (int k = 1; k <= 3; ++k) filled->update(29 + k, y[29] + (40.0 - y[29]) * k / 4.0);
  filled->update(33, 40.0);
  EXPECT_NEAR(gap->forecast_at(34.0), filled->forecast_at(34.0), 1e-9);

  // Without an interpolator the model carries its forecasts through the gap.
  auto carried = tf::make_model("holt_winters", hw_settings(4, 5));
  feed(*carried, std::vector<double>(y.begin(), y.begin() + 30));
  const double expected = carried->forecast_at(33.0);
  carried->update(33, 50.0);
  EXPECT_DOUBLE_EQ(carried->forecast_at(33.0), expected);
}

TEST(Arima, ForceModelDecidesAboutUnsuitableFits) {
  // An explosive series: an ARMA fit is not stationary.
  std::vector<double> y(60);
  double v = 1.0;
  for (auto& x : y) x = (v *= 1.08);
  tf::Settings s;
  s.min_training_data = 40;
  s.p_min = 1;
  s.p_max = 1;
  auto strict = tf::make_model("arma", s);
  feed(*strict, y);
  EXPECT_FALSE(strict->is_initialized());
  s.force_model = true;
  auto forced = tf::make_model("arma", s);
  feed(*forced, y);
  ASSERT_TRUE(forced->is_initialized());
  double phi = 0.0;
  for (const auto& [k, value] : forced->parameters())
    if (k == "phi_1") phi = value;
  EXPECT_LT(std::abs(phi), 1.0);
  EXPECT_TRUE(std::isfinite(forced->forecast_at(500.0)));
}

TEST(Arima, DifferencedForecastsFollowALine) {
  // A noiseless line: ARIMA(0,1,0) with drift forecasts its continuation.
  std::vector<double> y(40);
  for (std::size_t t = 0; t < y.size(); ++t) y[t] = 3.0 + 2.0 * static_cast<double>(t);
  tf::Settings s;
  s.min_training_data = 40;
  s.d = 1;
  s.p_max = 0;
  s.force_model = true;
  auto m = tf::make_model("arima", s);
  feed(*m, y);
  ASSERT_TRUE(m->is_initialized());
  EXPECT_NEAR(m->forecast_at(40.0), 83.0, 1e-6);
  EXPECT_NEAR(m->forecast_at(49.0), 101.0, 1e-6);
}

namespace {

// A Holt-Winters model (season 4, three training seasons) after 14 values at
// times 0, 2, ..., 26, as versions 1 and 2 of the state format wrote it.
constexpr std::string_view kHoltWintersV1 =
    "5456464d010000000c00000000000000686f6c745f77696e746572730004000000000000000300000000000000000000"
    "000000000000000000000000ffffffffffffffff0000000000000000ffffffffffffffff000100000000000000010000"
    "000000000000000000000e0000000000000000000000000000001a000000000000009a99999999993a40000000000000"
    "000000000000000000000e000000000000005c144ead486d004001000000000000000070ef1ec0f18bbf0e0000000000"
    "0000000000000000000002000000000000000400000000000000060000000000000008000000000000000a0000000000"
    "00000c000000000000000e00000000000000100000000000000012000000000000001400000000000000160000000000"
    "000018000000000000001a000000000000000e0000000000000054c473f64fa237408d70a8f3cfc63440e3d074a03f43"
    "32406d2dc73f6fe13540dfa18f565e9b38401a1699c33e913640b502fd5b260f34407ccb80abe4ad37402a1bdefef0b6"
    "3a40f379923e477c384010a3661a7336364034387f756f9d394059c072ad15913c4088779dd1179d3a40010400000000"
    "0000009cf2a10e3db8e33fbee8fd588427103fddb43c24bd1e043f00f87aec543aaf3a409a1639f3acfed73f04000000"
    "000000001daec7d129190640c61091c69949b4bfc5147fb8ae5d07c0a798d94d066fce3f0200000000000000";
constexpr std::string_view kHoltWintersV2 =
    "5456464d020000000c00000000000000686f6c745f77696e746572730004000000000000000300000000000000000000"
    "000000000000000000000000ffffffffffffffff0000000000000000ffffffffffffffff000100000000000000010000"
    "000000000000000000000000000000000000000000000e0000000000000000000000000000001a000000000000009a99"
    "999999993a40000000000000000000000000000000000e000000000000005c144ead486d004001000000000000000070"
    "ef1ec0f18bbf0e0000000000000000000000000000000200000000000000040000000000000006000000000000000800"
    "0000000000000a000000000000000c000000000000000e00000000000000100000000000000012000000000000001400"
    "000000000000160000000000000018000000000000001a000000000000000e0000000000000054c473f64fa237408d70"
    "a8f3cfc63440e3d074a03f4332406d2dc73f6fe13540dfa18f565e9b38401a1699c33e913640b502fd5b260f34407ccb"
    "80abe4ad37402a1bdefef0b63a40f379923e477c384010a3661a7336364034387f756f9d394059c072ad15913c408877"
    "9dd1179d3a40ffffffffffffffff00000000000000000104000000000000009cf2a10e3db8e33fbee8fd588427103fdd"
    "b43c24bd1e043f00f87aec543aaf3a409a1639f3acfed73f04000000000000001daec7d129190640c61091c69949b4bf"
    "c5147fb8ae5d07c0a798d94d066fce3f0200000000000000";

// A Holt-Winters model (season 4, two training seasons) after 24 values of a
// season in proportion to a growing level, as version 7 of the state format
// wrote it: its error record holds no forecasts behind the errors.
constexpr std::string_view kHoltWintersV7 =
    "5456464d070000000c00000000000000686f6c745f77696e746572730004000000000000000200000000000000000000"
    "000000000000000000000000ffffffffffffffff0000000000000000ffffffffffffffff000100000000000000010000"
    "000000000000000000000000000000000000000000001800000000000000000000000000000017000000000000000681"
    "95438bec2740000000000000000018000000000000000000000000002440273108ac1cda2c4023dbf97e6a3c2540c3f5"
    "285c8f421a40cdcccccccc8c26406abc7493184430408b6ce7fba9f12740cff753e3a59b1d40068195438b6c2940d7a3"
    "703d0a573240736891ed7cff2a40fed478e926b12040d122dbf97eaa2c4021b0726891ad3440713d0ad7a3702e4052b8"
    "1e85ebd12240f0a7c64b37293040aaf1d24d62503740295c8fc2f5283140b81e85eb513825407f6abc7493383240b6f3"
    "fdd478493a400c022b8716593340068195438bec27401800000000000000315c78655f0122400100000000000000c2a9"
    "7862e81ddcbf180000000000000000000000000000000100000000000000020000000000000003000000000000000400"
    "000000000000050000000000000006000000000000000700000000000000080000000000000009000000000000000a00"
    "0000000000000b000000000000000c000000000000000d000000000000000e000000000000000f000000000000001000"
    "000000000000110000000000000012000000000000001300000000000000140000000000000015000000000000001600"
    "000000000000170000000000000018000000000000002ba74d4bfaff234018b1291424da2c4094bc79d4693c2540b823"
    "64d089421a406a4258cdbf6b274080635162eb2230400fdf1a4a26a8284035a6ecccfe8c2040ba51b6e283f82940291a"
    "35c6edf9314006c70330645d2b40263019f79c392240993bf2f446d82c4068a803f1e00c3440c2afd1213c6b2e40c1fa"
    "89f1f71c2440dc2f4bea1f0b30400cbff4ca69633640e0c7ac5834ee30402f001578c43d2640bdef9ba51adf31402a94"
    "81953c063940cd4d985fdbde32404364f1cc33a42840ffffffffffffffff000000000000000000000000000000001800"
    "000000000000000000000000000018000000000000000100000000000000010000000000000017000000000000000104"
    "000000000000002d431cebe2361a3f3a8c30e28e79453ef5b12f975cfeef3f00913b8a178d9833400b33bd6cfe5ddb3f"
    "0400000000000000dcae139bf28ab7bf47b1f4c7502f1e40c4d8124df7fdc63f7666fc6f14891ec00000000000000000"
    "000000000000f03f5f39f717";
}  // namespace

TEST(Model, StatesOfEarlierFormatVersionsStillLoad) {
  for (const auto hex : {kHoltWintersV1, kHoltWintersV2}) {
    auto m = tf::Model::deserialize(from_hex(hex));
    ASSERT_TRUE(m->is_initialized());
    EXPECT_EQ(m->last_time_updated(), 26);
    EXPECT_DOUBLE_EQ(m->average_interval(), 2.0);
    EXPECT_NEAR(m->forecast_at(28.0), 24.138659576300345, 1e-9);
    EXPECT_DOUBLE_EQ(m->forecast_at(10.0), 22.567363953470796);  // a past one-step forecast
    // Written again at the current version, it reads back the same.
    const auto bytes = m->serialize();
    EXPECT_EQ(tf::Model::deserialize(bytes)->serialize(), bytes);
    m->update(28, 25.0);
    EXPECT_TRUE(std::isfinite(m->forecast_at(30.0)));
  }
}

// Until its error record starts again, a state written before the record kept
// the forecasts behind its errors gives the bounds it gave then.
TEST(Model, StateWithoutRelativeErrorsKeepsItsBounds) {
  auto m = tf::Model::deserialize(from_hex(kHoltWintersV7));
  ASSERT_TRUE(m->is_initialized());
  EXPECT_DOUBLE_EQ(m->forecast_at(24.0), 19.931550898149617);
  const auto next = m->bounds_at(24.0, 0.95), later = m->bounds_at(27.0, 0.95);
  EXPECT_DOUBLE_EQ(next.lower, 18.731144228989763);
  EXPECT_DOUBLE_EQ(next.upper, 21.13195756730947);
  EXPECT_DOUBLE_EQ(later.lower, 12.47207689649639);
  EXPECT_DOUBLE_EQ(later.upper, 14.872890270842706);
  const auto bytes = m->serialize();
  EXPECT_EQ(tf::Model::deserialize(bytes)->serialize(), bytes);
  m->update(24, 20.5);
  EXPECT_TRUE(std::isfinite(m->bounds_at(25.0, 0.95).upper));
}

namespace {

// The kind and the settings of an ARIMA model as a state holds them, after the
// magic and the version word (which moves when a kind adds fields of its own):
// every setting away from its neighbours' values, so that a field written out
// of place or at the wrong width changes the bytes.
constexpr std::string_view kArimaSettingsBytes =
    "05000000000000006172696d610103000000000000000500000000000000010007000000000000000101000000040000"
    "000200000003000000050000001e00000000000000010900000000000000000100000002000000060000000b00000000"
    "00000001000100";

constexpr tf::Settings kDistinctSettings{
    .multiplicative = true, .samples_per_season = 3, .initial_training_seasons = 5, .compute_seasonality = true,
    .number_of_samples = 7, .is_season_length = true, .p_min = 1, .p_max = 4, .d = 2, .q_min = 3, .q_max = 5,
    .min_training_data = 30, .force_model = true, .error_history_length = 9, .use_full_error_history = false,
    .training_sample_size = 11, .box_cox_transform = true, .difference_all_data = true,
    .interpolation = {tf::InterpolatorKind::kLinear, 2, 6}};

}  // namespace

TEST(Model, SettingsKeepTheirPlaceInTheState) {
  const auto bytes = tf::make_model("arima", kDistinctSettings)->serialize();
  const std::string expected = from_hex(kArimaSettingsBytes);
  ASSERT_GT(bytes.size(), 8 + expected.size());
  EXPECT_EQ(bytes.substr(0, 4), from_hex("5456464d"));
  EXPECT_EQ(bytes.substr(8, expected.size()), expected);
  const auto read = tf::Model::deserialize(bytes);
  EXPECT_EQ(read->serialize(), bytes);
  const tf::Settings& s = read->settings();
  EXPECT_EQ(s.number_of_samples, 7);
  EXPECT_EQ(s.q_min, 3);
  EXPECT_EQ(s.interpolation.future_size, 6);
  EXPECT_FALSE(s.use_full_error_history);
  EXPECT_TRUE(s.difference_all_data);
}

TEST(Model, DamagedStateBytesAreRefused) {
  auto m = tf::make_model("holt_winters", hw_settings(4, 3));
  feed(*m, seasonal_series(20, 8));
  const auto bytes = m->serialize();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    for (const unsigned char flip : {0x01, 0x80}) {
      std::string damaged = bytes;
      damaged[i] = static_cast<char>(static_cast<unsigned char>(damaged[i]) ^ flip);
      try {
        tf::Model::deserialize(damaged);
        ADD_FAILURE() << "byte " << i << " damaged, state still read";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).rfind("forecasting model state: ", 0), 0u) << e.what();
      }
    }
  }
}
