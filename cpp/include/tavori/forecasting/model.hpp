#pragma once
// Online forecasting models: learn one (time, value) observation at a time,
// forecast ahead, give prediction bounds and serialise their whole state.
//
// A model first collects a training block.  When the block is full it
// estimates its parameters on it (Holt-Winters: smoothing parameters and
// initial state by least one-step squared error, trend form by AICc;
// ARIMA/ARMA: order search by AICc over conditional least squares fits;
// BATS: structure by AICc, parameters by least squares; ARIMAX: at the end of
// the first update call, on all its rows) and from then on updates its state
// with every new observation.  The automatic model keeps its own history and
// chooses a member on a held-back tail of it (see auto.cpp).
//
// Re-estimation as the history grows: a model keeps the latest values on its
// grid (the retained history: kRetainedHistory values, or the training block
// when that is longer, or more where a kind asks for it through
// retained_history()).  It estimates again on the retained history each time
// the steps taken since the last estimation reach a share of that history
// (refit_share(): a quarter, a sixth for BATS) or the model's season,
// whichever is longer: the gaps stay a bounded
// fraction of the history, so a model fed one value at a time forecasts
// from parameters about as recent as those of a model given the same values
// in one call (kinds without a cheap re-estimation of their parameters,
// the exogenous family, only follow the doubling schedule below).  When the
// steps since the last full estimation reach the
// length of the block it used (a doubling schedule), the fit hook estimates
// everything again (orders, trend and season choices included); in between
// the refit hook re-estimates the parameters of the chosen structure,
// starting from the current ones, which costs a fraction of a full fit
// (Holt-Winters also weighs its other trend forms there, at the parameters
// its last full fit found for them).  The
// total work stays linear in the length of the series and an update costs
// O(1) amortised.  Either re-runs the filter over the retained history, so
// the states continue from the new parameters; the one-step forecasts
// already recorded (forecast_at of past times) stay as they were made, and
// the error record starts again from the in-sample one-step errors of the
// new parameters (scaled as those of a first fit), so that the bounds of a
// model fed one value at a time match those of the same model given the
// same values in one call.  A fit that fails keeps the previous parameters,
// states and error record.  The sizes the settings fix (training block, initial seasons) are
// the first block only.
//
// Batches: the observations of one update call over sequences are one batch.
// Estimation waits for the end of the batch and then happens once, on the
// retained history, if the schedule calls for it: a whole history given in
// one call is fitted once, on all of it (up to the retained length).
//
// Times are integers.  The model works on a regular grid whose step is the
// median spacing of the times it has seen (robust to a few long gaps;
// average_interval() stays the mean spacing).  A time that skips grid steps
// is a gap: the missing steps are filled by linear interpolation when the
// settings carry an interpolator, otherwise the model carries its own
// forecasts through them; the retained history (a training block too) is
// always filled along the line, so that re-estimation works on data.  A gap
// longer than both the training block and the history kept before it starts
// the history again after it (its line would be most of what the model
// learns from).
// Non-finite values are skipped.
//
// Every model keeps its one-step forecasts of the latest kPastForecasts
// observations, so forecast_at answers for past times too, and a running
// mean squared one-step error from which bounds_at builds prediction bounds.
// Beside it the record keeps each error relative to the forecast it was made
// against.  Where every such forecast is positive and the errors are
// significantly more likely proportional to the level than of one size
// throughout (the normal likelihood of the relative errors, taken back to the
// scale of the values, against that of the errors themselves, by Vuong's test:
// the choice between multiplicative and additive errors for the same
// forecasts), the bounds scale with the forecast they surround: a series
// whose swing grows with its level gets bounds that widen with it.  A model
// fitted to the logarithm of the values (ARIMA's logarithmic route) makes
// errors of that kind by construction: its bounds scale with the forecast
// unless the errors are significantly better told as of one size.  They stay
// symmetric about the forecast.
//
// Kinds: "holt_winters", "arima", "arma", "bats" (Box-Cox, damped trend,
// plain or trigonometric seasons for the detected season lengths, ARMA
// errors), "auto" (the other kinds side by side, forecasting with the one that
// forecast a held-back tail of its history best) and the exogenous family "arimax", "arimax_palr",
// "arimax_rsar", "arimax_rar", "arimax_dmlr" (regression on exogenous columns
// with ARMA errors; see arimax.cpp for what sets the variants apart).  An
// exogenous model takes its values together with one exogenous row each, at
// consecutive times, and forecasts with the exogenous row of the target step.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavori/forecasting/settings.hpp"

