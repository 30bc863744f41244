// ARIMA(p, d, q)(P, D, Q)m and ARMA(p, q) with order search, updated online.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "models.hpp"
#include "serial.hpp"
#include "tavori/forecasting/arima_recursion.hpp"
#include "tavori/forecasting/arma.hpp"
#include "tavori/forecasting/information_criterion.hpp"
#include "tavori/forecasting/sarima.hpp"
#include "tavori/forecasting/seasons.hpp"
#include "tavori/forecasting/series_tools.hpp"
#include "tavori/forecasting/unit_root.hpp"
#include "tavori/interrupt.hpp"

namespace tavori::forecasting {

namespace {

constexpr std::int32_t kMaxSeasonalOrder = 2;  // largest P and Q searched
constexpr std::int64_t kFewSeasons = 10;
// Differencing routes are compared on the last 1 / kHoldoutShare of the block.
constexpr std::size_t kHoldoutShare = 5;
// The logarithmic route is tried for a seasonal strength of the logarithm
// above kLogSeasonStrength (that of the seasonal differencing test) where
// one fixed seasonal profile leaves at most kLogUnexplainedShare of the
// variance unexplained in the logarithm that it leaves in the values.
constexpr double kLogSeasonStrength = 0.64;
constexpr double kLogUnexplainedShare = 0.5;
// A level that moves by this factor over the block lets the logarithmic
// route compete whatever fixed profiles say (see fit).
constexpr double kLevelRatio = 2.0;

// The level moves by kLevelRatio or more over the block: the mean of one
// whole season at least kLevelRatio times that of another (values all
// positive).
bool level_moves(std::span<const double> block, std::int64_t m) {
  const auto ms = static_cast<std::size_t>(m);
  double lowest = std::numeric_limits<double>::infinity(), highest = 0.0;
  for (std::size_t start = 0; start + ms <= block.size(); start += ms) {
    const double sum = std::accumulate(block.begin() + static_cast<std::ptrdiff_t>(start),
                                       block.begin() + static_cast<std::ptrdiff_t>(start + ms), 0.0);
    lowest = std::min(lowest, sum);
    highest = std::max(highest, sum);
  }
  return highest >= kLevelRatio * lowest;
}

// The logarithm (of values all positive) may suit the season better than
// the values.  Its swing grows with the level: one fixed profile fits the
// logarithm much better than the values (told by fixed profiles, as a
// season free to evolve follows a widening swing on either scale).  Or the
// season changes shape over the years, so that no fixed profile fits the
// values (its strength there at most kLogSeasonStrength), under a level that
// moves by kLevelRatio or more: scale is then most of what the two routes
// tell apart.
bool logarithm_may_suit(std::span<const double> block, std::int64_t m) {
  std::vector<double> logs(block.size());
  std::transform(block.begin(), block.end(), logs.begin(), [](double v) { return std::log(v); });
  const double unexplained = 1.0 - profile_seasonal_strength(block, m);
  if (1.0 - profile_seasonal_strength(logs, m) <= kLogUnexplainedShare * unexplained) return true;
  return unexplained >= 1.0 - kLogSeasonStrength && level_moves(block, m);
}

// The recursion state: the last value of each differencing level, the
// latest m values of the d-th differences (with a seasonal difference), and
// the latest differenced values and errors the expanded ARMA reads (most
// recent first).
struct ArimaRecursion {
  std::vector<double> tails;
  std::vector<double> seasonal;
  std::vector<double> w_recent;
  std::vector<double> e_recent;
  std::int64_t n_seen = 0;
};

// The factored model as the parameters report it, from an expanded fit
// without seasonal terms (as states without the seasonal part hold).
SarimaFit factored(const ArmaFit& f) {
  SarimaFit s;
  s.order = {f.p, f.q, 0, 0, f.constant};
  s.phi = f.phi;
  s.theta = f.theta;
  const double ar_sum = std::accumulate(f.phi.begin(), f.phi.end(), 0.0);
  s.mean = f.constant && ar_sum != 1.0 ? f.c / (1.0 - ar_sum) : 0.0;
  s.sigma2 = f.sigma2;
  s.aicc = f.aicc;
  return s;
}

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
    const std::int64_t m = block_season(block);
    // The season is strong in the logarithm (its strength computed once, when first asked).
    std::optional<double> log_strength;
    const auto strong_in_logs = [&] {
      if (!log_strength) log_strength = proportional_seasonal_strength(block, m);
      return *log_strength > kLogSeasonStrength;
    };
    std::optional<Candidate> chosen;
    if (m == 1) {
      chosen = search_candidate(block, 1, 0);
    } else if (choose_seasonal_differencing(block, m) == 1) {
      // The season, free to change shape over the years, explains most of
      // the variance the trend leaves: differenced, and without a suitable
      // fit there the undifferenced routes in turn.
      chosen = search_candidate(block, m, 1);
      if (!chosen) chosen = search_candidate(block, m, 0);
      if (!chosen) chosen = search_candidate(block, 1, 0);
    } else {
      // Without the seasonal difference: seasonal orders, else the plain
      // model.  A season strong in the logarithm (its swing grows with the
      // level), or one whose every undifferenced fit is refused (a seasonal
      // AR root at the unit circle), is a season to difference too.  AICc values of differently
      // differenced series do not compare: the two routes are compared on
      // their one-step errors over a held-back tail of the block.
      const bool proportional = strong_in_logs();
      chosen = search_candidate(block, m, 0);
      const bool refused = !chosen;
      if (!chosen) chosen = search_candidate(block, 1, 0);
      if (proportional || refused) {
        auto differenced = search_candidate(block, m, 1);
        if (differenced && (!chosen || holdout_error(block, *differenced) <= holdout_error(block, *chosen)))
          chosen = std::move(differenced);
      }
    }
    // A season whose swing grows with the level is a regular one in the
    // logarithm: where it is strong there and the fixed seasonal profile of
    // the logarithm leaves at most kLogUnexplainedShare of the variance that
    // the profile of the values leaves unexplained, the seasonally
    // differenced model of the logarithm competes on the same held-back
    // one-step errors, on the scale of the values.  So does it for a season
    // that changes shape, fitting no fixed profile, under a level that at
    // least doubles (see logarithm_may_suit).  (Where the two profiles fit
    // alike, as for a season of constant swing, the routes differ by chance
    // and the values stay.)
    if (m > 1 && all_positive(block) && logarithm_may_suit(block, m) && strong_in_logs()) {
      const std::vector<double> logs = logarithms(block);
      auto logged = search_candidate(logs, m, 1);
      if (logged) {
        logged->log = true;
        if (!chosen || holdout_error(block, *logged) < holdout_error(block, *chosen)) chosen = std::move(logged);
      }
    }
    if (!chosen) return false;
    sfit_ = chosen->fit;
    fit_ = expand(sfit_);
    d_ = chosen->d;
    D_ = chosen->D;
    m_ = sfit_.m;
    log_ = chosen->log;
    replay(block, in_sample);
    return true;
  }

