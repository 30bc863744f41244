#include "tavori/forecasting/sarima.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "levenberg_marquardt.hpp"
#include "tavori/forecasting/arma.hpp"
#include "tavori/forecasting/decomposition.hpp"
#include "tavori/forecasting/information_criterion.hpp"
#include "tavori/interrupt.hpp"

namespace tavori::forecasting {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Largest root radius (reciprocal root modulus) a suitable fit may have.
constexpr double kRootMargin = 0.99;
// Mean squared one-step error of the last quarter of the block over that of
// the first quarter above which the errors are taken to grow; a block of fewer
// than kFewestGrowthValues residuals is not checked.  Squared errors at
// rounding level do not count as growing: those of the last quarter summing
// to at most kRoundingShare of the error variance, or to kRoundingSquare,
// per residual.
constexpr double kErrorGrowth = 100.0;
constexpr std::size_t kFewestGrowthValues = 16;
constexpr double kRoundingShare = 1e-20;
constexpr double kRoundingSquare = 1e-24;
// Positive floor of the squared errors that count as growing.
constexpr double kGrowthFloor = 1e-300;

// Levenberg-Marquardt on the conditional sum of squares stops after 60
// Jacobians or at a step that gains less than 1e-9 of the sum of squares.
constexpr LmStop kCssStop{60, 1e-9};
// Forward-difference step of the Jacobian, relative to the coefficient (at
// least 1).
constexpr double kJacobianStep = 1e-6;
// Seasonal strength above which the season is differenced.
constexpr double kSeasonalDifferencingStrength = 0.64;
// Seasons over which each phase of the season is smoothed in the strength's
// decomposition: the season may change shape over about this many seasons.
constexpr std::size_t kSeasonalSpan = 13;

// Coefficients r_1 .. r_{a + mA} of 1 + sign r(B) = (1 + sign a(B)) (1 + sign A(B^m)).
std::vector<double> product(std::span<const double> a, std::span<const double> A, std::int64_t m, double sign) {
  const auto ms = static_cast<std::size_t>(m);
  std::vector<double> prod(a.size() + ms * A.size() + 1, 0.0);
  for (std::size_t i = 0; i <= a.size(); ++i) {
    const double ci = i == 0 ? 1.0 : sign * a[i - 1];
    for (std::size_t k = 0; k <= A.size(); ++k) prod[i + ms * k] += ci * (k == 0 ? 1.0 : sign * A[k - 1]);
  }
  std::vector<double> out(prod.size() - 1);
  for (std::size_t k = 1; k < prod.size(); ++k) out[k - 1] = sign * prod[k];
  return out;
}

// Nonzero lags (1-based) and coefficients of a dense coefficient list.
struct Sparse {
  std::vector<std::size_t> lag;
  std::vector<double> coef;
  explicit Sparse(const std::vector<double>& dense) {
    for (std::size_t k = 0; k < dense.size(); ++k)
      if (dense[k] != 0.0) {
        lag.push_back(k + 1);
        coef.push_back(dense[k]);
      }
  }
};

std::size_t parameter_count(const SarimaOrder& o) {
  return static_cast<std::size_t>(o.p + o.q + o.P + o.Q) + (o.constant ? 1 : 0);
}

std::vector<double> pack(const SarimaFit& f) {
  std::vector<double> x;
  if (f.order.constant) x.push_back(f.mean);
  for (const auto* part : {&f.phi, &f.theta, &f.Phi, &f.Theta}) x.insert(x.end(), part->begin(), part->end());
  return x;
}

void unpack(std::span<const double> x, SarimaFit& f) {
  std::size_t c = 0;
  if (f.order.constant) f.mean = x[c++];
  for (auto* part : {&f.phi, &f.theta, &f.Phi, &f.Theta})
    for (double& v : *part) v = x[c++];
}

// Stationary and invertible, roots strictly inside the unit circle.
bool admissible(const SarimaFit& f, double limit) {
  return root_radius(f.phi) < limit && root_radius(f.Phi) < limit && ma_radius(f.theta) < limit &&
         ma_radius(f.Theta) < limit;
}

// Sized coefficient vectors of an order, taken from `warm` where it has them.
SarimaFit start_from(const SarimaOrder& order, std::int64_t m, std::span<const double> w, const SarimaFit* warm) {
  SarimaFit f;
  f.order = order;
  f.m = m;
  const auto take = [](std::vector<double>& out, std::int32_t size, const std::vector<double>* from) {
    out.assign(static_cast<std::size_t>(size), 0.0);
    if (from)
      for (std::size_t i = 0; i < out.size() && i < from->size(); ++i) out[i] = (*from)[i];
  };
  take(f.phi, order.p, warm ? &warm->phi : nullptr);
  take(f.theta, order.q, warm ? &warm->theta : nullptr);
  take(f.Phi, order.P, warm ? &warm->Phi : nullptr);
  take(f.Theta, order.Q, warm ? &warm->Theta : nullptr);
  if (order.constant)
    f.mean = warm && warm->order.constant
                 ? warm->mean
                 : (w.empty() ? 0.0 : std::accumulate(w.begin(), w.end(), 0.0) / static_cast<double>(w.size()));
  // Truncating a warm start may leave it outside the admissible region.
  if (!admissible(f, 1.0)) {
    for (auto* part : {&f.phi, &f.theta, &f.Phi, &f.Theta}) std::fill(part->begin(), part->end(), 0.0);
  }
  return f;
}

}  // namespace

