// BATS: Box-Cox transform, ARMA errors, (damped) trend and seasonal states.
//
// On the (optionally Box-Cox transformed) values the innovations model is
//
//   y_t = l_{t-1} + phi b_{t-1} + sum_i s^(i)_t + d_t,
//   d_t = sum ar_k d_{t-k} + sum ma_k e_{t-k} + e_t,
//   l_t = l_{t-1} + phi b_{t-1} + alpha d_t,   b_t = phi b_{t-1} + beta d_t,
//
// where each season i is either plain (one state per phase, the phase's state
// moving by gamma_i d_t) or trigonometric (k harmonic pairs rotating by 2 pi j
// / m each step, moving by gamma1_i d_t and gamma2_i d_t).  The fit detects
// the season lengths of the training block, tries no trend, trend and damped
// trend, without and with the strongest season (plain up to kPlainSeasonMax,
// else trigonometric with the number of harmonics chosen), estimates each by
// least one-step squared error (initial states by least squares) and keeps
// the one of least AIC.  A second season is added when it lowers the AIC and
// forecasts the last fifth of the block better from the rest.  Then ARMA
// errors are added when their orders, chosen by AICc on its residuals, lower
// the AIC of the joint refit.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <numeric>

#include "affine_initial_state.hpp"
#include "models.hpp"
#include "serial.hpp"
#include "tavori/forecasting/arma.hpp"
#include "tavori/forecasting/bounded_parameters.hpp"
#include "tavori/forecasting/information_criterion.hpp"
#include "tavori/forecasting/nelder_mead.hpp"
#include "tavori/forecasting/seasons.hpp"
#include "tavori/interrupt.hpp"

