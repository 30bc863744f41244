// ARIMA(p, d, q) and ARMA(p, q) with order search, updated online.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "models.hpp"
#include "serial.hpp"
#include "tavori/forecasting/estimation.hpp"

namespace tavori::forecasting {

namespace {

// The recursion state: the last value of each differencing level, the latest
// p differenced values and q errors (most recent first).
struct ArimaRecursion {
  std::vector<double> tails;
  std::vector<double> w_recent;
  std::vector<double> e_recent;
  std::int64_t n_seen = 0;
};

class Arima final : public Model {
 public:
  Arima(std::string kind, const Settings& settings) : Model(std::move(kind), settings) {}

 protected:
  bool fitted() const override { return fitted_; }

  std::size_t training_size() const override {
    const Settings& s = settings();
    return static_cast<std::size_t>(s.min_training_data > 0 ? s.min_training_data : derived_training_size(s));
  }

  bool fit(std::span<const double> block, std::vector<double>& in_sample) override {
    const Settings& s = settings();
    const std::int32_t d = s.d >= 0 ? s.d : choose_differencing(block, 2);
    const auto w = difference(block, d);
    OrderSearch search;
    search.p_min = s.p_min;
    search.p_max = s.p_max < 0 ? kMaxArOrder : s.p_max;
    search.q_min = s.q_min;
    search.q_max = s.q_max < 0 ? kMaxMaOrder : s.q_max;
    search.d = d;
    search.require_suitable = !s.force_model;
    auto result = select_arma(w, search);
    if (!result && s.force_model && !w.empty()) {
      // Too little data for any searched order: the mean (or random walk) model.
      ArmaFit mean_model;
      mean_model.constant = d == 0;
      mean_model.c = d == 0 ? std::accumulate(w.begin(), w.end(), 0.0) / static_cast<double>(w.size()) : 0.0;
      result = mean_model;
    }
    if (!result) return false;
    fit_ = *result;
    d_ = d;
    rec_ = ArimaRecursion{};
    rec_.tails.assign(static_cast<std::size_t>(d_), 0.0);
    fitted_ = true;
    in_sample.resize(block.size());
    for (std::size_t t = 0; t < block.size(); ++t) {
      in_sample[t] = ready() ? one_step() : std::numeric_limits<double>::quiet_NaN();
      step(block[t]);
    }
    return true;
  }

  void forecast_path(std::span<double> out) const override {
    if (!ready()) {
      std::fill(out.begin(), out.end(), std::numeric_limits<double>::quiet_NaN());
      return;
    }
    ArimaRecursion r = rec_;
    for (double& o : out) {
      const double w_hat = predict_w(r);
      double x = w_hat;
      for (std::int32_t k = d_ - 1; k >= 0; --k) {
        x += r.tails[static_cast<std::size_t>(k)];
        r.tails[static_cast<std::size_t>(k)] = x;
      }
      o = x;
      push_front(r.w_recent, w_hat, static_cast<std::size_t>(fit_.p));
      push_front(r.e_recent, 0.0, static_cast<std::size_t>(fit_.q));
    }
  }

  void variance_growth(std::span<double> out) const override {
    const auto psi = arima_psi_weights(fit_.phi, fit_.theta, d_, out.size());
    double acc = 0.0;
    for (std::size_t j = 0; j < out.size(); ++j) {
      acc += psi[j] * psi[j];
      out[j] = acc;
    }
  }

  void advance(double value) override { step(value); }

  void clear_fit() override {
    fitted_ = false;
    fit_ = ArmaFit{};
    d_ = 0;
    rec_ = ArimaRecursion{};
  }

  void write_fit(Writer& w) const override {
    w.put(fitted_);
    w.put(d_);
    w.put(fit_.p);
    w.put(fit_.q);
    w.put(fit_.constant);
    w.put(fit_.c);
    w.put_seq(fit_.phi);
    w.put_seq(fit_.theta);
    w.put(fit_.sigma2);
    w.put(fit_.aicc);
    w.put_seq(rec_.tails);
    w.put_seq(rec_.w_recent);
    w.put_seq(rec_.e_recent);
    w.put(rec_.n_seen);
  }