namespace tavori::forecasting {

inline constexpr std::size_t kPastForecasts = 10000;
inline constexpr std::size_t kRetainedHistory = 5000;  // values re-estimation works on, at least
inline constexpr std::int32_t kMaxArOrder = 8;   // p of a negative p_max
inline constexpr std::int32_t kMaxMaOrder = 5;   // q of a negative q_max
inline constexpr std::int64_t kMinBatsTraining = 8;

struct Bounds {
  double lower;
  double upper;
};

// Standard normal quantile (inverse CDF), p in (0, 1).
double normal_quantile(double p);

// Running median of positive integer spacings, kept as counts per distinct
// spacing (regular times need one entry).
class SpacingMedian {
 public:
  void add(std::int64_t spacing, std::int64_t count = 1);
  // Median of the spacings added, 0 before the first.
  double median() const;
  std::int64_t count() const { return total_; }
  const std::map<std::int64_t, std::int64_t>& counts() const { return counts_; }

 private:
  std::map<std::int64_t, std::int64_t> counts_;
  std::int64_t total_ = 0;
  std::int64_t mid_key_ = 0;  // spacing at rank (total_ - 1) / 2
  std::int64_t below_ = 0;    // spacings below mid_key_
};

// Sums over one-step errors e made against positive forecasts f, with
// r = e / f and l = log f, behind the choice between errors of one size and
// errors proportional to the level.
struct ErrorFormSums {
  std::int64_t n = 0;
  double e2 = 0.0, r2 = 0.0, l = 0.0, l2 = 0.0, e4 = 0.0, r4 = 0.0, e2r2 = 0.0, e2l = 0.0, r2l = 0.0;

  void add(double error, double forecast);
  // Mean of r^2 when the errors are significantly better told as
  // proportional to the level than as of one size (see model.cpp); NaN
  // otherwise.  With proportional_expected (a model whose errors are
  // proportional by construction) the roles turn: the mean of r^2 unless
  // the errors are significantly better told as of one size.
  double relative_variance(bool proportional_expected = false) const;
};

class Model {
 public:
  virtual ~Model() = default;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // One of the kinds above.
  const std::string& kind() const { return kind_; }
  const Settings& settings() const { return settings_; }

  // Takes one observation.  Throws std::invalid_argument for a time not after
  // the last update; a non-finite value is skipped.
  void update(std::int64_t time, double value);
  // Takes observations in order, as one batch; all times are checked before
  // any is taken.
  void update(std::span<const std::int64_t> times, std::span<const double> values);
  // Exogenous models: takes values with their exogenous rows (row-major,
  // `width` columns, the same width every call) at the times following the
  // last update.  A row with a non-finite value is skipped; a non-finite
  // exogenous entry or a changed width throws std::invalid_argument.  One
  // batch.
  void update(std::span<const double> values, std::span<const double> exogenous, std::size_t width);

  // Between begin_batch and end_batch single updates hold estimation back;
  // end_batch estimates once if the schedule calls for it.  The sequence
  // updates are batches of their own.  A model made of other models (the
  // automatic one) passes the batch on to them.
  virtual void begin_batch();
  virtual void end_batch();

  bool takes_exogenous() const;
  // Width of the exogenous rows taken so far, -1 before the first.
  std::int64_t exogenous_width() const { return tracker_.exog_width; }

  bool is_initialized() const { return fitted(); }
  // Why the model has made none yet (empty once initialised): too few values
  // for its first fit, values its kind cannot take, or values whose
  // arithmetic overflows.  Not part of the state: a copy tells what its
  // history tells.
  virtual std::string no_model_reason() const;
  // Forgets everything learned; the settings stay.
  void reset();

  // Forecast for a time after the last update (steps ahead on the model's
  // grid, at least one), or the one-step forecast made for the latest update
  // at or before a past time.  NaN when the model cannot tell.
  double forecast_at(double time) const;
  // The same for many times in one pass (one forecast path as long as the
  // farthest future time asks for); out has the size of times.
  void forecast_at(std::span<const double> times, std::span<double> out) const;
  // Forecast `steps` (at least 1) regular steps after the last update.  An
  // exogenous model takes the exogenous row of that step (the rows of the
  // steps in between are taken on the line from the last row seen); other
  // models ignore the row.  NaN before initialisation.
  double forecast_ahead(std::int64_t steps, std::span<const double> exogenous_row) const;
  // Prediction bounds at a confidence level in (0, 1), from the running
  // one-step error variance (relative to the level where the errors call for
  // it, see above) and the model's h-step variance growth.
  Bounds bounds_at(double time, double confidence) const;
  // The same for many times in one pass.
  void bounds_at(std::span<const double> times, double confidence, std::span<double> lower,
                 std::span<double> upper) const;
  // Variance of the j-step forecast error over the one-step variance, j = 1..h.
  std::vector<double> error_growth(std::size_t h) const;
  // Forecasts of the next h regular steps after the last update (NaN before
  // initialisation).
  std::vector<double> forecast_steps(std::size_t h) const;

