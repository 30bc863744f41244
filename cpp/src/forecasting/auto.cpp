// The automatic model: Holt-Winters, ARIMA and BATS side by side.
//
// The model collects min_training_data observations (a whole batch, when
// they come in one), then trains every member on that history and forecasts
// with the equal-weight mean of their forecasts.  A combination forecasts
// more robustly than any choice of one member: on held-out tails of real
// series (and over several origins per series) the mean of the three beat
// the member picked by its errors on a held-back tail, and weights estimated
// from those errors did no better than equal ones while the held-back fits
// double the work.  The combined error is taken as the weighted sum of the
// members' error standard deviations (errors of members fitted to the same
// data are close to perfectly correlated), for the bounds.  Holt-Winters
// takes the season length the engine's season picker finds in the history,
// ARIMA searches its orders (seasonal ones included; forced to a stable fit)
// and BATS its seasons.  Every member takes every observation, so that the
// running one-step errors of all three stay on record.  Like the other
// kinds, the model trains its members again, on its retained history, when
// the observations since the last training reach the length that one used.
//
// When no member can train on the history, and in states written before the
// held-back choice existed, the former rule holds: the model forecasts with
// the member of least running one-step error.  States of the held-back
// choice (version 5) forecast with their chosen member alone.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <string>

#include "models.hpp"
#include "serial.hpp"
#include "tavori/forecasting/seasons.hpp"

namespace tavori::forecasting {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kMemberKinds[] = {"holt_winters", "arima", "bats"};
constexpr std::size_t kMembers = 3;

struct Score {
  std::int64_t count = 0;
  double sum_sq = 0.0;
  std::deque<double> recent;
};

class Auto final : public Model {
 public:
  explicit Auto(const Settings& settings) : Model("auto", settings) {}

  // The members' errors are taken as perfectly correlated (an upper bound,
  // and close to what members fitted to the same data show):
  // sd = sum of w_i sd_i.
  double error_variance() const override {
    if (!combined()) {
      const Model* m = best();
      return m ? m->error_variance() : kNaN;
    }
    double sd = 0.0;
    for (std::size_t i = 0; i < kMembers; ++i)
      if (weights_[i] > 0.0) sd += weights_[i] * std::sqrt(members_[i]->error_variance());
    return sd * sd;
  }

  // The members estimate once at the end of a batch, like any model; the
  // choice of member too.
  void begin_batch() override {
    Model::begin_batch();
    in_batch_ = true;
    for (auto& m : members_)
      if (m) m->begin_batch();
  }

  void end_batch() override {
    for (auto& m : members_)
      if (m) m->end_batch();
    Model::end_batch();
    in_batch_ = false;
    if (choice_due()) choose();
  }

 protected:
  bool fitted() const override { return best() != nullptr; }
  std::size_t training_size() const override { return static_cast<std::size_t>(settings().min_training_data); }
  bool fit(std::span<const double>, std::vector<double>&) override { return false; }

  void observe(std::int64_t time, double value) override {
    if (!legacy_) {
      history_times_.push_back(time);
      history_values_.push_back(value);
      const std::size_t cap = std::max<std::size_t>(kRetainedHistory, training_size());
      if (history_values_.size() > cap) {
        history_times_.pop_front();
        history_values_.pop_front();
      }
    }
    if (!legacy_ && chosen_ < 0) {
      note_time(time, value);
      if (!in_batch_ && choice_due()) choose();
      return;
    }
    if (const Model* m = best()) {
      const double forecast = combined() ? combined_forecast(time) : m->forecast_at(static_cast<double>(time));
      record_forecast(time, forecast);
      if (std::isfinite(forecast)) record_error(value - forecast);
    }
    for (std::size_t i = 0; i < kMembers; ++i) {
      Model& m = *members_[i];
      if (m.is_initialized()) {
        const double forecast = m.forecast_at(static_cast<double>(time));
        if (std::isfinite(forecast)) score(scores_[i], value - forecast);
      }
      m.update(time, value);
    }
    ++since_choice_;
    note_time(time, value);
    if (!in_batch_ && choice_due()) choose();
  }