ArmaFit expand(const SarimaFit& fit) {
  ArmaFit out;
  out.phi = product(fit.phi, fit.Phi, fit.m, -1.0);
  out.theta = product(fit.theta, fit.Theta, fit.m, 1.0);
  // Trailing zeros (seasonal coefficients of exactly 0) shorten the recursion.
  while (!out.phi.empty() && out.phi.back() == 0.0) out.phi.pop_back();
  while (!out.theta.empty() && out.theta.back() == 0.0) out.theta.pop_back();
  out.p = static_cast<std::int32_t>(out.phi.size());
  out.q = static_cast<std::int32_t>(out.theta.size());
  out.constant = fit.order.constant;
  const double ar_sum = std::accumulate(out.phi.begin(), out.phi.end(), 0.0);
  out.c = fit.order.constant ? fit.mean * (1.0 - ar_sum) : 0.0;
  out.sigma2 = fit.sigma2;
  out.aicc = fit.aicc;
  return out;
}

double sarima_residuals(std::span<const double> w, const SarimaFit& fit, std::span<double> e,
                        std::size_t start) {
  const Sparse ar(product(fit.phi, fit.Phi, fit.m, -1.0));
  const Sparse ma(product(fit.theta, fit.Theta, fit.m, 1.0));
  const std::size_t first = static_cast<std::size_t>(fit.order.p) + static_cast<std::size_t>(fit.m * fit.order.P);
  const double mu = fit.order.constant ? fit.mean : 0.0;
  double sse = 0.0;
  for_each_checked(0, w.size(), 8, [&](std::size_t t) {
    if (t < first) {
      e[t] = 0.0;
      return;
    }
    double v = w[t] - mu;
    for (std::size_t i = 0; i < ar.lag.size(); ++i) v -= ar.coef[i] * (w[t - ar.lag[i]] - mu);
    for (std::size_t j = 0; j < ma.lag.size() && ma.lag[j] <= t; ++j) v -= ma.coef[j] * e[t - ma.lag[j]];
    e[t] = v;
    if (t >= start) sse += v * v;
  });
  return sse;
}

bool sarima_suitable(const SarimaFit& fit, std::span<const double> residuals, std::size_t start) {
  if (!std::isfinite(fit.sigma2) || !admissible(fit, kRootMargin)) return false;
  if (residuals.size() < start + kFewestGrowthValues) return true;
  const std::size_t quarter = (residuals.size() - start) / 4;
  double first = 0.0, last = 0.0;
  for (std::size_t i = 0; i < quarter; ++i) {
    first += residuals[start + i] * residuals[start + i];
    last += residuals[residuals.size() - 1 - i] * residuals[residuals.size() - 1 - i];
  }
  // Errors at rounding level (an exact fit) do not count as growing.
  const double floor = kRoundingShare * static_cast<double>(quarter) * std::max(fit.sigma2, 0.0) + kGrowthFloor;
  return !(last > kErrorGrowth * first && last > floor && last > kRoundingSquare * static_cast<double>(quarter));
}

