// The automatic model: Holt-Winters, ARIMA and BATS side by side.
//
// The model collects min_training_data observations (a whole batch, when
// they come in one), then chooses its member on a held-back tail: each
// member trains on the history less its last fifth and forecasts that tail
// step by step as it takes the tail's values with its parameters kept.  The
// member of least mean absolute one-step error there is chosen: its running
// error on values it was not fitted to (in-sample errors would favour the
// member with the most parameters).  The chosen kind is then trained again on the whole
// history and forecasts from then on.  The other members (trained on the
// shorter history) keep taking every observation, so that the running
// one-step errors of all three stay on record.  Holt-Winters takes the season
// length the engine's season picker finds in the history, ARIMA searches its
// orders (seasonal ones included; forced to a stable fit) and BATS its
// seasons.  Like the other kinds, the model chooses again, on its retained
// history, when the observations since its last choice reach the length that
// choice used.  In between, fed one observation at a time, it re-chooses
// after each one among the members by the same measure on the values they
// have taken since: the mean absolute one-step error over the latest fifth
// of its history (each member's errors as it forecast them, with the
// parameters it then had), so the member forecasting is the one a choice on
// the whole history would most likely make, not one chosen on as little as
// half of it.  A member without an error for every one of those values (not
// yet initialised, or beyond its reach after a long gap) is not re-chosen.
//
// When no member can train on the shorter history, and in states written
// before the held-back choice existed, the former rule holds: every member
// trains on the history and the model forecasts with the member of least
// running one-step error.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <stdexcept>
#include <string>

#include "models.hpp"
#include "serial.hpp"
#include "tavori/forecasting/seasons.hpp"
#include "tavori/interrupt.hpp"

namespace tavori::forecasting {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kMemberKinds[] = {"holt_winters", "arima", "bats"};
constexpr std::size_t kMembers = 3;
// The held-back tail is the latest 1 / kTailShare of the history.
constexpr std::size_t kTailShare = 5;

// A member's forecast for a time, NaN when the time lies beyond the reach of
// its forecasts (after a very long gap): such an observation is taken
// unscored.
double forecast_or_nan(const Model& member, std::int64_t time) {
  try {
    return member.forecast_at(static_cast<double>(time));
  } catch (const std::invalid_argument&) {
    return kNaN;
  }
}

struct Score {
  std::int64_t count = 0;
  double sum_sq = 0.0;
  std::deque<double> recent;
};

class Auto final : public Model {
 public:
  explicit Auto(const Settings& settings) : Model("auto", settings) {}

  // The bounds are those the chosen member's kind gives alone: from every
  // one-step error on its record, of one size or relative.  The error window
  // of the settings ranks the members (running_error); bounds drawn from the
  // latest few errors would swing with them and hold far fewer values than
  // their confidence says.
  double error_variance() const override {
    const Model* m = best();
    return m ? m->full_error_variance() : kNaN;
  }

  double relative_error_variance() const override {
    const Model* m = best();
    return m ? m->full_relative_error_variance() : kNaN;
  }

  // The members estimate once at the end of a batch, like any model; the
  // choice of member too.
  void begin_batch() override {
    Model::begin_batch();
    in_batch_ = true;
    for (auto& m : members_)
      if (m) m->begin_batch();
  }

  // Too few values for the first choice, or why no member made a model.
  std::string no_model_reason() const override {
    if (fitted()) return {};
    if (!legacy_ && chosen_ < 0) {
      const auto need = static_cast<std::size_t>(std::max<std::int64_t>(settings().min_training_data, 1));
      if (history_values_.size() < need) {
        return "too few values for its first fit: it has taken " + std::to_string(history_values_.size()) +
               " and needs " + std::to_string(need);
      }
      return {};
    }
    std::string out;
    for (std::size_t i = 0; i < kMembers; ++i) {
      const std::string why = members_[i] ? members_[i]->no_model_reason() : std::string();
      if (why.empty()) continue;
      out += (out.empty() ? "no member made a model; " : "; ") + std::string(kMemberKinds[i]) + ": " + why;
    }
    return out;
  }