  // Time of the latest update, -1 before the first.
  std::int64_t last_time_updated() const;
  // Mean spacing of the times seen, 0 before the second update.
  double average_interval() const;
  // Step of the model's grid: the median spacing of the times seen, 0 before
  // the second update.
  double grid_step() const;
  // Mean squared one-step error (in-sample errors of the training block
  // included) over the error window of the settings, NaN before
  // initialisation.
  virtual double error_variance() const;
  // Mean squared one-step error relative to the forecast it was made against,
  // when the errors are better told as proportional to the level than as of
  // one size (bounds then scale with the forecast); NaN otherwise and before
  // initialisation.
  virtual double relative_error_variance() const;
  // The same two over every error on record (since the latest estimation),
  // whatever window the settings keep: what the model's kind gives with the
  // full error history.
  double full_error_variance() const;
  double full_relative_error_variance() const;
  std::int64_t observations() const;

  // Fitted parameters by name (empty before initialisation).
  std::vector<std::pair<std::string, double>> parameters() const;

  // Whole state (settings included) as bytes, ending in a checksum;
  // deserialize gives an equal, independent model.  States written by earlier
  // format versions still read.  Throws std::invalid_argument ("forecasting
  // model state: ...") for damaged bytes or bytes it cannot read.
  std::string serialize() const;
  static std::unique_ptr<Model> deserialize(std::string_view bytes);
  std::unique_ptr<Model> clone() const { return deserialize(serialize()); }

 protected:
  class Writer;
  class Reader;

  Model(std::string kind, const Settings& settings);

  // Fitted and able to forecast.
  virtual bool fitted() const = 0;
  // Length of the training block the first fit needs.
  virtual std::size_t training_size() const = 0;
  // Values kept for re-estimation (the training block is kept in any case).
  // A kind whose choices need longer histories (many seasons) asks for more.
  virtual std::size_t retained_history() const { return kRetainedHistory; }
  // Estimates the model on a regular block, first fit and re-estimation
  // alike, leaving its state at the end of the block; on success fills
  // in_sample with the one-step forecasts of the block (NaN where none) and
  // returns true.  On failure the base restores the previous fit (read back
  // from write_fit), so fit may leave its members half-changed.
  virtual bool fit(std::span<const double> block, std::vector<double>& in_sample) = 0;
  // Re-estimation between full ones, for a kind whose cheap_refit() is
  // true: like fit, but the structure the last fit chose (season, orders,
  // trend form) is kept and the search starts from the current parameters.
  virtual bool refit(std::span<const double> block, std::vector<double>& in_sample) {
    return fit(block, in_sample);
  }
  // True when refit costs a fraction of fit: re-estimation then follows the
  // bounded gaps; otherwise it waits for the doubling schedule of full ones.
  virtual bool cheap_refit() const { return false; }
  // Re-estimation waits for at least 1 / refit_share() of the retained
  // history.
  virtual std::size_t refit_share() const { return 4; }
  // Length of the fitted model's longest season (1 for none): the shortest
  // gap between re-estimations.
  virtual std::size_t season_steps() const { return 1; }
  // The fitted model forecasts the logarithm of the values: its errors are
  // proportional to the level by construction, so the bounds scale with the
  // forecast unless its errors are significantly better told as of one size.
  virtual bool errors_scale_with_level() const { return false; }
  // Parameters the latest fit estimated from its block (coefficients and
  // initial states), read right after fit: the in-sample one-step errors of
  // a first fit are scaled up by n / (n - k) in variance, since a fitted
  // model's errors on its own block understate those it will make.
  virtual std::size_t estimated_parameters() const { return 0; }
  // Forecasts of the next h regular steps, h >= 1.
  virtual void forecast_path(std::span<double> out) const = 0;
  // Variance of the j-step forecast error over the one-step variance, j = 1..h.
  virtual void variance_growth(std::span<double> out) const = 0;
  // Takes the next regular step.
  virtual void advance(double value) = 0;
  virtual void clear_fit() = 0;
  // The model kind's own part of the state.  read_fit learns the format
  // version of the bytes from r.version(): fields added after version 1 are
  // read only when it is at least the version that added them (see
  // serial.hpp), with defaults for older states.
  virtual void write_fit(Writer& w) const = 0;
  virtual void read_fit(Reader& r) = 0;
  virtual void fitted_parameters(std::vector<std::pair<std::string, double>>& out) const = 0;
  // Exogenous models: forecast `steps` ahead with the exogenous row of that step.
  virtual double forecast_with(std::int64_t steps, std::span<const double> exogenous_row) const;
  // Why a first fit of the block made no model; the default tells values
  // that overflow the estimation and otherwise that no model was found.
  virtual std::string fit_refusal(std::span<const double> block) const;
  // Takes one observation.  The default works on the regular grid: it
  // collects the training block, fits, fills gaps and advances; a model that
  // keeps its own clock (the automatic one) replaces it.
  virtual void observe(std::int64_t time, double value);