namespace {

// Levenberg-Marquardt from `fit` on the residuals from `start` (e holds those
// of `fit`, sse their sum of squares), kept stationary and invertible, with
// a forward-difference Jacobian.  Returns the sum of squares of the fit it
// leaves.
double refine_css(std::span<const double> w, SarimaFit& fit, std::size_t start, std::vector<double>& e, double sse) {
  const std::size_t k = parameter_count(fit.order);
  const std::size_t rows = w.size() - start;
  std::vector<double> e_trial(w.size());
  Eigen::MatrixXd jac(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(k));
  SarimaFit trial = fit;
  const auto normal = [&](Eigen::MatrixXd& jtj, Eigen::VectorXd& jte) {
    const std::vector<double> x = pack(fit);
    for (std::size_t j = 0; j < k; ++j) {
      const double h = kJacobianStep * std::max(1.0, std::abs(x[j]));
      std::vector<double> xj = x;
      xj[j] += h;
      unpack(xj, trial);
      sarima_residuals(w, trial, e_trial, start);
      for (std::size_t t = 0; t < rows; ++t)
        jac(static_cast<Eigen::Index>(t), static_cast<Eigen::Index>(j)) = (e_trial[start + t] - e[start + t]) / h;
    }
    Eigen::Map<const Eigen::VectorXd> r(e.data() + start, static_cast<Eigen::Index>(rows));
    jtj = jac.transpose() * jac;
    jte = jac.transpose() * r;
  };
  const auto try_step = [&](const Eigen::VectorXd& step) {
    std::vector<double> xt = pack(fit);
    for (std::size_t j = 0; j < k; ++j) xt[j] += step(static_cast<Eigen::Index>(j));
    unpack(xt, trial);
    return admissible(trial, 1.0) ? sarima_residuals(w, trial, e_trial, start) : kInf;
  };
  const auto accept = [&] {
    fit = trial;
    std::swap(e, e_trial);
  };
  return levenberg_marquardt(sse, kCssStop, normal, try_step, accept);
}

}  // namespace

std::optional<SarimaFit> fit_sarima(std::span<const double> w, const SarimaOrder& order, std::int64_t m,
                                    std::size_t start, const SarimaFit* warm) {
  const std::size_t n = w.size();
  const std::size_t lost = static_cast<std::size_t>(order.p) + static_cast<std::size_t>(m * order.P);
  start = std::max(start, lost);
  const std::size_t k = parameter_count(order);
  if (n <= start || n - start < kRowsPerUnknown * (k + 1)) return std::nullopt;
  const std::size_t rows = n - start;
  SarimaFit fit = start_from(order, m, w, warm);
  std::vector<double> e(n);
  double sse = sarima_residuals(w, fit, e, start);
  if (k > 0 && std::isfinite(sse)) sse = refine_css(w, fit, start, e, sse);
  if (!std::isfinite(sse)) return std::nullopt;
  fit.sigma2 = sse / static_cast<double>(rows);
  fit.aicc = aicc(fit.sigma2, rows, k);
  return fit;
}

namespace {

// Orders (p, q, P, Q) the stepwise search starts from, in this order, each
// clamped to the bounds.
constexpr std::int32_t kStartOrders[][4] = {{2, 2, 1, 1}, {0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}};
// Moves of (p, q, P, Q) from the best order, tried in this order: the first
// that improves on it is taken.
constexpr std::int32_t kMoves[][4] = {
    {0, 0, -1, 0}, {0, 0, 1, 0},  {0, 0, 0, -1}, {0, 0, 0, 1},  {0, 0, 1, 1},   {0, 0, -1, -1},
    {0, 0, 1, -1}, {0, 0, -1, 1}, {-1, 0, 0, 0}, {1, 0, 0, 0},  {0, -1, 0, 0},  {0, 1, 0, 0},
    {1, 1, 0, 0},  {-1, -1, 0, 0}, {1, -1, 0, 0}, {-1, 1, 0, 0}};

// The orders fitted by the stepwise search, each once, and the best of them.
class StepwiseSearch {
 public:
  StepwiseSearch(std::span<const double> w, const SarimaSearch& s, std::size_t start)
      : w_(w), s_(s), start_(start), e_(w.size()) {}

