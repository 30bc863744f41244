/*
 * Feeds timed values to a forecasting model and answers forecasts, error variances and bounds from
 * it, leaving the fitting and forecasting arithmetic to the concrete models that make_model
 * builds. An update checks its input, then observe fills any gap, scores the standing forecast
 * against the new value, advances the fitted state and retains the value; estimate_if_due then
 * decides whether to fit. They share tracker_, which holds the times, retained history, error
 * records and estimation schedule. Forecast times become whole steps of the median spacing.
 * serialize writes settings, tracker and fit, and deserialize reads them in that same order.
 */
#include "tavori/forecasting/model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "models.hpp"
#include "serial.hpp"
#include "tavori/interrupt.hpp"

namespace tavori::forecasting {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint32_t kMagic = 0x4d465654;  // "TVFM"
constexpr std::int64_t kMaxGapFill = 100000;     // steps filled for one gap at most
constexpr std::int64_t kMaxHorizon = 10000000;   // steps a forecast may reach
constexpr std::int64_t kObserveWork = 16;         // interrupt-check work of one observation
constexpr std::int64_t kMaxTraining = 100000000;
// Largest share of the in-sample errors counted as spent on parameters.
constexpr double kMaxParameterShare = 0.5;
// Values beyond this magnitude have squares (the estimations' squared
// errors) beyond the largest double.
constexpr double kSquareOverflow = 1.3e154;

[[noreturn]] void bad(const std::string& what) { throw std::invalid_argument(what); }

// A negative hi stands for the largest order, so it skips the comparison with lo: lo 2 with hi -1
// passes, lo 2 with hi 1 throws.
void check_order(const char* name, std::int32_t lo, std::int32_t hi, std::int32_t largest) {
  const std::string n(name);
  if (lo < 0) bad(n + "_min must not be negative");
  if (lo > largest) bad(n + "_min must be at most " + std::to_string(largest));
  if (hi > largest) bad(n + "_max must be at most " + std::to_string(largest) + " (negative for the largest)");
  if (hi >= 0 && hi < lo) bad(n + "_max must not be below " + n + "_min");
}

}  // namespace

// Wichura's AS241 (PPND16), accurate to about 1e-16.
double normal_quantile(double p) {
  // Written as a negation so that a NaN p also enters the branch; it equals neither 0 nor 1 and
  // comes out as NaN.
  if (!(p > 0.0 && p < 1.0)) {
    if (p == 0.0) return -std::numeric_limits<double>::infinity();
    if (p == 1.0) return std::numeric_limits<double>::infinity();
    return kNaN;
  }
  // The centre, p from 0.075 to 0.925, uses one rational function of 0.425 squared less q squared.
  // Multiplying it by q makes the result odd about the median, and exactly 0 at p = 0.5.
  const double q = p - 0.5;
  if (std::abs(q) <= 0.425) {
    const double r = 0.180625 - q * q;
    return q *
           (((((((2509.0809287301226727 * r + 33430.575583588128105) * r + 67265.770927008700853) * r +
                45921.953931549871457) * r + 13731.693765509461125) * r + 1971.5909503065514427) * r +
             133.14166789178437745) * r + 3.387132872796366608) /
           (((((((5226.495278852545925 * r + 28729.085735721942674) * r + 39307.89580009271061) * r +
                21213.794301586595867) * r + 5394.1960214247511077) * r + 687.1870074920579083) * r +
             42.313330701600911252) * r + 1.0);
  }
  // In the tails the smaller of the two tail probabilities is used, and the sign is put back at
  // the end. The square root of minus its logarithm is at most 5 down to a tail of about 1.4e-11;
  // beyond that the second set of coefficients applies.
  double r = q < 0.0 ? p : 1.0 - p;
  r = std::sqrt(-std::log(r));
  double val;
  if (r <= 5.0) {
    r -= 1.6;
    val = (((((((7.7454501427834140764e-4 * r + 0.0227238449892691845833) * r + 0.24178072517745061177) * r +
               1.27045825245236838258) * r + 3.64784832476320460504) * r + 5.7694972214606914055) * r +
            4.6303378461565452959) * r + 1.42343711074968357734) /
          (((((((1.05075007164441684324e-9 * r + 5.475938084995344946e-4) * r + 0.0151986665636164571966) * r +
               0.14810397642748007459) * r + 0.68976733498510000455) * r + 1.6763848301838038494) * r +
            2.05319162663775882187) * r + 1.0);
  } else {
    r -= 5.0;
    val = (((((((2.01033439929228813265e-7 * r + 2.71155556874348757815e-5) * r + 0.0012426609473880784386) * r +
               0.026532189526576123093) * r + 0.29656057182850489123) * r + 1.7848265399172913358) * r +
            5.4637849111641143699) * r + 6.6579046435011037772) /
          (((((((2.04426310338993978564e-15 * r + 1.4215117583164458887e-7) * r + 1.8463183175100546818e-5) * r +
               7.868691311456132591e-4) * r + 0.0148753612908506148525) * r + 0.13692988092273580531) * r +
            0.59983220655588793769) * r + 1.0);
  }
  return q < 0.0 ? -val : val;
}

// Settings common to the kinds are checked first, then those of the given kind; a kind that
// matches no branch falls through to the last line. Throws std::invalid_argument at the first rule
// broken, which deserialize turns into a read failure.
void validate(std::string_view kind, const Settings& s) {
  if (s.error_history_length < 1) bad("error_history_length must be at least 1");
  if (s.interpolation.kind == InterpolatorKind::kLinear) {
    if (s.interpolation.history_size < 1 || s.interpolation.future_size < 1)
      bad("an interpolator needs history and future sizes of at least 1");
  } else if (s.interpolation.kind != InterpolatorKind::kNone) {
    bad("unknown interpolator");
  }
  if (kind == "holt_winters") {
    std::int64_t block;
    if (s.sample_count_form) {
      if (s.number_of_samples < 1) bad("number_of_samples must be at least 1");
      // In this form a sample count that is one season long is doubled, giving a block of two
      // seasons, the same minimum that the other form asks of initial_training_seasons.
      block = s.is_season_length ? 2 * s.number_of_samples : s.number_of_samples;
    } else {
      if (s.samples_per_season < 1) bad("samples_per_season must be at least 1");
      if (s.initial_training_seasons < 2) bad("initial_training_seasons must be at least 2");
      // Compared by division so that the product below cannot overflow. With 3 seasons the limit
      // is 33333333 samples per season, so 50000000 is refused before it is multiplied.
      if (s.samples_per_season > kMaxTraining / s.initial_training_seasons) bad("training block too large");
      block = s.samples_per_season * s.initial_training_seasons;
    }
    if (block > kMaxTraining) bad("training block too large");
    return;
  }
  if (kind == "bats") {
    if (s.training_sample_size > kMaxTraining) bad("training_sample_size too large");
    return;
  }
  if (kind == "auto") {
    if (s.min_training_data < 1) bad("min_training_data must be at least 1");
    if (s.min_training_data > kMaxTraining) bad("min_training_data too large");
    return;
  }
  if (is_exogenous_kind(kind)) {
    if (s.min_training_data > kMaxTraining) bad("min_training_data too large");
    check_order("p", s.p_min, s.p_max, kMaxArOrder);
    check_order("q", s.q_min, s.q_max, kMaxMaOrder);
    return;
  }
  if (kind == "arima" || kind == "arma") {
    check_order("p", s.p_min, s.p_max, kMaxArOrder);
    check_order("q", s.q_min, s.q_max, kMaxMaOrder);
    if (kind == "arima" && (s.d < -1 || s.d > 2)) bad("d must be 0, 1, 2, or negative to choose it");
    if (kind == "arma" && s.d > 0) bad("an ARMA model takes no differencing");
    if (s.min_training_data > kMaxTraining) bad("min_training_data too large");
    return;
  }
  bad("unknown forecasting model kind '" + std::string(kind) + "'");
}

