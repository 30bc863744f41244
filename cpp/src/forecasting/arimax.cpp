// Regression on exogenous columns with ARMA errors: one core, five variants.
//
// After differencing (see Settings) the model explains w_t, the differenced
// target, by a mean part c + beta . z~_t, where z_t is the exogenous row
// differenced as often as the target, and z~_t is z_t alone or, for the distributed-lag variant,
// z_t with its two previous rows, and by ARMA terms:
//
//   w_t = c + beta . z~_t + sum phi_i a_{t-i} + sum theta_j e_{t-j} + e_t.
//
// In the error form the ARMA process is the regression error,
// a_t = w_t - c - beta . z~_t (regression with ARMA errors); in the dynamic
// form a_t = w_t, so lagged targets enter the equation beside the exogenous
// columns (ARMAX).  The variants differ in form, regressors and estimation:
//
//   arimax       error form, z~ = z_t; joint estimation: ordinary least
//                squares, ARMA orders by AICc on its residuals, then
//                generalised least squares on the ARMA-whitened data, refitting
//                the ARMA coefficients, twice.
//   arimax_rsar  error form, z~ = z_t; two stages: regression first, then a
//                stationary ARMA on its residuals, nothing re-estimated.
//   arimax_dmlr  error form, z~ = (z_t, z_{t-1}, z_{t-2}): distributed-lag
//                multiple linear regression, estimated jointly like arimax.
//   arimax_palr  dynamic form; two stages: ARMA (with constant) on the target
//                first, then a linear regression of its residuals on z_t
//                (with an intercept, so on z_t's deviations from its mean).
//   arimax_rar   dynamic form; joint: for every order in the search range the
//                target is regressed on its own lags, the lagged innovations of
//                a long autoregression and z_t together (Hannan-Rissanen with
//                exogenous columns); the order of least AICc wins.
//
// Forecasts take the exogenous row of the target step; the rows of the steps
// in between lie on the line from the last row seen to it.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "models.hpp"
#include "serial.hpp"
#include "tavori/forecasting/arima_recursion.hpp"
#include "tavori/forecasting/arma.hpp"
#include "tavori/forecasting/information_criterion.hpp"
#include "tavori/forecasting/least_squares.hpp"
#include "tavori/forecasting/series_tools.hpp"
#include "tavori/forecasting/unit_root.hpp"
#include "tavori/interrupt.hpp"

namespace tavori::forecasting {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int32_t kDistributedLags = 2;
// Most differences the KPSS tests may ask for.
constexpr std::int32_t kMaxDifferences = 2;
// Generalised-least-squares and ARMA refits of the joint error-form variants.
constexpr int kGlsRounds = 2;
// Radius the roots of re-estimated ARMA coefficients are drawn back to.
constexpr double kForcedRootRadius = 0.99;

enum class Variant : std::int32_t { kJoint = 0, kRsar = 1, kDmlr = 2, kPalr = 3, kRar = 4 };

Variant variant_of(std::string_view kind) {
  if (kind == "arimax_rsar") return Variant::kRsar;
  if (kind == "arimax_dmlr") return Variant::kDmlr;
  if (kind == "arimax_palr") return Variant::kPalr;
  if (kind == "arimax_rar") return Variant::kRar;
  return Variant::kJoint;
}

bool error_form(Variant v) { return v == Variant::kJoint || v == Variant::kRsar || v == Variant::kDmlr; }

struct ArimaxFit {
  std::int32_t d = 0;
  std::int32_t lags = 0;   // previous exogenous rows in the mean part
  double c = 0.0;
  std::vector<double> beta;  // width * (lags + 1): z_t first, then z_{t-1}, ...
  std::vector<double> phi;
  std::vector<double> theta;
};

// Recursion state; recent values most recent first.
struct ArimaxState {
  std::vector<double> y_tails;   // last value of each differencing level of y
  std::vector<double> x_tails;   // the same per exogenous column (d * width)
  std::vector<double> last_x;    // last raw exogenous row
  std::vector<double> z_recent;  // previous z rows (lags * width)
  std::vector<double> a_recent;
  std::vector<double> e_recent;
  std::int64_t n_seen = 0;
};

// Residuals of the ARMA recursion applied to s without constant: the whitening
// filter phi(B) / theta(B).
std::vector<double> whiten(std::span<const double> s, std::span<const double> phi,
                           std::span<const double> theta) {
  ArmaFit f;
  f.p = static_cast<std::int32_t>(phi.size());
  f.q = static_cast<std::int32_t>(theta.size());
  f.phi.assign(phi.begin(), phi.end());
  f.theta.assign(theta.begin(), theta.end());
  std::vector<double> e(s.size());
  arma_residuals(s, f, e, 0);
  return e;
}

// The regression of the differenced target on the mean part: one row per
// value from the first with all exogenous lags.
struct Regression {
  std::vector<double> design;  // m x cols, row-major: [1?, z_t, z_{t-1}, ...]
  std::vector<double> target;  // the differenced target of the rows
  std::size_t m = 0;           // rows
  std::size_t kz = 0;          // exogenous coefficients
  std::size_t cols = 0;        // kz and the constant
  bool constant = false;