  // The starting orders, the last without the constant when one is allowed
  // and its counterpart with the constant could be fitted: a zero mean is
  // chosen over an estimated one, never in place of one the data cannot
  // estimate (it would forecast zero for a series far from it).
  void try_starting_orders() {
    for (const auto& o : kStartOrders) consider(bounded(o[0], o[1], o[2], o[3]));
    if (s_.allow_constant) {
      const SarimaOrder with_mean = bounded(0, 0, 0, 0);
      const bool mean_fitted = std::any_of(tried_.begin(), tried_.end(), [&](const Tried& t) {
        return t.order == with_mean && t.fit.has_value();
      });
      SarimaOrder plain = with_mean;
      plain.constant = false;
      if (mean_fitted) consider(plain);
    }
  }

  // Moves from the best order while one improves on it and fits are left.
  void walk() {
    bool moved = best_ >= 0;
    while (moved && tried_.size() < s_.max_fits) {
      moved = false;
      const SarimaOrder centre = best().order;
      for (const auto& mv : kMoves) {
        SarimaOrder o = centre;
        o.p += mv[0];
        o.q += mv[1];
        o.P += mv[2];
        o.Q += mv[3];
        if ((moved = consider(o))) break;
      }
      if (!moved && s_.allow_constant) {
        SarimaOrder o = centre;
        o.constant = !o.constant;
        moved = consider(o);
      }
    }
  }

  // The suitable fit of least AICc, if any.
  std::optional<SarimaFit> best_suitable() const {
    if (best_ < 0) return std::nullopt;
    return best().fit;
  }

  // The fit of least AICc, suitable or not, with its roots pulled inside and
  // scored again.
  std::optional<SarimaFit> least_forced() {
    const Tried* least = nullptr;
    for (const auto& t : tried_)
      if (t.fit && (!least || t.fit->aicc < least->fit->aicc)) least = &t;
    if (!least) return std::nullopt;
    SarimaFit f = *least->fit;
    shrink_roots(f.phi, kRootMargin);
    shrink_roots(f.Phi, kRootMargin);
    shrink_ma(f.theta, kRootMargin);
    shrink_ma(f.Theta, kRootMargin);
    const std::size_t first =
        std::max(start_, static_cast<std::size_t>(f.order.p) + static_cast<std::size_t>(f.m * f.order.P));
    f.sigma2 = sarima_residuals(w_, f, e_, first) / static_cast<double>(w_.size() - first);
    f.aicc = aicc(f.sigma2, w_.size() - first, parameter_count(f.order));
    return f;
  }

 private:
  struct Tried {
    SarimaOrder order;
    std::optional<SarimaFit> fit;
    double score;  // AICc of a suitable fit, infinite otherwise
  };

  const Tried& best() const { return tried_[static_cast<std::size_t>(best_)]; }

  bool in_bounds(const SarimaOrder& o) const {
    return o.p >= s_.p_min && o.p <= s_.p_max && o.q >= s_.q_min && o.q <= s_.q_max && o.P >= 0 &&
           o.P <= s_.P_max && o.Q >= 0 && o.Q <= s_.Q_max && (s_.allow_constant || !o.constant);
  }

  SarimaOrder bounded(std::int32_t p, std::int32_t q, std::int32_t P, std::int32_t Q) const {
    return SarimaOrder{std::clamp(p, s_.p_min, s_.p_max), std::clamp(q, s_.q_min, s_.q_max),
                       std::clamp(P, 0, s_.P_max), std::clamp(Q, 0, s_.Q_max), s_.allow_constant};
  }