// Validation comes first, so the factories receive checked settings. It has also thrown on unknown
// kinds, which is why the last return can take what remains as "arima" or "arma".
std::unique_ptr<Model> make_model(std::string_view kind, const Settings& settings) {
  validate(kind, settings);
  if (kind == "holt_winters") return make_holt_winters(settings);
  if (kind == "bats") return make_bats(settings);
  if (kind == "auto") return make_auto(settings);
  if (is_exogenous_kind(kind)) return make_arimax(kind, settings);
  return make_arima(kind, settings);
}

// Keeps a running median over a sorted map of spacing to count. Between calls mid_key_ is the
// spacing that holds the lower median and below_ is how many recorded spacings are smaller, so one
// addition moves the position from where it stood instead of counting from the start.
void SpacingMedian::add(std::int64_t spacing, std::int64_t count) {
  if (count <= 0) return;
  counts_[spacing] += count;
  if (total_ == 0) {
    total_ = count;
    mid_key_ = spacing;
    below_ = 0;
  } else {
    total_ += count;
    if (spacing < mid_key_) below_ += count;
  }
  // Zero-based rank of the lower median: 1 for both three and four spacings. The loops restore
  // below_ <= rank < below_ + the count at mid_key_. They stay inside the map, since a rank under
  // below_ implies a smaller key and the rank is less than total_.
  const std::int64_t rank = (total_ - 1) / 2;
  auto it = counts_.find(mid_key_);
  while (rank < below_) {
    --it;
    below_ -= it->second;
  }
  while (rank >= below_ + it->second) {
    below_ += it->second;
    ++it;
  }
  mid_key_ = it->first;
}

// With an even total the two middle spacings are averaged if they differ. Spacings 10, 10, 30, 30
// leave mid_key_ at 10 with below_ 0; the upper rank 2 is not under 0 + 2, so the result is (10 +
// 30) / 2 = 20. No spacings give 0.
double SpacingMedian::median() const {
  if (total_ == 0) return 0.0;
  const auto it = counts_.find(mid_key_);
  const std::int64_t upper_rank = total_ / 2;
  if (upper_rank < below_ + it->second) return static_cast<double>(mid_key_);
  return 0.5 * (static_cast<double>(mid_key_) + static_cast<double>(std::next(it)->first));
}

bool Model::takes_exogenous() const { return is_exogenous_kind(kind_); }

Model::Model(std::string kind, const Settings& settings)
    : kind_(std::move(kind)), settings_(settings) {}

namespace {

// Spacing of two update times; throws when it does not fit.
std::int64_t spacing_of(std::int64_t last, std::int64_t time) {
  std::int64_t diff;
  // Two 64-bit times can lie further apart than 64 bits hold, such as a large negative and a large
  // positive one. Refusing them here lets observe and note_time subtract times without a check.
  if (__builtin_sub_overflow(time, last, &diff)) {
    bad("update time " + std::to_string(time) + " is too far from the last update time " + std::to_string(last));
  }
  return diff;
}

}  // namespace

// While batch_ is set, observe leaves out its closing estimation, so a batch is normally fitted
// once, in end_batch, on the history it leaves. The exception is the fit observe makes before a
// long gap clears the history.
void Model::begin_batch() { batch_ = true; }

void Model::end_batch() {
  batch_ = false;
  estimate_if_due();
}

// A non-finite value is dropped before its time is looked at: it raises no error for a time out of
// order, and the next finite value sees a longer gap instead.
void Model::update(std::int64_t time, double value) {
  if (takes_exogenous() && tracker_.exog_width > 0)
    bad("this model takes its values with their exogenous rows");
  if (!std::isfinite(value)) return;
  if (tracker_.n_updates > 0) {
    if (time <= tracker_.last_time) {
      bad("update time " + std::to_string(time) + " is not after the last update time " +
          std::to_string(tracker_.last_time));
    }
    // Called for its exception; the difference itself is not needed here.
    spacing_of(tracker_.last_time, time);
  }
  // A negative width means that it is still undecided. The first value taken without a row settles
  // it at 0, after which the overload with rows refuses a width other than 0.
  if (takes_exogenous()) tracker_.exog_width = 0;
  observe(time, value);
}

void Model::update(std::span<const std::int64_t> times, std::span<const double> values) {
  if (takes_exogenous() && tracker_.exog_width > 0)
    bad("this model takes its values with their exogenous rows");
  if (times.size() != values.size()) {
    bad("update needs as many times as values (" + std::to_string(times.size()) + " and " +
        std::to_string(values.size()) + ")");
  }
  // The times are checked in a pass of their own, before tracker_ changes, so a refused batch
  // leaves the model as it was. Times beside non-finite values are skipped here just as in the
  // pass that observes.
  bool seen = tracker_.n_updates > 0;
  std::int64_t last = tracker_.last_time;
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (!std::isfinite(values[i])) continue;
    if (seen) {
      if (times[i] <= last) {
        bad("update times must increase: " + std::to_string(times[i]) + " follows " + std::to_string(last));
      }
      spacing_of(last, times[i]);
    }
    seen = true;
    last = times[i];
  }
  if (takes_exogenous()) tracker_.exog_width = 0;
  begin_batch();
  try {
    InterruptCheck check;
    for (std::size_t i = 0; i < times.size(); ++i) {
      check(kObserveWork);
      if (std::isfinite(values[i])) observe(times[i], values[i]);
    }
  } catch (...) {
    // Values observed before the exception stay in the model, without the closing estimation. The
    // flag has to be cleared, or later single updates would go on postponing theirs.
    batch_ = false;
    throw;
  }
  end_batch();
}