  // Constant and exogenous coefficients of f from the coefficients of design.
  void set_mean(const std::vector<double>& b, ArimaxFit& f) const {
    f.c = constant ? b[0] : 0.0;
    f.beta.assign(b.begin() + (constant ? 1 : 0), b.end());
  }

  // The target less the mean part of f.
  std::vector<double> mean_residuals(const ArimaxFit& f) const {
    std::vector<double> u(target);
    for (std::size_t r = 0; r < m; ++r) {
      u[r] -= f.c;
      for (std::size_t j = 0; j < kz; ++j) u[r] -= f.beta[j] * design[r * cols + (constant ? 1 : 0) + j];
    }
    return u;
  }
};

// The block and its exogenous rows (k columns) differenced d times, as
// regression rows with `lags` previous exogenous rows; a constant below two
// differences.
Regression regression_of(std::span<const double> block, std::span<const double> rows, std::size_t k,
                         std::int32_t d, std::int32_t lags) {
  const std::size_t n = block.size();
  const auto dd = static_cast<std::size_t>(d);
  const std::vector<double> w = difference(block, d);
  // z rows aligned with w.
  std::vector<double> z((n - dd) * k);
  for (std::size_t j = 0; j < k; ++j) {
    std::vector<double> col(n);
    for (std::size_t t = 0; t < n; ++t) col[t] = rows[t * k + j];
    const auto dz = difference(col, d);
    for (std::size_t t = 0; t < n - dd; ++t) z[t * k + j] = dz[t];
  }
  Regression reg;
  const auto start = static_cast<std::size_t>(lags);
  reg.m = w.size() - start;
  reg.kz = k * static_cast<std::size_t>(lags + 1);
  reg.constant = d <= 1;
  reg.cols = reg.kz + (reg.constant ? 1 : 0);
  reg.design.resize(reg.m * reg.cols);
  reg.target.assign(w.begin() + static_cast<std::ptrdiff_t>(start), w.end());
  for (std::size_t r = 0; r < reg.m; ++r) {
    std::size_t c = 0;
    if (reg.constant) reg.design[r * reg.cols + c++] = 1.0;
    for (std::int32_t l = 0; l <= lags; ++l)
      for (std::size_t j = 0; j < k; ++j)
        reg.design[r * reg.cols + c++] = z[(start + r - static_cast<std::size_t>(l)) * k + j];
  }
  return reg;
}

// The ARMA coefficients of a, when there is one, into f.
void set_arma(const std::optional<ArmaFit>& a, ArimaxFit& f) {
  if (!a) return;
  f.phi = a->phi;
  f.theta = a->theta;
}

// Residuals of a long autoregression of the target with the exogenous
// columns (zero before its order, and all zero when it fails): the
// innovations the dynamic form regresses on.
std::vector<double> long_innovations(const Regression& reg, std::size_t long_order) {
  const std::vector<double>& w = reg.target;
  const std::size_t m = reg.m, cols = reg.cols;
  std::vector<double> innovations(m, 0.0);
  const std::size_t lc = cols + long_order;
  std::vector<double> x, y;
  for (std::size_t t = long_order; t < m; ++t) {
    for (std::size_t c = 0; c < cols; ++c) x.push_back(reg.design[t * cols + c]);
    for (std::size_t i = 1; i <= long_order; ++i) x.push_back(w[t - i]);
    y.push_back(w[t]);
  }
  if (const auto b = least_squares(x, lc, y)) {
    for (std::size_t t = long_order; t < m; ++t) {
      double v = w[t];
      for (std::size_t c = 0; c < lc; ++c) v -= (*b)[c] * x[(t - long_order) * lc + c];
      innovations[t] = v;
    }
  }
  return innovations;
}

// Sum of the squared conditional residuals of a dynamic-form fit over the
// regression rows from `start`.
double dynamic_sse(const Regression& reg, const ArimaxFit& fit, std::size_t start) {
  const std::vector<double>& w = reg.target;
  const std::size_t m = reg.m, cols = reg.cols;
  const std::size_t p = fit.phi.size(), q = fit.theta.size();
  std::vector<double> e(m, 0.0);
  double sse = 0.0;
  for_each_checked(p, m, static_cast<std::int64_t>(1 + reg.kz + p + q), [&](std::size_t t) {
    double v = w[t] - fit.c;
    for (std::size_t j = 0; j < reg.kz; ++j) v -= fit.beta[j] * reg.design[t * cols + (reg.constant ? 1 : 0) + j];
    for (std::size_t i = 1; i <= p; ++i) v -= fit.phi[i - 1] * w[t - i];
    for (std::size_t j = 1; j <= q && j <= t; ++j) v -= fit.theta[j - 1] * e[t - j];
    e[t] = v;
    if (t >= start) sse += v * v;
  });
  return sse;
}

class Arimax final : public Model {
 public:
  Arimax(std::string kind, const Settings& settings)
      : Model(kind, settings), variant_(variant_of(kind)) {}

