#pragma once
// Season lengths of a regularly spaced series from its periodogram.
//
// The series is detrended (a series whose level wanders, by the KPSS test,
// is replaced by its first differences, since the wander would bury a
// season at the lowest frequencies) and tapered, its periodogram computed by
// FFT, and the frequencies whose power stands out of the local noise floor
// become candidate periods.  Each is rounded to a whole length (a long one within
// 2 % of a multiple of a stronger season to that multiple) and kept when the
// autocorrelation has a hill near it; lengths within 10 % are one season.
// Nested seasonal-profile F tests then turn a harmonic into its season (12
// shows peaks at 6, 4 and 3) and drop a multiple that explains nothing more.
// Of the seasons left, sub-seasons (lengths that divide a longer season's)
// are not reported.

#include <cstdint>
#include <span>
#include <vector>

namespace tavori::forecasting {

// Fewest values season detection works on.
inline constexpr std::size_t kMinSeasonData = 8;

// Up to max_seasons season lengths, strongest first; empty when there are
// fewer than kMinSeasonData values or no season stands out.  A season of
// length s is a sub-season of a longer one L when L lies within
// sub_season_percent_delta percent of a whole multiple of s (0: exact
// divisors only).
// Every length lies in [2, n / 2].
// With keep_sub_seasons the sub-seasons are reported too.
std::vector<std::int64_t> detect_seasons(std::span<const double> y, std::size_t max_seasons,
                                         double sub_season_percent_delta, bool keep_sub_seasons = false);

// The strongest season of y no longer than max_length, else the strongest
// such sub-season of a longer season (the day of half-hourly data with a
// weekly season, for a largest length of 48), 1 when there is none.
std::int64_t strongest_season_up_to(std::span<const double> y, std::int64_t max_length);

// The engine's season-length selector.
class SeasonPicker {
 public:
  // Throws std::invalid_argument for a negative or non-finite delta.
  explicit SeasonPicker(double sub_season_percent_delta);

  double sub_season_percent_delta() const { return delta_; }

  // The strongest season length, 1 when there is none, -1 for too little data.
  std::int64_t season_length(std::span<const double> y) const;
  // Up to max_seasons lengths, strongest first; {-1} for too little data.
  // Throws std::invalid_argument for a negative count.
  std::vector<std::int64_t> multi_season_length(std::int64_t max_seasons, std::span<const double> y) const;

 private:
  double delta_;
};

}  // namespace tavori::forecasting