// Values come here without times: those that are finite are numbered one after the other, from 0
// for a new model. The exogenous values are laid out row by row, so 3 values with width 2 need 6
// of them.
void Model::update(std::span<const double> values, std::span<const double> exogenous, std::size_t width) {
  if (!takes_exogenous()) bad("a '" + kind_ + "' model takes no exogenous rows");
  if (width == 0 && !exogenous.empty()) bad("exogenous rows of width 0 must be empty");
  if (width > 0 && exogenous.size() != values.size() * width) {
    bad("update needs one exogenous row per value (" + std::to_string(values.size()) + " values, " +
        std::to_string(exogenous.size() / width) + " rows)");
  }
  // The first call settles the width, and later calls have to match it, because hist_exog is one
  // flat sequence that is cut into rows by this single width.
  if (tracker_.exog_width >= 0 && static_cast<std::size_t>(tracker_.exog_width) != width) {
    bad("exogenous rows have " + std::to_string(width) + " columns, earlier ones had " +
        std::to_string(tracker_.exog_width));
  }
  // Rows beside non-finite values may hold anything, since those values are skipped along with
  // their rows.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) continue;
    for (std::size_t j = 0; j < width; ++j)
      if (!std::isfinite(exogenous[i * width + j])) bad("exogenous values must be finite");
  }
  // The finite values take the times last_time + 1 to last_time + taken. The test subtracts from
  // the largest time rather than adding to the last one, so it cannot overflow itself.
  const auto taken = static_cast<std::int64_t>(
      std::count_if(values.begin(), values.end(), [](double v) { return std::isfinite(v); }));
  if (tracker_.n_updates > 0 && taken > std::numeric_limits<std::int64_t>::max() - tracker_.last_time) {
    bad("update times would pass the largest time");
  }
  tracker_.exog_width = static_cast<std::int64_t>(width);
  begin_batch();
  try {
    InterruptCheck check;
    for (std::size_t i = 0; i < values.size(); ++i) {
      check(kObserveWork);
      if (!std::isfinite(values[i])) continue;
      // A view into the caller's array that retain copies from. It is reset on both ways out of
      // the loop, so that it does not outlive the call.
      current_row_ = exogenous.subspan(i * width, width);
      // A skipped value uses up no time, so the steps between values taken here are 1 and observe
      // finds no gap to fill.
      const std::int64_t time = tracker_.n_updates > 0 ? tracker_.last_time + 1 : 0;
      observe(time, values[i]);
    }
  } catch (...) {
    batch_ = false;
    current_row_ = {};
    throw;
  }
  current_row_ = {};
  end_batch();
}

// Has to run after observe has used last_time and last_value as the previous observation. Each
// update but the first adds one spacing, hence the rule that the spacing count is n_updates - 1,
// which read_tracker checks.
void Model::note_time(std::int64_t time, double value) {
  Tracker& tr = tracker_;
  if (tr.n_updates == 0) {
    tr.first_time = time;
  } else {
    tr.spacings.add(time - tr.last_time);
  }
  tr.last_time = time;
  tr.last_value = value;
  ++tr.n_updates;
}

// Takes one finite value whose time has been checked by the caller. The order matters: fill the
// gap, forecast, record the error, advance, retain, note the time, and then estimate with the new
// value included.
void Model::observe(std::int64_t time, double value) {
  Tracker& tr = tracker_;
  std::int64_t steps = 1;
  if (tr.spacings.count() > 0) {
    // The gap is measured in median spacings, before this one is added to them. With a median of
    // 10, a gap of 34 gives 3.4, rounded to 3 steps, so two values are missing; a gap of 4 still
    // counts as one step.
    const double ratio = static_cast<double>(time - tr.last_time) / tr.spacings.median();
    steps = std::clamp<std::int64_t>(std::llround(ratio), 1, kMaxGapFill);
  }
  const bool linear = settings_.interpolation.kind == InterpolatorKind::kLinear;
  // A gap longer than both the training block and the history kept so far
  // would make its line the bulk of what the model learns from: the history
  // starts again after it (the state still carries through it).  A full
  // training block before it is fitted first, within a batch too.
  const auto missing = static_cast<std::size_t>(steps - 1);
  // With a training block of 20 and 50 values kept, 50 missing values are still filled in, while
  // 51 restart the history.
  const bool restart = missing > std::max<std::size_t>(training_size(), tr.hist_values.size());
  if (restart && !fitted()) estimate_if_due();
  // Read after the estimation above, which may just have produced the first fit; the gap is then
  // carried through by the new model.
  const bool fitted_now = fitted();
  if (restart) {
    tr.hist_times.clear();
    tr.hist_values.clear();
    tr.hist_exog.clear();
  }
  for (std::int64_t k = 1; k < steps; ++k) {
    // The retained history (a training block included) is kept regular along
    // a line; a fitted model's state takes the interpolator's values or its
    // own forecasts.  Re-estimation then works on data, not on forecasts.
    const double frac = static_cast<double>(k) / static_cast<double>(steps);
    // From 10 to 40 in 3 steps the line gives 20 and 30. The history gets these values under
    // either setting of the interpolator, which only decides what the fitted state is advanced
    // with.
    const double line = tr.last_value + (value - tr.last_value) * frac;
    if (fitted_now) advance(linear ? line : one_step());
    if (!restart) retain(tr.last_time + std::llround(frac * static_cast<double>(time - tr.last_time)), line);
  }
  if (fitted_now) {
    // The forecast must be taken before advance(value), after which one_step would look at the
    // following value. Filled steps record no forecast and no error, so the error record rests on
    // real observations.
    const double forecast = one_step();
    record_forecast(time, forecast);
    if (std::isfinite(forecast)) record_error(value - forecast, forecast);
    advance(value);
  }
  retain(time, value);
  note_time(time, value);
  // Within a batch this is left to end_batch.
  if (!batch_) estimate_if_due();
}

// The history has to hold a whole training block, or the first fit would never come due; the floor
// of 1 keeps the newest value even when both sizes are 0.
std::size_t Model::history_capacity() const {
  return std::max({retained_history(), training_size(), std::size_t{1}});
}

void Model::retain(std::int64_t time, double value) {
  Tracker& tr = tracker_;
  // Times serve only to record the in-sample forecasts of the first fit.
  if (!fitted()) tr.hist_times.push_back(time);
  tr.hist_values.push_back(value);
  const auto width = static_cast<std::size_t>(std::max<std::int64_t>(tr.exog_width, 0));
  if (width > 0) {
    // A value that comes without a row of this width gets a row of zeros, so that hist_exog stays
    // exactly width times as long as hist_values. fit_on cuts rows by that rule and read_tracker
    // checks it.
    if (current_row_.size() == width) {
      tr.hist_exog.insert(tr.hist_exog.end(), current_row_.begin(), current_row_.end());
    } else {
      tr.hist_exog.insert(tr.hist_exog.end(), width, 0.0);
    }
  }
  // Both counters run over retained values, filled steps included, so a filled gap also brings the
  // next estimation closer.
  ++tr.since_fit;
  ++tr.since_full;
  const std::size_t cap = history_capacity();
  while (tr.hist_values.size() > cap) {
    // Equal sizes mean that times are still being kept, before the first fit; afterwards
    // hist_times is empty. The comparison has to come before hist_values loses its front value.
    if (tr.hist_times.size() == tr.hist_values.size()) tr.hist_times.pop_front();
    tr.hist_values.pop_front();
    for (std::size_t j = 0; j < width; ++j) tr.hist_exog.pop_front();
  }
}

