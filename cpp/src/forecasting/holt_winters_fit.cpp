#include "tavori/forecasting/holt_winters_fit.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "affine_initial_state.hpp"
#include "tavori/forecasting/bounded_parameters.hpp"
#include "tavori/forecasting/information_criterion.hpp"
#include "tavori/forecasting/nelder_mead.hpp"
#include "tavori/forecasting/series_tools.hpp"
#include "tavori/interrupt.hpp"

namespace tavori::forecasting {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Parameter search (simplex over the unbounded values behind the parameters).
// Relative spread of the squared errors over the simplex at which a search
// stops: closer optima change the AICc by far less than its resolution.
constexpr double kSimplexTolerance = 1e-6;
// Objective of parameters the search refuses: a filter that does not forget
// its start, or a non-finite squared error.
constexpr double kRefused = 1e300;
// A damped trend's phi lies in (kPhiLow, kPhiLow + kPhiSpan).
constexpr double kPhiLow = 0.8;
constexpr double kPhiSpan = 0.18;
// The grid that picks the starts of the simplex searches: alpha, beta as a
// share of alpha, phi, and gamma as a share of 1 - alpha.
constexpr double kAlphaGrid[] = {0.1, 0.3, 0.6, 0.9};
constexpr double kBetaShareGrid[] = {0.001, 0.05, 0.3};
constexpr double kPhiGrid[] = {0.95};
constexpr double kGammaShareGrid[] = {0.05, 0.3, 0.7, 0.95};
// Grid points a full search starts from, best first: the error surface often
// has a second basin.
constexpr std::size_t kSearchStarts = 2;
// Initial simplex step and evaluation cap of the search from a grid point,
// and of the shorter searches that follow each new initial state.
constexpr double kFirstSimplexStep = 0.5;
constexpr int kFirstSearchEvals = 400;
constexpr double kLaterSimplexStep = 0.1;
constexpr int kLaterSearchEvals = 300;
// A re-estimation starts from the fitted parameters, their shares kept this
// far inside (0, 1): a share at its bound is a saturated logit, from which
// the short search of a re-estimation barely moves (the fit stays at the
// bound where a full search on the same values leaves it).
constexpr double kWarmShareMargin = 0.05;
// Rounds of initial state for the parameters, parameters for that state; the
// rounds stop early when the squared error falls by less than kProfileGain
// (relative).
constexpr int kProfileRounds = 3;
constexpr double kProfileGain = 1e-9;

// Gauss-Newton estimate of the multiplicative filter's initial state.
// Steps taken for each estimate within the search.
constexpr int kStateSteps = 3;
// Forward-difference step of the Jacobian: relative to the level (plus
// kLevelFloor) for level and trend, absolute for the seasonal factors.
constexpr double kDifferenceStep = 1e-7;
constexpr double kLevelFloor = 1e-12;
// A step is halved until the squared error falls, down to this share of the
// full step; a fall of less than kStateGain (relative) ends the estimate.
constexpr double kSmallestStepShare = 1e-3;
constexpr double kStateGain = 1e-8;

// The whole fit.
// Fewest values a fit searches on; on fewer the filter takes
// kShortSeriesAlpha with the heuristic initial state.
constexpr std::size_t kFewestSearchValues = 4;
constexpr double kShortSeriesAlpha = 0.5;
// Largest k^2 n (k unknowns of the state, n values) for which the initial
// state is estimated with the parameters.
constexpr double kProfileWork = 5e7;

}  // namespace

