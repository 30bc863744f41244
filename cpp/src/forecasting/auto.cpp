// The automatic model: Holt-Winters, ARIMA and BATS side by side.
//
// The model collects min_training_data observations, then chooses its member
// on a held-back tail: each member trains on the block less its last fifth
// and forecasts that tail, once from the cut (every horizon) and step by step
// as it takes the tail's values with its parameters kept.  The member of
// least mean absolute error over the two is chosen; in-sample errors would
// favour the member with the most parameters.  The chosen kind is then
// trained again on the whole block and forecasts from then on.  The other
// members (trained on the shorter block) keep taking every observation, so
// that the running one-step errors of all three stay on record.  Holt-Winters
// takes the season length the engine's season picker finds in the block,
// ARIMA searches its orders (forced to a stable fit) and BATS its seasons.
//
// When no member can train on the shorter block, and in states written before
// the held-back choice existed, the former rule holds: every member trains on
// the block and the model forecasts with the member of least running
// one-step error.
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

  double error_variance() const override {
    const Model* m = best();
    return m ? m->error_variance() : kNaN;
  }

  // The members estimate once at the end of a batch, like any model.
  void begin_batch() override {
    Model::begin_batch();
    for (auto& m : members_) m->begin_batch();
  }

  void end_batch() override {
    for (auto& m : members_) m->end_batch();
    Model::end_batch();
  }

 protected:
  bool fitted() const override { return best() != nullptr; }
  std::size_t training_size() const override { return static_cast<std::size_t>(settings().min_training_data); }
  bool fit(std::span<const double>, std::vector<double>&) override { return false; }

  void observe(std::int64_t time, double value) override {
    if (!legacy_ && chosen_ < 0) {
      block_times_.push_back(time);
      block_values_.push_back(value);
      note_time(time, value);
      if (static_cast<std::int64_t>(block_values_.size()) >= settings().min_training_data) choose();
      return;
    }
    if (const Model* m = best()) {
      const double forecast = m->forecast_at(static_cast<double>(time));
      record_forecast(time, forecast);
      if (std::isfinite(forecast)) record_error(value - forecast);
    }
    for (std::size_t i = 0; i < kMembers; ++i) {
      if (!members_[i]) continue;
      Model& m = *members_[i];
      if (m.is_initialized()) {
        const double forecast = m.forecast_at(static_cast<double>(time));
        if (std::isfinite(forecast)) score(scores_[i], value - forecast);
      }
      m.update(time, value);
    }
    note_time(time, value);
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
    block_times_.clear();
    block_values_.clear();
    chosen_ = -1;
    legacy_ = false;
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
    w.put_seq(block_times_);
    w.put_seq(block_values_);
  }

  void read_fit(Reader& r) override {
    const bool current = r.version() >= 3;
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
    block_times_ = r.get_vector<std::int64_t>();
    block_values_ = r.get_vector<double>();
    const bool members_present = legacy_ || chosen_ >= 0;
    bool consistent = chosen_ >= -1 && chosen_ < static_cast<std::int32_t>(kMembers) &&
                      block_times_.size() == block_values_.size() && !(legacy_ && chosen_ >= 0) &&
                      (chosen_ < 0 || members_[static_cast<std::size_t>(chosen_)]);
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
      out.emplace_back(std::string(kMemberKinds[i]) + "_holdout_error", holdout_[i]);
    }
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
    Settings arima;
    arima.min_training_data = size;
    arima.p_max = 5;
    arima.q_max = 2;
    arima.d = -1;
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

  // Chooses the member on the held-back tail of the block, trains it on the
  // whole block and records its one-step forecasts of the block.
  void choose() {
    const std::size_t n = block_values_.size();
    const std::int64_t m = SeasonPicker(0.0).season_length(block_values_);
    const std::size_t h = std::max<std::size_t>(n / 5, 1);
    const std::size_t cut = n - h;
    make_members(static_cast<std::int64_t>(cut), m, members_);
    for (std::size_t t = 0; t < cut; ++t)
      for (auto& member : members_) member->update(block_times_[t], block_values_[t]);
    double best_error = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < kMembers; ++i) {
      Model& member = *members_[i];
      holdout_[i] = kNaN;
      if (member.is_initialized()) {
        double multi = 0.0, one = 0.0;
        for (std::size_t t = cut; t < n; ++t) {
          const double ahead = member.forecast_at(static_cast<double>(block_times_[t]));
          multi += std::abs(block_values_[t] - ahead);
        }
        for (std::size_t t = cut; t < n; ++t) {
          const double forecast = member.forecast_at(static_cast<double>(block_times_[t]));
          const double error = block_values_[t] - forecast;
          one += std::abs(error);
          if (std::isfinite(error)) score(scores_[i], error);
          member.update(block_times_[t], block_values_[t]);
        }
        holdout_[i] = (multi + one) / static_cast<double>(h);
        if (holdout_[i] < best_error) {
          best_error = holdout_[i];
          chosen_ = static_cast<std::int32_t>(i);
        }
      } else {
        for (std::size_t t = cut; t < n; ++t) member.update(block_times_[t], block_values_[t]);
      }
    }
    if (chosen_ < 0) {
      // No member could train on the shorter block: all of them train on the
      // whole one and, as they initialise, the one of least running error
      // forecasts.
      make_members(static_cast<std::int64_t>(n), m, members_);
      for (auto& sc : scores_) sc = Score{};
      for (std::size_t t = 0; t < n; ++t)
        for (auto& member : members_) member->update(block_times_[t], block_values_[t]);
      legacy_ = true;
    } else {
      std::unique_ptr<Model> whole[kMembers];
      make_members(static_cast<std::int64_t>(n), m, whole);
      auto& refit = whole[static_cast<std::size_t>(chosen_)];
      for (std::size_t t = 0; t < n; ++t) refit->update(block_times_[t], block_values_[t]);
      if (refit->is_initialized()) members_[static_cast<std::size_t>(chosen_)] = std::move(refit);
    }
    if (const Model* chosen = best()) {
      for (std::size_t t = 0; t < n; ++t)
        record_forecast(block_times_[t], chosen->forecast_at(static_cast<double>(block_times_[t])));
    }
    block_times_.clear();
    block_values_.clear();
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
  // Observations collected before the choice.
  std::vector<std::int64_t> block_times_;
  std::vector<double> block_values_;
  std::int32_t chosen_ = -1;
  // A state of the former rule: the member of least running error forecasts.
  bool legacy_ = false;
};

}  // namespace

std::unique_ptr<Model> make_auto(const Settings& settings) { return std::make_unique<Auto>(settings); }

}  // namespace tavori::forecasting