  // Fits an order once (warm from the best fit); true when it becomes the best.
  bool consider(const SarimaOrder& o) {
    if (!in_bounds(o) || tried_.size() >= s_.max_fits) return false;
    for (const auto& t : tried_)
      if (t.order == o) return false;
    auto fit = fit_sarima(w_, o, s_.m, start_, best_ >= 0 ? &*best().fit : nullptr);
    double score = kInf;
    if (fit) {
      sarima_residuals(w_, *fit, e_, start_);
      if (sarima_suitable(*fit, e_, start_)) score = fit->aicc;
    }
    tried_.push_back({o, std::move(fit), score});
    if (score < kInf && (best_ < 0 || score < best().score)) {
      best_ = static_cast<std::ptrdiff_t>(tried_.size()) - 1;
      return true;
    }
    return false;
  }

  std::span<const double> w_;
  const SarimaSearch& s_;
  std::size_t start_;
  std::vector<double> e_;  // residuals of the latest fit
  std::vector<Tried> tried_;
  std::ptrdiff_t best_ = -1;  // index in tried_
};

}  // namespace

void fit_orders_to_length(SarimaSearch& s, std::size_t n) {
  const auto supported = [&] {
    const SarimaOrder largest{s.p_max, s.q_max, s.P_max, s.Q_max, s.allow_constant};
    const std::size_t start = static_cast<std::size_t>(s.p_max) + static_cast<std::size_t>(s.m * s.P_max);
    return n > start && n - start >= kRowsPerUnknown * (parameter_count(largest) + 1);
  };
  while (!supported()) {
    const bool p_lower = s.p_max > s.p_min, q_lower = s.q_max > s.q_min;
    if (p_lower && (s.p_max >= s.q_max || !q_lower)) {
      --s.p_max;
    } else if (q_lower) {
      --s.q_max;
    } else if (s.P_max > 0 && s.P_max >= s.Q_max) {
      --s.P_max;
    } else if (s.Q_max > 0) {
      --s.Q_max;
    } else {
      return;
    }
  }
}

std::optional<SarimaFit> search_sarima(std::span<const double> w, const SarimaSearch& s) {
  const std::size_t start = static_cast<std::size_t>(s.p_max) + static_cast<std::size_t>(s.m * s.P_max);
  if (w.size() <= start) return std::nullopt;
  StepwiseSearch search(w, s, start);
  search.try_starting_orders();
  search.walk();
  if (auto fit = search.best_suitable()) return fit;
  if (s.require_suitable) return std::nullopt;
  // Nothing suitable: the fit of least AICc with its roots pulled inside.
  return search.least_forced();
}

double seasonal_strength(std::span<const double> y, std::int64_t m) {
  if (m < 2 || static_cast<std::int64_t>(y.size()) < 3 * m) return 0.0;
  // 1 - var(remainder) / var(seasonal + remainder) of a decomposition whose season may evolve.
  const SeasonalTrend parts = seasonal_trend_decomposition(y, m, kSeasonalSpan);
  const auto n = static_cast<double>(y.size());
  double rest_mean = 0.0, total_mean = 0.0;
  for (std::size_t t = 0; t < y.size(); ++t) {
    rest_mean += parts.remainder[t] / n;
    total_mean += (parts.seasonal[t] + parts.remainder[t]) / n;
  }
  double rest = 0.0, total = 0.0;
  for (std::size_t t = 0; t < y.size(); ++t) {
    const double r = parts.remainder[t] - rest_mean, sr = parts.seasonal[t] + parts.remainder[t] - total_mean;
    rest += r * r;
    total += sr * sr;
  }
  if (!(total > 0.0)) return 0.0;
  return std::clamp(1.0 - rest / total, 0.0, 1.0);
}

