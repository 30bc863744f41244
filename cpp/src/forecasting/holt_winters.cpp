// Holt-Winters with no, linear or damped trend and an additive or
// multiplicative season.
#include <cmath>
#include <string>

#include "models.hpp"
#include "serial.hpp"
#include "tavori/forecasting/holt_winters_fit.hpp"
#include "tavori/forecasting/seasons.hpp"
#include "tavori/forecasting/series_tools.hpp"
#include "tavori/interrupt.hpp"

namespace tavori::forecasting {

namespace {

// Keeps the fitted parameters apart from the running state. Fitting and refitting both install
// their result through take, which leaves the state after the last value of the block; forecasts
// read from there, and advance moves it by one observation without changing the parameters.
class HoltWinters final : public Model {
 public:
  explicit HoltWinters(const Settings& settings) : Model("holt_winters", settings) {}

 protected:
  bool fitted() const override { return fitted_; }

  std::size_t training_size() const override {
    const Settings& s = settings();
    // In this form number_of_samples is either one season, of which two are taken, or the whole
    // window. A season of 12 gives 24 values.
    if (s.sample_count_form) {
      return static_cast<std::size_t>(s.is_season_length ? 2 * s.number_of_samples : s.number_of_samples);
    }
    return static_cast<std::size_t>(s.samples_per_season * s.initial_training_seasons);
  }

  bool fit(std::span<const double> block, std::vector<double>& in_sample) override {
    const Settings& s = settings();
    const auto n = static_cast<std::int64_t>(block.size());
    std::int64_t m;
    if (s.sample_count_form) {
      m = s.is_season_length ? s.number_of_samples : strongest_season_up_to(block, n / 2);
    } else {
      // When the season is searched, samples_per_season is only the upper limit of the search.
      m = s.compute_seasonality ? strongest_season_up_to(block, s.samples_per_season) : s.samples_per_season;
    }
    if (m > 1 && n < 2 * m) m = 1;  // a season needs two of them to be estimated
    return take(fit_holt_winters(block, m, s.multiplicative), block, in_sample);
  }

  // The season and trend form kept, the parameters searched from the current ones.
  bool refit(std::span<const double> block, std::vector<double>& in_sample) override {
    // Too short for two of the current seasons: a full fit is run instead, which may choose
    // another season length.
    if (static_cast<std::int64_t>(block.size()) < 2 * season_length_) return fit(block, in_sample);
    return take(refit_holt_winters(block, season_length_, params_, forms_), block, in_sample);
  }

  bool cheap_refit() const override { return true; }

  std::size_t season_steps() const override { return static_cast<std::size_t>(season_length_); }

  std::size_t estimated_parameters() const override { return estimated_; }

  void forecast_path(std::span<double> out) const override {
    // The damping is carried from one horizon to the next, so the loop must call next() once per
    // step, in order. Index h is the forecast h + 1 steps ahead.
    DampedSteps steps(params_.phi);
    for_each_checked(0, out.size(), 4, [&](std::size_t h) {
      out[h] = hw_forecast_with(state_, params_, static_cast<std::int64_t>(h + 1), steps.next());
    });
  }

  void variance_growth(std::span<double> out) const override {
    hw_variance_growth(params_, season_length_, out);
  }

  void advance(double value) override { hw_step(state_, params_, value); }

  std::string fit_refusal(std::span<const double> block) const override {
    if (settings().multiplicative) {
      for (double v : block) {
        // Written as a negation so that NaN is refused as well.
        if (!(v > 0.0)) {
          return "values its kind cannot take: a multiplicative Holt-Winters model needs positive values, and "
                 "the values hold zero or negative ones";
        }
      }
    }
    return Model::fit_refusal(block);
  }

  void clear_fit() override {
    fitted_ = false;
    params_ = HoltWintersParams{};
    state_ = HoltWintersState{};
    season_length_ = 1;
    forms_.clear();
  }

  void write_fit(Writer& w) const override {
    // read_fit reads the fields in exactly this order. phi stands last, after the fields that all
    // versions share.
    w.put(fitted_);
    w.put(season_length_);
    w.put(params_.alpha);
    w.put(params_.beta);
    w.put(params_.gamma);
    w.put(params_.multiplicative);
    w.put(state_.level);
    w.put(state_.trend);
    w.put_seq(state_.season);
    w.put(state_.phase);
    w.put(params_.phi);
  }

  void read_fit(Reader& r) override {
    fitted_ = r.get_bool();
    season_length_ = r.get<std::int64_t>();
    params_.alpha = r.get<double>();
    params_.beta = r.get<double>();
    params_.gamma = r.get<double>();
    params_.multiplicative = r.get_bool();
    state_.level = r.get<double>();
    state_.trend = r.get<double>();
    state_.season = r.get_vector<double>();
    state_.phase = r.get<std::int64_t>();
    // Data before version 5 holds no phi; 1.0 leaves the trend undamped.
    params_.phi = r.version() >= 5 ? r.get<double>() : 1.0;
    if (fitted_ && !(params_.phi > 0.0 && params_.phi <= 1.0)) Reader::fail("inconsistent Holt-Winters damping");
    // take sets the season length from the number of seasonal values, and phase is a position
    // among them, so for a length of 12 it must lie in 0 to 11. An unfitted model skips the check.
    if (fitted_ && (state_.season.empty() || static_cast<std::int64_t>(state_.season.size()) != season_length_ ||
                    state_.phase < 0 || state_.phase >= season_length_)) {
      Reader::fail("inconsistent Holt-Winters state");
    }
  }

  void fitted_parameters(std::vector<std::pair<std::string, double>>& out) const override {
    out.emplace_back("alpha", params_.alpha);
    out.emplace_back("beta", params_.beta);
    out.emplace_back("gamma", params_.gamma);
    out.emplace_back("phi", params_.phi);
    out.emplace_back("season_length", static_cast<double>(season_length_));
    out.emplace_back("level", state_.level);
    out.emplace_back("trend", state_.trend);
  }

 private:
  // Takes a fit of the block and runs the filter over it.
  bool take(const std::optional<HoltWintersFit>& result, std::span<const double> block,
            std::vector<double>& in_sample) {
    // A failed fit returns before anything is assigned, so the previous parameters and state stay
    // in place.
    if (!result) return false;
    params_ = result->params;
    estimated_ = result->estimated;
    forms_ = result->forms;
    state_ = result->initial;
    // Taken from the fitted state and not from the season asked for, so that the length and the
    // seasonal values agree.
    season_length_ = static_cast<std::int64_t>(state_.season.size());
    in_sample.resize(block.size());
    for_each_checked(0, block.size(), 1, [&](std::size_t t) {
      // Each step updates state_, so the values must be run in order. The results are the
      // in-sample values, and the state ends ready to forecast past the block.
      in_sample[t] = hw_step(state_, params_, block[t]);
    });
    fitted_ = true;
    return true;
  }

  bool fitted_ = false;
  std::size_t estimated_ = 0;  // by the latest fit (not part of the state)
  // Passed back to refit_holt_winters by the next refit. read_fit does not restore it, so a model
  // that was just loaded has none to offer.
  std::vector<HoltWintersParams> forms_;  // each trend form's, by the latest fit (not part of the state)
  std::int64_t season_length_ = 1;
  HoltWintersParams params_;
  HoltWintersState state_;
};

}  // namespace

std::unique_ptr<Model> make_holt_winters(const Settings& settings) {
  return std::make_unique<HoltWinters>(settings);
}

}  // namespace tavori::forecasting