  double one_step() const;
  // Factor of the in-sample one-step errors of a first fit: sqrt(n / (n - k))
  // for n finite forecasts in in_sample and k estimated parameters.
  double in_sample_error_scale(std::span<const double> in_sample) const;
  // Records the time of an observation (the clock behind last_time_updated).
  void note_time(std::int64_t time, double value);
  // Records a one-step error and the forecast it was made against.
  void record_error(double error, double forecast);
  void record_forecast(std::int64_t time, double forecast);
  // Exogenous row of the observation being taken (empty outside an update),
  // and, within fit, the rows of the block being fitted, row-major.
  std::span<const double> current_exogenous() const { return current_row_; }
  std::span<const double> training_exogenous() const { return fit_rows_; }

 private:
  // Clock, retained history, estimation schedule, error record and past
  // one-step forecasts: the part of the state every model shares.
  struct Tracker {
    std::int64_t n_updates = 0;
    std::int64_t first_time = 0;
    std::int64_t last_time = -1;
    double last_value = 0.0;
    SpacingMedian spacings;
    // Latest values on the grid (gap steps filled) and their exogenous rows:
    // the training block before the first estimation.  Their times are kept
    // until then (for the in-sample forecasts of the first fit).
    std::deque<std::int64_t> hist_times;
    std::deque<double> hist_values;
    std::deque<double> hist_exog;
    std::int64_t since_fit = 0;   // grid steps taken since the last estimation
    std::int64_t fit_size = 0;    // block length of the last estimation
    std::int64_t since_full = 0;  // grid steps taken since the last full estimation
    std::int64_t full_size = 0;   // block length of the last full estimation
    std::int64_t n_errors = 0;
    double sum_sq_errors = 0.0;
    std::deque<double> recent_errors;      // latest error_history_length
    // The errors made against a positive forecast, for the choice of the
    // error form, and the forecasts behind the latest error_history_length
    // errors (NaN where not positive or not on record).
    ErrorFormSums forms;
    std::deque<double> recent_forecasts;
    std::deque<std::int64_t> past_times;   // latest kPastForecasts, time order
    std::deque<double> past_forecasts;
    std::int64_t exog_width = -1;
  };

  // Appends a grid step to the retained history.
  void retain(std::int64_t time, double value);
  std::size_t history_capacity() const;
  // First fit or re-estimation, when the schedule calls for it.
  void estimate_if_due();
  bool fit_on(std::size_t length, std::vector<double>& in_sample, bool full = true);
  void rebase_errors(std::span<const double> in_sample);
  double past_forecast(double time) const;
  std::int64_t steps_ahead(double time) const;
  void write_tracker(Writer& w) const;
  void read_tracker(Reader& r);

  std::string kind_;
  Settings settings_;
  Tracker tracker_;
  std::span<const double> current_row_;
  std::span<const double> fit_rows_;
  std::vector<double> fit_rows_buffer_;
  bool batch_ = false;
  std::string refusal_;  // of the latest first fit that failed, until one succeeds
};

// Makes an untrained model of a kind (see the list above).
// Throws std::invalid_argument for an unknown kind or settings out of range.
std::unique_ptr<Model> make_model(std::string_view kind, const Settings& settings);

// Checks the settings a kind reads; throws std::invalid_argument.
void validate(std::string_view kind, const Settings& settings);

}  // namespace tavori::forecasting
