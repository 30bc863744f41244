#include "tavori/forecasting/holt_winters_fit.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "affine_initial_state.hpp"
#include "tavori/forecasting/bounded_parameters.hpp"
#include "tavori/forecasting/information_criterion.hpp"
#include "tavori/forecasting/nelder_mead.hpp"
#include "tavori/forecasting/series_tools.hpp"

namespace tavori::forecasting {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Relative spread of the squared errors over the simplex at which a search
// stops: closer optima change the AICc by far less than its resolution.
constexpr double kSimplexTolerance = 1e-6;

}  // namespace

void hw_variance_growth(const HoltWintersParams& p, std::int64_t season_length,
                        std::span<double> out) {
  double acc = 1.0;
  for (std::size_t j = 0; j < out.size(); ++j) {
    if (j > 0) {
      const auto jj = static_cast<std::int64_t>(j);
      const double c = p.alpha + p.beta * damped_steps(p.phi, jj) +
                       (season_length > 1 && jj % season_length == 0 ? p.gamma : 0.0);
      acc += c * c;
    }
    out[j] = acc;
  }
}

HoltWintersState hw_initial_state(std::span<const double> y, std::int64_t season_length,
                                  bool multiplicative) {
  const std::size_t n = y.size();
  const std::size_t m = static_cast<std::size_t>(std::max<std::int64_t>(season_length, 1));
  auto [a, b] = trend_line(y);
  HoltWintersState s;
  s.season.assign(m, multiplicative ? 1.0 : 0.0);
  if (m > 1 && n >= m) {
    std::vector<double> sum(m, 0.0);
    std::vector<std::size_t> cnt(m, 0);
    bool line_positive = true;
    for (std::size_t t = 0; t < n; ++t) line_positive &= a + b * static_cast<double>(t) > 0.0;
    const double y_mean = std::accumulate(y.begin(), y.end(), 0.0) / static_cast<double>(n);
    for (std::size_t t = 0; t < n; ++t) {
      const double line = a + b * static_cast<double>(t);
      double v;
      if (!multiplicative) {
        v = y[t] - line;
      } else {
        v = y[t] / (line_positive ? line : y_mean);
      }
      sum[t % m] += v;
      ++cnt[t % m];
    }
    double centre = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
      s.season[k] = sum[k] / static_cast<double>(cnt[k]);
      centre += s.season[k] / static_cast<double>(m);
    }
    for (auto& f : s.season) {
      f = multiplicative ? (centre > 0.0 ? f / centre : 1.0) : f - centre;
      if (!std::isfinite(f)) f = multiplicative ? 1.0 : 0.0;
    }
  }
  s.level = a - b;
  s.trend = b;
  s.phase = 0;
  return s;
}

bool hw_forecastable(const HoltWintersParams& p, std::int64_t season_length) {
  const auto m = static_cast<std::size_t>(std::max<std::int64_t>(season_length, 1));
  const bool trend = p.beta != 0.0;
  const std::size_t d = m + (trend ? 1 : 0);
  // theta = (1 - phi B)^trend (1 - B^m) psi(B), truncated at degree d, with
  // the filter's impulse weights psi_0 = 1, psi_j = alpha + (phi + .. +
  // phi^j) beta (+ gamma where j is a whole number of seasons).
  std::vector<double> psi(d + 1);
  psi[0] = 1.0;
  for (std::size_t j = 1; j <= d; ++j) {
    psi[j] = p.alpha + damped_steps(p.phi, static_cast<std::int64_t>(j)) * p.beta +
             (m > 1 && j % m == 0 ? p.gamma : 0.0);
  }
  std::vector<double> c(d + 1);
  for (std::size_t j = 0; j <= d; ++j) c[j] = psi[j] - (j >= m ? psi[j - m] : 0.0);
  if (trend) {
    for (std::size_t j = d; j > 0; --j) c[j] -= p.phi * c[j - 1];
  }
  // Schur-Cohn step-down: every root of z^d theta(1/z) lies inside the unit
  // circle when every reflection coefficient is below one in modulus.
  for (std::size_t deg = d; deg > 0; --deg) {
    const double k = c[deg] / c[0];
    if (!(std::abs(k) < 1.0)) return false;
    const double scale = 1.0 / (1.0 - k * k);
    std::vector<double> next(deg);
    for (std::size_t i = 0; i < deg; ++i) next[i] = (c[i] - k * c[deg - i]) * scale;
    c.swap(next);
  }
  return true;
}

