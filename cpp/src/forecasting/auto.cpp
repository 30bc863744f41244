// The automatic model: Holt-Winters, ARIMA and BATS side by side.
//
// Every member takes every observation.  Once initialised, a member's
// one-step forecast of each new observation is scored; the model forecasts
// with the member of least mean squared one-step error over the latest
// error_history_length scores (all of them with use_full_error_history).  A
// member without scores yet is ranked by its in-sample error.  The members
// train on min_training_data observations; Holt-Winters finds its season in
// them, ARIMA its orders (forced to a stable fit) and BATS its seasons.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <string>

#include "models.hpp"
#include "serial.hpp"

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
  explicit Auto(const Settings& settings) : Model("auto", settings) { make_members(); }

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
    if (const Model* m = best()) {
      const double forecast = m->forecast_at(static_cast<double>(time));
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
    for (auto& m : members_) m->reset();
    for (auto& s : scores_) s = Score{};
  }

  void write_fit(Writer& w) const override {
    for (std::size_t i = 0; i < kMembers; ++i) {
      w.put_string(members_[i]->serialize());
      w.put(scores_[i].count);
      w.put(scores_[i].sum_sq);
      w.put_seq(scores_[i].recent);
    }
  }

  void read_fit(Reader& r) override {
    for (std::size_t i = 0; i < kMembers; ++i) {
      auto member = Model::deserialize(r.get_string());
      if (member->kind() != kMemberKinds[i]) Reader::fail("inconsistent automatic model member");
      members_[i] = std::move(member);
      scores_[i].count = r.get<std::int64_t>();
      scores_[i].sum_sq = r.get<double>();
      scores_[i].recent = r.get_deque<double>();
      if (scores_[i].count < 0 || scores_[i].recent.size() > static_cast<std::size_t>(settings().error_history_length))
        Reader::fail("inconsistent automatic model score");
    }
  }

  void fitted_parameters(std::vector<std::pair<std::string, double>>& out) const override {
    const Model* chosen = best();
    for (std::size_t i = 0; i < kMembers; ++i) {
      if (members_[i].get() == chosen) out.emplace_back("member", static_cast<double>(i));
    }
    for (std::size_t i = 0; i < kMembers; ++i) {
      out.emplace_back(std::string(kMemberKinds[i]) + "_error", running_error(i));
    }
  }

 private:
  void make_members() {
    const Settings& s = settings();
    Settings hw;
    hw.sample_count_form = true;
    hw.number_of_samples = s.min_training_data;
    Settings arima;
    arima.min_training_data = s.min_training_data;
    arima.p_max = 5;
    arima.q_max = 2;
    arima.d = -1;
    arima.force_model = true;
    Settings bats;
    bats.training_sample_size = s.min_training_data;
    Settings* all[] = {&hw, &arima, &bats};
    for (std::size_t i = 0; i < kMembers; ++i) {
      all[i]->error_history_length = s.error_history_length;
      all[i]->use_full_error_history = s.use_full_error_history;
      all[i]->interpolation = s.interpolation;
      members_[i] = make_model(kMemberKinds[i], *all[i]);
    }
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
    if (!members_[i]->is_initialized()) return kNaN;
    if (sc.count == 0) return members_[i]->error_variance();
    if (settings().use_full_error_history) return sc.sum_sq / static_cast<double>(sc.count);
    double s = 0.0;
    for (double e : sc.recent) s += e * e;
    return s / static_cast<double>(sc.recent.size());
  }

  const Model* best() const {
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
};

}  // namespace

std::unique_ptr<Model> make_auto(const Settings& settings) { return std::make_unique<Auto>(settings); }

}  // namespace tavori::forecasting