 protected:
  bool fitted() const override { return fitted_; }

  std::size_t width() const { return static_cast<std::size_t>(std::max<std::int64_t>(exogenous_width(), 0)); }

  std::size_t training_size() const override {
    const std::int64_t lags = variant_ == Variant::kDmlr ? kDistributedLags : 0;
    const auto k = static_cast<std::int64_t>(width()) * (lags + 1) + 1;
    const std::int64_t q = settings().q_max < 0 ? kMaxMaOrder : settings().q_max;
    const std::int64_t p = settings().p_max < 0 ? kMaxArOrder : settings().p_max;
    const std::int64_t least = std::max<std::int64_t>(12, 3 * k + 2 * (p + q) + 4 + lags);
    return static_cast<std::size_t>(std::max(least, settings().min_training_data));
  }

  bool fit(std::span<const double> block, std::vector<double>& in_sample) override {
    const std::size_t n = block.size();
    const auto rows = training_exogenous();
    ArimaxFit f;
    f.lags = variant_ == Variant::kDmlr ? kDistributedLags : 0;
    f.d = differencing_order(block, rows);
    if (n <= static_cast<std::size_t>(f.d) + static_cast<std::size_t>(f.lags) + 2) return false;
    const Regression reg = regression_of(block, rows, width(), f.d, f.lags);
    const OrderSearch search = order_search();
    if (error_form(variant_)) {
      if (!fit_error_form(reg, search, f)) return false;
    } else if (variant_ == Variant::kPalr) {
      fit_arma_then_regression(reg, search, f);
    } else {
      if (!fit_dynamic(reg, search, f)) return false;
    }
    fit_ = std::move(f);
    fitted_ = true;
    state_ = fresh_state();
    replay(block, rows, in_sample);
    return true;
  }


  void forecast_path(std::span<double> out) const override {
    const auto current = current_exogenous();
    if (!current.empty() && out.size() > 1) {
      // Rows on the line to the current row, which differs for every horizon.
      InterruptCheck check;
      for (std::size_t h = 0; h < out.size(); ++h) {
        check(static_cast<std::int64_t>(8 * (h + 1)));
        out[h] = path_to(static_cast<std::int64_t>(h + 1), current);
      }
      return;
    }
    // One pass: the rows of all steps are the same.
    if (!ready(state_)) {
      std::fill(out.begin(), out.end(), kNaN);
      return;
    }
    const std::span<const double> row = !current.empty() ? current : std::span<const double>(state_.last_x);
    ArimaxState st = state_;
    for_each_checked(0, out.size(), 8, [&](std::size_t at) {
      double& o = out[at];
      o = step(st, kNaN, row);
    });
  }

  double forecast_with(std::int64_t steps, std::span<const double> row) const override {
    return path_to(steps, row.empty() ? std::span<const double>(state_.last_x) : row);
  }

