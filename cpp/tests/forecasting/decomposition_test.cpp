#include "tavori/forecasting/decomposition.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavori/forecasting/sarima.hpp"

namespace tf = tavori::forecasting;

namespace {

constexpr std::size_t kValues = 76;  // nineteen years of quarters
constexpr double kNoise = 0.5;
constexpr double kDifferencingStrength = 0.64;

struct Season {
  const char* name;
  double moving;  // weight of the second profile reached at the end
  double growth;  // swing at the end over the swing at the start
};

// Quarterly line + season + noise of sd kNoise.  The season blends the
// profiles (3, 0, -1, -2) and (-2, -1, 3, 0) with a weight that grows
// linearly to `moving` (a peak moving from the first quarter to the third)
// and is scaled by a factor growing linearly from 1 to `growth`.
struct Quarterly {
  std::vector<double> y, season;
};

Quarterly quarterly(const Season& s, unsigned seed = 5) {
  constexpr double first[] = {3.0, 0.0, -1.0, -2.0};
  constexpr double second[] = {-2.0, -1.0, 3.0, 0.0};
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> noise(0.0, kNoise);
  Quarterly q{std::vector<double>(kValues), std::vector<double>(kValues)};
  for (std::size_t t = 0; t < kValues; ++t) {
    const double u = static_cast<double>(t) / static_cast<double>(kValues - 1);
    const double w = s.moving * u;
    q.season[t] = (1.0 + (s.growth - 1.0) * u) * ((1.0 - w) * first[t % 4] + w * second[t % 4]);
    q.y[t] = 10.0 + 0.3 * static_cast<double>(t) + q.season[t] + noise(gen);
  }
  return q;
}

double variance(const std::vector<double>& x) {
  double mean = 0.0, sum = 0.0;
  for (double v : x) mean += v / static_cast<double>(x.size());
  for (double v : x) sum += (v - mean) * (v - mean);
  return sum / static_cast<double>(x.size());
}

}  // namespace

TEST(Decomposition, SplitsALineAndAFixedSeasonExactlyEnough) {
  // Without noise the season and the line come back (the ends, where the
  // smoothers see one side only, within a few hundredths of the swing).
  const auto q = quarterly({"fixed", 0.0, 1.0});
  std::vector<double> y(kValues);
  for (std::size_t t = 0; t < kValues; ++t) y[t] = 10.0 + 0.3 * static_cast<double>(t) + q.season[t];
  const auto parts = tf::seasonal_trend_decomposition(y, 4, 11);
  for (std::size_t t = 0; t < kValues; ++t) {
    EXPECT_NEAR(parts.seasonal[t], q.season[t], 0.1) << t;
    EXPECT_NEAR(parts.trend[t], 10.0 + 0.3 * static_cast<double>(t), 0.1) << t;
    EXPECT_DOUBLE_EQ(parts.trend[t] + parts.seasonal[t] + parts.remainder[t], y[t]);
  }
}

TEST(Decomposition, KernelFitsAreTheLocalFits) {
  // The shared kernel inside the series and the fit at each position agree,
  // for either degree, at the ends and one step beyond them.
  std::mt19937_64 gen(3);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> y(23);
  for (std::size_t t = 0; t < y.size(); ++t) y[t] = 0.2 * static_cast<double>(t) + noise(gen);
  for (std::size_t span : {3u, 7u, 11u, 22u, 31u}) {
    for (int degree : {0, 1}) {
      std::vector<double> fits(y.size() + 2);
      tf::local_fits(y, -1.0, span, degree, fits);
      for (std::size_t i = 0; i < fits.size(); ++i)
        EXPECT_NEAR(fits[i], tf::local_fit(y, static_cast<double>(i) - 1.0, span, degree), 1e-12)
            << "span " << span << " degree " << degree << " at " << i;
    }
  }
  // A local line reproduces a line anywhere, beyond the ends too.
  std::vector<double> line(9);
  for (std::size_t t = 0; t < line.size(); ++t) line[t] = 2.0 - 0.5 * static_cast<double>(t);
  for (std::size_t span : {3u, 5u, 15u})
    for (double s : {-1.0, 0.0, 3.0, 8.0, 9.0}) EXPECT_NEAR(tf::local_fit(line, s, span, 1), 2.0 - 0.5 * s, 1e-12);
}

TEST(Decomposition, RefusesASeasonItCannotSmooth) {
  const std::vector<double> y(12, 1.0);
  EXPECT_THROW(tf::seasonal_trend_decomposition(y, 1, 11), std::invalid_argument);
  EXPECT_THROW(tf::seasonal_trend_decomposition(y, 7, 11), std::invalid_argument);  // under two seasons
  EXPECT_THROW(tf::seasonal_trend_decomposition(y, 4, 10), std::invalid_argument);  // even span
}

class SeasonalStrength : public ::testing::TestWithParam<Season> {};

// The strength comes near var(season) / (var(season) + var(noise)), known by
// construction, whether the season keeps its profile, grows or moves its
// peak; the season is differenced in every case.  One fixed profile explains
// a moving peak poorly: its strength stays under the differencing threshold.
TEST_P(SeasonalStrength, FollowsASeasonThatEvolves) {
  const auto q = quarterly(GetParam());
  const double known = variance(q.season) / (variance(q.season) + kNoise * kNoise);
  EXPECT_NEAR(tf::seasonal_strength(q.y, 4), known, 0.05);
  EXPECT_EQ(tf::choose_seasonal_differencing(q.y, 4), 1);
  if (GetParam().moving > 0.0) EXPECT_LT(tf::profile_seasonal_strength(q.y, 4), kDifferencingStrength);
}

INSTANTIATE_TEST_SUITE_P(Seasons, SeasonalStrength,
                         ::testing::Values(Season{"fixed", 0.0, 1.0}, Season{"growing", 0.0, 3.0},
                                           Season{"moving", 1.0, 1.0}, Season{"moving_and_growing", 1.0, 3.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SeasonalStrengthOfNoise, StaysLowWithoutASeason) {
  // White noise on a line: the smoothed phases pick up a small share of the noise only.
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> y(kValues);
    for (std::size_t t = 0; t < kValues; ++t) y[t] = 0.3 * static_cast<double>(t) + noise(gen);
    EXPECT_LT(tf::seasonal_strength(y, 4), 0.4) << seed;
    EXPECT_EQ(tf::choose_seasonal_differencing(y, 4), 0) << seed;
  }
}