// Fits the latest `length` values of the retained history (a full
// estimation, or a re-estimation of the parameters).
bool Model::fit_on(std::size_t length, std::vector<double>& in_sample, bool full) {
  const Tracker& tr = tracker_;
  const std::size_t n = tr.hist_values.size();
  // Requires length to be at most the number of values kept. Values and rows are cut at the same
  // observation, so row i of the buffer belongs to block[i].
  const std::size_t first = n - length;
  const std::vector<double> block(tr.hist_values.begin() + static_cast<std::ptrdiff_t>(first), tr.hist_values.end());
  const auto width = static_cast<std::size_t>(std::max<std::int64_t>(tr.exog_width, 0));
  fit_rows_buffer_.assign(tr.hist_exog.begin() + static_cast<std::ptrdiff_t>(first * width), tr.hist_exog.end());
  // fit and refit are passed the values alone; the matching rows stand in fit_rows_ for the length
  // of the call and are withdrawn whether it returns or throws.
  fit_rows_ = fit_rows_buffer_;
  bool ok = false;
  try {
    ok = full ? fit(block, in_sample) : refit(block, in_sample);
  } catch (...) {
    fit_rows_ = {};
    throw;
  }
  fit_rows_ = {};
  fit_rows_buffer_ = {};
  // Finite values whose fit forecasts a non-finite value (their arithmetic
  // overflowed) made no model.
  if (ok && !takes_exogenous() && !std::isfinite(one_step())) return false;
  // The callers pair in_sample[i] with a retained value, so a result of any other length counts as
  // a failed fit.
  return ok && in_sample.size() == length;
}

// Works in one of three ways: a fitted model is re-estimated when its schedule says so, an
// unfitted one with enough history gets its first fit, and a failed first fit drops the oldest
// values and waits. Failure is not an exception here: a fitted model keeps its previous fit, an
// unfitted one stays without.
void Model::estimate_if_due() {
  Tracker& tr = tracker_;
  const std::size_t n = tr.hist_values.size();
  const std::size_t need = std::max<std::size_t>(training_size(), 1);
  std::vector<double> in_sample;
  if (fitted()) {
    // A full estimation is due once as many values have been retained as the last one used. After
    // one on 100 values the next comes 100 values later; if the history then holds 200, the one
    // after that waits for 200 more.
    const bool full = tr.since_full >= tr.full_size;
    if (!full) {
      if (!cheap_refit()) return;
      // Between full estimations the parameters alone are re-estimated. With 200 values kept, a
      // refit_share of 10 and a season of 12, this waits for max(20, 12, 1) = 20 new values.
      const auto gap = static_cast<std::int64_t>(std::max({n / refit_share(), season_steps(), std::size_t{1}}));
      if (tr.since_fit < gap) return;
    }
    // Reset before the attempt, so that a failed re-estimation waits out the gap again instead of
    // being repeated at each value.
    tr.since_fit = 0;
    if (n < need) {  // a state read from an older format: no history yet
      if (full) tr.since_full = 0;
      return;
    }
    // The previous fit, to fall back on.
    Writer saved;
    write_fit(saved);
    const std::string bytes = saved.take();
    // The estimation may have overwritten the fit in place, so a failure clears it and reads the
    // saved bytes back. The error record is rebuilt only after success, since with the old
    // parameters the old errors still hold.
    if (!fit_on(n, in_sample, full)) {
      clear_fit();
      Reader r(bytes, kStateVersion);
      read_fit(r);
    } else {
      rebase_errors(in_sample);
    }
    // The sizes are set after a failure too: the schedule moves on whichever fit is kept.
    tr.fit_size = static_cast<std::int64_t>(n);
    if (full) {
      tr.since_full = 0;
      tr.full_size = static_cast<std::int64_t>(n);
    }
    return;
  }
  if (n < need) return;
  // First fit: on all the history (a batch may bring more than the block),
  // else on the latest block.
  bool ok = fit_on(n, in_sample);
  std::size_t length = n;
  // All the history may fail where its latest part succeeds, for example when the older values
  // behave differently. With n equal to need, a second attempt would see the same values.
  if (!ok && n > need) {
    clear_fit();
    ok = fit_on(need, in_sample);
    length = need;
  }
  if (ok) {
    refusal_.clear();
    const std::size_t first = n - length;
    // The first fit fills the records as though the model had been forecasting all along, so past
    // forecasts and bounds are available at once. Each error is widened by this factor; the
    // recorded forecasts are not.
    const double scale = in_sample_error_scale(in_sample);
    for (std::size_t i = 0; i < length; ++i) {
      record_forecast(tr.hist_times[first + i], in_sample[i]);
      if (std::isfinite(in_sample[i])) {
        record_error(scale * (tr.hist_values[first + i] - in_sample[i]), in_sample[i]);
      }
    }
    // The in-sample forecasts now have their times, so the times can go. From here on an empty
    // hist_times beside a filled hist_values is the normal state.
    tr.hist_times.clear();
    tr.fit_size = tr.full_size = static_cast<std::int64_t>(length);
    tr.since_fit = tr.since_full = 0;
    return;
  }
  clear_fit();
  {
    const std::vector<double> block(tr.hist_values.end() - static_cast<std::ptrdiff_t>(length), tr.hist_values.end());
    // The reason is worked out before the values are dropped, on the block that the last attempt
    // used.
    refusal_ = fit_refusal(block);
  }
  // Not fit for this block: slide it on and try again when as many new
  // observations have come as were dropped.
  const std::size_t keep = need - std::min(need, std::max<std::size_t>(need / 4, 1));
  const auto width = static_cast<std::size_t>(std::max<std::int64_t>(tr.exog_width, 0));
  // A need of 20 keeps the latest 15 values, so 5 new ones bring the next attempt; a need of 1
  // keeps none. Times, values and rows are dropped together to stay aligned.
  while (tr.hist_values.size() > keep) {
    tr.hist_times.pop_front();
    tr.hist_values.pop_front();
    for (std::size_t j = 0; j < width; ++j) tr.hist_exog.pop_front();
  }
  tr.since_fit = 0;
}

