#include "tavori/forecasting/seasons.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace tf = tavori::forecasting;

namespace {

// Sum of cosines (period, amplitude) with a trend and Gaussian noise.
std::vector<double> periodic(std::size_t n, std::vector<std::pair<double, double>> waves, double noise,
                             unsigned seed, double trend = 0.0) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> dist(0.0, noise);
  std::vector<double> y(n);
  for (std::size_t t = 0; t < n; ++t) {
    y[t] = 10.0 + trend * static_cast<double>(t) + dist(gen);
    for (const auto& [period, amplitude] : waves)
      y[t] += amplitude * std::cos(2.0 * std::numbers::pi * static_cast<double>(t) / period);
  }
  return y;
}

}  // namespace

TEST(Seasons, FindsThePeriodOfNoisySeasons) {
  for (const auto& [period, n] : std::vector<std::pair<int, std::size_t>>{{2, 40}, {4, 40}, {7, 100}, {12, 144}, {24, 720}}) {
    const auto y = periodic(n, {{period, 1.0}}, 0.3, 11, 0.05);
    EXPECT_EQ(tf::detect_seasons(y, 3, 0.0), std::vector<std::int64_t>{period}) << period;
  }
}

TEST(Seasons, NoiseAndRandomWalksRarelyShowASeason) {
  // Peaks must pass the level noise passes 0.1 % of the time (per ordinate
  // family); padded bins and the autocorrelation check leave about 1 %.
  int noise_alarms = 0, walk_alarms = 0;
  for (unsigned seed = 0; seed < 100; ++seed) {
    const auto noise = periodic(300, {}, 1.0, seed);
    noise_alarms += !tf::detect_seasons(noise, 3, 0.0).empty();
    std::vector<double> walk(noise);
    for (std::size_t t = 1; t < walk.size(); ++t) walk[t] += walk[t - 1];
    walk_alarms += !tf::detect_seasons(walk, 3, 0.0).empty();
  }
  EXPECT_LE(noise_alarms, 3);
  EXPECT_LE(walk_alarms, 3);
}

TEST(Seasons, HarmonicsStandForTheirSeason) {
  // A season of 12 whose energy lies in its 3rd and 4th harmonics (periods 4
  // and 3), with a weak fundamental.
  const auto y = periodic(240, {{12.0, 0.3}, {4.0, 1.0}, {3.0, 1.0}}, 0.3, 3);
  EXPECT_EQ(tf::detect_seasons(y, 3, 0.0), std::vector<std::int64_t>{12});
}

TEST(Seasons, SubSeasonsArePrunedWithinTheDelta) {
  // Daily and weekly seasons of hourly data: the daily one is a sub-season.
  const auto y = periodic(24 * 7 * 8, {{24.0, 1.0}, {168.0, 0.5}}, 0.3, 5);
  EXPECT_EQ(tf::detect_seasons(y, 3, 0.0), std::vector<std::int64_t>{168});
  // 10 and 31 are no multiples, but 31 lies within 5 % of 30.
  const auto z = periodic(31 * 12, {{10.0, 1.0}, {31.0, 1.0}}, 0.2, 6);
  const auto exact = tf::detect_seasons(z, 3, 0.0);
  EXPECT_EQ(exact.size(), 2u);
  EXPECT_EQ(tf::detect_seasons(z, 3, 5.0), std::vector<std::int64_t>{31});
}

TEST(SeasonPicker, AnswersAndLimits) {
  const tf::SeasonPicker picker(0.0);
  const auto y = periodic(144, {{12.0, 1.0}}, 0.3, 1);
  EXPECT_EQ(picker.season_length(y), 12);
  EXPECT_EQ(picker.multi_season_length(2, y), std::vector<std::int64_t>{12});
  EXPECT_TRUE(picker.multi_season_length(0, y).empty());
  const std::vector<double> few(tf::kMinSeasonData - 1, 1.0);
  EXPECT_EQ(picker.season_length(few), -1);
  EXPECT_EQ(picker.multi_season_length(3, few), std::vector<std::int64_t>{-1});
  EXPECT_EQ(picker.season_length(periodic(100, {}, 1.0, 2)), 1);
  // Non-finite values are filled along a line first.
  auto holes = y;
  holes[10] = std::numeric_limits<double>::quiet_NaN();
  holes[50] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(picker.season_length(holes), 12);
  EXPECT_THROW(picker.multi_season_length(-1, y), std::invalid_argument);
  EXPECT_THROW(tf::SeasonPicker(-1.0), std::invalid_argument);
  EXPECT_THROW(tf::SeasonPicker(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
}

TEST(Seasons, AWanderingLevelDoesNotHideAQuarterlySeason) {
  // A random walk with drift (quarterly growth as in log GDP) and a small
  // quarterly profile: the linearly detrended series is mostly the walk.
  const std::vector<double> profile{1.0, 0.3, -0.4, -0.9};
  int found = 0;
  for (unsigned seed = 0; seed < 10; ++seed) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> step(0.008, 0.008);
    std::vector<double> y(200);
    double level = 7.5;
    for (std::size_t t = 0; t < y.size(); ++t) y[t] = (level += step(gen)) + 0.01 * profile[t % 4];
    found += tf::detect_seasons(y, 3, 0.0) == std::vector<std::int64_t>{4};
  }
  EXPECT_GE(found, 9);
}

TEST(Seasons, StrongestSeasonUpToALength) {
  // Hourly data with daily and weekly seasons: the week, or the day when
  // the week is longer than allowed; nothing in noise or below 2.
  const auto y = periodic(24 * 7 * 8, {{24.0, 1.0}, {168.0, 0.5}}, 0.3, 5);
  EXPECT_EQ(tf::strongest_season_up_to(y, 200), 168);
  EXPECT_EQ(tf::strongest_season_up_to(y, 48), 24);
  EXPECT_EQ(tf::strongest_season_up_to(y, 20), 1);
  EXPECT_EQ(tf::strongest_season_up_to(y, 1), 1);
  EXPECT_EQ(tf::strongest_season_up_to(periodic(300, {}, 1.0, 2), 50), 1);
  const auto trended = periodic(240, {{7.0, 1.0}}, 0.3, 4, 0.5);
  EXPECT_EQ(tf::strongest_season_up_to(trended, 60), 7);
}