  // The season, differences and orders kept, the coefficients estimated
  // from the current ones; a fit that is no longer suitable is refused.
  bool refit(std::span<const double> block, std::vector<double>& in_sample) override {
    if (log_ && !all_positive(block)) return fit(block, in_sample);
    const auto w = difference(seasonal_difference(log_ ? logarithms(block) : std::vector<double>(block.begin(), block.end()), m_, D_), d_);
    const std::size_t lost = static_cast<std::size_t>(sfit_.order.p) + static_cast<std::size_t>(m_ * sfit_.order.P);
    auto result = fit_sarima(w, sfit_.order, m_, lost, &sfit_);
    if (!result) return false;
    std::vector<double> e(w.size());
    sarima_residuals(w, *result, e, lost);
    if (!sarima_suitable(*result, e, lost)) return false;
    sfit_ = *std::move(result);
    fit_ = expand(sfit_);
    replay(block, in_sample);
    return true;
  }

  bool cheap_refit() const override { return true; }

  // A fit to the logarithm makes errors of one size there, proportional to
  // the level on the scale of the values.
  bool errors_scale_with_level() const override { return log_; }

  std::size_t season_steps() const override { return static_cast<std::size_t>(m_); }

  std::size_t estimated_parameters() const override {
    const SarimaOrder& o = sfit_.order;
    return static_cast<std::size_t>(o.p + o.q + o.P + o.Q) + (o.constant ? 1 : 0);
  }