// The error record of a re-estimation: the scaled in-sample one-step errors
// of the new parameters over the retained history, as for a first fit.  The
// errors made since the start with earlier parameters (those of a first fit
// on a few values, most of all) would otherwise widen the bounds of a model
// fed one value at a time for good, beyond those of the same model given the
// same values in one call.
void Model::rebase_errors(std::span<const double> in_sample) {
  Tracker& tr = tracker_;
  // in_sample covers the latest values of the history, so its entry i belongs to hist_values[first
  // + i].
  const std::size_t first = tr.hist_values.size() - in_sample.size();
  const double scale = in_sample_error_scale(in_sample);
  // The totals, the recent window and the sums behind the relative form are restarted together, as
  // they must describe the same errors. past_times and past_forecasts are left alone: they hold
  // what was forecast at the time.
  tr.n_errors = 0;
  tr.sum_sq_errors = 0.0;
  tr.recent_errors.clear();
  tr.forms = ErrorFormSums{};
  tr.recent_forecasts.clear();
  for (std::size_t i = 0; i < in_sample.size(); ++i) {
    if (std::isfinite(in_sample[i])) {
      record_error(scale * (tr.hist_values[first + i] - in_sample[i]), in_sample[i]);
    }
  }
}

// In-sample errors come out too small because the parameters were chosen to reduce them. With 100
// finite forecasts and 4 parameters the factor is sqrt(100 / 96), about 1.02. With 4 forecasts and
// 5 parameters, k is held at 2 and the factor is sqrt(2), its largest value; without finite
// forecasts it is 1.
double Model::in_sample_error_scale(std::span<const double> in_sample) const {
  const auto n = static_cast<double>(std::count_if(in_sample.begin(), in_sample.end(),
                                                   [](double f) { return std::isfinite(f); }));
  // Degrees of freedom n - k, at least a share of n: a block with barely
  // more values than parameters does not blow the variance up without bound.
  const double k = std::min(static_cast<double>(estimated_parameters()), kMaxParameterShare * n);
  return n > k ? std::sqrt(n / (n - k)) : 1.0;
}

void Model::record_error(double error, double forecast) {
  Tracker& tr = tracker_;
  ++tr.n_errors;
  tr.sum_sq_errors += error * error;
  tr.recent_errors.push_back(error);
  // The relative form divides by the forecast and takes its logarithm, so it needs a positive one.
  // Errors left out of forms make forms.n fall behind n_errors, by which
  // full_relative_error_variance knows that the form does not apply.
  const bool positive = forecast > 0.0 && std::isfinite(forecast);
  if (positive) tr.forms.add(error, forecast);
  // NaN marks an error without a usable forecast and keeps recent_forecasts in step with
  // recent_errors, entry for entry.
  tr.recent_forecasts.push_back(positive ? forecast : kNaN);
  while (static_cast<std::int64_t>(tr.recent_errors.size()) > settings_.error_history_length) {
    tr.recent_errors.pop_front();
    tr.recent_forecasts.pop_front();
  }
}

// Times have to arrive in increasing order, because past_forecast searches them by bisection. The
// oldest entries go once there are more than kPastForecasts.
void Model::record_forecast(std::int64_t time, double forecast) {
  Tracker& tr = tracker_;
  tr.past_times.push_back(time);
  tr.past_forecasts.push_back(forecast);
  while (tr.past_times.size() > kPastForecasts) {
    tr.past_times.pop_front();
    tr.past_forecasts.pop_front();
  }
}

// The kind and the settings stay, so the same model can be fed again from any time, and its
// exogenous width is open once more.
void Model::reset() {
  tracker_ = Tracker{};
  refusal_.clear();
  clear_fit();
}

std::string Model::no_model_reason() const {
  if (fitted()) return {};
  // Asked before counting values: a failed first fit trims the history below a full block, so the
  // count alone would report too few values instead of the real cause.
  if (!refusal_.empty()) return refusal_;
  const std::size_t n = tracker_.hist_values.size();
  const std::size_t need = std::max<std::size_t>(training_size(), 1);
  if (n >= need) return {};
  return "too few values for its first fit: it has taken " + std::to_string(n) + " and needs " +
         std::to_string(need);
}

std::string Model::fit_refusal(std::span<const double> block) const {
  double largest = 0.0;
  for (double v : block) largest = std::max(largest, std::abs(v));
  // Looks at the largest magnitude alone: 1.3e154 squared is 1.69e308 and still fits a double,
  // whereas 1.4e154 squared does not.
  if (largest > kSquareOverflow) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", largest);
    return std::string("overflow: values as large as ") + text +
           " overflow its arithmetic (squares of values beyond about 1.3e154 exceed the largest double); "
           "scale the values down";
  }
  return "its estimation found no model for these " + std::to_string(block.size()) + " values";
}

double Model::one_step() const {
  double out[1];
  forecast_path(out);
  return out[0];
}

// A later time is rounded to the nearest whole step, and to at least one. With the last time 100
// and a grid step of 10, time 134 is 3 steps ahead and time 102 is 1. Without spacings the step is
// taken as 1.
std::int64_t Model::steps_ahead(double time) const {
  const double interval = grid_step() > 0.0 ? grid_step() : 1.0;
  const double ratio = (time - static_cast<double>(tracker_.last_time)) / interval;
  // Tested before llround so that the rounded number is in range; in this negated form a NaN ratio
  // is refused as well.
  if (!(ratio < static_cast<double>(kMaxHorizon))) {
    bad("forecast time is more than " + std::to_string(kMaxHorizon) + " steps ahead");
  }
  return std::max<std::int64_t>(std::llround(ratio), 1);
}

// Returns the forecast recorded at the latest time not after the given one. With records at 10, 20
// and 30, time 25 gets the forecast for 20; a time before the oldest record kept gets NaN.
double Model::past_forecast(double time) const {
  const auto& times = tracker_.past_times;
  auto it = std::upper_bound(times.begin(), times.end(), time,
                             [](double t, std::int64_t v) { return t < static_cast<double>(v); });
  if (it == times.begin()) return kNaN;
  return tracker_.past_forecasts[static_cast<std::size_t>(it - times.begin()) - 1];
}

double Model::forecast_at(double time) const {
  double out;
  forecast_at(std::span<const double>(&time, 1), std::span<double>(&out, 1));
  return out;
}

void Model::forecast_at(std::span<const double> times, std::span<double> out) const {
  if (out.size() != times.size()) bad("forecast_at needs one output per time");
  std::fill(out.begin(), out.end(), kNaN);
  if (!fitted()) return;
  const auto last = static_cast<double>(tracker_.last_time);
  // One path is computed up to the furthest time asked for and then shared by the times, instead
  // of one path for each. NaN times fail the comparison, do not reach steps_ahead and stay NaN in
  // the output.
  std::int64_t longest = 0;
  for (double t : times)
    if (t > last) longest = std::max(longest, steps_ahead(t));
  const std::vector<double> path = forecast_steps(static_cast<std::size_t>(longest));
  InterruptCheck check;
  for (std::size_t i = 0; i < times.size(); ++i) {
    check(kObserveWork);
    const double t = times[i];
    if (std::isnan(t)) continue;
    // Times up to the last update are answered from the recorded forecasts, later ones from the
    // path, whose entry 0 is one step ahead.
    out[i] = t <= last ? past_forecast(t) : path[static_cast<std::size_t>(steps_ahead(t) - 1)];
  }
}