  void end_batch() override {
    for (auto& m : members_)
      if (m) m->end_batch();
    Model::end_batch();
    in_batch_ = false;
    if (choice_due()) {
      choose();
    } else {
      rechoose();
    }
  }

 protected:
  bool fitted() const override { return best() != nullptr; }
  std::size_t training_size() const override { return static_cast<std::size_t>(settings().min_training_data); }
  bool fit(std::span<const double>, std::vector<double>&) override { return false; }

  void observe(std::int64_t time, double value) override {
    if (!legacy_) {
      history_times_.push_back(time);
      history_values_.push_back(value);
      if (history_values_.size() > history_cap()) {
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
      const double forecast = forecast_or_nan(*m, time);
      record_forecast(time, forecast);
      if (std::isfinite(forecast)) record_error(value - forecast, forecast);
    }
    for (std::size_t i = 0; i < kMembers; ++i) {
      Model& m = *members_[i];
      double error = kNaN;
      if (m.is_initialized()) {
        const double forecast = forecast_or_nan(m, time);
        if (std::isfinite(forecast)) {
          error = value - forecast;
          score(scores_[i], error);
        }
      }
      if (!legacy_) note_tail(i, std::abs(error));
      m.update(time, value);
    }
    ++since_choice_;
    note_time(time, value);
    if (in_batch_) return;
    if (choice_due()) {
      choose();
    } else {
      rechoose();
    }
  }

  void forecast_path(std::span<double> out) const override {
    const auto path = best()->forecast_steps(out.size());
    std::copy(path.begin(), path.end(), out.begin());
  }

  void variance_growth(std::span<double> out) const override {
    const auto g = best()->error_growth(out.size());
    std::copy(g.begin(), g.end(), out.begin());
  }

  void advance(double) override {}

  void clear_fit() override {
    for (auto& m : members_) m.reset();
    for (auto& s : scores_) s = Score{};
    for (auto& h : holdout_) h = kNaN;
    for (auto& t : tail_) t.clear();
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
    for (double h : holdout_) w.put(h);
    w.put_seq(history_times_);
    w.put_seq(history_values_);
    w.put(since_choice_);
    w.put(choice_size_);
    for (const auto& t : tail_) w.put_seq(t);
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
    for (double& h : holdout_) h = r.get<double>();
    history_times_ = r.get_deque<std::int64_t>();
    history_values_ = r.get_deque<double>();
    since_choice_ = r.get<std::int64_t>();
    choice_size_ = r.get<std::int64_t>();
    // The running held-back errors came with format version 7; an older
    // state re-chooses once they cover the tail again.
    for (auto& t : tail_) {
      t.clear();
      if (r.version() >= 7) t = r.get_deque<double>();
    }
    const bool members_present = legacy_ || chosen_ >= 0;
    bool consistent = chosen_ >= -1 && chosen_ < static_cast<std::int32_t>(kMembers) && since_choice_ >= 0 &&
                      choice_size_ >= 0 && history_times_.size() == history_values_.size() &&
                      !(legacy_ && chosen_ >= 0) &&
                      (chosen_ < 0 || members_[static_cast<std::size_t>(chosen_)]);
    for (const auto& m : members_) consistent &= members_present == static_cast<bool>(m);
    for (const auto& t : tail_) consistent &= t.size() <= tail_length() && (!legacy_ || t.empty());
    if (!consistent) Reader::fail("inconsistent automatic model state");
  }

  void fitted_parameters(std::vector<std::pair<std::string, double>>& out) const override {
    const Model* chosen = best();
    for (std::size_t i = 0; i < kMembers; ++i) {
      if (members_[i].get() == chosen) out.emplace_back("member", static_cast<double>(i));
    }
    for (std::size_t i = 0; i < kMembers; ++i) {
      out.emplace_back(std::string(kMemberKinds[i]) + "_error", running_error(i));
      out.emplace_back(std::string(kMemberKinds[i]) + "_holdout_error", holdout_[i]);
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
    InterruptCheck check;
    for (std::size_t t = from; t < to; ++t) {
      check(64);
      member.update(history_times_[t], history_values_[t]);
    }
    member.end_batch();
  }

  // Chooses the member on the held-back tail of the history, trains it on the
  // whole history and, the first time, records its one-step forecasts of it.
  void choose() {
    const bool first = chosen_ < 0;
    const std::size_t n = history_values_.size();
    const std::vector<double> values(history_values_.begin(), history_values_.end());
    const std::int64_t m = SeasonPicker(0.0).season_length(values);
    const std::size_t h = held_back();
    const std::size_t cut = n - h;
    make_members(static_cast<std::int64_t>(cut), m, members_);
    for (auto& sc : scores_) sc = Score{};
    chosen_ = -1;
    double best_error = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < kMembers; ++i) {
      Model& member = *members_[i];
      feed(member, 0, cut);
      holdout_[i] = kNaN;
      tail_[i].clear();
      if (!member.is_initialized()) {
        feed(member, cut, n);
        continue;
      }
      double one = 0.0;
      InterruptCheck check;
      for (std::size_t t = cut; t < n; ++t) {
        check(64);
        const double error = history_values_[t] - forecast_or_nan(member, history_times_[t]);
        one += std::abs(error);
        tail_[i].push_back(std::abs(error));
        if (std::isfinite(error)) score(scores_[i], error);
        member.update(history_times_[t], history_values_[t]);
      }
      holdout_[i] = one / static_cast<double>(h);
      if (holdout_[i] < best_error) {
        best_error = holdout_[i];
        chosen_ = static_cast<std::int32_t>(i);
      }
    }
    since_choice_ = 0;
    choice_size_ = static_cast<std::int64_t>(n);
    if (chosen_ < 0) {
      // No member could train on the shorter history: all of them train on
      // the whole one and, as they initialise, the one of least running
      // error forecasts.
      make_members(static_cast<std::int64_t>(n), m, members_);
      for (auto& sc : scores_) sc = Score{};
      for (auto& member : members_) feed(*member, 0, n);
      legacy_ = true;
      history_times_.clear();
      history_values_.clear();
      for (auto& t : tail_) t.clear();
    } else {
      std::unique_ptr<Model> whole[kMembers];
      make_members(static_cast<std::int64_t>(n), m, whole);
      auto& refit = whole[static_cast<std::size_t>(chosen_)];
      feed(*refit, 0, n);
      if (refit->is_initialized()) members_[static_cast<std::size_t>(chosen_)] = std::move(refit);
    }
    if (const Model* chosen = best(); chosen && first) {
      for (std::size_t t = 0; t < history_times_.size(); ++t)
        record_forecast(history_times_[t], forecast_or_nan(*chosen, history_times_[t]));
    }
  }

  // Length of the held-back tail of the history as it is, and at most.
  std::size_t held_back() const { return std::max<std::size_t>(history_values_.size() / kTailShare, 1); }
  std::size_t tail_length() const { return std::max<std::size_t>(history_cap() / kTailShare, 1); }
  std::size_t history_cap() const { return std::max<std::size_t>(kRetainedHistory, training_size()); }

  // Records member i's absolute one-step error of the latest observation
  // (NaN: none), keeping those of the held-back tail.
  void note_tail(std::size_t i, double error) {
    auto& t = tail_[i];
    t.push_back(error);
    while (t.size() > held_back()) t.pop_front();
  }

  // Forecasts with the member of least mean absolute one-step error over the
  // held-back tail, among those with an error for each of its values.
  void rechoose() {
    if (legacy_ || chosen_ < 0) return;
    const std::size_t h = held_back();
    std::int32_t best = -1;
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < kMembers; ++i) {
      holdout_[i] = kNaN;
      const auto& t = tail_[i];
      if (t.size() < h || !members_[i]->is_initialized()) continue;
      double sum = 0.0;
      for (double e : t) sum += e;
      if (!std::isfinite(sum)) continue;
      const double mean = sum / static_cast<double>(h);
      holdout_[i] = mean;
      if (mean < least) {
        least = mean;
        best = static_cast<std::int32_t>(i);
      }
    }
    if (best >= 0) chosen_ = best;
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
  double holdout_[kMembers] = {kNaN, kNaN, kNaN};
  // Each member's absolute one-step errors over the held-back tail (NaN
  // where it had none), oldest first.
  std::deque<double> tail_[kMembers];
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
