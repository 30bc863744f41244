#pragma once
// The Holt-Winters filter (level, optionally damped trend, additive or
// multiplicative season) and its estimation: smoothing parameters and initial
// state by least one-step squared error, trend form by AICc.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace tavori::forecasting {

struct HoltWintersParams {
  double alpha = 0.5;   // level
  double beta = 0.0;    // trend (error-correction form: beta = alpha * beta*)
  double gamma = 0.0;   // season
  bool multiplicative = false;
  double phi = 1.0;     // trend damping: 1 undamped, below 1 damped
};

// Level, trend and the seasonal factors of one season; season[phase] belongs
// to the next step.
struct HoltWintersState {
  double level = 0.0;
  double trend = 0.0;
  std::vector<double> season;
  std::int64_t phase = 0;
};

// phi + phi^2 + ... + phi^h for h = 1, 2, ... in turn, one term a step, so
// that a path of h steps costs O(h): the steps of trend in the forecasts.
class DampedSteps {
 public:
  explicit DampedSteps(double phi) : phi_(phi) {}
  // The sum for the next h.
  double next() {
    ++h_;
    if (phi_ == 1.0) return static_cast<double>(h_);
    power_ *= phi_;
    return sum_ += power_;
  }

 private:
  double phi_;
  std::int64_t h_ = 0;
  double sum_ = 0.0;
  double power_ = 1.0;
};

// phi + phi^2 + ... + phi^h: the steps of trend in an h-step forecast.
inline double damped_steps(double phi, std::int64_t h) {
  if (phi == 1.0) return static_cast<double>(h);
  DampedSteps steps(phi);
  double sum = 0.0;
  for (std::int64_t i = 0; i < h; ++i) sum = steps.next();
  return sum;
}

// Forecast h >= 1 steps ahead, whose trend steps damped_steps(p.phi, h) are
// given.
inline double hw_forecast_with(const HoltWintersState& s, const HoltWintersParams& p, std::int64_t h,
                               double trend_steps) {
  const double base = s.level + trend_steps * s.trend;
  const std::size_t m = s.season.size();
  const double factor = s.season[(static_cast<std::size_t>(s.phase) + static_cast<std::size_t>(h - 1)) % m];
  return p.multiplicative ? base * factor : base + factor;
}

// Forecast h >= 1 steps ahead.
inline double hw_forecast(const HoltWintersState& s, const HoltWintersParams& p, std::int64_t h) {
  return hw_forecast_with(s, p, h, damped_steps(p.phi, h));
}

// Takes observation y (error-correction form) and returns the one-step
// forecast that was made for it.
inline double hw_step(HoltWintersState& s, const HoltWintersParams& p, double y) {
  const std::size_t m = s.season.size();
  double& factor = s.season[static_cast<std::size_t>(s.phase)];
  const double damped = p.phi * s.trend;
  const double base = s.level + damped;
  double forecast, e;
  if (p.multiplicative) {
    forecast = base * factor;
    e = y - forecast;
    s.level = base + p.alpha * e / factor;
    s.trend = damped + p.beta * e / factor;
    factor += p.gamma * e / base;
  } else {
    forecast = base + factor;
    e = y - forecast;
    s.level = base + p.alpha * e;
    s.trend = damped + p.beta * e;
    factor += p.gamma * e;
  }
  // A wrap, not a remainder: the phase feeds the next step's load, and an
  // integer division would stand in the filter's critical path.
  const std::size_t next = static_cast<std::size_t>(s.phase) + 1;
  s.phase = next == m ? 0 : static_cast<std::int64_t>(next);
  return forecast;
}

// Variance of the j-step error over the one-step variance, j = 1 .. out.size()
// (additive-error formulas; for seasonal factors near one they serve the
// multiplicative model too).
void hw_variance_growth(const HoltWintersParams& p, std::int64_t season_length,
                        std::span<double> out);

// Initial state (before the first value) from a linear trend and the mean
// seasonal deviations of the block; season_length 1 means no season.
HoltWintersState hw_initial_state(std::span<const double> y, std::int64_t season_length,
                                  bool multiplicative);

// True when the filter with these parameters forgets its starting state, so
// that one-step errors stay bounded however long it runs online: the roots of
// the moving-average polynomial theta(B) of its reduced form
// (1 - phi B)^[beta != 0] (1 - B^m) y = theta(B) e lie outside the unit circle
// (m = 1 without a season).  The usual bounds on alpha, beta and gamma do not
// ensure this for seasonal models.  The additive form is used for the
// multiplicative model too.
bool hw_forecastable(const HoltWintersParams& p, std::int64_t season_length);

// Sum of squared one-step errors of the filter over y from `start`.
double hw_sse(std::span<const double> y, const HoltWintersState& start,
              const HoltWintersParams& p);

struct HoltWintersFit {
  HoltWintersParams params;
  HoltWintersState initial;  // state before the first value of the block
  double sse = std::numeric_limits<double>::quiet_NaN();
  std::size_t estimated = 0;  // parameters and initial states estimated
  // The best parameters found for each trend form (none, linear, damped; a
  // NaN alpha: none known), for later re-estimations to weigh the forms.
  std::vector<HoltWintersParams> forms;
};

// Smoothing parameters that minimise the one-step squared error on y, with
// 0 < alpha < 1, 0 < beta < alpha, 0 < gamma < 1 - alpha and, for a damped
// trend, 0.8 < phi < 0.98, among those for which hw_forecastable holds.  The
// initial state is estimated with them (exactly for the additive model, by
// Gauss-Newton steps for the multiplicative one) while that problem stays
// small.  Three trend forms are fitted (none: beta = 0 and trend 0; linear;
// damped) and the one of least AICc returned, counting the initial state, so
// that a trend that only follows noise is not extrapolated.  A
// multiplicative fit needs positive values and returns nothing otherwise.
std::optional<HoltWintersFit> fit_holt_winters(std::span<const double> y,
                                               std::int64_t season_length,
                                               bool multiplicative);

// Re-estimation of a fitted model on y: the smoothing parameters (and the
// initial state) of the season and trend form of `from`, by one short
// search starting at `from`.  The other trend forms of `forms` (as in
// HoltWintersFit) are scored at their parameters, and one of less AICc is
// searched from them and taken instead.  Empty when nothing forecastable is
// found.
std::optional<HoltWintersFit> refit_holt_winters(std::span<const double> y, std::int64_t season_length,
                                                 const HoltWintersParams& from,
                                                 std::span<const HoltWintersParams> forms);

}  // namespace tavori::forecasting