  void variance_growth(std::span<double> out) const override {
    psi_variance_growth(arima_psi_weights(fit_.phi, fit_.theta, fit_.d, out.size()), out);
  }

  void advance(double value) override {
    const auto current = current_exogenous();
    step(state_, value, current.empty() ? std::span<const double>(state_.last_x) : current);
  }

  void clear_fit() override {
    fitted_ = false;
    fit_ = ArimaxFit{};
    state_ = ArimaxState{};
  }

  void write_fit(Writer& w) const override {
    w.put(fitted_);
    w.put(fit_.d);
    w.put(fit_.lags);
    w.put(fit_.c);
    w.put_seq(fit_.beta);
    w.put_seq(fit_.phi);
    w.put_seq(fit_.theta);
    w.put_seq(state_.y_tails);
    w.put_seq(state_.x_tails);
    w.put_seq(state_.last_x);
    w.put_seq(state_.z_recent);
    w.put_seq(state_.a_recent);
    w.put_seq(state_.e_recent);
    w.put(state_.n_seen);
  }

  void read_fit(Reader& r) override {
    fitted_ = r.get_bool();
    fit_.d = r.get<std::int32_t>();
    fit_.lags = r.get<std::int32_t>();
    fit_.c = r.get<double>();
    fit_.beta = r.get_vector<double>();
    fit_.phi = r.get_vector<double>();
    fit_.theta = r.get_vector<double>();
    state_.y_tails = r.get_vector<double>();
    state_.x_tails = r.get_vector<double>();
    state_.last_x = r.get_vector<double>();
    state_.z_recent = r.get_vector<double>();
    state_.a_recent = r.get_vector<double>();
    state_.e_recent = r.get_vector<double>();
    state_.n_seen = r.get<std::int64_t>();
    if (!fitted_) return;
    const std::size_t k = width();
    const bool consistent =
        fit_.d >= 0 && fit_.d <= kMaxDifferences && fit_.lags >= 0 && fit_.lags <= kDistributedLags &&
        fit_.beta.size() == k * static_cast<std::size_t>(fit_.lags + 1) &&
        state_.y_tails.size() == static_cast<std::size_t>(fit_.d) &&
        state_.x_tails.size() == static_cast<std::size_t>(fit_.d) * k &&
        state_.last_x.size() == k && state_.z_recent.size() <= k * static_cast<std::size_t>(fit_.lags) &&
        state_.a_recent.size() <= fit_.phi.size() && state_.e_recent.size() <= fit_.theta.size() &&
        state_.n_seen >= 0;
    if (!consistent) Reader::fail("inconsistent ARIMAX state");
  }

  void fitted_parameters(std::vector<std::pair<std::string, double>>& out) const override {
    out.emplace_back("p", static_cast<double>(fit_.phi.size()));
    out.emplace_back("d", fit_.d);
    out.emplace_back("q", static_cast<double>(fit_.theta.size()));
    out.emplace_back("constant", fit_.c);
    for (std::size_t j = 0; j < fit_.beta.size(); ++j) out.emplace_back("beta_" + std::to_string(j + 1), fit_.beta[j]);
    for (std::size_t i = 0; i < fit_.phi.size(); ++i) out.emplace_back("phi_" + std::to_string(i + 1), fit_.phi[i]);
    for (std::size_t j = 0; j < fit_.theta.size(); ++j)
      out.emplace_back("theta_" + std::to_string(j + 1), fit_.theta[j]);
  }

 private:
  // The differencing order; target and exogenous columns are differenced
  // alike.  With diff_eta it is the target's less its regression on the
  // columns; with difference_all_data the largest of the target's and the
  // columns'.
  std::int32_t differencing_order(std::span<const double> block, std::span<const double> rows) const {
    const Settings& s = settings();
    if (s.disable_difference) return 0;
    const std::size_t n = block.size(), k = width();
    if (s.diff_eta) {
      std::vector<double> x(n * (k + 1));
      for (std::size_t t = 0; t < n; ++t) {
        x[t * (k + 1)] = 1.0;
        for (std::size_t j = 0; j < k; ++j) x[t * (k + 1) + 1 + j] = rows[t * k + j];
      }
      const auto b = least_squares(x, k + 1, block);
      std::vector<double> eta(block.begin(), block.end());
      if (b) {
        for (std::size_t t = 0; t < n; ++t)
          for (std::size_t j = 0; j <= k; ++j) eta[t] -= (*b)[j] * x[t * (k + 1) + j];
      }
      return choose_differencing(eta, kMaxDifferences);
    }
    std::int32_t d = choose_differencing(block, kMaxDifferences);
    if (s.difference_all_data) {
      std::vector<double> col(n);
      for (std::size_t j = 0; j < k; ++j) {
        for (std::size_t t = 0; t < n; ++t) col[t] = rows[t * k + j];
        d = std::max(d, choose_differencing(col, kMaxDifferences));
      }
    }
    return d;
  }