  void forecast_path(std::span<double> out) const override {
    if (!combined()) {
      const auto path = best()->forecast_steps(out.size());
      std::copy(path.begin(), path.end(), out.begin());
      return;
    }
    std::fill(out.begin(), out.end(), 0.0);
    for (std::size_t i = 0; i < kMembers; ++i) {
      if (!(weights_[i] > 0.0)) continue;
      const auto path = members_[i]->forecast_steps(out.size());
      for (std::size_t j = 0; j < out.size(); ++j) out[j] += weights_[i] * path[j];
    }
  }

  void variance_growth(std::span<double> out) const override {
    if (!combined()) {
      const auto g = best()->error_growth(out.size());
      std::copy(g.begin(), g.end(), out.begin());
      return;
    }
    // The combined h-step sd over the combined one-step sd, squared.
    std::vector<double> sd(out.size(), 0.0);
    double sd1 = 0.0;
    for (std::size_t i = 0; i < kMembers; ++i) {
      if (!(weights_[i] > 0.0)) continue;
      const double v = members_[i]->error_variance();
      const auto g = members_[i]->error_growth(out.size());
      sd1 += weights_[i] * std::sqrt(v);
      for (std::size_t j = 0; j < out.size(); ++j) sd[j] += weights_[i] * std::sqrt(v * g[j]);
    }
    for (std::size_t j = 0; j < out.size(); ++j) out[j] = sd1 > 0.0 ? (sd[j] / sd1) * (sd[j] / sd1) : 1.0;
  }

  void advance(double) override {}

  void clear_fit() override {
    for (auto& m : members_) m.reset();
    for (auto& s : scores_) s = Score{};
    for (auto& w : weights_) w = 0.0;
    history_times_.clear();
    history_values_.clear();
    chosen_ = -1;
    legacy_ = false;
    since_choice_ = 0;
    choice_size_ = 0;
  }

  void write_fit(Writer& w) const override {
    for (std::size_t i = 0; i < kMembers; ++i) {
      w.put_string(members_[i] ? members_[i]->serialize() : std::string());
      w.put(scores_[i].count);
      w.put(scores_[i].sum_sq);
      w.put_seq(scores_[i].recent);
    }
    w.put(legacy_);
    w.put(chosen_);
    for (double weight : weights_) w.put(weight);
    w.put_seq(history_times_);
    w.put_seq(history_values_);
    w.put(since_choice_);
    w.put(choice_size_);
  }

  void read_fit(Reader& r) override {
    const bool current = r.version() >= 5;
    for (std::size_t i = 0; i < kMembers; ++i) {
      const std::string bytes = r.get_string();
      members_[i].reset();
      if (!current || !bytes.empty()) {
        auto member = Model::deserialize(bytes);
        if (member->kind() != kMemberKinds[i]) Reader::fail("inconsistent automatic model member");
        members_[i] = std::move(member);
      }
      scores_[i].count = r.get<std::int64_t>();
      scores_[i].sum_sq = r.get<double>();
      scores_[i].recent = r.get_deque<double>();
      if (scores_[i].count < 0 || scores_[i].recent.size() > static_cast<std::size_t>(settings().error_history_length))
        Reader::fail("inconsistent automatic model score");
    }
    if (!current) {
      legacy_ = true;
      chosen_ = -1;
      return;
    }
    legacy_ = r.get_bool();
    chosen_ = r.get<std::int32_t>();
    // Up to version 5 the chosen member forecast alone (the field held the
    // members' held-back errors).
    for (double& weight : weights_) weight = r.get<double>();
    if (r.version() < 6)
      for (std::size_t i = 0; i < kMembers; ++i) weights_[i] = static_cast<std::int32_t>(i) == chosen_ ? 1.0 : 0.0;
    history_times_ = r.get_deque<std::int64_t>();
    history_values_ = r.get_deque<double>();
    since_choice_ = r.get<std::int64_t>();
    choice_size_ = r.get<std::int64_t>();
    const bool members_present = legacy_ || chosen_ >= 0;
    bool consistent = chosen_ >= -1 && chosen_ < static_cast<std::int32_t>(kMembers) && since_choice_ >= 0 &&
                      choice_size_ >= 0 && history_times_.size() == history_values_.size() &&
                      !(legacy_ && chosen_ >= 0) &&
                      (chosen_ < 0 || members_[static_cast<std::size_t>(chosen_)]);
    double total = 0.0;
    for (std::size_t i = 0; i < kMembers; ++i) {
      consistent &= weights_[i] >= 0.0 && weights_[i] <= 1.0 && (weights_[i] == 0.0 || members_[i]);
      total += weights_[i];
    }
    consistent &= chosen_ < 0 ? total == 0.0 : std::abs(total - 1.0) < 1e-9;
    for (const auto& m : members_) consistent &= members_present == static_cast<bool>(m);
    if (!consistent) Reader::fail("inconsistent automatic model state");
  }