  void forecast_path(std::span<double> out) const override {
    if (!ready()) {
      std::fill(out.begin(), out.end(), std::numeric_limits<double>::quiet_NaN());
      return;
    }
    ArimaRecursion r = rec_;
    const auto m = static_cast<std::size_t>(m_);
    for_each_checked(0, out.size(), 8, [&](std::size_t at) {
      double& o = out[at];
      const double w_hat = predict_w(r);
      double x = w_hat;
      if (D_ > 0) {
        x += r.seasonal.back();
        push_front(r.seasonal, x, m);
      }
      for (std::int32_t k = d_ - 1; k >= 0; --k) {
        x += r.tails[static_cast<std::size_t>(k)];
        r.tails[static_cast<std::size_t>(k)] = x;
      }
      o = log_ ? std::exp(x) : x;
      push_front(r.w_recent, w_hat, static_cast<std::size_t>(fit_.p));
      push_front(r.e_recent, 0.0, static_cast<std::size_t>(fit_.q));
    });
  }

  void variance_growth(std::span<double> out) const override {
    psi_variance_growth(sarima_psi_weights(fit_, d_, m_, D_, out.size()), out);
  }

  void advance(double value) override { step(value); }

  void clear_fit() override {
    fitted_ = false;
    fit_ = ArmaFit{};
    sfit_ = SarimaFit{};
    d_ = 0;
    D_ = 0;
    m_ = 1;
    log_ = false;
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
    // The seasonal part: the season, its difference, the factored model and
    // the latest m differences.
    w.put(m_);
    w.put(D_);
    w.put(sfit_.order.p);
    w.put(sfit_.order.q);
    w.put(sfit_.order.P);
    w.put(sfit_.order.Q);
    w.put(sfit_.mean);
    w.put_seq(sfit_.phi);
    w.put_seq(sfit_.theta);
    w.put_seq(sfit_.Phi);
    w.put_seq(sfit_.Theta);
    w.put_seq(rec_.seasonal);
    w.put(log_);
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
    bool consistent = true;
    // The seasonal part came with format version 4.
    if (r.version() >= 4) {
      m_ = r.get<std::int64_t>();
      D_ = r.get<std::int32_t>();
      sfit_.order.p = r.get<std::int32_t>();
      sfit_.order.q = r.get<std::int32_t>();
      sfit_.order.P = r.get<std::int32_t>();
      sfit_.order.Q = r.get<std::int32_t>();
      sfit_.order.constant = fit_.constant;
      sfit_.m = m_;
      sfit_.mean = r.get<double>();
      sfit_.phi = r.get_vector<double>();
      sfit_.theta = r.get_vector<double>();
      sfit_.Phi = r.get_vector<double>();
      sfit_.Theta = r.get_vector<double>();
      sfit_.sigma2 = fit_.sigma2;
      sfit_.aicc = fit_.aicc;
      rec_.seasonal = r.get_vector<double>();
      // The logarithmic scale came with format version 7.
      log_ = r.version() >= 7 && r.get_bool();
      const auto& o = sfit_.order;
      // A season is found in a block of the history, so it is no longer than
      // the history kept: checked before the polynomials are expanded.
      const auto longest_season = static_cast<std::int64_t>(std::max(retained_history(), training_size()));
      consistent = m_ >= 1 && m_ <= longest_season && (D_ == 0 || D_ == 1) && o.p >= 0 && o.q >= 0 &&
                   o.P >= 0 && o.Q >= 0 &&
                   sfit_.phi.size() == static_cast<std::size_t>(o.p) &&
                   sfit_.theta.size() == static_cast<std::size_t>(o.q) &&
                   sfit_.Phi.size() == static_cast<std::size_t>(o.P) &&
                   sfit_.Theta.size() == static_cast<std::size_t>(o.Q) &&
                   (m_ > 1 || (o.P == 0 && o.Q == 0 && D_ == 0)) &&
                   rec_.seasonal.size() <= (D_ > 0 ? static_cast<std::size_t>(m_) : 0);
      if (consistent) {
        // The expanded polynomials follow from the factored ones.
        const ArmaFit expanded = expand(sfit_);
        consistent = expanded.phi.size() <= fit_.phi.size() && expanded.theta.size() <= fit_.theta.size();
      }
    } else {
      m_ = 1;
      D_ = 0;
      log_ = false;
      sfit_ = factored(fit_);
    }
    consistent = consistent && d_ >= 0 && d_ <= 2 && fit_.p >= 0 && fit_.q >= 0 &&
                 fit_.phi.size() == static_cast<std::size_t>(fit_.p) &&
                 fit_.theta.size() == static_cast<std::size_t>(fit_.q) &&
                 rec_.tails.size() == (fitted_ ? static_cast<std::size_t>(d_) : 0) &&
                 rec_.w_recent.size() <= fit_.phi.size() && rec_.e_recent.size() <= fit_.theta.size() &&
                 rec_.n_seen >= 0;
    if (!consistent) Reader::fail("inconsistent ARIMA state");
  }