  // The ARMA orders searched, from the settings.
  OrderSearch order_search() const {
    const Settings& s = settings();
    OrderSearch search;
    search.p_min = s.p_min;
    search.p_max = s.p_max < 0 ? kMaxArOrder : s.p_max;
    search.q_min = s.q_min;
    search.q_max = s.q_max < 0 ? kMaxMaOrder : s.q_max;
    search.require_suitable = false;
    return search;
  }

  // Error form: ordinary least squares, ARMA orders by AICc on its
  // residuals; for the joint variants then generalised least squares on the
  // whitened data and the ARMA coefficients again for the new regression
  // errors, kGlsRounds times.
  bool fit_error_form(const Regression& reg, OrderSearch search, ArimaxFit& f) const {
    const auto b = least_squares(reg.design, reg.cols, reg.target);
    if (!b) return false;
    reg.set_mean(*b, f);
    search.constant = 0;
    set_arma(select_arma(reg.mean_residuals(f), search), f);
    if (variant_ == Variant::kRsar || (f.phi.empty() && f.theta.empty())) return true;
    for (int round = 0; round < kGlsRounds; ++round) {
      const std::size_t skip = f.phi.size();
      if (reg.m <= skip + reg.cols) break;
      const auto wt = whiten(reg.target, f.phi, f.theta);
      std::vector<double> wd((reg.m - skip) * reg.cols);
      for (std::size_t c = 0; c < reg.cols; ++c) {
        std::vector<double> col(reg.m);
        for (std::size_t r = 0; r < reg.m; ++r) col[r] = reg.design[r * reg.cols + c];
        const auto wc = whiten(col, f.phi, f.theta);
        for (std::size_t r = skip; r < reg.m; ++r) wd[(r - skip) * reg.cols + c] = wc[r];
      }
      const auto gls = least_squares(wd, reg.cols, std::span<const double>(wt).subspan(skip));
      if (!gls) break;
      reg.set_mean(*gls, f);
      auto again = fit_arma(reg.mean_residuals(f), static_cast<std::int32_t>(f.phi.size()),
                            static_cast<std::int32_t>(f.theta.size()), false);
      if (!again) break;
      shrink_roots(again->phi, kForcedRootRadius);
      shrink_ma(again->theta, kForcedRootRadius);
      set_arma(again, f);
    }
    return true;
  }

  // Dynamic form, two stages: ARMA (with constant) on the target, then its
  // residuals on the exogenous columns, from the first full residual.  With
  // an intercept the regression explains the columns' deviations from their
  // means: their mean effect is in the ARMA constant already.
  void fit_arma_then_regression(const Regression& reg, OrderSearch search, ArimaxFit& f) const {
    search.constant = reg.constant ? 1 : 0;
    const auto a = select_arma(reg.target, search);
    std::vector<double> resid(reg.target);
    if (a) {
      f.c = a->c;
      set_arma(a, f);
      arma_residuals(reg.target, *a, resid, 0);
    } else if (reg.constant) {
      f.c = std::accumulate(reg.target.begin(), reg.target.end(), 0.0) / static_cast<double>(reg.m);
      for (auto& v : resid) v -= f.c;
    }
    const std::size_t skip = f.phi.size();
    if (reg.m > skip + reg.cols) {
      std::vector<double> zd(reg.design.begin() + static_cast<std::ptrdiff_t>(skip * reg.cols), reg.design.end());
      const auto b = least_squares(zd, reg.cols, std::span<const double>(resid).subspan(skip));
      if (b) {
        if (reg.constant) f.c += (*b)[0];
        f.beta.assign(b->begin() + (reg.constant ? 1 : 0), b->end());
      }
    }
    if (f.beta.size() != reg.kz) f.beta.assign(reg.kz, 0.0);
  }