double hw_sse(std::span<const double> y, const HoltWintersState& start, const HoltWintersParams& p) {
  HoltWintersState s = start;
  double sse = 0.0;
  for (double v : y) {
    const double e = v - hw_step(s, p, v);
    sse += e * e;
  }
  return sse;
}

namespace {

enum class TrendForm { kNone, kLinear, kDamped };

// Unknowns of the initial state: level, trend (when wanted) and the first
// m - 1 seasonal values, the last moving against each so that the season
// keeps its centre (level and season trade off exactly otherwise).
std::size_t state_unknowns(std::size_t m, bool with_trend) { return m - 1 + (with_trend ? 2 : 1); }

// Adds `amount` of unknown j to the state.
void move_unknown(HoltWintersState& s, std::size_t j, double amount, bool with_trend) {
  const std::size_t lead = with_trend ? 2 : 1;
  const std::size_t m = s.season.size();
  if (j == 0) {
    s.level += amount;
  } else if (j == 1 && with_trend) {
    s.trend += amount;
  } else {
    s.season[j - lead] += amount;
    s.season[m - 1] -= amount;
  }
}

// For the additive filter the one-step errors are affine in the initial state
// (level, trend, season).  Returns the state of least squared error for fixed
// smoothing parameters; without a trend the initial trend stays zero and is
// no unknown.
HoltWintersState additive_initial_state(std::span<const double> y, const HoltWintersState& like,
                                        const HoltWintersParams& p, bool with_trend) {
  const std::size_t m = like.season.size();
  const std::size_t k = state_unknowns(m, with_trend);
  HoltWintersState zero = like;
  zero.level = zero.trend = 0.0;
  std::fill(zero.season.begin(), zero.season.end(), 0.0);
  std::vector<HoltWintersState> runs(k + 1, zero);
  for (std::size_t j = 0; j < k; ++j) move_unknown(runs[j + 1], j, 1.0, with_trend);
  const Eigen::VectorXd x0 = least_squares_initial_state(
      y, runs[0], {runs.begin() + 1, runs.end()}, [&](HoltWintersState& s, double v) { return hw_step(s, p, v); });
  if (!x0.allFinite()) return like;
  HoltWintersState out = zero;
  for (std::size_t j = 0; j < k; ++j) move_unknown(out, j, x0(static_cast<Eigen::Index>(j)), with_trend);
  return out;
}

// The multiplicative filter's errors are not affine in its initial state:
// Gauss-Newton steps from `start`, the Jacobian by forward differences (the
// perturbed runs go in lockstep with the run from the current state), each
// step halved until the squared error falls.
HoltWintersState multiplicative_initial_state(std::span<const double> y, const HoltWintersState& start,
                                              const HoltWintersParams& p, bool with_trend, int iterations) {
  const std::size_t m = start.season.size();
  const std::size_t k = state_unknowns(m, with_trend);
  const auto kk = static_cast<Eigen::Index>(k);
  HoltWintersState x = start;
  double sse = hw_sse(y, x, p);
  if (!std::isfinite(sse)) return start;
  std::vector<double> h(k);
  std::vector<HoltWintersState> runs(k + 1);
  Eigen::MatrixXd jtj(kk, kk);
  Eigen::VectorXd jte(kk), row(kk);
  for (int it = 0; it < iterations; ++it) {
    const double scale = std::abs(x.level) + 1e-12;
    runs[0] = x;
    for (std::size_t j = 0; j < k; ++j) {
      h[j] = j == 0 || (j == 1 && with_trend) ? 1e-7 * scale : 1e-7;
      runs[j + 1] = x;
      move_unknown(runs[j + 1], j, h[j], with_trend);
    }
    jtj.setZero();
    jte.setZero();
    for (double v : y) {
      const double e0 = v - hw_step(runs[0], p, v);
      for (std::size_t j = 0; j < k; ++j) {
        const double ej = v - hw_step(runs[j + 1], p, v);
        row(static_cast<Eigen::Index>(j)) = (e0 - ej) / h[j];
      }
      jtj.noalias() += row * row.transpose();
      jte.noalias() += row * e0;
    }
    // e(x + d) ~ e0 - J d: least squares d solves J'J d = J'e0.
    const Eigen::VectorXd d = solve_scaled_normal(jtj, jte);
    if (!d.allFinite()) break;
    bool accepted = false;
    for (double step = 1.0; step > 1e-3; step *= 0.5) {
      HoltWintersState trial = x;
      for (std::size_t j = 0; j < k; ++j) move_unknown(trial, j, step * d(static_cast<Eigen::Index>(j)), with_trend);
      const double trial_sse = hw_sse(y, trial, p);
      if (std::isfinite(trial_sse) && trial_sse < sse) {
        const bool small_gain = trial_sse > sse * (1.0 - 1e-8);
        x = std::move(trial);
        sse = trial_sse;
        accepted = !small_gain;
        break;
      }
    }
    if (!accepted) break;
  }
  return x;
}

struct HoltWintersCandidate {
  HoltWintersParams params;
  HoltWintersState initial;
  double sse = kInf;
};

// Least one-step squared error with the given trend form (kNone: the trend
// zero throughout, beta = 0).  With `profile` the initial state is
// re-estimated by least squares along with the smoothing parameters;
// otherwise `initial` is kept.
HoltWintersCandidate search_holt_winters(std::span<const double> y, const HoltWintersState& initial,
                                         bool multiplicative, bool profile, TrendForm form) {
  const bool seasonal = initial.season.size() > 1;
  const bool with_trend = form != TrendForm::kNone;
  const bool damped = form == TrendForm::kDamped;
  const auto params_of = [&](std::span<const double> x) {
    HoltWintersParams p;
    p.multiplicative = multiplicative;
    std::size_t i = 0;
    p.alpha = logistic(x[i++]);
    p.beta = with_trend ? p.alpha * logistic(x[i++]) : 0.0;
    p.phi = damped ? 0.8 + 0.18 * logistic(x[i++]) : 1.0;
    p.gamma = seasonal ? (1.0 - p.alpha) * logistic(x[i]) : 0.0;
    return p;
  };
  HoltWintersState base = initial;
  if (!with_trend) base.trend = 0.0;
  HoltWintersState current = base;
  // Parameters whose filter does not forget its start are refused: on a short
  // block they can fit best while the one-step errors grow without bound
  // once the model runs on.
  const auto objective = [&](std::span<const double> x) {
    const HoltWintersParams p = params_of(x);
    if (!hw_forecastable(p, static_cast<std::int64_t>(initial.season.size()))) return 1e300;
    const double sse = hw_sse(y, current, p);
    return std::isfinite(sse) ? sse : 1e300;
  };
  const auto best_state = [&](const HoltWintersState& from, std::span<const double> x, int iterations) {
    return multiplicative ? multiplicative_initial_state(y, from, params_of(x), with_trend, iterations)
                          : additive_initial_state(y, from, params_of(x), with_trend);
  };
  // A coarse grid picks the starts of the simplex searches: the best two,
  // as the error surface often has a second basin.  It is scored from the
  // heuristic initial state: solving for the best state of every grid point
  // costs far more (most with long seasons) and ranks the starts alike; the
  // searches from the starts then estimate the state with the parameters.
  std::vector<std::pair<double, std::vector<double>>> starts;
  for (double a : {0.1, 0.3, 0.6, 0.9}) {
    for (double b : {0.001, 0.05, 0.3}) {
      for (double phi : {0.95}) {
        for (double g : {0.05, 0.3, 0.7, 0.95}) {
          std::vector<double> x{logit(a)};
          if (with_trend) x.push_back(logit(b));
          if (damped) x.push_back(logit((phi - 0.8) / 0.18));
          if (seasonal) x.push_back(logit(g));
          starts.emplace_back(objective(x), x);
          if (!seasonal) break;
        }
        if (!damped) break;
      }
      if (!with_trend) break;
    }
  }
  std::sort(starts.begin(), starts.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
  HoltWintersCandidate best;
  best.initial = base;
  std::vector<double> best_x = starts.front().second;
  for (std::size_t i = 0; i < std::min<std::size_t>(2, starts.size()); ++i) {
    current = profile ? best_state(base, starts[i].second, 3) : base;
    auto x = nelder_mead(objective, starts[i].second, 0.5, 400, kSimplexTolerance);
    double sse = objective(x);
    // Alternate: initial state for these parameters, parameters for that state.
    for (int round = 0; profile && round < 3; ++round) {
      const HoltWintersState before = current;
      current = best_state(current, x, 3);
      auto x2 = nelder_mead(objective, x, 0.1, 300, kSimplexTolerance);
      const double sse2 = objective(x2);
      if (!(sse2 < sse * (1.0 - 1e-9))) {
        if (!(sse2 < sse)) current = before;
        else { x = std::move(x2); sse = sse2; }
        break;
      }
      x = std::move(x2);
      sse = sse2;
    }
    if (sse < best.sse) {
      best.sse = sse;
      best_x = x;
      best.initial = current;
    }
  }
  best.params = params_of(best_x);
  best.sse = hw_sse(y, best.initial, best.params);
  return best;
}

}  // namespace

std::optional<HoltWintersFit> fit_holt_winters(std::span<const double> y,
                                               std::int64_t season_length,
                                               bool multiplicative) {
  if (y.empty()) return std::nullopt;
  if (multiplicative) {
    for (double v : y)
      if (!(v > 0.0)) return std::nullopt;
  }
  HoltWintersFit fit;
  fit.initial = hw_initial_state(y, season_length, multiplicative);
  fit.params.multiplicative = multiplicative;
  if (y.size() < 4) {
    fit.params.alpha = 0.5;
    fit.sse = hw_sse(y, fit.initial, fit.params);
    return fit;
  }
  // For given parameters the best initial state is a small least-squares
  // problem (linear for the additive model); it is solved while that problem
  // stays small.
  const auto n = static_cast<double>(y.size());
  const std::size_t m = fit.initial.season.size();
  const double k = static_cast<double>(m + 2);
  const bool profile = n > 2.0 * k && k * k * n <= 5e7;
  // A trend buys the least in-sample error, but on a series without one it
  // follows the noise of the last values (or the slope of a level shift) and
  // extrapolates it over the whole horizon.  Each trend form is scored by
  // AICc, counted with the initial state (level and m - 1 free seasonal
  // values); the simpler form wins ties.
  const std::size_t k_fixed = m + (m > 1 ? 2 : 1);  // state, alpha, gamma
  struct Form {
    TrendForm form;
    std::size_t extra;  // initial trend, beta, phi
  };
  std::optional<HoltWintersCandidate> chosen;
  double chosen_score = kInf;
  for (const Form f : {Form{TrendForm::kNone, 0}, Form{TrendForm::kLinear, 2}, Form{TrendForm::kDamped, 3}}) {
    auto candidate = search_holt_winters(y, fit.initial, multiplicative, profile, f.form);
    const double score = aicc(candidate.sse / n, y.size(), k_fixed + f.extra);
    // Too few values for the criterion: the form without trend.
    if (!chosen || score < chosen_score) {
      chosen = std::move(candidate);
      chosen_score = score;
    }
  }
  fit.initial = chosen->initial;
  fit.params = chosen->params;
  fit.sse = chosen->sse;
  return fit;
}

}  // namespace tavori::forecasting