  void fitted_parameters(std::vector<std::pair<std::string, double>>& out) const override {
    const Model* chosen = best();
    for (std::size_t i = 0; i < kMembers; ++i) {
      if (members_[i].get() == chosen) out.emplace_back("member", static_cast<double>(i));
    }
    for (std::size_t i = 0; i < kMembers; ++i) {
      out.emplace_back(std::string(kMemberKinds[i]) + "_error", running_error(i));
      out.emplace_back(std::string(kMemberKinds[i]) + "_weight", weights_[i]);
    }
    double season = kNaN;
    if (members_[0]) {
      for (const auto& [name, value] : members_[0]->parameters())
        if (name == "season_length") season = value;
    }
    out.emplace_back("holt_winters_season_length", season);
  }

 private:
  // Members training on `size` observations; Holt-Winters with season m.
  void make_members(std::int64_t size, std::int64_t m, std::unique_ptr<Model> (&out)[kMembers]) const {
    const Settings& s = settings();
    Settings hw;
    m = std::max<std::int64_t>(m, 1);
    if (size < 2 * m) m = 1;
    hw.samples_per_season = m;
    hw.initial_training_seasons = std::max<std::int64_t>(size / m, 2);
    Settings arima;  // its own default order search, seasonal orders included
    arima.min_training_data = size;
    arima.force_model = true;
    Settings bats;
    bats.training_sample_size = size;
    Settings* all[] = {&hw, &arima, &bats};
    for (std::size_t i = 0; i < kMembers; ++i) {
      all[i]->error_history_length = s.error_history_length;
      all[i]->use_full_error_history = s.use_full_error_history;
      all[i]->interpolation = s.interpolation;
      out[i] = make_model(kMemberKinds[i], *all[i]);
    }
  }

  bool choice_due() const {
    if (legacy_) return false;
    if (chosen_ < 0) return static_cast<std::int64_t>(history_values_.size()) >= settings().min_training_data;
    return since_choice_ >= choice_size_;
  }

  // Feeds values [from, to) of the history to a member, as one batch.
  void feed(Model& member, std::size_t from, std::size_t to) const {
    member.begin_batch();
    for (std::size_t t = from; t < to; ++t) member.update(history_times_[t], history_values_[t]);
    member.end_batch();
  }