  void fitted_parameters(std::vector<std::pair<std::string, double>>& out) const override {
    out.emplace_back("p", sfit_.order.p);
    out.emplace_back("d", d_);
    out.emplace_back("q", sfit_.order.q);
    out.emplace_back("P", sfit_.order.P);
    out.emplace_back("D", D_);
    out.emplace_back("Q", sfit_.order.Q);
    out.emplace_back("season", static_cast<double>(m_));
    out.emplace_back("constant", fit_.c);
    for (std::size_t i = 0; i < sfit_.phi.size(); ++i) out.emplace_back("phi_" + std::to_string(i + 1), sfit_.phi[i]);
    for (std::size_t j = 0; j < sfit_.theta.size(); ++j)
      out.emplace_back("theta_" + std::to_string(j + 1), sfit_.theta[j]);
    for (std::size_t i = 0; i < sfit_.Phi.size(); ++i) out.emplace_back("Phi_" + std::to_string(i + 1), sfit_.Phi[i]);
    for (std::size_t j = 0; j < sfit_.Theta.size(); ++j)
      out.emplace_back("Theta_" + std::to_string(j + 1), sfit_.Theta[j]);
    out.emplace_back("aicc", fit_.aicc);
    out.emplace_back("log_scale", log_ ? 1.0 : 0.0);
  }

 private:
  // The season: detected on the block (for "arima" only), kept when three
  // seasons fit in it; 1 for none.
  std::int64_t block_season(std::span<const double> block) const {
    if (kind() != "arima") return 1;
    const std::int64_t m = SeasonPicker(0.0).season_length(block);
    return m < 2 || static_cast<std::int64_t>(block.size()) < 3 * m ? 1 : m;
  }

  // An estimated model of the block: season, differences and the fit of the
  // differenced series.
  struct Candidate {
    std::int32_t d = 0, D = 0;
    SarimaFit fit;
    bool log = false;  // fitted to the logarithm of the values
  };

  static bool all_positive(std::span<const double> y) {
    return std::all_of(y.begin(), y.end(), [](double v) { return v > 0.0; });
  }

  static std::vector<double> logarithms(std::span<const double> y) {
    std::vector<double> out(y.size());
    std::transform(y.begin(), y.end(), out.begin(), [](double v) { return std::log(v); });
    return out;
  }