  // Dynamic form, joint: Hannan-Rissanen with the exogenous columns for every
  // order of the search range; the least AICc among the stable ones wins
  // (without any, the regression alone).
  bool fit_dynamic(const Regression& reg, const OrderSearch& search, ArimaxFit& f) const {
    const std::vector<double>& w = reg.target;
    const std::size_t m = reg.m, cols = reg.cols;
    const std::size_t long_order = long_ar_order(m, 0, 0);
    const std::vector<double> innovations =
        search.q_max > 0 && long_order > 0 ? long_innovations(reg, long_order) : std::vector<double>(m, 0.0);
    double best_aicc = std::numeric_limits<double>::infinity();
    bool any = false;
    for (std::int32_t p = search.p_min; p <= search.p_max; ++p) {
      for (std::int32_t q = search.q_min; q <= search.q_max; ++q) {
        const std::size_t t0 = static_cast<std::size_t>(p) + (q > 0 ? long_order + static_cast<std::size_t>(q) : 0);
        const std::size_t kk = cols + static_cast<std::size_t>(p + q);
        if (m <= t0 || m - t0 < 3 * kk + 3) continue;
        std::vector<double> x, y;
        for (std::size_t t = t0; t < m; ++t) {
          for (std::size_t c = 0; c < cols; ++c) x.push_back(reg.design[t * cols + c]);
          for (std::int32_t i = 1; i <= p; ++i) x.push_back(w[t - static_cast<std::size_t>(i)]);
          for (std::int32_t j = 1; j <= q; ++j) x.push_back(innovations[t - static_cast<std::size_t>(j)]);
          y.push_back(w[t]);
        }
        const auto b = least_squares(x, kk, y);
        if (!b) continue;
        ArimaxFit cand = f;
        cand.c = reg.constant ? (*b)[0] : 0.0;
        cand.beta.assign(b->begin() + (reg.constant ? 1 : 0), b->begin() + static_cast<std::ptrdiff_t>(cols));
        cand.phi.assign(b->begin() + static_cast<std::ptrdiff_t>(cols), b->begin() + static_cast<std::ptrdiff_t>(cols) + p);
        cand.theta.assign(b->begin() + static_cast<std::ptrdiff_t>(cols) + p, b->end());
        shrink_roots(cand.phi, kForcedRootRadius);
        shrink_ma(cand.theta, kForcedRootRadius);
        const auto start = static_cast<std::size_t>(search.p_max);
        const double sse = dynamic_sse(reg, cand, start);
        // The variance floor keeps an exact fit comparable.
        const std::size_t n_eff = m - std::min(m, start);
        const double score = aicc(std::max(sse / static_cast<double>(n_eff), 1e-300), n_eff, kk);
        if (score < best_aicc) {
          best_aicc = score;
          f = std::move(cand);
          any = true;
        }
      }
    }
    if (any) return true;
    const auto b = least_squares(reg.design, cols, w);
    if (!b) return false;
    reg.set_mean(*b, f);
    return true;
  }

  // Runs the fitted recursion over the block: the one-step forecasts into
  // in_sample (NaN until it can forecast) and the state to its end.
  void replay(std::span<const double> block, std::span<const double> rows, std::vector<double>& in_sample) {
    const std::size_t n = block.size(), k = width();
    in_sample.assign(n, kNaN);
    for_each_checked(0, n, static_cast<std::int64_t>(4 + 2 * k), [&](std::size_t t) {
      const std::span<const double> x = rows.subspan(t * k, k);
      in_sample[t] = ready(state_) ? predict_next(state_, x) : kNaN;
      step(state_, block[t], x);
    });
  }


  ArimaxState fresh_state() const {
    ArimaxState st;
    const std::size_t k = width();
    st.y_tails.assign(static_cast<std::size_t>(fit_.d), 0.0);
    st.x_tails.assign(static_cast<std::size_t>(fit_.d) * k, 0.0);
    st.last_x.assign(k, 0.0);
    return st;
  }

  // The recursion can forecast: differencing levels, lags and AR history filled.
  bool ready(const ArimaxState& st) const {
    return fitted_ && st.n_seen >= fit_.d + fit_.lags + static_cast<std::int64_t>(fit_.phi.size());
  }