// Takes no account of the row. steps must be at least 1, as forecast_ahead ensures, or the path
// would have no last entry to return.
double Model::forecast_with(std::int64_t steps, std::span<const double>) const {
  std::vector<double> path(static_cast<std::size_t>(steps));
  forecast_path(path);
  return path.back();
}

double Model::forecast_ahead(std::int64_t steps, std::span<const double> exogenous_row) const {
  // The arguments are checked before the fit, so a wrong call throws even while there is no model;
  // a correct one then gets NaN.
  if (steps < 1) bad("steps ahead must be at least 1");
  if (steps > kMaxHorizon) bad("steps ahead must be at most " + std::to_string(kMaxHorizon));
  if (takes_exogenous() && tracker_.exog_width > 0 &&
      exogenous_row.size() != static_cast<std::size_t>(tracker_.exog_width)) {
    bad("the exogenous row has " + std::to_string(exogenous_row.size()) + " values, the model takes " +
        std::to_string(tracker_.exog_width));
  }
  for (double v : exogenous_row)
    if (takes_exogenous() && !std::isfinite(v)) bad("exogenous values must be finite");
  if (!fitted()) return kNaN;
  return forecast_with(steps, takes_exogenous() ? exogenous_row : std::span<const double>{});
}

std::vector<double> Model::forecast_steps(std::size_t h) const {
  // The NaN filling is what the caller gets while there is no fit, in the length asked for.
  std::vector<double> out(h, kNaN);
  if (fitted() && h > 0) forecast_path(out);
  return out;
}

std::vector<double> Model::error_growth(std::size_t h) const {
  std::vector<double> g(h, kNaN);
  if (fitted() && h > 0) variance_growth(g);
  return g;
}

Bounds Model::bounds_at(double time, double confidence) const {
  Bounds b;
  bounds_at(std::span<const double>(&time, 1), confidence, std::span<double>(&b.lower, 1),
            std::span<double>(&b.upper, 1));
  return b;
}

void Model::bounds_at(std::span<const double> times, double confidence, std::span<double> lower,
                      std::span<double> upper) const {
  if (!(confidence > 0.0 && confidence < 1.0)) bad("confidence must lie strictly between 0 and 1");
  if (lower.size() != times.size() || upper.size() != times.size()) bad("bounds_at needs one output per time");
  // lower first serves as storage for the forecasts and is turned into bounds entry by entry
  // below. The two spans must not overlap, or filling upper would wipe the forecasts out.
  forecast_at(times, lower);
  std::fill(upper.begin(), upper.end(), kNaN);
  const double var = error_variance();
  const double relative = relative_error_variance();
  const auto last = static_cast<double>(tracker_.last_time);
  std::int64_t longest = 0;
  for (std::size_t i = 0; i < times.size(); ++i)
    if (std::isfinite(lower[i]) && times[i] > last) longest = std::max(longest, steps_ahead(times[i]));
  const std::vector<double> growth = error_growth(static_cast<std::size_t>(longest));
  // A two-sided interval leaves half of the remaining probability in each tail: a confidence of
  // 0.95 asks for the 0.975 quantile, about 1.96.
  const double z = normal_quantile(0.5 * (1.0 + confidence));
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double centre = lower[i];
    if (!std::isfinite(centre) || !std::isfinite(var)) {
      lower[i] = kNaN;
      continue;
    }
    // The error variance is that of one step, and growth multiplies it for times further ahead.
    // Times already passed were forecast one step ahead, hence the factor 1.
    const double g = times[i] > last ? growth[static_cast<std::size_t>(steps_ahead(times[i]) - 1)] : 1.0;
    // Errors proportional to the level: the bounds scale with the forecast
    // (one that is not positive keeps the bounds of errors of one size).
    const double half = std::isfinite(relative) && centre > 0.0 ? z * centre * std::sqrt(relative * g)
                                                                : z * std::sqrt(var * g);
    // With a forecast of 100, a relative variance of 0.01, a growth of 4 and z = 1.96, half is
    // 1.96 * 100 * sqrt(0.04) = 39.2, so the bounds are 60.8 and 139.2.
    lower[i] = centre - half;
    upper[i] = centre + half;
  }
}

std::int64_t Model::last_time_updated() const { return tracker_.n_updates > 0 ? tracker_.last_time : -1; }

double Model::average_interval() const {
  const Tracker& tr = tracker_;
  if (tr.n_updates < 2) return 0.0;
  return static_cast<double>(tr.last_time - tr.first_time) / static_cast<double>(tr.n_updates - 1);
}

// The median rather than the mean, so that a few long gaps do not stretch the grid: times 0, 10,
// 20 and 60 give 10 here and 20 from average_interval. It is 0 before the second update.
double Model::grid_step() const { return tracker_.spacings.median(); }

double Model::full_error_variance() const {
  const Tracker& tr = tracker_;
  if (!fitted()) return kNaN;
  // The mean square about zero, not about the mean error, so a steady bias widens the bounds too.
  return tr.n_errors > 0 ? tr.sum_sq_errors / static_cast<double>(tr.n_errors) : kNaN;
}

double Model::full_relative_error_variance() const {
  const Tracker& tr = tracker_;
  if (!fitted()) return kNaN;
  // Every error on record made against a positive forecast.
  if (tr.forms.n != tr.n_errors) return kNaN;
  return tr.forms.relative_variance(errors_scale_with_level());
}

double Model::error_variance() const {
  const Tracker& tr = tracker_;
  if (!fitted()) return kNaN;
  if (settings_.use_full_error_history) return full_error_variance();
  if (tr.recent_errors.empty()) return kNaN;
  double s = 0.0;
  // Taken over the latest error_history_length errors at most, so the bounds follow a change in
  // accuracy that the full record would average away.
  for (double e : tr.recent_errors) s += e * e;
  return s / static_cast<double>(tr.recent_errors.size());
}

double Model::relative_error_variance() const {
  const Tracker& tr = tracker_;
  if (!fitted()) return kNaN;
  if (settings_.use_full_error_history) return full_relative_error_variance();
  const bool expected = errors_scale_with_level();
  ErrorFormSums recent;
  for (std::size_t i = 0; i < tr.recent_errors.size(); ++i) {
    // A single forecast in the window that was not positive rules out the relative form for all of
    // it; bounds_at then uses the variance of errors of one size.
    if (std::isnan(tr.recent_forecasts[i])) return kNaN;
    recent.add(tr.recent_errors[i], tr.recent_forecasts[i]);
  }
  return recent.relative_variance(expected);
}