  // Trains every member on the whole history; their forecasts are combined
  // with equal weights.
  void choose() {
    const bool first = chosen_ < 0;
    const std::size_t n = history_values_.size();
    const std::vector<double> values(history_values_.begin(), history_values_.end());
    const std::int64_t m = SeasonPicker(0.0).season_length(values);
    make_members(static_cast<std::int64_t>(n), m, members_);
    for (auto& sc : scores_) sc = Score{};
    chosen_ = -1;
    std::size_t count = 0;
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < kMembers; ++i) {
      feed(*members_[i], 0, n);
      weights_[i] = 0.0;
      if (!members_[i]->is_initialized()) continue;
      const double forecast = members_[i]->forecast_steps(1).front();
      if (!std::isfinite(forecast)) continue;
      weights_[i] = 1.0;
      ++count;
      const double err = members_[i]->error_variance();
      if (chosen_ < 0 || err < least) {
        least = err;
        chosen_ = static_cast<std::int32_t>(i);
      }
    }
    for (double& w : weights_) w = count > 0 ? w / static_cast<double>(count) : 0.0;
    since_choice_ = 0;
    choice_size_ = static_cast<std::int64_t>(n);
    if (chosen_ < 0) {
      // No member could train on the history: as they initialise, the one of
      // least running error forecasts.
      legacy_ = true;
      history_times_.clear();
      history_values_.clear();
    }
    if (const Model* chosen = best(); chosen && first) {
      for (std::size_t t = 0; t < history_times_.size(); ++t)
        record_forecast(history_times_[t], combined() ? combined_forecast(history_times_[t])
                                                      : chosen->forecast_at(static_cast<double>(history_times_[t])));
    }
  }

  // Whether the forecasts are a weighted combination of members.
  bool combined() const {
    if (chosen_ < 0) return false;
    for (std::size_t i = 0; i < kMembers; ++i)
      if (weights_[i] > 0.0 && static_cast<std::int32_t>(i) != chosen_) return true;
    return false;
  }

  double combined_forecast(std::int64_t time) const {
    double f = 0.0;
    for (std::size_t i = 0; i < kMembers; ++i)
      if (weights_[i] > 0.0) f += weights_[i] * members_[i]->forecast_at(static_cast<double>(time));
    return f;
  }

  void score(Score& sc, double error) const {
    ++sc.count;
    sc.sum_sq += error * error;
    sc.recent.push_back(error);
    while (static_cast<std::int64_t>(sc.recent.size()) > settings().error_history_length) sc.recent.pop_front();
  }

  // Mean squared one-step error of member i; its in-sample error before it
  // has scores.
  double running_error(std::size_t i) const {
    const Score& sc = scores_[i];
    if (!members_[i] || !members_[i]->is_initialized()) return kNaN;
    if (sc.count == 0) return members_[i]->error_variance();
    if (settings().use_full_error_history) return sc.sum_sq / static_cast<double>(sc.count);
    double s = 0.0;
    for (double e : sc.recent) s += e * e;
    return s / static_cast<double>(sc.recent.size());
  }

  const Model* best() const {
    if (chosen_ >= 0) return members_[static_cast<std::size_t>(chosen_)].get();
    if (!legacy_) return nullptr;
    const Model* chosen = nullptr;
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < kMembers; ++i) {
      if (!members_[i]->is_initialized()) continue;
      const double err = running_error(i);
      const double key = std::isnan(err) ? std::numeric_limits<double>::max() : err;
      if (chosen == nullptr || key < least) {
        chosen = members_[i].get();
        least = key;
      }
    }
    return chosen;
  }

  std::unique_ptr<Model> members_[kMembers];
  Score scores_[kMembers];
  // Weights of the members in the forecasts (summing to one); all on the
  // chosen member in states written before combinations.
  double weights_[kMembers] = {0.0, 0.0, 0.0};
  // Latest observations, the choices are made on.
  std::deque<std::int64_t> history_times_;
  std::deque<double> history_values_;
  std::int64_t since_choice_ = 0;  // observations taken since the last choice
  std::int64_t choice_size_ = 0;   // observations the last choice used
  bool in_batch_ = false;
  std::int32_t chosen_ = -1;
  // A state of the former rule: the member of least running error forecasts.
  bool legacy_ = false;
};

}  // namespace

std::unique_ptr<Model> make_auto(const Settings& settings) { return std::make_unique<Auto>(settings); }

}  // namespace tavori::forecasting