  // The differences and the order search for one season (1: none) and
  // seasonal difference D; empty when nothing suitable fits.
  std::optional<Candidate> search_candidate(std::span<const double> block, std::int64_t season,
                                            std::int32_t D) const {
    const Settings& s = settings();
    const auto seasonal = seasonal_difference(block, season, D);
    const std::int32_t d = s.d >= 0 ? s.d : choose_differencing(seasonal, D == 1 ? 1 : 2);
    const auto w = difference(seasonal, d);
    const SarimaSearch search = order_search(season, w.size(), d, D, block.size());
    if (season > 1 && search.P_max == 0 && search.Q_max == 0 && D == 0) return std::nullopt;
    std::optional<SarimaFit> result = search_sarima(w, search);
    // Forced, or too short to estimate even a mean: the mean (random walk)
    // model rather than none, as the search can then fit nothing.
    const bool too_short = w.size() < kRowsPerUnknown * 2;
    if (!result && (s.force_model || too_short) && season == 1 && (d > 0 || !w.empty())) result = mean_model(w, d);
    if (!result) return std::nullopt;
    result->m = season;
    return Candidate{d, D, *std::move(result)};
  }

  // Mean absolute one-step error over the last fifth of the block of the
  // candidate's orders estimated on the rest (from its coefficients): the
  // one-step errors of y are the residuals of its differenced series.
  // Infinite when the shorter block cannot be fitted.
  static double holdout_error(std::span<const double> block, const Candidate& c) {
    const std::size_t n = block.size();
    const std::size_t lost = static_cast<std::size_t>(c.d) + static_cast<std::size_t>(c.fit.m * c.D);
    const std::size_t tail = std::max<std::size_t>(n / kHoldoutShare, 1);
    if (n <= lost + tail) return std::numeric_limits<double>::infinity();
    const auto w = difference(seasonal_difference(c.log ? logarithms(block) : std::vector<double>(block.begin(), block.end()), c.fit.m, c.D), c.d);
    const std::size_t cut = w.size() - tail;
    const auto shorter = fit_sarima(std::span<const double>(w).first(cut), c.fit.order, c.fit.m, 0, &c.fit);
    if (!shorter) return std::numeric_limits<double>::infinity();
    std::vector<double> e(w.size());
    sarima_residuals(w, *shorter, e, 0);
    // On the logarithm a residual e is log y - log f: the error y - f on
    // the scale of the values is y (1 - exp(-e)).
    double sum = 0.0;
    for (std::size_t t = cut; t < w.size(); ++t) {
      const double y = block[n - w.size() + t];
      sum += std::abs(c.log ? y * (1.0 - std::exp(-e[t])) : e[t]);
    }
    return sum / static_cast<double>(tail);
  }

  // The orders searched on n differenced values (of a block of
  // block_size) with the given season.
  SarimaSearch order_search(std::int64_t season, std::size_t n, std::int32_t d, std::int32_t D,
                            std::size_t block_size) const {
    const Settings& s = settings();
    SarimaSearch search;
    search.p_min = s.p_min;
    search.p_max = s.p_max < 0 ? kMaxArOrder : s.p_max;
    search.q_min = s.q_min;
    search.q_max = s.q_max < 0 ? kMaxMaOrder : s.q_max;
    search.m = season;
    if (season > 1) {
      // Seasonal coefficients estimated from few seasons fit the block
      // better than they forecast: under kFewSeasons seasons only a
      // seasonal MA(1) (the airline form), and none under two.
      const auto seasons = (static_cast<std::int64_t>(n) - search.p_max) / season;
      search.P_max = seasons >= kFewSeasons ? kMaxSeasonalOrder : 0;
      search.Q_max = seasons >= kFewSeasons ? kMaxSeasonalOrder : (seasons >= 2 ? 1 : 0);
    }
    search.allow_constant = d + D <= 1;
    // A block shorter than the largest automatic orders ask for: only the
    // orders it supports are searched.
    if (s.p_max < 0 && block_size < static_cast<std::size_t>(full_order_training_size(s)))
      fit_orders_to_length(search, n);
    // The last chance decides whether an unsuitable fit is forced.
    search.require_suitable = !s.force_model || season > 1;
    return search;
  }

  // Too little data for any searched order: the mean (or random walk) model
  // of the d-times differenced values w.
  static SarimaFit mean_model(const std::vector<double>& w, std::int32_t d) {
    SarimaFit model;
    model.order.constant = d == 0;
    model.mean = d == 0 ? std::accumulate(w.begin(), w.end(), 0.0) / static_cast<double>(w.size()) : 0.0;
    return model;
  }