  void read_fit(Reader& r) override {
    fitted_ = r.get_bool();
    d_ = r.get<std::int32_t>();
    fit_.p = r.get<std::int32_t>();
    fit_.q = r.get<std::int32_t>();
    fit_.constant = r.get_bool();
    fit_.c = r.get<double>();
    fit_.phi = r.get_vector<double>();
    fit_.theta = r.get_vector<double>();
    fit_.sigma2 = r.get<double>();
    fit_.aicc = r.get<double>();
    rec_.tails = r.get_vector<double>();
    rec_.w_recent = r.get_vector<double>();
    rec_.e_recent = r.get_vector<double>();
    rec_.n_seen = r.get<std::int64_t>();
    const bool consistent = d_ >= 0 && d_ <= 2 && fit_.p >= 0 && fit_.q >= 0 &&
                            fit_.phi.size() == static_cast<std::size_t>(fit_.p) &&
                            fit_.theta.size() == static_cast<std::size_t>(fit_.q) &&
                            rec_.tails.size() == (fitted_ ? static_cast<std::size_t>(d_) : 0) &&
                            rec_.w_recent.size() <= fit_.phi.size() &&
                            rec_.e_recent.size() <= fit_.theta.size() && rec_.n_seen >= 0;
    if (!consistent) Reader::fail("inconsistent ARIMA state");
  }

  void fitted_parameters(std::vector<std::pair<std::string, double>>& out) const override {
    out.emplace_back("p", fit_.p);
    out.emplace_back("d", d_);
    out.emplace_back("q", fit_.q);
    out.emplace_back("constant", fit_.c);
    for (std::size_t i = 0; i < fit_.phi.size(); ++i) out.emplace_back("phi_" + std::to_string(i + 1), fit_.phi[i]);
    for (std::size_t j = 0; j < fit_.theta.size(); ++j)
      out.emplace_back("theta_" + std::to_string(j + 1), fit_.theta[j]);
    out.emplace_back("aicc", fit_.aicc);
  }

 private:
  // The differenced history holds p values: the recursion can forecast.
  bool ready() const { return fitted_ && rec_.n_seen >= d_ + fit_.p; }

  double predict_w(const ArimaRecursion& r) const {
    return arma_sum(fit_.c, fit_.phi, r.w_recent, fit_.theta, r.e_recent);
  }

  // Takes one value: differences it and updates the recursion.
  void step(double y) {
    double x = y;
    if (difference_step(rec_.tails, d_, rec_.n_seen, x)) {
      const std::int64_t index = rec_.n_seen - d_;
      const double e = index >= fit_.p ? x - predict_w(rec_) : 0.0;
      push_front(rec_.w_recent, x, static_cast<std::size_t>(fit_.p));
      push_front(rec_.e_recent, e, static_cast<std::size_t>(fit_.q));
    }
    ++rec_.n_seen;
  }

  bool fitted_ = false;
  std::int32_t d_ = 0;
  ArmaFit fit_;
  ArimaRecursion rec_;
};

}  // namespace

std::int64_t derived_training_size(const Settings& s) {
  const std::int64_t p = s.p_max < 0 ? kMaxArOrder : s.p_max;
  const std::int64_t q = s.q_max < 0 ? kMaxMaOrder : s.q_max;
  const std::int64_t d = s.d < 0 ? 2 : s.d;
  return std::max<std::int64_t>(20, 10 + 3 * (p + q + d));
}

std::unique_ptr<Model> make_arima(std::string_view kind, const Settings& settings) {
  Settings s = settings;
  if (kind == "arma") s.d = 0;
  return std::make_unique<Arima>(std::string(kind), s);
}

}  // namespace tavori::forecasting
