#include "tavori/forecasting/arma.hpp"

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <utility>

#include "levenberg_marquardt.hpp"
#include "tavori/interrupt.hpp"

namespace tavori::forecasting {

namespace {

// Marks a failed or inadmissible result, so that it loses every "less than" comparison against a
// finite one.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Levenberg-Marquardt on the conditional sum of squares stops after 100
// steps or at a step that gains less than 1e-10 of the sum of squares.
constexpr LmStop kCssStop{100, 1e-10};

// Radius the MA roots of a non-invertible Hannan-Rissanen start are drawn
// back to: well inside the unit circle, for the refinement to start from.
constexpr double kStartMaRadius = 0.9;
// Radius the roots of a fit forced to be suitable are drawn back to.
constexpr double kForcedRootRadius = 0.99;
// Candidates refined before the ranking settles: the most promising by their
// Hannan-Rissanen estimate.
constexpr std::size_t kRefinedFirst = 3;

using Matrix = Eigen::MatrixXd;
using Vector = Eigen::VectorXd;

// Ordinary least squares of w_t on [1?, w_{t-1..t-p}, extra_{t-1..t-q}] over t >= t0.
std::optional<Vector> regress_lags(std::span<const double> w, std::int32_t p,
                                   std::span<const double> extra, std::int32_t q, bool constant,
                                   std::size_t t0) {
  // t0 must be at least p and q: the lag indices are unsigned and would wrap below zero.
  const std::size_t n = w.size();
  const std::size_t k = static_cast<std::size_t>(p + q) + (constant ? 1 : 0);
  // The first test also keeps the subtraction in the second from wrapping. At least one row more
  // than the coefficients is required.
  if (n <= t0 || n - t0 <= k) return std::nullopt;
  const std::size_t rows = n - t0;
  // Order (0, 0) without constant is a valid model with nothing to estimate, so it yields an empty
  // vector and not a failure.
  if (k == 0) return Vector(0);
  Matrix X(rows, k);
  Vector y(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t t = t0 + r;
    std::size_t c = 0;
    if (constant) X(r, c++) = 1.0;
    for (std::int32_t i = 1; i <= p; ++i) X(r, c++) = w[t - i];
    for (std::int32_t j = 1; j <= q; ++j) X(r, c++) = extra[t - j];
    y(r) = w[t];
  }
  // Column pivoting copes with collinear lags, such as those of a constant series, where solving
  // the normal equations could break down.
  Vector beta = X.colPivHouseholderQr().solve(y);
  if (!beta.allFinite()) return std::nullopt;
  return beta;
}

// Reads p, q and constant from fit, so they must be set before the call and must match the length
// of beta.
void unpack(const Vector& beta, ArmaFit& fit) {
  std::size_t c = 0;
  fit.c = fit.constant ? beta(c++) : 0.0;
  fit.phi.assign(static_cast<std::size_t>(fit.p), 0.0);
  fit.theta.assign(static_cast<std::size_t>(fit.q), 0.0);
  for (auto& v : fit.phi) v = beta(c++);
  for (auto& v : fit.theta) v = beta(c++);
}

// The inverse of unpack; both must change together with the column order in regress_lags and
// css_with_jacobian.
Vector pack(const ArmaFit& fit) {
  Vector x(static_cast<Eigen::Index>(fit.p + fit.q + (fit.constant ? 1 : 0)));
  Eigen::Index c = 0;
  if (fit.constant) x(c++) = fit.c;
  for (double v : fit.phi) x(c++) = v;
  for (double v : fit.theta) x(c++) = v;
  return x;
}

// Conditional sum of squares (t >= p) and, when wanted, the Gauss-Newton
// normal equations J'J and J'e from the recursive residual derivatives.
double css_with_jacobian(std::span<const double> w, const ArmaFit& fit, Matrix* jtj, Vector* jte) {
  const std::size_t n = w.size();
  const auto p = static_cast<std::size_t>(fit.p), q = static_cast<std::size_t>(fit.q);
  const std::size_t k = p + q + (fit.constant ? 1 : 0);
  std::vector<double> e(n, 0.0);
  // One row of k derivatives per time step. Rows before p stay zero, in keeping with the residuals
  // there, which are fixed at zero whatever the coefficients.
  std::vector<double> d(jtj ? n * k : 0, 0.0);
  if (jtj) {
    jtj->setZero(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(k));
    jte->setZero(static_cast<Eigen::Index>(k));
  }
  double sse = 0.0;
  for_each_checked(p, n, static_cast<std::int64_t>(1 + p + q + (jtj ? k * k : 0)), [&](std::size_t t) {
    double v = w[t] - fit.c;
    for (std::size_t i = 1; i <= p; ++i) v -= fit.phi[i - 1] * w[t - i];
    for (std::size_t j = 1; j <= q && j <= t; ++j) v -= fit.theta[j - 1] * e[t - j];
    e[t] = v;
    sse += v * v;
    if (!jtj) return;
    double* dt = &d[t * k];
    std::size_t c = 0;
    if (fit.constant) dt[c++] = -1.0;
    for (std::size_t i = 1; i <= p; ++i) dt[c++] = -w[t - i];
    for (std::size_t j = 1; j <= q; ++j) dt[c++] = t >= j ? -e[t - j] : 0.0;
    // Earlier residuals depend on the coefficients too, so their derivatives feed back through
    // theta. With a constant, p = 0 and theta = {0.5}, the derivative by the constant runs -1,
    // -0.5, -0.75; dropping this loop would leave it at -1.
    for (std::size_t j = 1; j <= q && j <= t; ++j) {
      const double th = fit.theta[j - 1];
      const double* prev = &d[(t - j) * k];
      for (std::size_t a = 0; a < k; ++a) dt[a] -= th * prev[a];
    }
    Eigen::Map<const Vector> row(dt, static_cast<Eigen::Index>(k));
    jtj->noalias() += row * row.transpose();
    jte->noalias() += row * v;
  });
  return sse;
}

// Levenberg-Marquardt on the conditional sum of squares, kept invertible.
void refine_css(std::span<const double> w, ArmaFit& fit) {
  const double sse = css_with_jacobian(w, fit, nullptr, nullptr);
  // A start whose recursion has already overflowed offers no sum of squares to improve on, so the
  // fit is left as it was.
  if (!std::isfinite(sse)) return;
  ArmaFit trial = fit;
  levenberg_marquardt(
      sse, kCssStop, [&](Matrix& jtj, Vector& jte) { css_with_jacobian(w, fit, &jtj, &jte); },
      [&](const Vector& step) {
        trial = fit;
        unpack(pack(fit) + step, trial);
        // The step is added in pack's order. A non-invertible trial is priced at infinity without
        // running its recursion, whose residuals could grow without bound. The last callback
        // adopts the trial built here, so it relies on being called before another step is tried.
        return ma_radius(trial.theta) < 1.0 ? css_with_jacobian(w, trial, nullptr, nullptr) : kInf;
      },
      [&] { fit = trial; });
}

// Residuals of a long autoregression, zero before its order.
std::optional<std::vector<double>> long_ar_residuals(std::span<const double> w, std::size_t m) {
  // The constant is included whatever the final model has, which puts it at index 0 and lag i at
  // index i below.
  const auto beta = regress_lags(w, static_cast<std::int32_t>(m), {}, 0, true, m);
  if (!beta) return std::nullopt;
  std::vector<double> e(w.size(), 0.0);
  for_each_checked(m, w.size(), static_cast<std::int64_t>(1 + m), [&](std::size_t t) {
    double v = w[t] - (*beta)(0);
    for (std::size_t i = 1; i <= m; ++i) v -= (*beta)(static_cast<Eigen::Index>(i)) * w[t - i];
    e[t] = v;
  });
  return e;
}

// Hannan-Rissanen estimate given the long-autoregression residuals.
std::optional<ArmaFit> hannan_rissanen(std::span<const double> w, std::int32_t p, std::int32_t q,
                                       bool constant, std::span<const double> long_resid,
                                       std::size_t long_order) {
  ArmaFit fit;
  fit.p = p;
  fit.q = q;
  fit.constant = constant;
  // With MA terms the rows start where all q lagged residuals are real and not the zero padding:
  // for p = 2, q = 1 and long_order = 10 the first row is t = 11, which uses residual 10. Without
  // them long_resid is never read and may be empty.
  const std::size_t t0 = q == 0 ? static_cast<std::size_t>(p)
                                : std::max<std::size_t>(static_cast<std::size_t>(p), long_order + static_cast<std::size_t>(q));
  const auto beta = regress_lags(w, p, long_resid, q, constant, t0);
  if (!beta) return std::nullopt;
  unpack(*beta, fit);
  // refine_css turns down trials with a radius of 1 or more, so it needs an invertible point to
  // start from.
  if (q > 0 && ma_radius(fit.theta) >= 1.0) shrink_ma(fit.theta, kStartMaRadius);
  return fit;
}

bool suitable(const ArmaFit& f) {
  // Empty coefficient vectors have radius 0 and pass. Both bounds are strict, so a unit root is
  // refused.
  return std::isfinite(f.sigma2) && root_radius(f.phi) < 1.0 && ma_radius(f.theta) < 1.0;
}

// ------------------------------------------------------------ order search

struct Candidate {
  std::int32_t p, q;
  bool constant;
};

// The constant terms the search tries (see OrderSearch::constant).
std::vector<bool> constant_choices(const OrderSearch& search) {
  // Values other than 0 and 1 leave the choice to d. A constant in a series differenced d times is
  // a trend of degree d in its level, so two or more differences go without one.
  return search.constant == 0   ? std::vector<bool>{false}
         : search.constant == 1 ? std::vector<bool>{true}
         : search.d == 0        ? std::vector<bool>{true}
         : search.d == 1        ? std::vector<bool>{false, true}
                                : std::vector<bool>{false};
}

// Orders of the search range that keep at least three values per estimated
// coefficient (and three more) after the values their regression loses.
std::vector<Candidate> feasible_candidates(std::size_t n, const OrderSearch& search) {
  std::vector<Candidate> candidates;
  const std::vector<bool> constants = constant_choices(search);
  for (std::int32_t p = search.p_min; p <= search.p_max; ++p) {
    for (std::int32_t q = search.q_min; q <= search.q_max; ++q) {
      for (bool c : constants) {
        const std::size_t k = static_cast<std::size_t>(p + q) + (c ? 1 : 0);
        // For n = 40, p = q = 1 and a constant, the long autoregression takes 10 values, so 1 + 10
        // + 1 = 12 are lost; the 28 left exceed the 3 * 3 + 3 = 12 needed.
        const std::size_t lost = static_cast<std::size_t>(p) + (q > 0 ? long_ar_order(n, p, q) + static_cast<std::size_t>(q) : 0);
        if (n > lost && n - lost >= 3 * k + 3) candidates.push_back({p, q, c});
      }
    }
  }
  return candidates;
}

// Scores fits on the values every candidate has residuals for, so that their
// AICc compare.
class CommonScore {
 public:
  CommonScore(std::span<const double> w, const std::vector<Candidate>& candidates) : w_(w), e_(w.size()) {
    for (const auto& c : candidates) start_ = std::max(start_, static_cast<std::size_t>(c.p));
    // Positive for lists from feasible_candidates, which keeps only orders with p below the series
    // length.
    n_eff_ = w.size() - start_;
  }