void ErrorFormSums::add(double error, double forecast) {
  // The forecast must be positive and finite. The sums let relative_variance run its test over the
  // whole error history without keeping the errors themselves.
  const double r = error / forecast, lf = std::log(forecast);
  const double ee = error * error, rr = r * r;
  ++n;
  e2 += ee;
  r2 += rr;
  l += lf;
  l2 += lf * lf;
  e4 += ee * ee;
  r4 += rr * rr;
  e2r2 += ee * rr;
  e2l += ee * lf;
  r2l += rr * lf;
}

// Vuong's test between the two non-nested normal models of the errors, each
// with one variance: errors of one size, e ~ N(0, va), and errors
// proportional to the level, e = f r with r ~ N(0, vr).  The pointwise
// log-likelihood ratio (relative over one size, on the scale of the values)
// is d = 1/2 log(va / vr) - l - r^2 / (2 vr) + e^2 / (2 va); the relative
// form is taken when sqrt(n) mean(d) / sd(d) exceeds the one-sided 5 %
// normal point.  Short of that evidence (a level that hardly moves, most of
// all) the errors stay of one size.  Where proportional errors are expected
// the test runs the other way: the relative form stays unless the statistic
// falls below minus that point.
double ErrorFormSums::relative_variance(bool proportional_expected) const {
  constexpr double kCritical = 1.6448536269514722;
  // Fewer than two errors say nothing about spread, and both sums must be positive for the
  // logarithm and the divisions below. The negated test also catches sums that have become NaN.
  if (n < 2 || !(e2 > 0.0 && r2 > 0.0)) return kNaN;
  const double k = static_cast<double>(n);
  const double va = e2 / k, vr = r2 / k;
  const double mean_l = l / k;
  // The two quadratic terms of d each average exactly 1/2 with opposite signs, because va and vr
  // are the means of those same squares; the constant less the mean log forecast is what remains.
  const double mean_d = 0.5 * std::log(va / vr) - mean_l;
  // d less its constant is a = -l - r^2 / (2 vr) + e^2 / (2 va), of mean -mean_l.
  const double mean_a2 = l2 / k + r4 / (4.0 * vr * vr * k) + e4 / (4.0 * va * va * k) + r2l / (vr * k) -
                         e2l / (va * k) - e2r2 / (2.0 * vr * va * k);
  const double var_d = mean_a2 - mean_l * mean_l;
  // Without spread there is no statistic, and the sign of the mean decides. If every forecast is
  // 10, va is 100 vr and, in exact arithmetic, mean_d is log(10) - log(10) = 0: the tie goes to
  // the relative form only where that is expected.
  if (!(var_d > 0.0)) return (proportional_expected ? mean_d >= 0.0 : mean_d > 0.0) ? vr : kNaN;
  const double statistic = std::sqrt(k) * mean_d / std::sqrt(var_d);
  if (proportional_expected) return statistic >= -kCritical ? vr : kNaN;
  return statistic > kCritical ? vr : kNaN;
}

std::int64_t Model::observations() const { return tracker_.n_updates; }

std::vector<std::pair<std::string, double>> Model::parameters() const {
  std::vector<std::pair<std::string, double>> out;
  if (!fitted()) return out;
  fitted_parameters(out);
  // Follows the model's own parameters, and is NaN when there is no finite error on record.
  out.emplace_back("sigma2", error_variance());
  return out;
}

void Model::write_tracker(Writer& w) const {
  // The order of these writes is the format, and read_tracker must read in the same order. A
  // change to either needs a new state version, with the older layouts still readable.
  const Tracker& tr = tracker_;
  w.put(tr.n_updates);
  w.put(tr.first_time);
  w.put(tr.last_time);
  w.put(tr.last_value);
  w.put_seq(tr.hist_times);
  w.put_seq(tr.hist_values);
  w.put(tr.n_errors);
  w.put(tr.sum_sq_errors);
  w.put_seq(tr.recent_errors);
  w.put_seq(tr.past_times);
  w.put_seq(tr.past_forecasts);
  w.put(tr.exog_width);
  w.put_seq(tr.hist_exog);
  w.put(tr.since_fit);
  w.put(tr.fit_size);
  w.put(tr.since_full);
  w.put(tr.full_size);
  w.put<std::uint64_t>(tr.spacings.counts().size());
  // The map hands the spacings out in increasing order, which read_tracker insists on.
  for (const auto& [spacing, count] : tr.spacings.counts()) {
    w.put(spacing);
    w.put(count);
  }
  const ErrorFormSums& f = tr.forms;
  w.put(f.n);
  for (const double v : {f.e2, f.r2, f.l, f.l2, f.e4, f.r4, f.e2r2, f.e2l, f.r2l}) w.put(v);
  w.put_seq(tr.recent_forecasts);
}