  // Starts the recursion and runs it over the block: the one-step forecasts
  // into in_sample (NaN until it can forecast).
  void replay(std::span<const double> block, std::vector<double>& in_sample) {
    rec_ = ArimaRecursion{};
    rec_.tails.assign(static_cast<std::size_t>(d_), 0.0);
    fitted_ = true;
    in_sample.resize(block.size());
    for_each_checked(0, block.size(), 8, [&](std::size_t t) {
      in_sample[t] = ready() ? one_step() : std::numeric_limits<double>::quiet_NaN();
      step(block[t]);
    });
  }

  // Values of the differenced series seen before y_t (t = n_seen).
  std::int64_t differenced_seen() const { return rec_.n_seen - d_ - m_ * D_; }

  // The differenced history holds the AR lags: the recursion can forecast.
  bool ready() const { return fitted_ && differenced_seen() >= fit_.p; }

  double predict_w(const ArimaRecursion& r) const {
    return arma_sum(fit_.c, fit_.phi, r.w_recent, fit_.theta, r.e_recent);
  }

  // Takes one value: differences it and updates the recursion.
  void step(double y) {
    // On the logarithmic scale a value that is not positive has no place:
    // the recursion takes its own forecast there (the next full estimation
    // sees the value and leaves that scale).
    double x = log_ ? (y > 0.0 ? std::log(y) : std::log(one_step_value())) : y;
    if (difference_step(rec_.tails, d_, rec_.n_seen, x)) {
      bool complete = true;
      if (D_ > 0) {
        const auto m = static_cast<std::size_t>(m_);
        complete = rec_.seasonal.size() == m;
        const double lagged = complete ? rec_.seasonal.back() : 0.0;
        push_front(rec_.seasonal, x, m);
        x -= lagged;
      }
      if (complete) {
        const double e = differenced_seen() >= fit_.p ? x - predict_w(rec_) : 0.0;
        push_front(rec_.w_recent, x, static_cast<std::size_t>(fit_.p));
        push_front(rec_.e_recent, e, static_cast<std::size_t>(fit_.q));
      }
    }
    ++rec_.n_seen;
  }

  // The one-step forecast on the scale of the values (the recursion's own
  // when it cannot forecast yet: the latest level).
  double one_step_value() const {
    double out[1];
    forecast_path(out);
    if (std::isfinite(out[0]) && out[0] > 0.0) return out[0];
    return rec_.tails.empty() ? 1.0 : std::exp(rec_.tails.front());
  }

  bool fitted_ = false;
  bool log_ = false;  // the recursion runs on the logarithm of the values
  std::int32_t d_ = 0;
  std::int32_t D_ = 0;
  std::int64_t m_ = 1;
  SarimaFit sfit_;  // as estimated (factored)
  ArmaFit fit_;     // expanded, for the recursion
  ArimaRecursion rec_;
};

}  // namespace

namespace {

std::int64_t training_size_for(const Settings& s, std::int64_t p) {
  const std::int64_t q = s.q_max < 0 ? kMaxMaOrder : s.q_max;
  const std::int64_t d = s.d < 0 ? 2 : s.d;
  return std::max<std::int64_t>(20, 10 + 3 * (p + q + d));
}

}  // namespace

std::int64_t full_order_training_size(const Settings& s) {
  return training_size_for(s, s.p_max < 0 ? kMaxArOrder : s.p_max);
}

std::int64_t derived_training_size(const Settings& s) {
  // An automatic AR order shrinks to what the block supports (the order
  // search fits it to the block): only its minimum counts.
  return training_size_for(s, s.p_max < 0 ? s.p_min : s.p_max);
}

std::unique_ptr<Model> make_arima(std::string_view kind, const Settings& settings) {
  Settings s = settings;
  if (kind == "arma") s.d = 0;
  return std::make_unique<Arima>(std::string(kind), s);
}

}  // namespace tavori::forecasting