  // z row of the next step from its raw exogenous row (tails advanced in st).
  bool next_z(ArimaxState& st, std::span<const double> x, std::vector<double>& z) const {
    const std::size_t k = width();
    z.assign(x.begin(), x.end());
    bool have = st.n_seen >= fit_.d;
    std::vector<double> tails(static_cast<std::size_t>(fit_.d));
    for (std::size_t j = 0; j < k; ++j) {
      for (std::int32_t l = 0; l < fit_.d; ++l) tails[static_cast<std::size_t>(l)] = st.x_tails[static_cast<std::size_t>(l) * k + j];
      have &= difference_step(tails, fit_.d, st.n_seen, z[j]);
      for (std::int32_t l = 0; l < fit_.d; ++l) st.x_tails[static_cast<std::size_t>(l) * k + j] = tails[static_cast<std::size_t>(l)];
    }
    return have;
  }

  // c + beta . z~ for the row z and the previous rows in st.
  double mean_part(const ArimaxState& st, std::span<const double> z) const {
    const std::size_t k = width();
    double v = fit_.c;
    for (std::size_t j = 0; j < k; ++j) v += fit_.beta[j] * z[j];
    for (std::int32_t l = 1; l <= fit_.lags; ++l) {
      const std::size_t off = static_cast<std::size_t>(l - 1) * k;
      if (off + k > st.z_recent.size()) break;
      for (std::size_t j = 0; j < k; ++j) v += fit_.beta[static_cast<std::size_t>(l) * k + j] * st.z_recent[off + j];
    }
    return v;
  }

  double arma_part(const ArimaxState& st) const {
    return arma_sum(0.0, fit_.phi, st.a_recent, fit_.theta, st.e_recent);
  }

  // Takes the step (y, x), or, with y NaN (once ready), the step's own
  // forecast; returns the forecast of y made for the step.
  double step(ArimaxState& st, double y, std::span<const double> x) const {
    const std::size_t k = width();
    std::vector<double> z;
    // Both false while the differencing history is short.
    const bool have_z = next_z(st, x, z);
    double forecast = kNaN, w_hat = kNaN, mean = 0.0;
    if (have_z) {
      mean = mean_part(st, z);
      w_hat = mean + arma_part(st);
      forecast = w_hat;
      for (double tail : st.y_tails) forecast += tail;
    }
    const bool forecasting = std::isnan(y);
    double w = forecasting ? forecast : y;
    const bool have_w = difference_step(st.y_tails, fit_.d, st.n_seen, w);
    if (have_z && have_w) {
      const bool full = st.n_seen - fit_.d >= static_cast<std::int64_t>(fit_.phi.size());
      push_front(st.a_recent, error_form(variant_) ? w - mean : w, fit_.phi.size());
      push_front(st.e_recent, forecasting || !full ? 0.0 : w - w_hat, fit_.theta.size());
    }
    if (fit_.lags > 0 && have_z) {
      st.z_recent.insert(st.z_recent.begin(), z.begin(), z.end());
      if (st.z_recent.size() > k * static_cast<std::size_t>(fit_.lags)) st.z_recent.resize(k * static_cast<std::size_t>(fit_.lags));
    }
    st.last_x.assign(x.begin(), x.end());
    ++st.n_seen;
    return forecast;
  }

  double predict_next(const ArimaxState& st, std::span<const double> x) const {
    ArimaxState copy = st;
    return step(copy, kNaN, x);
  }

  // Forecast h steps ahead, the exogenous rows on the line from the last row
  // seen to `row`.
  double path_to(std::int64_t h, std::span<const double> row) const {
    if (!ready(state_)) return kNaN;
    ArimaxState st = state_;
    const std::vector<double> from = state_.last_x;
    std::vector<double> x(width());
    double out = kNaN;
    for (std::int64_t j = 1; j <= h; ++j) {
      const double frac = static_cast<double>(j) / static_cast<double>(h);
      for (std::size_t c = 0; c < x.size(); ++c) x[c] = from[c] + (row[c] - from[c]) * frac;
      out = step(st, kNaN, x);
    }
    return out;
  }

  Variant variant_;
  bool fitted_ = false;
  ArimaxFit fit_;
  ArimaxState state_;
};

}  // namespace

std::unique_ptr<Model> make_arimax(std::string_view kind, const Settings& settings) {
  return std::make_unique<Arimax>(std::string(kind), settings);
}

}  // namespace tavori::forecasting