  void operator()(ArmaFit& f) {
    // The buffer is overwritten on each call. The recursion still starts at the fit's own p; only
    // the summing waits for the common start.
    const double sse = arma_residuals(w_, f, e_, start_);
    f.sigma2 = sse / static_cast<double>(n_eff_);
    const std::size_t k = static_cast<std::size_t>(f.p + f.q) + (f.constant ? 1 : 0);
    // A NaN score would break the strict ordering that the sorts depend on.
    f.aicc = std::isfinite(f.sigma2) ? aicc(f.sigma2, n_eff_, k) : kInf;
  }

 private:
  std::span<const double> w_;
  std::vector<double> e_;
  std::size_t start_ = 0;
  std::size_t n_eff_ = 0;
};

// A fit and whether it is refined (or needs no refinement, q = 0).
using ScoredFit = std::pair<ArmaFit, bool>;

// Hannan-Rissanen for every candidate (one shared long autoregression per
// order of it), scored, least AICc first.
std::vector<ScoredFit> hannan_rissanen_fits(std::span<const double> w, const std::vector<Candidate>& candidates,
                                            CommonScore& score) {
  const std::size_t n = w.size();
  std::vector<ScoredFit> fits;
  // Indexed by long order, which stays below n for feasible candidates. An unset entry has not
  // been tried; an empty vector records a failure, so that it is not computed again.
  std::vector<std::optional<std::vector<double>>> long_resid_cache(n + 1);
  for (const auto& c : candidates) {
    std::size_t m = 0;
    std::span<const double> resid;
    if (c.q > 0) {
      m = long_ar_order(n, c.p, c.q);
      if (!long_resid_cache[m]) long_resid_cache[m] = long_ar_residuals(w, m).value_or(std::vector<double>{});
      if (long_resid_cache[m]->empty()) continue;
      resid = *long_resid_cache[m];
    }
    auto f = hannan_rissanen(w, c.p, c.q, c.constant, resid, m);
    if (!f) continue;
    score(*f);
    // Without MA terms the conditional sum of squares is quadratic in the coefficients, and the
    // regression has already found its minimum.
    fits.emplace_back(std::move(*f), c.q == 0);
  }
  std::sort(fits.begin(), fits.end(), [](const auto& a, const auto& b) { return a.first.aicc < b.first.aicc; });
  return fits;
}

}  // namespace

std::size_t long_ar_order(std::size_t n, std::int32_t p, std::int32_t q) {
  const auto wanted = static_cast<std::size_t>(std::ceil(10.0 * std::log10(std::max<double>(static_cast<double>(n), 10.0))));
  const std::size_t cap = n / 4;
  // For n = 200 this gives min(24, 50) = 24, for n = 40 min(17, 10) = 10. The floor p + q can
  // exceed the quarter cap on short series.
  return std::max<std::size_t>(static_cast<std::size_t>(p + q), std::min(wanted, cap));
}

double arma_residuals(std::span<const double> w, const ArmaFit& fit, std::span<double> e,
                      std::size_t start) {
  const std::size_t n = w.size();
  const auto p = static_cast<std::size_t>(fit.p), q = static_cast<std::size_t>(fit.q);
  double sse = 0.0;
  for_each_checked(0, n, static_cast<std::int64_t>(1 + p + q), [&](std::size_t t) {
    // The first p values lack full lags; their zero residuals serve as the presample errors of the
    // MA terms. With phi = {0.5}, theta = {0.4}, c = 0 and w = 1, 2, 3 the residuals are 0, 1.5,
    // 1.4, and start = 2 returns 1.96.
    if (t < p) {
      e[t] = 0.0;
      return;
    }
    double v = w[t] - fit.c;
    for (std::size_t i = 1; i <= p; ++i) v -= fit.phi[i - 1] * w[t - i];
    for (std::size_t j = 1; j <= q && j <= t; ++j) v -= fit.theta[j - 1] * e[t - j];
    e[t] = v;
    if (t >= start) sse += v * v;
  });
  return sse;
}

std::optional<ArmaFit> fit_arma(std::span<const double> w, std::int32_t p, std::int32_t q,
                                bool constant) {
  std::vector<double> resid;
  std::size_t m = 0;
  if (q > 0) {
    m = long_ar_order(w.size(), p, q);
    auto r = long_ar_residuals(w, m);
    if (!r) return std::nullopt;
    resid = std::move(*r);
  }
  auto fit = hannan_rissanen(w, p, q, constant, resid, m);
  if (!fit) return std::nullopt;
  if (q > 0) refine_css(w, *fit);
  std::vector<double> e(w.size());
  const double sse = arma_residuals(w, *fit, e, static_cast<std::size_t>(p));
  // The regression succeeded, so more than p values exist and the divisor is positive. This
  // variance covers the fit's own window, unlike the one CommonScore sets. The AR roots are not
  // checked here, and aicc is not set.
  fit->sigma2 = sse / static_cast<double>(w.size() - static_cast<std::size_t>(p));
  return fit;
}

double root_radius(std::span<const double> a) {
  const auto k = static_cast<Eigen::Index>(a.size());
  if (k == 0) return 0.0;
  if (k == 1) return std::abs(a[0]);
  // The eigenvalues solve z^k - a_1 z^(k-1) - ... - a_k = 0, so a radius below 1 means a stable
  // recursion. For a = {0.5, 0.24} they are 0.8 and -0.3, giving 0.8.
  Matrix companion = Matrix::Zero(k, k);
  for (Eigen::Index i = 0; i < k; ++i) companion(0, i) = a[static_cast<std::size_t>(i)];
  for (Eigen::Index i = 1; i < k; ++i) companion(i, i - 1) = 1.0;
  Eigen::EigenSolver<Matrix> solver(companion, false);
  if (solver.info() != Eigen::Success) return kInf;
  return solver.eigenvalues().cwiseAbs().maxCoeff();
}

void shrink_roots(std::vector<double>& a, double target) {
  const double radius = root_radius(a);
  if (!(radius > target)) return;
  // Multiplying a_i by r^i scales each root by r. For a = {1, 0.24} the roots are 1.2 and -0.2;
  // with target 0.9, r is 0.75 and a becomes {0.75, 0.135}, with roots 0.9 and -0.15. An infinite
  // radius, from a failed eigenvalue solve, sets r to 0 and so drops the terms.
  const double r = std::isfinite(radius) ? target / radius : 0.0;
  double scale = 1.0;
  for (auto& v : a) {
    scale *= r;
    v *= scale;
  }
}

double ma_radius(std::span<const double> theta) {
  std::vector<double> neg(theta.size());
  // root_radius expects 1 - a_1 B - ..., while the MA polynomial is 1 + theta_1 B + .... The sign
  // matters from two lags on: theta = {0.5, 0.24} has radius 0.49, not 0.8.
  for (std::size_t i = 0; i < theta.size(); ++i) neg[i] = -theta[i];
  return root_radius(neg);
}

void shrink_ma(std::vector<double>& theta, double target) {
  // Flipped to the sign convention of shrink_roots and back afterwards.
  for (auto& v : theta) v = -v;
  shrink_roots(theta, target);
  for (auto& v : theta) v = -v;
}

std::optional<ArmaFit> select_arma(std::span<const double> w, const OrderSearch& search) {
  const std::vector<Candidate> candidates = feasible_candidates(w.size(), search);
  if (candidates.empty()) return std::nullopt;
  CommonScore score(w, candidates);
  std::vector<ScoredFit> fits = hannan_rissanen_fits(w, candidates, score);
  if (fits.empty()) return std::nullopt;

  // The most promising refined first and ranked again; then the first
  // suitable one in that order, each refined when reached.
  const auto refine = [&](ScoredFit& item) {
    // The flag keeps the later loop from refining the leading fits a second time.
    if (item.second) return;
    refine_css(w, item.first);
    score(item.first);
    item.second = true;
  };
  const std::size_t top = std::min<std::size_t>(kRefinedFirst, fits.size());
  for (std::size_t i = 0; i < top; ++i) refine(fits[i]);
  // Only the leading group is reordered. A fit behind it keeps its place even if refinement would
  // lift it above them, which saves refining the whole list.
  std::stable_sort(fits.begin(), fits.begin() + static_cast<std::ptrdiff_t>(top),
                   [](const auto& a, const auto& b) { return a.first.aicc < b.first.aicc; });
  for (auto& item : fits) {
    refine(item);
    // The returned sigma2 and aicc come from the common window.
    if (suitable(item.first)) return item.first;
  }
  if (search.require_suitable) return std::nullopt;
  // No fit was suitable, and the caller accepts a forced one: the best-ranked has its roots drawn
  // inside the circle. Its coefficients may have changed, so the old variance and AICc no longer
  // hold and it is scored again.
  ArmaFit best = fits.front().first;
  shrink_roots(best.phi, kForcedRootRadius);
  shrink_ma(best.theta, kForcedRootRadius);
  score(best);
  return best;
}

}  // namespace tavori::forecasting