double profile_seasonal_strength(std::span<const double> y, std::int64_t m) {
  const auto n = static_cast<std::int64_t>(y.size());
  if (m < 2 || n < 3 * m) return 0.0;
  // Centred moving average of one season (2 x m for an even m).
  std::vector<double> prefix(y.size() + 1, 0.0);
  for (std::size_t t = 0; t < y.size(); ++t) prefix[t + 1] = prefix[t] + y[t];
  const std::int64_t h = m / 2;
  std::vector<double> detrended;
  std::vector<std::int64_t> phase;
  for (std::int64_t t = h; t + h < n; ++t) {
    double trend;
    if (m % 2 == 1) {
      trend = (prefix[static_cast<std::size_t>(t + h + 1)] - prefix[static_cast<std::size_t>(t - h)]) / static_cast<double>(m);
    } else {
      const double inner = prefix[static_cast<std::size_t>(t + h)] - prefix[static_cast<std::size_t>(t - h + 1)];
      trend = (inner + 0.5 * (y[static_cast<std::size_t>(t - h)] + y[static_cast<std::size_t>(t + h)])) / static_cast<double>(m);
    }
    detrended.push_back(y[static_cast<std::size_t>(t)] - trend);
    phase.push_back(t % m);
  }
  std::vector<double> sum(static_cast<std::size_t>(m), 0.0), count(static_cast<std::size_t>(m), 0.0);
  for (std::size_t i = 0; i < detrended.size(); ++i) {
    sum[static_cast<std::size_t>(phase[i])] += detrended[i];
    count[static_cast<std::size_t>(phase[i])] += 1.0;
  }
  double mean = 0.0, total = 0.0, rest = 0.0;
  for (double v : detrended) mean += v / static_cast<double>(detrended.size());
  for (std::size_t i = 0; i < detrended.size(); ++i) {
    const auto ph = static_cast<std::size_t>(phase[i]);
    const double r = detrended[i] - sum[ph] / count[ph];
    total += (detrended[i] - mean) * (detrended[i] - mean);
    rest += r * r;
  }
  if (!(total > 0.0)) return 0.0;
  return std::clamp(1.0 - rest / total, 0.0, 1.0);
}

double proportional_seasonal_strength(std::span<const double> y, std::int64_t m) {
  if (y.empty() || !std::all_of(y.begin(), y.end(), [](double v) { return v > 0.0 && std::isfinite(v); }))
    return 0.0;
  std::vector<double> logs(y.size());
  std::transform(y.begin(), y.end(), logs.begin(), [](double v) { return std::log(v); });
  return seasonal_strength(logs, m);
}

std::int32_t choose_seasonal_differencing(std::span<const double> y, std::int64_t m) {
  return seasonal_strength(y, m) > kSeasonalDifferencingStrength ? 1 : 0;
}

std::vector<double> seasonal_difference(std::span<const double> y, std::int64_t m, std::int32_t D) {
  std::vector<double> x(y.begin(), y.end());
  const auto ms = static_cast<std::size_t>(std::max<std::int64_t>(m, 1));
  for (std::int32_t k = 0; k < D; ++k) {
    if (x.size() <= ms) return {};
    for (std::size_t t = 0; t + ms < x.size(); ++t) x[t] = x[t + ms] - x[t];
    x.resize(x.size() - ms);
  }
  return x;
}

std::vector<double> sarima_psi_weights(const ArmaFit& expanded, std::int32_t d, std::int64_t m,
                                       std::int32_t D, std::size_t h) {
  // a(B) (1 - B)^d (1 - B^m)^D as 1 + poly_1 B + ...
  std::vector<double> poly(expanded.phi.size() + 1, 0.0);
  poly[0] = 1.0;
  for (std::size_t i = 0; i < expanded.phi.size(); ++i) poly[i + 1] = -expanded.phi[i];
  const auto times = [&](std::size_t lag) {
    std::vector<double> next(poly.size() + lag, 0.0);
    for (std::size_t i = 0; i < poly.size(); ++i) {
      next[i] += poly[i];
      next[i + lag] -= poly[i];
    }
    poly = std::move(next);
  };
  for (std::int32_t k = 0; k < d; ++k) times(1);
  for (std::int32_t k = 0; k < D; ++k) times(static_cast<std::size_t>(m));
  poly.erase(poly.begin());
  const Sparse ar(poly);
  std::vector<double> psi(h, 0.0);
  for_each_checked(0, h, static_cast<std::int64_t>(1 + ar.lag.size()), [&](std::size_t j) {
    double v = j == 0 ? 1.0 : (j <= expanded.theta.size() ? expanded.theta[j - 1] : 0.0);
    for (std::size_t i = 0; i < ar.lag.size() && ar.lag[i] <= j; ++i) v -= ar.coef[i] * psi[j - ar.lag[i]];
    psi[j] = v;
  });
  return psi;
}

}  // namespace tavori::forecasting