void hw_variance_growth(const HoltWintersParams& p, std::int64_t season_length,
                        std::span<double> out) {
  double acc = 1.0;
  DampedSteps steps(p.phi);
  for_each_checked(0, out.size(), 4, [&](std::size_t j) {
    if (j > 0) {
      const auto jj = static_cast<std::int64_t>(j);
      const double c = p.alpha + p.beta * steps.next() +
                       (season_length > 1 && jj % season_length == 0 ? p.gamma : 0.0);
      acc += c * c;
    }
    out[j] = acc;
  });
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

namespace {

// Schur-Cohn step-down of c_0 + c_1 z + ... + c_deg z^deg (c.size() = deg + 1):
// true when every reflection coefficient is below one in modulus.
bool step_down_stable(std::vector<double> c) {
  for (std::size_t deg = c.size() - 1; deg > 0; --deg) {
    const double k = c[deg] / c[0];
    if (!(std::abs(k) < 1.0)) return false;
    const double scale = 1.0 / (1.0 - k * k);
    std::vector<double> next(deg);
    for (std::size_t i = 0; i < deg; ++i) next[i] = (c[i] - k * c[deg - i]) * scale;
    c.swap(next);
  }
  return true;
}

// A polynomial of degree deg whose coefficients from kFlatHead to
// deg - kFlatTail are all one value, held as its two ends and that value.
// A step-down step keeps the form (the middle of the next polynomial meets
// only the middle of this one, as kFlatHead = kFlatTail + 1) and takes the
// same arithmetic, entry by entry, as on the full coefficients: a season of
// m costs O(m) instead of O(m^2).
constexpr std::size_t kFlatTail = 2;
constexpr std::size_t kFlatHead = kFlatTail + 1;
// Degrees below which the full coefficients are stepped down.
constexpr std::size_t kFlatFrom = 4 * (kFlatHead + kFlatTail);

struct FlatPolynomial {
  std::array<double, kFlatHead> head;
  double middle;
  std::array<double, kFlatTail> tail;  // coefficients deg - kFlatTail + 1 .. deg
  std::size_t deg;

  double at(std::size_t i) const {
    if (i < kFlatHead) return head[i];
    if (i + kFlatTail > deg) return tail[i + kFlatTail - deg - 1];
    return middle;
  }
};

bool flat_step_down_stable(FlatPolynomial c) {
  while (c.deg > kFlatHead + kFlatTail + 1) {
    const double k = c.tail[kFlatTail - 1] / c.head[0];
    if (!(std::abs(k) < 1.0)) return false;
    const double scale = 1.0 / (1.0 - k * k);
    FlatPolynomial next;
    next.deg = c.deg - 1;
    for (std::size_t i = 0; i < kFlatHead; ++i) next.head[i] = (c.at(i) - k * c.at(c.deg - i)) * scale;
    next.middle = (c.middle - k * c.middle) * scale;
    for (std::size_t j = 0; j < kFlatTail; ++j) {
      const std::size_t i = next.deg - kFlatTail + 1 + j;
      next.tail[j] = (c.at(i) - k * c.at(c.deg - i)) * scale;
    }
    c = next;
  }
  std::vector<double> full(c.deg + 1);
  for (std::size_t i = 0; i <= c.deg; ++i) full[i] = c.at(i);
  return step_down_stable(std::move(full));
}

}  // namespace

bool hw_forecastable(const HoltWintersParams& p, std::int64_t season_length) {
  const auto m = static_cast<std::size_t>(std::max<std::int64_t>(season_length, 1));
  const bool trend = p.beta != 0.0;
  const std::size_t d = m + (trend ? 1 : 0);
  // theta = (1 - phi B)^trend (1 - B^m) psi(B), truncated at degree d, with
  // the filter's impulse weights psi_0 = 1, psi_j = alpha + (phi + .. +
  // phi^j) beta (+ gamma where j is a whole number of seasons).
  // Every coefficient but the first two and the last two is one value (alpha
  // without a trend, alpha (1 - phi) + beta phi with one): for long seasons
  // only the ends are computed.
  const bool flat = d >= kFlatFrom;
  // psi_j for j < kLow and for j > d - kLow (the ends; all of them for short
  // degrees).
  constexpr std::size_t kLow = kFlatHead + 2;
  std::vector<double> psi(flat ? 2 * kLow : d + 1);
  const auto slot = [&](std::size_t j) { return !flat || j < kLow ? j : j - (d + 1 - kLow) + kLow; };
  psi[0] = 1.0;
  DampedSteps steps(p.phi);
  for (std::size_t j = 1; j <= d; ++j) {
    const double steps_j = steps.next();
    if (flat && j >= kLow && j + kLow <= d) continue;
    psi[slot(j)] = p.alpha + steps_j * p.beta + (m > 1 && j % m == 0 ? p.gamma : 0.0);
  }
  const auto psi_at = [&](std::size_t j) { return psi[slot(j)]; };
  // Coefficient j of (1 - B^m) psi(B), then of (1 - phi B) times it.
  const auto seasonal = [&](std::size_t j) { return psi_at(j) - (j >= m ? psi_at(j - m) : 0.0); };
  const auto coefficient = [&](std::size_t j) {
    return trend && j > 0 ? seasonal(j) - p.phi * seasonal(j - 1) : seasonal(j);
  };
  if (!flat) {
    std::vector<double> c(d + 1);
    for (std::size_t j = 0; j <= d; ++j) c[j] = coefficient(j);
    return step_down_stable(std::move(c));
  }
  FlatPolynomial c;
  c.deg = d;
  for (std::size_t i = 0; i < kFlatHead; ++i) c.head[i] = coefficient(i);
  c.middle = coefficient(kFlatHead);
  for (std::size_t j = 0; j < kFlatTail; ++j) c.tail[j] = coefficient(d - kFlatTail + 1 + j);
  return flat_step_down_stable(c);
}

double hw_sse(std::span<const double> y, const HoltWintersState& start, const HoltWintersParams& p) {
  HoltWintersState s = start;
  double sse = 0.0;
  for_each_checked(0, y.size(), 2, [&](std::size_t t) {
    const double e = y[t] - hw_step(s, p, y[t]);
    sse += e * e;
  });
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
    const double scale = std::abs(x.level) + kLevelFloor;
    runs[0] = x;
    for (std::size_t j = 0; j < k; ++j) {
      h[j] = j == 0 || (j == 1 && with_trend) ? kDifferenceStep * scale : kDifferenceStep;
      runs[j + 1] = x;
      move_unknown(runs[j + 1], j, h[j], with_trend);
    }
    jtj.setZero();
    jte.setZero();
    for_each_checked(0, y.size(), static_cast<std::int64_t>(k * (k + 2)), [&](std::size_t at) {
      const double v = y[at];
      const double e0 = v - hw_step(runs[0], p, v);
      for (std::size_t j = 0; j < k; ++j) {
        const double ej = v - hw_step(runs[j + 1], p, v);
        row(static_cast<Eigen::Index>(j)) = (e0 - ej) / h[j];
      }
      add_outer_product(jtj, row);
      jte.noalias() += row * e0;
    });
    // e(x + d) ~ e0 - J d: least squares d solves J'J d = J'e0.
    const Eigen::VectorXd d = solve_scaled_normal(jtj, jte);
    if (!d.allFinite()) break;
    bool accepted = false;
    for (double step = 1.0; step > kSmallestStepShare; step *= 0.5) {
      HoltWintersState trial = x;
      for (std::size_t j = 0; j < k; ++j) move_unknown(trial, j, step * d(static_cast<Eigen::Index>(j)), with_trend);
      const double trial_sse = hw_sse(y, trial, p);
      if (std::isfinite(trial_sse) && trial_sse < sse) {
        const bool small_gain = trial_sse > sse * (1.0 - kStateGain);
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

// The parameters a trend form searches over, as unbounded values: alpha;
// beta as a share of alpha (with a trend); phi (damped); gamma as a share of
// 1 - alpha (with a season).
struct SmoothingSpace {
  bool multiplicative;
  bool with_trend;
  bool damped;
  bool seasonal;

  HoltWintersParams params(std::span<const double> x) const {
    HoltWintersParams p;
    p.multiplicative = multiplicative;
    std::size_t i = 0;
    p.alpha = logistic(x[i++]);
    p.beta = with_trend ? p.alpha * logistic(x[i++]) : 0.0;
    p.phi = damped ? kPhiLow + kPhiSpan * logistic(x[i++]) : 1.0;
    p.gamma = seasonal ? (1.0 - p.alpha) * logistic(x[i]) : 0.0;
    return p;
  }

  std::vector<double> point(double alpha, double beta_share, double phi, double gamma_share) const {
    std::vector<double> x{logit(alpha)};
    if (with_trend) x.push_back(logit(beta_share));
    if (damped) x.push_back(logit((phi - kPhiLow) / kPhiSpan));
    if (seasonal) x.push_back(logit(gamma_share));
    return x;
  }
};

// Least one-step squared error of one trend form over y: the smoothing
// parameters by simplex searches and, with `profile`, the initial state by
// least squares in turn with them.
class SmoothingSearch {
 public:
  SmoothingSearch(std::span<const double> y, const SmoothingSpace& space, HoltWintersState base, bool profile)
      : y_(y), space_(space), base_(std::move(base)), current_(base_), profile_(profile) {}

  // One search from the parameters `from` (a re-estimation of a fitted
  // model: its optimum is near), with the shorter searches' step and cap.
  HoltWintersCandidate run_from(const HoltWintersParams& from) {
    const auto share = [](double v) { return std::clamp(v, kWarmShareMargin, 1.0 - kWarmShareMargin); };
    const double alpha = share(from.alpha);
    const auto x0 = space_.point(alpha, share(from.beta / alpha), kPhiLow + kPhiSpan * share((from.phi - kPhiLow) / kPhiSpan),
                                 share(from.gamma / (1.0 - alpha)));
    auto [x, sse] = search_from(x0, kLaterSimplexStep, kLaterSearchEvals);
    HoltWintersCandidate best;
    best.initial = current_;
    best.params = space_.params(x);
    best.sse = hw_sse(y_, best.initial, best.params);
    return best;
  }

  // The parameters `p` as they stand, with the initial state estimated for
  // them (when profiling): no search.
  HoltWintersCandidate evaluate(const HoltWintersParams& p) const {
    HoltWintersCandidate c;
    c.params = p;
    c.initial = !profile_ ? base_
                : space_.multiplicative ? multiplicative_initial_state(y_, base_, p, space_.with_trend, kStateSteps)
                                        : additive_initial_state(y_, base_, p, space_.with_trend);
    if (hw_forecastable(p, static_cast<std::int64_t>(base_.season.size()))) {
      const double sse = hw_sse(y_, c.initial, p);
      if (std::isfinite(sse)) c.sse = sse;
    }
    return c;
  }

  HoltWintersCandidate run() {
    const auto starts = grid_starts();
    HoltWintersCandidate best;
    best.initial = base_;
    std::vector<double> best_x = starts.front().second;
    for (std::size_t i = 0; i < std::min(kSearchStarts, starts.size()); ++i) {
      auto [x, sse] = search_from(starts[i].second);
      if (sse < best.sse) {
        best.sse = sse;
        best_x = std::move(x);
        best.initial = current_;
      }
    }
    best.params = space_.params(best_x);
    best.sse = hw_sse(y_, best.initial, best.params);
    return best;
  }

 private:
  // Squared error from the current initial state.  Parameters whose filter
  // does not forget its start are refused: on a short block they can fit
  // best while the one-step errors grow without bound once the model runs on.
  double objective(std::span<const double> x) const {
    const HoltWintersParams p = space_.params(x);
    if (!hw_forecastable(p, static_cast<std::int64_t>(base_.season.size()))) return kRefused;
    const double sse = hw_sse(y_, current_, p);
    return std::isfinite(sse) ? sse : kRefused;
  }

  std::vector<double> simplex(std::vector<double> x, double step, int evals) const {
    return nelder_mead([this](std::span<const double> v) { return objective(v); }, std::move(x), step, evals,
                       kSimplexTolerance);
  }

  // Initial state of least squared error for the parameters x, from `from`.
  HoltWintersState best_state(const HoltWintersState& from, std::span<const double> x) const {
    return space_.multiplicative
               ? multiplicative_initial_state(y_, from, space_.params(x), space_.with_trend, kStateSteps)
               : additive_initial_state(y_, from, space_.params(x), space_.with_trend);
  }

  // The grid points with their objective, best first.  They are scored from
  // the heuristic initial state: solving for the best state of every grid
  // point costs far more (most with long seasons) and ranks the starts alike;
  // the searches from the starts then estimate the state with the parameters.
  std::vector<std::pair<double, std::vector<double>>> grid_starts() const {
    std::vector<std::pair<double, std::vector<double>>> starts;
    for (double a : kAlphaGrid) {
      for (double b : kBetaShareGrid) {
        for (double phi : kPhiGrid) {
          for (double g : kGammaShareGrid) {
            auto x = space_.point(a, b, phi, g);
            starts.emplace_back(objective(x), std::move(x));
            if (!space_.seasonal) break;
          }
          if (!space_.damped) break;
        }
        if (!space_.with_trend) break;
      }
    }
    std::sort(starts.begin(), starts.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
    return starts;
  }

  // A simplex search from the grid point x0, then (with `profile`) rounds of
  // initial state for the parameters and a shorter search for that state,
  // while they gain.  Leaves the initial state found in current_.
  std::pair<std::vector<double>, double> search_from(const std::vector<double>& x0,
                                                     double step = kFirstSimplexStep,
                                                     int evals = kFirstSearchEvals) {
    current_ = profile_ ? best_state(base_, x0) : base_;
    auto x = simplex(x0, step, evals);
    double sse = objective(x);
    for (int round = 0; profile_ && round < kProfileRounds; ++round) {
      const HoltWintersState before = current_;
      current_ = best_state(current_, x);
      auto x2 = simplex(x, kLaterSimplexStep, kLaterSearchEvals);
      const double sse2 = objective(x2);
      if (!(sse2 < sse * (1.0 - kProfileGain))) {
        if (!(sse2 < sse)) current_ = before;
        else { x = std::move(x2); sse = sse2; }
        break;
      }
      x = std::move(x2);
      sse = sse2;
    }
    return {std::move(x), sse};
  }

  std::span<const double> y_;
  SmoothingSpace space_;
  HoltWintersState base_;
  HoltWintersState current_;
  bool profile_;
};

// Least one-step squared error with the given trend form (kNone: the trend
// zero throughout, beta = 0).  With `profile` the initial state is
// re-estimated by least squares along with the smoothing parameters;
// otherwise `initial` is kept.
// From `from` (a re-estimation) when given, else from the best grid points.
HoltWintersCandidate search_holt_winters(std::span<const double> y, const HoltWintersState& initial,
                                         bool multiplicative, bool profile, TrendForm form,
                                         const HoltWintersParams* from = nullptr) {
  const SmoothingSpace space{multiplicative, form != TrendForm::kNone, form == TrendForm::kDamped,
                             initial.season.size() > 1};
  HoltWintersState base = initial;
  if (!space.with_trend) base.trend = 0.0;
  SmoothingSearch search(y, space, std::move(base), profile);
  return from ? search.run_from(*from) : search.run();
}

// The squared error of the parameters `p` of the given trend form as they
// stand, the initial state estimated for them when profiling.
HoltWintersCandidate score_holt_winters(std::span<const double> y, const HoltWintersState& initial,
                                        bool profile, TrendForm form, const HoltWintersParams& p) {
  const SmoothingSpace space{p.multiplicative, form != TrendForm::kNone, form == TrendForm::kDamped,
                             initial.season.size() > 1};
  HoltWintersState base = initial;
  if (!space.with_trend) base.trend = 0.0;
  return SmoothingSearch(y, space, std::move(base), profile).evaluate(p);
}

TrendForm form_of(const HoltWintersParams& p) {
  return p.phi < 1.0 ? TrendForm::kDamped : (p.beta > 0.0 ? TrendForm::kLinear : TrendForm::kNone);
}

// Parameters counted by AICc besides those of the trend: the initial state
// (level and m - 1 free seasonal values), alpha and gamma.
std::size_t fixed_parameters(std::size_t m) { return m + (m > 1 ? 2 : 1); }
// Those of each trend form (initial trend, beta, phi), by TrendForm.
constexpr std::size_t kTrendParameters[] = {0, 2, 3};
constexpr TrendForm kForms[] = {TrendForm::kNone, TrendForm::kLinear, TrendForm::kDamped};

// For given parameters the best initial state is a small least-squares
// problem (linear for the additive model); it is solved while that problem
// stays small.
bool profiles_state(std::size_t n, std::size_t m) {
  const double k = static_cast<double>(m + 2);
  return static_cast<double>(n) > 2.0 * k && k * k * static_cast<double>(n) <= kProfileWork;
}

}  // namespace

std::optional<HoltWintersFit> refit_holt_winters(std::span<const double> y, std::int64_t season_length,
                                                 const HoltWintersParams& from,
                                                 std::span<const HoltWintersParams> forms) {
  if (y.size() < kFewestSearchValues) return std::nullopt;
  if (from.multiplicative) {
    for (double v : y)
      if (!(v > 0.0)) return std::nullopt;
  }
  HoltWintersFit fit;
  const HoltWintersState initial = hw_initial_state(y, season_length, from.multiplicative);
  const std::size_t m = initial.season.size();
  const bool profile = profiles_state(y.size(), m);
  const auto n = static_cast<double>(y.size());
  const auto score = [&](const HoltWintersCandidate& c, TrendForm form) {
    return aicc(c.sse / n, y.size(), fixed_parameters(m) + kTrendParameters[static_cast<int>(form)]);
  };
  const TrendForm current = form_of(from);
  auto chosen = search_holt_winters(y, initial, from.multiplicative, profile, current, &from);
  if (!std::isfinite(chosen.sse) || !hw_forecastable(chosen.params, season_length)) return std::nullopt;
  TrendForm chosen_form = current;
  double chosen_score = score(chosen, current);
  fit.forms.assign(forms.begin(), forms.end());
  fit.forms.resize(std::size(kForms), HoltWintersParams{.alpha = std::numeric_limits<double>::quiet_NaN()});
  fit.forms[static_cast<int>(current)] = chosen.params;
  // The other trend forms are weighed at the parameters they had at their
  // last estimation, with no search: the form the full estimation chose on
  // a shorter history (a few years of a yearly series) may no longer be the
  // one of least AICc on the longer one.  A form that wins is then searched
  // from those parameters.
  for (const TrendForm form : kForms) {
    const HoltWintersParams& p = fit.forms[static_cast<int>(form)];
    if (form == current || !std::isfinite(p.alpha) || p.multiplicative != from.multiplicative) continue;
    auto candidate = score_holt_winters(y, initial, profile, form, p);
    if (!std::isfinite(candidate.sse) || !(score(candidate, form) < chosen_score)) continue;
    auto searched = search_holt_winters(y, initial, from.multiplicative, profile, form, &p);
    if (std::isfinite(searched.sse) && searched.sse < candidate.sse &&
        hw_forecastable(searched.params, season_length))
      candidate = std::move(searched);
    chosen_score = score(candidate, form);
    chosen = std::move(candidate);
    chosen_form = form;
    fit.forms[static_cast<int>(form)] = chosen.params;
  }
  fit.initial = chosen.initial;
  fit.params = chosen.params;
  fit.sse = chosen.sse;
  fit.estimated = fixed_parameters(m) + kTrendParameters[static_cast<int>(chosen_form)];
  return fit;
}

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
  if (y.size() < kFewestSearchValues) {
    fit.params.alpha = kShortSeriesAlpha;
    fit.sse = hw_sse(y, fit.initial, fit.params);
    return fit;
  }
  const auto n = static_cast<double>(y.size());
  const std::size_t m = fit.initial.season.size();
  const bool profile = profiles_state(y.size(), m);
  // A trend buys the least in-sample error, but on a series without one it
  // follows the noise of the last values (or the slope of a level shift) and
  // extrapolates it over the whole horizon.  Each trend form is scored by
  // AICc, counted with the initial state (level and m - 1 free seasonal
  // values); the simpler form wins ties.
  std::optional<HoltWintersCandidate> chosen;
  double chosen_score = kInf;
  std::size_t chosen_k = 0;
  for (const TrendForm form : kForms) {
    const std::size_t k = fixed_parameters(m) + kTrendParameters[static_cast<int>(form)];
    auto candidate = search_holt_winters(y, fit.initial, multiplicative, profile, form);
    fit.forms.push_back(candidate.params);
    const double score = aicc(candidate.sse / n, y.size(), k);
    // Too few values for the criterion: the form without trend.
    if (!chosen || score < chosen_score) {
      chosen = std::move(candidate);
      chosen_score = score;
      chosen_k = k;
    }
  }
  fit.estimated = chosen_k;
  fit.initial = chosen->initial;
  fit.params = chosen->params;
  fit.sse = chosen->sse;
  return fit;
}

}  // namespace tavori::forecasting