// Versions 1 and 2 kept the training block only until the first fit, no
// schedule and no spacings: the history starts empty (re-estimation waits for
// a training block of new values), and the grid step is the mean spacing.
void Model::read_tracker(Reader& r) {
  Tracker& tr = tracker_;
  tr.n_updates = r.get<std::int64_t>();
  tr.first_time = r.get<std::int64_t>();
  tr.last_time = r.get<std::int64_t>();
  tr.last_value = r.get<double>();
  tr.hist_times = r.get_deque<std::int64_t>();
  tr.hist_values = r.get_deque<double>();
  tr.n_errors = r.get<std::int64_t>();
  tr.sum_sq_errors = r.get<double>();
  tr.recent_errors = r.get_deque<double>();
  tr.past_times = r.get_deque<std::int64_t>();
  tr.past_forecasts = r.get_deque<double>();
  if (r.version() >= 2) {
    tr.exog_width = r.get<std::int64_t>();
    tr.hist_exog = r.get_deque<double>();
  }
  // hist_times may be empty, as it is after the first fit, but if present it must match the values
  // one for one.
  if (tr.n_updates < 0 || (!tr.hist_times.empty() && tr.hist_times.size() != tr.hist_values.size()) ||
      tr.past_times.size() != tr.past_forecasts.size() || tr.past_times.size() > kPastForecasts) {
    Reader::fail("inconsistent record");
  }
  const auto width = static_cast<std::size_t>(std::max<std::int64_t>(tr.exog_width, 0));
  // -1 is the width of a model that has not settled it yet, and counts as no columns.
  if (tr.exog_width < -1 || tr.hist_exog.size() != tr.hist_values.size() * width) {
    Reader::fail("inconsistent exogenous record");
  }
  if (r.version() >= 3) {
    tr.since_fit = r.get<std::int64_t>();
    tr.fit_size = r.get<std::int64_t>();
    // Before version 6 every estimation was a full one.
    tr.since_full = r.version() >= 6 ? r.get<std::int64_t>() : tr.since_fit;
    tr.full_size = r.version() >= 6 ? r.get<std::int64_t>() : tr.fit_size;
    const auto entries = r.get<std::uint64_t>();
    // One spacing for each update after the first, the count that note_time builds up.
    const std::int64_t expected = std::max<std::int64_t>(tr.n_updates - 1, 0);
    std::int64_t previous = 0;
    for (std::uint64_t i = 0; i < entries; ++i) {
      const auto spacing = r.get<std::int64_t>();
      const auto count = r.get<std::int64_t>();
      // previous starts at 0, so the spacings must be positive as well as strictly increasing. The
      // count is compared with what is still outstanding, which avoids a sum that a huge stored
      // count could overflow.
      if (spacing <= previous || count <= 0 || count > expected - tr.spacings.count()) {
        Reader::fail("inconsistent time spacings");
      }
      previous = spacing;
      // Adding the spacings again also rebuilds the median's position, which is why that is not
      // stored.
      tr.spacings.add(spacing, count);
    }
    if (tr.since_fit < 0 || tr.fit_size < 0 || tr.since_full < 0 || tr.full_size < 0 ||
        tr.spacings.count() != std::max<std::int64_t>(tr.n_updates - 1, 0)) {
      Reader::fail("inconsistent record");
    }
  } else if (tr.n_updates >= 2) {
    const double mean = static_cast<double>(tr.last_time - tr.first_time) / static_cast<double>(tr.n_updates - 1);
    // The mean is entered once for each interval, so the median equals it and the count still
    // matches the number of updates. It is raised to 1 because spacings must be positive.
    tr.spacings.add(std::max<std::int64_t>(std::llround(mean), 1), tr.n_updates - 1);
  }
  if (r.version() >= 8) {
    ErrorFormSums& f = tr.forms;
    f.n = r.get<std::int64_t>();
    // The order must match the list in write_tracker, since nothing in the bytes tells one sum
    // from another.
    for (double* v : {&f.e2, &f.r2, &f.l, &f.l2, &f.e4, &f.r4, &f.e2r2, &f.e2l, &f.r2l}) *v = r.get<double>();
    tr.recent_forecasts = r.get_deque<double>();
    // forms counts just the errors made against a positive forecast, so it can fall short of
    // n_errors but not exceed it.
    if (f.n < 0 || f.n > tr.n_errors || tr.recent_forecasts.size() != tr.recent_errors.size()) {
      Reader::fail("inconsistent error record");
    }
  } else {
    // Earlier states kept no forecasts behind their errors: the bounds stay
    // of one size until the record starts again (a re-estimation).
    tr.recent_forecasts.assign(tr.recent_errors.size(), kNaN);
  }
}

std::string Model::serialize() const {
  Writer w;
  w.put(kMagic);
  w.put(kStateVersion);
  w.put_string(kind_);
  // The settings: a flag as a byte, a number at its own width, the
  // interpolation as its kind and two sizes.
  for (const SettingField& field : kSettingFields) {
    // Each entry of kSettingFields holds a pointer to a member of Settings, and visit calls the
    // lambda with its exact type, so the bytes follow the order of the table. deserialize walks
    // the same table.
    std::visit(
        [&](auto member) {
          const auto& value = settings_.*member;
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, Interpolation>) {
            w.put(value.kind);
            w.put(value.history_size);
            w.put(value.future_size);
          } else {
            w.put(value);
          }
        },
        field.member);
  }
  write_tracker(w);
  write_fit(w);
  std::string out = w.take();
  // The checksum covers everything before it, from the magic number and version to the fit, and is
  // appended last.
  const std::uint32_t crc = crc32(out);
  char raw[sizeof crc];
  std::memcpy(raw, &crc, sizeof crc);
  out.append(raw, sizeof crc);
  return out;
}

std::unique_ptr<Model> Model::deserialize(std::string_view bytes) {
  std::uint32_t head[2];
  // The first two numbers are read by hand, ahead of the Reader, because the version decides
  // whether a checksum ends the bytes and which fields the Reader will find.
  if (bytes.size() < sizeof head) Reader::fail("truncated");
  std::memcpy(head, bytes.data(), sizeof head);
  if (head[0] != kMagic) Reader::fail("not a forecasting model");
  const std::uint32_t version = head[1];
  if (version < 1 || version > kStateVersion) Reader::fail("unsupported version " + std::to_string(version));
  if (version >= 3) {
    std::uint32_t stored;
    if (bytes.size() < sizeof head + sizeof stored) Reader::fail("truncated");
    // The view is shortened first, so the checksum then sits just past its end, still inside the
    // caller's bytes. The shortened view is what was summed in serialize and what the Reader goes
    // through.
    bytes.remove_suffix(sizeof stored);
    std::memcpy(&stored, bytes.data() + bytes.size(), sizeof stored);
    if (crc32(bytes) != stored) Reader::fail("checksum mismatch (damaged bytes)");
  }
  Reader r(bytes, version);
  // Passes over the magic number and version, already examined above.
  r.get<std::uint32_t>();
  r.get<std::uint32_t>();
  const std::string kind = r.get_string();
  Settings s;
  for (const SettingField& field : kSettingFields) {
    if (version < field.since) continue;  // older states: the default
    std::visit(
        [&](auto member) {
          auto& value = s.*member;
          using T = std::remove_cvref_t<decltype(value)>;
          if constexpr (std::is_same_v<T, Interpolation>) {
            value.kind = r.get<InterpolatorKind>();
            value.history_size = r.get<std::int32_t>();
            value.future_size = r.get<std::int32_t>();
          } else if constexpr (std::is_same_v<T, bool>) {
            value = r.get_bool();
          } else {
            value = r.get<T>();
          }
        },
        field.member);
  }
  std::unique_ptr<Model> model;
  try {
    // The stored kind and settings go through the same validation as a caller's, and a refusal is
    // reported as a read failure rather than as a bad argument.
    model = make_model(kind, s);
  } catch (const std::invalid_argument& e) {
    Reader::fail(std::string("bad settings (") + e.what() + ")");
  }
  // The tracker comes before the fit, as serialize wrote them.
  model->read_tracker(r);
  model->read_fit(r);
  // Bytes left over mean that the reads did not follow the layout that was written, even if each
  // value looked plausible.
  if (!r.at_end()) Reader::fail("trailing bytes");
  Tracker& tr = model->tracker_;
  // Those versions stored no schedule, so the number of updates stands in for the size of the last
  // fit, with 1 as the least.
  if (version < 3 && model->fitted()) tr.fit_size = tr.full_size = std::max<std::int64_t>(tr.n_updates, 1);
  // Checked last because the capacity depends on the model built from the settings. An ordinary
  // state stays within it, since retain trims after each value.
  if (tr.hist_values.size() > model->history_capacity()) Reader::fail("inconsistent history");
  // Before the first fit every retained value keeps its time.
  if (!model->fitted() && tr.hist_times.size() != tr.hist_values.size()) Reader::fail("inconsistent history");
  return model;
}

}  // namespace tavori::forecasting