namespace tavori::forecasting {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kPlainSeasonMax = 24;
constexpr std::size_t kMaxSeasons = 2;
constexpr std::int32_t kMaxArmaOrder = 2;
// Detected seasons among which the sub-season of a long season is sought.
constexpr std::size_t kSubSeasonCandidates = 4;
// Roots of the ARMA error polynomials stay within this radius in the search.
constexpr double kArmaRootRadius = 0.99;

// The fit alternates kFitRounds times between a Nelder-Mead search of the
// parameters (from a simplex of kFirstSimplexStep with kFirstSearchEvals
// evaluations, later kLaterSimplexStep and kLaterSearchEvals, values agreeing
// within kSearchTolerance) and the least-squares initial state; it stops
// early when a round gains less than kRoundGain of the squared error.
constexpr int kFitRounds = 3;
constexpr double kFirstSimplexStep = 0.5;
constexpr double kLaterSimplexStep = 0.2;
constexpr int kFirstSearchEvals = 500;
constexpr int kLaterSearchEvals = 250;
constexpr double kSearchTolerance = 1e-9;
constexpr double kRoundGain = 1e-7;
// Least distance to its bounds of a share a search starts from given
// parameters: those of another structure, and those of a re-estimation
// (see start_vector).
constexpr double kFromShareMargin = 0.01;
constexpr double kWarmShareMargin = 0.05;
// Value of the search objective for refused parameters.
constexpr double kRefused = 1e300;
// Bisection steps that draw an inadmissible optimum back towards the start.
constexpr int kAdmissibleBisections = 12;
// Admissibility: eigenvalues within kUnitEigenTolerance of one are the
// redundant level-season states; the others must lie kStableEigenMargin
// inside the unit circle.  The product of the plain seasons' cycles is
// capped at kMaxCycle steps.
constexpr double kUnitEigenTolerance = 1e-7;
constexpr double kStableEigenMargin = 1e-9;
constexpr std::int64_t kMaxCycle = 10000;
// Box-Cox exponents tried: 0, 1 / kLambdaGridSteps, ..., 1.
constexpr int kLambdaGridSteps = 100;

struct Season {
  std::int64_t period = 1;
  bool trig = false;
  std::int32_t harmonics = 0;    // trigonometric only
  std::vector<double> rotation;  // cos and sin of 2 pi j / period, j = 1..harmonics
  std::size_t size() const { return trig ? 2 * static_cast<std::size_t>(harmonics) : static_cast<std::size_t>(period); }
};

Season plain_season(std::int64_t period) { return Season{period, false, 0, {}}; }

Season trig_season(std::int64_t period, std::int32_t harmonics) {
  Season s{period, true, harmonics, {}};
  for (std::int32_t j = 1; j <= harmonics; ++j) {
    const double lambda = 2.0 * std::numbers::pi * j / static_cast<double>(period);
    s.rotation.push_back(std::cos(lambda));
    s.rotation.push_back(std::sin(lambda));
  }
  return s;
}

struct Config {
  bool trend = false;
  bool damped = false;
  std::vector<Season> seasons;
  std::int32_t p = 0, q = 0;
};

struct Params {
  double alpha = 0.1, beta = 0.0, phi = 1.0;
  std::vector<double> gamma1, gamma2;  // per season (gamma2 trigonometric only)
  std::vector<double> ar, ma;
};

// Flat state: level, trend, the seasons' states, then the latest p ARMA
// errors d and q innovations e (most recent first); t counts the steps.
struct State {
  std::vector<double> x;
  std::int64_t t = 0;
};

std::size_t core_size(const Config& c) {
  std::size_t n = 2;
  for (const auto& s : c.seasons) n += s.size();
  return n;
}

State zero_state(const Config& c) {
  State s;
  s.x.assign(core_size(c) + static_cast<std::size_t>(c.p + c.q), 0.0);
  return s;
}

// One step of the filter; y NaN takes the forecast.  Returns the forecast.
double filter_step(const Config& c, const Params& p, State& s, double y) {
  double* x = s.x.data();
  double seasonal = 0.0;
  std::size_t off = 2;
  for (const auto& season : c.seasons) {
    if (season.trig) {
      for (std::int32_t j = 0; j < season.harmonics; ++j) seasonal += x[off + 2 * static_cast<std::size_t>(j)];
    } else {
      seasonal += x[off + static_cast<std::size_t>(s.t % season.period)];
    }
    off += season.size();
  }
  const std::size_t core = off;
  double arma = 0.0;
  for (std::int32_t k = 0; k < c.p; ++k) arma += p.ar[static_cast<std::size_t>(k)] * x[core + static_cast<std::size_t>(k)];
  for (std::int32_t k = 0; k < c.q; ++k)
    arma += p.ma[static_cast<std::size_t>(k)] * x[core + static_cast<std::size_t>(c.p + k)];
  const double damped_trend = p.phi * x[1];
  const double forecast = x[0] + damped_trend + seasonal + arma;
  const double e = std::isnan(y) ? 0.0 : y - forecast;
  const double d = arma + e;
  x[0] += damped_trend + p.alpha * d;
  x[1] = damped_trend + p.beta * d;
  off = 2;
  for (std::size_t i = 0; i < c.seasons.size(); ++i) {
    const auto& season = c.seasons[i];
    if (season.trig) {
      for (std::int32_t j = 1; j <= season.harmonics; ++j) {
        const double cs = season.rotation[2 * static_cast<std::size_t>(j - 1)];
        const double sn = season.rotation[2 * static_cast<std::size_t>(j - 1) + 1];
        double& a = x[off + 2 * static_cast<std::size_t>(j - 1)];
        double& b = x[off + 2 * static_cast<std::size_t>(j - 1) + 1];
        const double a_new = a * cs + b * sn + p.gamma1[i] * d;
        const double b_new = -a * sn + b * cs + p.gamma2[i] * d;
        a = a_new;
        b = b_new;
      }
    } else {
      x[off + static_cast<std::size_t>(s.t % season.period)] += p.gamma1[i] * d;
    }
    off += season.size();
  }
  if (c.p > 0) {
    std::copy_backward(x + core, x + core + c.p - 1, x + core + c.p);
    x[core] = d;
  }
  if (c.q > 0) {
    double* eq = x + core + c.p;
    std::copy_backward(eq, eq + c.q - 1, eq + c.q);
    eq[0] = e;
  }
  ++s.t;
  return forecast;
}

double sse_of(const Config& c, const Params& p, const State& start, std::span<const double> y) {
  State s = start;
  double sse = 0.0;
  for_each_checked(0, y.size(), 32, [&](std::size_t at) {
    const double v = y[at];
    const double e = v - filter_step(c, p, s, v);
    sse += e * e;
  });
  return sse;
}

// Unknowns of the initial state: level, trend (when there is one), plain
// seasons less their last phase (kept at minus the others' sum, as level and
// season trade off), trigonometric states.
std::vector<State> unit_states(const Config& c) {
  std::vector<State> units;
  const auto add = [&](auto set) {
    State s = zero_state(c);
    set(s.x);
    units.push_back(std::move(s));
  };
  add([](std::vector<double>& x) { x[0] = 1.0; });
  if (c.trend) add([](std::vector<double>& x) { x[1] = 1.0; });
  std::size_t off = 2;
  for (const auto& season : c.seasons) {
    if (season.trig) {
      for (std::size_t j = 0; j < season.size(); ++j) add([&](std::vector<double>& x) { x[off + j] = 1.0; });
    } else {
      const auto m = static_cast<std::size_t>(season.period);
      for (std::size_t j = 0; j + 1 < m; ++j) add([&](std::vector<double>& x) {
        x[off + j] = 1.0;
        x[off + m - 1] = -1.0;
      });
    }
    off += season.size();
  }
  return units;
}

// Least-squares initial state for the parameters.
State best_initial_state(const Config& c, const Params& p, std::span<const double> y) {
  const auto units = unit_states(c);
  const Eigen::VectorXd x0 = least_squares_initial_state(
      y, zero_state(c), units, [&](State& s, double v) { return filter_step(c, p, s, v); });
  State out = zero_state(c);
  if (!x0.allFinite()) {
    out.x[0] = y.empty() ? 0.0 : y[0];
    return out;
  }
  for (std::size_t j = 0; j < units.size(); ++j)
    for (std::size_t i = 0; i < out.x.size(); ++i) out.x[i] += x0(static_cast<Eigen::Index>(j)) * units[j].x[i];
  return out;
}

// Parameters from the unconstrained search vector.
Params params_of(const Config& c, std::span<const double> v) {
  Params p;
  std::size_t i = 0;
  p.alpha = logistic(v[i++]);
  if (c.trend) {
    p.beta = p.alpha * logistic(v[i++]);
    p.phi = c.damped ? 0.8 + 0.18 * logistic(v[i++]) : 1.0;
  } else {
    p.beta = 0.0;
    p.phi = 0.0;
  }
  for (const auto& season : c.seasons) {
    if (season.trig) {
      p.gamma1.push_back(0.2 * std::tanh(v[i++]));
      p.gamma2.push_back(0.2 * std::tanh(v[i++]));
    } else {
      p.gamma1.push_back((1.0 - p.alpha) * logistic(v[i++]));
      p.gamma2.push_back(0.0);
    }
  }
  for (std::int32_t k = 0; k < c.p; ++k) p.ar.push_back(v[i++]);
  for (std::int32_t k = 0; k < c.q; ++k) p.ma.push_back(v[i++]);
  return p;
}

// A re-estimation (`warm`) starts from the fitted parameters with their
// shares kept kWarmShareMargin inside (0, 1): from a share at its bound (a
// saturated logit) its short search barely moves.
std::vector<double> start_vector(const Config& c, const Params* from, bool warm = false) {
  const double lo = warm ? kWarmShareMargin : kFromShareMargin, hi = 1.0 - lo;
  std::vector<double> v{logit(from ? std::clamp(from->alpha, lo, hi) : 0.2)};
  if (c.trend) {
    v.push_back(from && from->alpha > 0.0 && from->beta > 0.0 ? logit(std::clamp(from->beta / from->alpha, lo, hi))
                                                                : logit(0.1));
    if (c.damped) v.push_back(from && c.damped && from->phi > 0.8 ? logit(std::clamp((from->phi - 0.8) / 0.18, lo, hi)) : 0.0);
  }
  for (std::size_t i = 0; i < c.seasons.size(); ++i) {
    if (c.seasons[i].trig) {
      v.push_back(from && i < from->gamma1.size() ? std::atanh(std::clamp(from->gamma1[i] / 0.2, -0.99, 0.99)) : 0.05);
      v.push_back(from && i < from->gamma2.size() ? std::atanh(std::clamp(from->gamma2[i] / 0.2, -0.99, 0.99)) : 0.05);
    } else {
      v.push_back(logit(0.1));
    }
  }
  for (std::int32_t k = 0; k < c.p; ++k) v.push_back(from && static_cast<std::size_t>(k) < from->ar.size() ? from->ar[static_cast<std::size_t>(k)] : 0.0);
  for (std::int32_t k = 0; k < c.q; ++k) v.push_back(from && static_cast<std::size_t>(k) < from->ma.size() ? from->ma[static_cast<std::size_t>(k)] : 0.0);
  return v;
}

struct Fitted {
  Config config;
  Params params;
  State initial;
  double sse = kInf;
  double aic = kInf;  // AICc on the scale fitted
};

std::size_t initial_unknowns(const Config& c) { return unit_states(c).size(); }

bool arma_stable(const Params& p) { return root_radius(p.ar) < kArmaRootRadius && ma_radius(p.ma) < kArmaRootRadius; }

// Steps in which every plain season returns to its phase.
std::int64_t cycle_length(const Config& c) {
  std::int64_t cycle = 1;
  for (const auto& season : c.seasons) {
    if (!season.trig) cycle = std::lcm(cycle, season.period);
    if (cycle > kMaxCycle) return kMaxCycle;
  }
  return cycle;
}

// Forecastability: with zero observations the filter runs x <- D x, D = F -
// g w'; the state forgets its start when D, taken over one cycle of the plain
// seasons, has spectral radius below one.  An inadmissible model's forecasts
// depend on its distant past without bound.
bool admissible(const Config& c, const Params& p) {
  const std::size_t k = core_size(c) + static_cast<std::size_t>(c.p + c.q);
  const std::int64_t cycle = cycle_length(c);
  Eigen::MatrixXd d(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(k));
  for (std::size_t j = 0; j < k; ++j) {
    State s = zero_state(c);
    s.x[j] = 1.0;
    for (std::int64_t step = 0; step < cycle; ++step) filter_step(c, p, s, 0.0);
    for (std::size_t i = 0; i < k; ++i) d(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = s.x[i];
  }
  Eigen::EigenSolver<Eigen::MatrixXd> solver(d, false);
  if (solver.info() != Eigen::Success) return false;
  std::vector<double> moduli;
  for (Eigen::Index i = 0; i < solver.eigenvalues().size(); ++i) moduli.push_back(std::abs(solver.eigenvalues()(i)));
  // Level against each plain season (level + 1, every phase - 1) is one
  // state that forecasts nothing and so stays put: eigenvalue exactly one.
  std::size_t redundant = 0;
  for (const auto& season : c.seasons) redundant += season.trig ? 0 : 1;
  std::sort(moduli.begin(), moduli.end(), [](double a, double b) { return std::abs(a - 1.0) < std::abs(b - 1.0); });
  std::size_t dropped = 0;
  while (dropped < redundant && dropped < moduli.size() && std::abs(moduli[dropped] - 1.0) < kUnitEigenTolerance) ++dropped;
  for (std::size_t i = dropped; i < moduli.size(); ++i)
    if (!(moduli[i] < 1.0 - kStableEigenMargin)) return false;
  return true;
}

// The point on the line from v (admissible) towards v2 (not admissible)
// where a bisection last found admissible parameters.
std::vector<double> last_admissible_on_line(const Config& c, const std::vector<double>& v,
                                            const std::vector<double>& v2) {
  double lo = 0.0, hi = 1.0;
  for (int i = 0; i < kAdmissibleBisections; ++i) {
    const double mid = 0.5 * (lo + hi);
    std::vector<double> trial(v.size());
    for (std::size_t j = 0; j < v.size(); ++j) trial[j] = v[j] + mid * (v2[j] - v[j]);
    (admissible(c, params_of(c, trial)) ? lo : hi) = mid;
  }
  std::vector<double> out(v2);
  for (std::size_t j = 0; j < v.size(); ++j) out[j] = v[j] + lo * (v2[j] - v[j]);
  return out;
}

// The criterion of a fit with `searched` parameters besides its initial
// state; infinite for an inadmissible one.
double fit_criterion(const Fitted& f, std::span<const double> y, std::size_t searched) {
  if (!admissible(f.config, f.params)) return kInf;
  const auto n = static_cast<double>(y.size());
  return std::isfinite(f.sse) ? aicc(f.sse / n, y.size(), searched + initial_unknowns(f.config)) : kInf;
}

// Fits the configuration on y, the search starting from `from` when given.
// A re-estimation (`warm`, from the fitted parameters: the optimum is near)
// takes one round of the later rounds' shorter search.
Fitted fit_config(const Config& c, std::span<const double> y, const Params* from, bool warm = false) {
  Fitted f;
  f.config = c;
  std::vector<double> v = start_vector(c, from, warm);
  State init = best_initial_state(c, params_of(c, v), y);
  const auto objective = [&](std::span<const double> x) {
    const Params p = params_of(c, x);
    if ((c.p > 0 || c.q > 0) && !arma_stable(p)) return kRefused;
    const double sse = sse_of(c, p, init, y);
    return std::isfinite(sse) ? sse : kRefused;
  };
  double sse = objective(v);
  // Alternate: parameters for the initial state, initial state for the
  // parameters.
  for (int round = 0; round < (warm ? 1 : kFitRounds); ++round) {
    const bool first = round == 0 && !warm;
    const double step = first ? kFirstSimplexStep : kLaterSimplexStep;
    const int evals = first ? kFirstSearchEvals : kLaterSearchEvals;
    auto v2 = nelder_mead(objective, v, step, evals, kSearchTolerance);
    // The admissibility check costs an eigenvalue problem, so the search runs
    // without it; an optimum outside the admissible region is drawn back
    // towards the (admissible) start.
    if (!admissible(c, params_of(c, v2))) {
      if (!admissible(c, params_of(c, v))) break;
      v2 = last_admissible_on_line(c, v, v2);
    }
    const State before = init;
    init = best_initial_state(c, params_of(c, v2), y);
    const double sse2 = objective(v2);
    if (!(sse2 < sse)) {
      init = before;
      break;
    }
    const bool small_gain = sse2 > sse * (1.0 - kRoundGain);
    v = std::move(v2);
    sse = sse2;
    if (small_gain) break;
  }
  f.params = params_of(c, v);
  f.initial = init;
  f.sse = sse_of(c, f.params, f.initial, y);
  f.aic = fit_criterion(f, y, v.size());
  return f;
}

// A full trend whose slope moves as fast as the level (beta at its bound,
// and not so small that the trend is all but fixed) follows the noise of
// the last values and extrapolates it over the whole horizon: such a fit is
// not chosen.  A damped trend at the bound is: its slope fades, which is how
// short series with a turning slope are best forecast.
bool trend_at_bound(const Fitted& f) {
  return f.config.trend && !f.config.damped && f.params.beta > 0.05 && f.params.beta >= 0.95 * f.params.alpha;
}

// Mean absolute error of the forecasts of the last fifth of y by the
// configuration fitted on the rest; infinite when the rest is too short.
double holdout_error(const Config& c, std::span<const double> y) {
  const std::size_t n = y.size(), h = std::max<std::size_t>(n / 5, 1);
  const std::size_t n_fit = n - h;
  std::int64_t longest = 1;
  std::size_t states = 2;
  for (const auto& season : c.seasons) {
    longest = std::max(longest, season.period);
    states += season.size();
  }
  if (n_fit < 2 * static_cast<std::size_t>(longest) || n_fit < states + 6) return kInf;
  const auto f = fit_config(c, y.first(n_fit), nullptr);
  if (!std::isfinite(f.sse)) return kInf;
  State s = f.initial;
  for_each_checked(0, n_fit, 32, [&](std::size_t t) {
    filter_step(c, f.params, s, y[t]);
  });
  double err = 0.0;
  for_each_checked(n_fit, n, 32, [&](std::size_t t) {
    err += std::abs(y[t] - filter_step(c, f.params, s, kNaN));
  });
  return err / static_cast<double>(h);
}

// The structure of least AICc on one series: seasons among the detected
// periods, trend form, harmonics, ARMA errors.
class StructureSearch {
 public:
  explicit StructureSearch(std::span<const double> y) : y_(y), n_(y.size()) {}

  // sse infinite when nothing fits.
  Fitted run(const std::vector<std::int64_t>& periods, bool sub_season) const {
    Fitted best = best_trend({}, nullptr);
    Fitted first;  // the strongest season alone
    if (!periods.empty()) {
      first = one_season(periods[0], nullptr);
      if (first.aic < best.aic) best = first;
      // A sub-season may serve alone.
      if (sub_season) {
        Fitted alone = one_season(periods[1], nullptr);
        if (alone.aic < best.aic) best = std::move(alone);
      }
    }
    if (periods.size() == 2 && std::isfinite(first.aic) && best.config.seasons.size() == 1) {
      add_second_season(periods[1], first, best);
    }
    if (!std::isfinite(best.sse)) {
      Config c;
      best = fit_config(c, y_, nullptr);
      if (!std::isfinite(best.sse)) return best;
    }
    add_arma_errors(best);
    return best;
  }

 private:
  // Least AICc over the trend forms (all three, or the one of `like`) for
  // the given seasons.
  Fitted best_trend(const std::vector<Season>& seasons, const Config* like) const {
    Fitted best;
    std::size_t states = 2;
    for (const auto& season : seasons) states += season.size();
    if (n_ < states + 6) return best;
    std::optional<Fitted> linear;
    for (int trend = 0; trend < 3; ++trend) {
      if (trend > 0 && n_ < 10) continue;
      Config c;
      c.trend = trend > 0;
      c.damped = trend == 2;
      if (like && (c.trend != like->trend || c.damped != like->damped)) continue;
      c.seasons = seasons;
      auto f = fit_config(c, y_, nullptr);
      // The damped trend also starts from the fitted linear one (its damping
      // at the top of its range): the search from the default start can
      // stall in a worse optimum than the nearby undamped fit.
      if (c.damped && linear && std::isfinite(linear->sse)) {
        auto from_linear = fit_config(c, y_, &linear->params);
        if (from_linear.aic < f.aic) f = std::move(from_linear);
      }
      if (c.trend && !c.damped) linear = f;
      if (trend_at_bound(f)) continue;
      if (f.aic < best.aic) best = std::move(f);
    }
    return best;
  }

  // A long season's harmonics: added one at a time while the criterion
  // falls (two more are tried past the last gain), up to `cap` and what
  // the season holds; the season goes after `before`.
  Fitted best_trig(std::int64_t m, const std::vector<Season>& before, const Config* like, std::int32_t cap) const {
    Fitted best;
    std::int32_t misses = 0;
    for (std::int32_t k = 1; 2 * k < m && k <= cap && misses < 2; ++k) {
      auto seasons = before;
      seasons.push_back(trig_season(m, k));
      auto f = best_trend(seasons, like);
      if (f.aic < best.aic) {
        best = std::move(f);
        misses = 0;
      } else {
        ++misses;
      }
    }
    return best;
  }

  // A trigonometric season holds at most as many states as the longest
  // plain one: its fits cost the square of its states, and a sub-season
  // the harmonics miss comes as a season of its own.
  Fitted one_season(std::int64_t m, const Config* like) const {
    return m <= kPlainSeasonMax ? best_trend({plain_season(m)}, like)
                                : best_trig(m, {}, like, static_cast<std::int32_t>(kPlainSeasonMax / 2));
  }

  // A second season must also forecast better: quasi-periodic cycles
  // (business cycles, climate oscillations) fit well and extrapolate
  // badly.  It comes plain, or trigonometric with one or two harmonics,
  // after the strongest season (`first`) with its harmonics and trend form.
  void add_second_season(std::int64_t m, const Fitted& first, Fitted& best) const {
    const Season& season = first.config.seasons[0];
    Fitted both = m <= kPlainSeasonMax ? best_trend({season, plain_season(m)}, &first.config)
                                       : best_trig(m, {season}, &first.config, 2);
    if (both.aic < best.aic && holdout_error(both.config, y_) < holdout_error(best.config, y_)) {
      best = std::move(both);
    }
  }

  // ARMA errors, when they pay for themselves: orders by AICc on the
  // residuals of the best fit, then a joint refit from its parameters.
  void add_arma_errors(Fitted& best) const {
    State s = best.initial;
    std::vector<double> resid(n_);
    for_each_checked(0, n_, 32, [&](std::size_t t) {
      resid[t] = y_[t] - filter_step(best.config, best.params, s, y_[t]);
    });
    OrderSearch search;
    search.p_max = kMaxArmaOrder;
    search.q_max = kMaxArmaOrder;
    search.constant = 0;
    const auto arma = select_arma(resid, search);
    if (!arma || (arma->p == 0 && arma->q == 0)) return;
    Config c = best.config;
    c.p = arma->p;
    c.q = arma->q;
    Params from = best.params;
    from.ar = arma->phi;
    from.ma = arma->theta;
    auto f = fit_config(c, y_, &from);
    if (f.aic < best.aic && !trend_at_bound(f)) best = std::move(f);
  }

  std::span<const double> y_;
  std::size_t n_;
};

// Box-Cox exponent in [0, 1] by Guerrero's method: the one that makes the
// spread of blocks of one season most nearly proportional to their level.
double guerrero_lambda(std::span<const double> y, std::int64_t period) {
  const std::size_t m = static_cast<std::size_t>(std::max<std::int64_t>(period, 2));
  std::vector<double> means, sds;
  for (std::size_t start = 0; start + m <= y.size(); start += m) {
    double mu = 0.0;
    for (std::size_t i = 0; i < m; ++i) mu += y[start + i] / static_cast<double>(m);
    double var = 0.0;
    for (std::size_t i = 0; i < m; ++i) var += (y[start + i] - mu) * (y[start + i] - mu);
    means.push_back(mu);
    sds.push_back(std::sqrt(var / static_cast<double>(m - 1)));
  }
  if (means.size() < 2) return 1.0;
  double best = 1.0, best_cv = kInf;
  for (int step = 0; step <= kLambdaGridSteps; ++step) {
    const double lambda = step / static_cast<double>(kLambdaGridSteps);
    double s = 0.0, s2 = 0.0;
    for (std::size_t i = 0; i < means.size(); ++i) {
      const double r = sds[i] / std::pow(means[i], 1.0 - lambda);
      s += r;
      s2 += r * r;
    }
    const double k = static_cast<double>(means.size());
    const double mean = s / k;
    const double cv = std::sqrt(std::max(s2 / k - mean * mean, 0.0)) / mean;
    if (cv < best_cv) {
      best_cv = cv;
      best = lambda;
    }
  }
  return best;
}

double box_cox(double y, double lambda) {
  const double v = std::max(y, 1e-12);
  return lambda < 1e-8 ? std::log(v) : (std::pow(v, lambda) - 1.0) / lambda;
}

double inverse_box_cox(double z, double lambda) {
  if (lambda < 1e-8) return std::exp(z);
  const double base = lambda * z + 1.0;
  return base > 0.0 ? std::pow(base, 1.0 / lambda) : 0.0;
}

// Detected seasons of the block, strongest first, each seen at least twice,
// and whether the second is a sub-season of the first.  A long season gets
// trigonometric states with few harmonics, which miss a sub-season (the day
// in the week of hourly data): then the strongest sub-season comes second,
// when no other season does.
std::pair<std::vector<std::int64_t>, bool> season_periods(std::span<const double> block) {
  const std::size_t n = block.size();
  const auto seen_twice = [&](std::int64_t m) { return m >= 2 && 2 * m <= static_cast<std::int64_t>(n); };
  std::vector<std::int64_t> periods;
  for (auto m : detect_seasons(block, kMaxSeasons, 0.0))
    if (seen_twice(m)) periods.push_back(m);
  if (periods.size() == 1 && periods[0] > kPlainSeasonMax) {
    for (auto m : detect_seasons(block, kSubSeasonCandidates, 0.0, true)) {
      if (seen_twice(m) && m < periods[0] && periods[0] % m == 0) {
        periods.push_back(m);
        return {periods, true};
      }
    }
  }
  return {periods, false};
}

class Bats final : public Model {
 public:
  explicit Bats(const Settings& settings) : Model("bats", settings) {}

 protected:
  bool fitted() const override { return fitted_; }

  std::size_t training_size() const override {
    return static_cast<std::size_t>(std::max(settings().training_sample_size, kMinBatsTraining));
  }

  bool fit(std::span<const double> block, std::vector<double>& in_sample) override {
    const auto [periods, sub_season] = season_periods(block);
    std::vector<double> y(block.begin(), block.end());
    Fitted best = StructureSearch(y).run(periods, sub_season);
    if (!std::isfinite(best.sse)) return false;
    lambda_ = kNaN;
    if (settings().box_cox_transform) take_box_cox_if_better(y, periods, sub_season, best);
    config_ = best.config;
    params_ = best.params;
    state_ = best.initial;
    in_sample.resize(y.size());
    for (std::size_t t = 0; t < y.size(); ++t) in_sample[t] = back(filter_step(config_, params_, state_, y[t]));
    fitted_ = true;
    return true;
  }

  // The structure (seasons, trend, ARMA orders, Box-Cox exponent) kept, the
  // parameters searched from the current ones and the initial state solved
  // for them.
  bool refit(std::span<const double> block, std::vector<double>& in_sample) override {
    std::vector<double> y(block.begin(), block.end());
    if (!std::isnan(lambda_)) {
      if (!std::all_of(y.begin(), y.end(), [](double v) { return v > 0.0; })) return fit(block, in_sample);
      for (double& v : y) v = box_cox(v, lambda_);
    }
    const Fitted f = fit_config(config_, y, &params_, true);
    if (!std::isfinite(f.sse) || !std::isfinite(f.aic)) return false;
    params_ = f.params;
    state_ = f.initial;
    in_sample.resize(y.size());
    for (std::size_t t = 0; t < y.size(); ++t) in_sample[t] = back(filter_step(config_, params_, state_, y[t]));
    return true;
  }

  bool cheap_refit() const override { return true; }

  // BATS's parameters (Box-Cox scale, smoothing, damping, ARMA errors) drift
  // more with the history than Holt-Winters' few shares: a re-estimation
  // comes after a sixth of it.
  std::size_t refit_share() const override { return 6; }

  std::size_t season_steps() const override {
    std::int64_t longest = 1;
    for (const auto& season : config_.seasons) longest = std::max(longest, season.period);
    return static_cast<std::size_t>(longest);
  }

  // Smoothing and ARMA parameters, the initial state's unknowns and the
  // Box-Cox exponent.
  std::size_t estimated_parameters() const override {
    return start_vector(config_, nullptr).size() + initial_unknowns(config_) + (std::isnan(lambda_) ? 0 : 1);
  }

  void forecast_path(std::span<double> out) const override {
    State s = state_;
    for_each_checked(0, out.size(), 32, [&](std::size_t at) {
      double& o = out[at];
      o = back(filter_step(config_, params_, s, kNaN));
    });
  }

  // Impulse response of one unit innovation, on the transformed scale.
  void variance_growth(std::span<double> out) const override {
    if (out.empty()) return;
    State s = zero_state(config_);
    s.t = state_.t;
    filter_step(config_, params_, s, 1.0);
    double acc = 1.0;
    out[0] = acc;
    for_each_checked(1, out.size(), 32, [&](std::size_t j) {
      const double c = filter_step(config_, params_, s, kNaN);
      acc += c * c;
      out[j] = acc;
    });
  }

  void advance(double value) override {
    filter_step(config_, params_, state_, std::isnan(lambda_) ? value : box_cox(value, lambda_));
  }

  void clear_fit() override {
    fitted_ = false;
    config_ = Config{};
    params_ = Params{};
    state_ = State{};
    lambda_ = kNaN;
  }

  void write_fit(Writer& w) const override {
    w.put(fitted_);
    w.put(lambda_);
    w.put(config_.trend);
    w.put(config_.damped);
    w.put<std::uint64_t>(config_.seasons.size());
    for (const auto& s : config_.seasons) {
      w.put(s.period);
      w.put(s.trig);
      w.put(s.harmonics);
    }
    w.put(config_.p);
    w.put(config_.q);
    w.put(params_.alpha);
    w.put(params_.beta);
    w.put(params_.phi);
    w.put_seq(params_.gamma1);
    w.put_seq(params_.gamma2);
    w.put_seq(params_.ar);
    w.put_seq(params_.ma);
    w.put_seq(state_.x);
    w.put(state_.t);
  }

  void read_fit(Reader& r) override {
    fitted_ = r.get_bool();
    lambda_ = r.get<double>();
    config_.trend = r.get_bool();
    config_.damped = r.get_bool();
    const auto n_seasons = r.get<std::uint64_t>();
    if (n_seasons > kMaxSeasons) Reader::fail("inconsistent BATS state");
    config_.seasons.clear();
    for (std::uint64_t i = 0; i < n_seasons; ++i) {
      const auto period = r.get<std::int64_t>();
      const bool trig = r.get_bool();
      const auto harmonics = r.get<std::int32_t>();
      if (period < 2 || period > 100000000 || (trig && (harmonics < 1 || 2 * static_cast<std::int64_t>(harmonics) >= period)))
        Reader::fail("inconsistent BATS season");
      config_.seasons.push_back(trig ? trig_season(period, harmonics) : plain_season(period));
    }
    config_.p = r.get<std::int32_t>();
    config_.q = r.get<std::int32_t>();
    params_.alpha = r.get<double>();
    params_.beta = r.get<double>();
    params_.phi = r.get<double>();
    params_.gamma1 = r.get_vector<double>();
    params_.gamma2 = r.get_vector<double>();
    params_.ar = r.get_vector<double>();
    params_.ma = r.get_vector<double>();
    state_.x = r.get_vector<double>();
    state_.t = r.get<std::int64_t>();
    if (!fitted_) return;
    const bool consistent = config_.p >= 0 && config_.p <= kMaxArmaOrder && config_.q >= 0 &&
                            config_.q <= kMaxArmaOrder && params_.gamma1.size() == config_.seasons.size() &&
                            params_.gamma2.size() == config_.seasons.size() &&
                            params_.ar.size() == static_cast<std::size_t>(config_.p) &&
                            params_.ma.size() == static_cast<std::size_t>(config_.q) &&
                            state_.x.size() == core_size(config_) + static_cast<std::size_t>(config_.p + config_.q) &&
                            state_.t >= 0;
    if (!consistent) Reader::fail("inconsistent BATS state");
  }

  void fitted_parameters(std::vector<std::pair<std::string, double>>& out) const override {
    out.emplace_back("box_cox_lambda", lambda_);
    out.emplace_back("alpha", params_.alpha);
    out.emplace_back("beta", params_.beta);
    out.emplace_back("damping", config_.trend ? params_.phi : kNaN);
    out.emplace_back("trend", config_.trend ? 1.0 : 0.0);
    for (std::size_t i = 0; i < config_.seasons.size(); ++i) {
      const auto& s = config_.seasons[i];
      const std::string tag = "season_" + std::to_string(i + 1);
      out.emplace_back(tag, static_cast<double>(s.period));
      out.emplace_back(tag + "_harmonics", s.trig ? s.harmonics : 0.0);
      out.emplace_back(tag + "_gamma1", params_.gamma1[i]);
      if (s.trig) out.emplace_back(tag + "_gamma2", params_.gamma2[i]);
    }
    out.emplace_back("p", config_.p);
    out.emplace_back("q", config_.q);
    for (std::size_t i = 0; i < params_.ar.size(); ++i) out.emplace_back("ar_" + std::to_string(i + 1), params_.ar[i]);
    for (std::size_t i = 0; i < params_.ma.size(); ++i) out.emplace_back("ma_" + std::to_string(i + 1), params_.ma[i]);
    out.emplace_back("level", state_.x.empty() ? kNaN : state_.x[0]);
  }

 private:
  // The Box-Cox transform is kept only where the likelihood prefers it: the
  // criterion of the transformed fit is taken back to the original scale
  // by the Jacobian of the transform, sum (lambda - 1) log y, and the
  // exponent counts as one more parameter.  Needs positive values; on
  // success y holds the transformed values and best their fit.
  void take_box_cox_if_better(std::vector<double>& y, const std::vector<std::int64_t>& periods, bool sub_season,
                              Fitted& best) {
    if (!std::all_of(y.begin(), y.end(), [](double v) { return v > 0.0; })) return;
    const double lambda = guerrero_lambda(y, periods.empty() ? 2 : periods.front());
    std::vector<double> z(y);
    double log_sum = 0.0;
    for (auto& v : z) {
      log_sum += std::log(v);
      v = box_cox(v, lambda);
    }
    Fitted transformed = StructureSearch(z).run(periods, sub_season);
    const double criterion = transformed.aic - 2.0 * (lambda - 1.0) * log_sum + 2.0;
    if (std::isfinite(transformed.sse) && criterion < best.aic) {
      best = std::move(transformed);
      lambda_ = lambda;
      y = std::move(z);
    }
  }

  double back(double z) const { return std::isnan(lambda_) ? z : inverse_box_cox(z, lambda_); }

  bool fitted_ = false;
  double lambda_ = kNaN;  // NaN: no transform
  Config config_;
  Params params_;
  State state_;
};

}  // namespace

std::unique_ptr<Model> make_bats(const Settings& settings) { return std::make_unique<Bats>(settings); }

}  // namespace tavori::forecasting
