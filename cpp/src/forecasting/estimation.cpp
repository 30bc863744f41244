/*
 * Fits ARMA models by conditional least squares and supplies the series tools around them:
 * differencing, season detection, a simplex minimiser and linear regression. An ARMA estimate
 * starts from a regression on lagged values and on the residuals of a long autoregression, and is
 * then refined by damped Gauss-Newton steps when it has moving-average terms. The order search
 * runs that path for many orders, scores them by AICc over one common sample and returns the best
 * one whose roots are acceptable. None of the ARMA routines difference the series, so the caller
 * passes values that are already differenced. Failures come back as an empty optional or an
 * infinite score.
 */
#include "tavori/forecasting/estimation.hpp"

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>

namespace tavori::forecasting {

namespace {

// Stands for the worst possible score, so that a failed evaluation loses every comparison with a
// finite one.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double mean_of(std::span<const double> y) {
  return y.empty() ? 0.0 : std::accumulate(y.begin(), y.end(), 0.0) / static_cast<double>(y.size());
}

}  // namespace

// Returns intercept and slope, with time counted from 0. For 1, 3, 5 the means are 1 and 3, sxy is
// 4 and sxx is 2, giving slope 2 and intercept 1. Two or more points keep sxx above zero.
std::pair<double, double> trend_line(std::span<const double> y) {
  const std::size_t n = y.size();
  if (n < 2) return {n ? y[0] : 0.0, 0.0};
  const double t_mean = 0.5 * static_cast<double>(n - 1);
  const double y_mean = mean_of(y);
  double sxy = 0.0, sxx = 0.0;
  for (std::size_t t = 0; t < n; ++t) {
    const double dt = static_cast<double>(t) - t_mean;
    sxy += dt * (y[t] - y_mean);
    sxx += dt * dt;
  }
  const double b = sxy / sxx;
  return {y_mean - b * t_mean, b};
}

// ---------------------------------------------------------------- series tools

std::vector<double> autocorrelation(std::span<const double> y, std::size_t max_lag) {
  const std::size_t n = y.size();
  if (n == 0) return std::vector<double>(max_lag, 0.0);
  // Lags past n - 1 have no pairs of values, so the result can be shorter than asked. Lag k is
  // stored at index k - 1.
  max_lag = std::min(max_lag, n - 1);
  const double mu = mean_of(y);
  std::vector<double> x(n);
  for (std::size_t t = 0; t < n; ++t) x[t] = y[t] - mu;
  double c0 = 0.0;
  for (double v : x) c0 += v * v;
  std::vector<double> r(max_lag, 0.0);
  // A constant series has no variance to divide by; its autocorrelations are reported as zero.
  if (c0 <= 0.0) return r;
  // The direct sums cost about n times max_lag products: 10000 values with 400 lags still take
  // this branch, 401 lags do not.
  if (static_cast<double>(n) * static_cast<double>(max_lag) <= 4e6) {
    for (std::size_t k = 1; k <= max_lag; ++k) {
      double s = 0.0;
      for (std::size_t t = k; t < n; ++t) s += x[t] * x[t - k];
      r[k - 1] = s / c0;
    }
    return r;
  }
  // Long series: autocovariances through the power spectrum of the zero-padded series.
  std::size_t nfft = 1;
  while (nfft < 2 * n) nfft <<= 1;
  // Padding to at least twice the length keeps the circular products of the transform from
  // wrapping the end of the series onto its start. Five values are padded to 16.
  x.resize(nfft, 0.0);
  Eigen::FFT<double> fft;
  std::vector<std::complex<double>> spectrum;
  fft.fwd(spectrum, x);
  // The inverse transform of the squared magnitudes gives the autocovariances. Dividing by acov[0]
  // below cancels their common scale, so both branches return the same ratios up to rounding.
  for (auto& z : spectrum) z = std::complex<double>(std::norm(z), 0.0);
  std::vector<double> acov;
  fft.inv(acov, spectrum);
  for (std::size_t k = 1; k <= max_lag; ++k) r[k - 1] = acov[k] / acov[0];
  return r;
}

// Returns the season length in steps, or 1 when no autocorrelation peak stands out.
std::int64_t detect_season(std::span<const double> y, std::int64_t max_lag) {
  const auto n = static_cast<std::int64_t>(y.size());
  // A season must fit at least twice into the series to be considered.
  const std::int64_t lags = std::min(max_lag, n / 2);
  if (lags < 2) return 1;
  // A trend left in would keep the autocorrelation high at all short lags and hide the seasonal
  // peaks.
  const auto [a, b] = trend_line(y);
  std::vector<double> resid(y.size());
  for (std::size_t t = 0; t < y.size(); ++t) resid[t] = y[t] - (a + b * static_cast<double>(t));
  // One lag beyond the range, to tell whether the last lag is a peak.
  const auto r = autocorrelation(resid, static_cast<std::size_t>(lags) + 1);
  const auto at = [&](std::int64_t k) {
    return k - 1 < static_cast<std::int64_t>(r.size()) ? r[static_cast<std::size_t>(k - 1)] : -kInf;
  };
  // Short series have noisier autocorrelations and need a higher peak: 0.3 at 100 values, falling
  // to the floor of 0.2 at 225.
  const double threshold = std::max(0.2, 3.0 / std::sqrt(static_cast<double>(n)));
  std::vector<std::pair<std::int64_t, double>> peaks;
  double best = -kInf;
  for (std::int64_t k = 2; k <= lags; ++k) {
    const double v = at(k);
    // Strict on the left and not on the right, so a flat top counts once, at its first lag.
    if (v > threshold && v > at(k - 1) && v >= at(k + 1)) {
      peaks.emplace_back(k, v);
      best = std::max(best, v);
    }
  }
  // The shortest lag whose peak is nearly the highest: multiples of the
  // season peak almost as high.
  for (const auto& [k, v] : peaks) {
    // With peaks of 0.80 at lag 12 and 0.85 at lag 24 the bar is 0.765, so 12 is returned.
    if (v >= 0.9 * best) return k;
  }
  return 1;
}

// KPSS statistic for stationarity around a level: the squared partial sums of the deviations, over
// n squared and the long-run variance. A series that wanders from its mean builds up large partial
// sums and so a large value.
double kpss_statistic(std::span<const double> y, std::int64_t lags) {
  const std::size_t n = y.size();
  if (n < 2) return 0.0;
  const double mu = mean_of(y);
  double partial = 0.0, eta = 0.0, s2 = 0.0;
  std::vector<double> e(n);
  for (std::size_t t = 0; t < n; ++t) {
    e[t] = y[t] - mu;
    partial += e[t];
    eta += partial * partial;
    s2 += e[t] * e[t];
  }
  const double dn = static_cast<double>(n);
  eta /= dn * dn;
  const auto l = static_cast<std::size_t>(std::clamp<std::int64_t>(lags, 0, static_cast<std::int64_t>(n) - 1));
  for (std::size_t s = 1; s <= l; ++s) {
    double prod = 0.0;
    for (std::size_t t = s; t < n; ++t) prod += e[t] * e[t - s];
    // Bartlett weights fall linearly with the lag, 0.75, 0.5 and 0.25 for l = 3, which keeps the
    // variance estimate from going negative.
    s2 += 2.0 * prod * (1.0 - static_cast<double>(s) / (static_cast<double>(l) + 1.0));
  }
  s2 /= dn;
  // A constant series gives 0, which choose_differencing reads as stationary.
  return s2 > 0.0 ? eta / s2 : 0.0;
}

// Differences the series until the KPSS test no longer rejects stationarity at the 5% level, max_d
// is reached or fewer than 10 values remain.
std::int32_t choose_differencing(std::span<const double> y, std::int32_t max_d) {
  constexpr double kCritical5 = 0.463;
  std::vector<double> x(y.begin(), y.end());
  std::int32_t d = 0;
  while (d < max_d && x.size() >= 10) {
    // The lag window grows with the square root of the length: 169 values give 3 lags.
    const auto lags = static_cast<std::int64_t>(3.0 * std::sqrt(static_cast<double>(x.size())) / 13.0);
    if (kpss_statistic(x, lags) < kCritical5) break;
    x = difference(x, 1);
    ++d;
  }
  return d;
}

// Each pass overwrites x from the front, reading x[t + 1] before it is changed, and drops one
// value. For 1, 4, 9 and d = 2 the passes give 3, 5 and then 2; a d of at least the length leaves
// nothing.
std::vector<double> difference(std::span<const double> y, std::int32_t d) {
  std::vector<double> x(y.begin(), y.end());
  for (std::int32_t k = 0; k < d && !x.empty(); ++k) {
    for (std::size_t t = 0; t + 1 < x.size(); ++t) x[t] = x[t + 1] - x[t];
    x.pop_back();
  }
  return x;
}

// Minimises f without derivatives by moving a simplex of n + 1 points. x0 must hold at least one
// coordinate, because the second worst point is read from order[n - 1].
std::vector<double> nelder_mead(const std::function<double(std::span<const double>)>& f,
                                std::vector<double> x0, double step, int max_evals,
                                double tol) {
  const std::size_t n = x0.size();
  std::vector<std::vector<double>> pts(n + 1, x0);
  std::vector<double> val(n + 1);
  // One extra point per coordinate, displaced by step; a zero step would collapse the simplex onto
  // x0.
  for (std::size_t i = 0; i < n; ++i) pts[i + 1][i] += step;
  int evals = 0;
  const auto eval = [&](const std::vector<double>& x) {
    ++evals;
    const double v = f(x);
    // NaN would break the ordering that std::sort relies on, so every non-finite value becomes the
    // worst one.
    return std::isfinite(v) ? v : kInf;
  };
  for (std::size_t i = 0; i <= n; ++i) val[i] = eval(pts[i]);
  std::vector<std::size_t> order(n + 1);
  std::vector<double> centroid(n), xr(n), xe(n), xc(n);
  // The budget is checked once per round, and a round that shrinks evaluates n + 2 points, so the
  // count can pass max_evals slightly.
  while (evals < max_evals) {
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return val[a] < val[b]; });
    const std::size_t best = order[0], worst = order[n], second = order[n - 1];
    // The spread is judged relative to the best value; the added tol keeps the bound above zero
    // when that value is 0.
    if (std::abs(val[worst] - val[best]) <= tol * (std::abs(val[best]) + tol)) break;
    std::fill(centroid.begin(), centroid.end(), 0.0);
    // The centroid leaves out the worst point, which is the one about to be replaced.
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) centroid[j] += pts[order[i]][j] / static_cast<double>(n);
    // Reflects the worst point through the centroid. In one dimension with centroid 2 and worst
    // point 1, this tries 3, and the expansion below tries 4.
    for (std::size_t j = 0; j < n; ++j) xr[j] = 2.0 * centroid[j] - pts[worst][j];
    const double fr = eval(xr);
    if (fr < val[best]) {
      for (std::size_t j = 0; j < n; ++j) xe[j] = 3.0 * centroid[j] - 2.0 * pts[worst][j];
      const double fe = eval(xe);
      if (fe < fr) {
        pts[worst] = xe;
        val[worst] = fe;
      } else {
        pts[worst] = xr;
        val[worst] = fr;
      }
      continue;
    }
    if (fr < val[second]) {
      pts[worst] = xr;
      val[worst] = fr;
      continue;
    }
    // If the reflected point at least beat the worst, contract towards it, otherwise towards the
    // worst. In the same example that is 2.5 or 1.5.
    const bool outside = fr < val[worst];
    for (std::size_t j = 0; j < n; ++j)
      xc[j] = centroid[j] + 0.5 * ((outside ? xr[j] : pts[worst][j]) - centroid[j]);
    const double fc = eval(xc);
    if (fc < std::min(fr, val[worst])) {
      pts[worst] = xc;
      val[worst] = fc;
      continue;
    }
    // No trial point helped, so every point but the best moves halfway towards it and must be
    // evaluated again.
    for (std::size_t i = 0; i <= n; ++i) {
      if (i == best) continue;
      for (std::size_t j = 0; j < n; ++j) pts[i][j] = pts[best][j] + 0.5 * (pts[i][j] - pts[best][j]);
      val[i] = eval(pts[i]);
    }
  }
  // The last round may have replaced a point after sorting, so the order is stale and the minimum
  // is searched afresh.
  const auto best = static_cast<std::size_t>(std::min_element(val.begin(), val.end()) - val.begin());
  return pts[best];
}

// Small-sample corrected Akaike criterion of a Gaussian fit with k estimated
// values besides the error variance.
double aicc(double sigma2, std::size_t n_eff, std::size_t k) {
  // The error variance counts as one more parameter. With n_eff = 20 and k = 2, kk is 3 and the
  // penalty is 6 + 24 / 16 = 7.5. Constant terms of the likelihood are left out, so scores compare
  // only over the same observations.
  const double n = static_cast<double>(n_eff), kk = static_cast<double>(k + 1);
  // The correction needs n above kk + 1. The negated comparison also turns a NaN variance into the
  // worst score.
  if (n - kk - 1.0 <= 0.0 || !(sigma2 >= 0.0)) return kInf;
  if (sigma2 == 0.0) return -kInf;  // an exact fit
  return n * std::log(sigma2) + 2.0 * kk + 2.0 * kk * (kk + 1.0) / (n - kk - 1.0);
}

// ---------------------------------------------------------------- ARMA / ARIMA

namespace {

using Matrix = Eigen::MatrixXd;
using Vector = Eigen::VectorXd;

// Ordinary least squares of w_t on [1?, w_{t-1..t-p}, extra_{t-1..t-q}] over t >= t0.
std::optional<Vector> regress_lags(std::span<const double> w, std::int32_t p,
                                   std::span<const double> extra, std::int32_t q, bool constant,
                                   std::size_t t0) {
  const std::size_t n = w.size();
  const std::size_t k = static_cast<std::size_t>(p + q) + (constant ? 1 : 0);
  // Needs more rows than coefficients. The caller must also pass t0 of at least p and q, since the
  // lags are read without a bounds check.
  if (n <= t0 || n - t0 <= k) return std::nullopt;
  const std::size_t rows = n - t0;
  // A model without coefficients is a valid result, not a failure.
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
  Vector beta = X.colPivHouseholderQr().solve(y);
  if (!beta.allFinite()) return std::nullopt;
  return beta;
}

// The coefficient order is constant, phi, theta, as in the columns of regress_lags and in pack. p,
// q and constant must be set in fit beforehand, as they decide how beta is split.
void unpack(const Vector& beta, ArmaFit& fit) {
  std::size_t c = 0;
  fit.c = fit.constant ? beta(c++) : 0.0;
  fit.phi.assign(static_cast<std::size_t>(fit.p), 0.0);
  fit.theta.assign(static_cast<std::size_t>(fit.q), 0.0);
  for (auto& v : fit.phi) v = beta(c++);
  for (auto& v : fit.theta) v = beta(c++);
}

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
  // Row t holds the derivatives of e[t] with respect to the k coefficients. They are kept for all
  // t because later rows need the earlier ones.
  std::vector<double> d(jtj ? n * k : 0, 0.0);
  if (jtj) {
    jtj->setZero(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(k));
    jte->setZero(static_cast<Eigen::Index>(k));
  }
  double sse = 0.0;
  for (std::size_t t = p; t < n; ++t) {
    double v = w[t] - fit.c;
    for (std::size_t i = 1; i <= p; ++i) v -= fit.phi[i - 1] * w[t - i];
    for (std::size_t j = 1; j <= q && j <= t; ++j) v -= fit.theta[j - 1] * e[t - j];
    e[t] = v;
    sse += v * v;
    if (!jtj) continue;
    double* dt = &d[t * k];
    std::size_t c = 0;
    if (fit.constant) dt[c++] = -1.0;
    for (std::size_t i = 1; i <= p; ++i) dt[c++] = -w[t - i];
    for (std::size_t j = 1; j <= q; ++j) dt[c++] = t >= j ? -e[t - j] : 0.0;
    // Earlier residuals depend on the coefficients too, so their derivatives enter through theta.
    // Without this the Jacobian would treat them as fixed data.
    for (std::size_t j = 1; j <= q && j <= t; ++j) {
      const double th = fit.theta[j - 1];
      const double* prev = &d[(t - j) * k];
      for (std::size_t a = 0; a < k; ++a) dt[a] -= th * prev[a];
    }
    Eigen::Map<const Vector> row(dt, static_cast<Eigen::Index>(k));
    jtj->noalias() += row * row.transpose();
    jte->noalias() += row * v;
  }
  return sse;
}

// Levenberg-Marquardt on the conditional sum of squares, kept invertible.
void refine_css(std::span<const double> w, ArmaFit& fit) {
  Matrix jtj;
  Vector jte;
  double lambda = 1e-3;
  double sse = css_with_jacobian(w, fit, &jtj, &jte);
  for (int iter = 0; iter < 100 && std::isfinite(sse); ++iter) {
    bool improved = false;
    while (lambda < 1e10) {
      Matrix a = jtj;
      // The damping scales with each diagonal entry, so it suits coefficients of different size;
      // the small addend keeps a zero entry from staying zero.
      for (Eigen::Index i = 0; i < a.rows(); ++i) a(i, i) += lambda * (jtj(i, i) + 1e-12);
      const Vector step = a.ldlt().solve(-jte);
      ArmaFit trial = fit;
      unpack(pack(fit) + step, trial);
      // A trial on or outside the invertibility bound counts as infinitely bad, so it is refused
      // and a shorter step is tried.
      const double trial_sse =
          ma_radius(trial.theta) < 1.0 ? css_with_jacobian(w, trial, nullptr, nullptr) : kInf;
      if (std::isfinite(trial_sse) && trial_sse < sse) {
        const double gain = (sse - trial_sse) / std::max(sse, 1e-300);
        fit = trial;
        // The derivatives are computed only for accepted steps; trials need just the sum of
        // squares.
        sse = css_with_jacobian(w, fit, &jtj, &jte);
        lambda = std::max(lambda / 10.0, 1e-12);
        // A tiny gain is still accepted but ends the refinement.
        improved = gain > 1e-10;
        break;
      }
      lambda *= 10.0;
    }
    if (!improved) break;
  }
}

// Ten times log10 of the length, capped at a quarter of it but never below p + q: 100 values give
// 20, while 40 values want 17 and get 10.
std::size_t long_ar_order(std::size_t n, std::int32_t p, std::int32_t q) {
  const auto wanted = static_cast<std::size_t>(std::ceil(10.0 * std::log10(std::max<double>(static_cast<double>(n), 10.0))));
  const std::size_t cap = n / 4;
  return std::max<std::size_t>(static_cast<std::size_t>(p + q), std::min(wanted, cap));
}

// Residuals of a long autoregression, zero before its order.
std::optional<std::vector<double>> long_ar_residuals(std::span<const double> w, std::size_t m) {
  const auto beta = regress_lags(w, static_cast<std::int32_t>(m), {}, 0, true, m);
  if (!beta) return std::nullopt;
  std::vector<double> e(w.size(), 0.0);
  for (std::size_t t = m; t < w.size(); ++t) {
    double v = w[t] - (*beta)(0);
    for (std::size_t i = 1; i <= m; ++i) v -= (*beta)(static_cast<Eigen::Index>(i)) * w[t - i];
    e[t] = v;
  }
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
  // With moving-average terms the regression starts where every lagged residual is a fitted one,
  // not a leading zero. For a long order of 20 and q = 2 it starts at 22, whose oldest lag is 20.
  const std::size_t t0 = q == 0 ? static_cast<std::size_t>(p)
                                : std::max<std::size_t>(static_cast<std::size_t>(p), long_order + static_cast<std::size_t>(q));
  const auto beta = regress_lags(w, p, long_resid, q, constant, t0);
  if (!beta) return std::nullopt;
  unpack(*beta, fit);
  // refine_css refuses trials with a radius of 1 or more, so the start is first drawn inside the
  // bound.
  if (q > 0 && ma_radius(fit.theta) >= 1.0) shrink_ma(fit.theta, 0.9);
  return fit;
}

bool suitable(const ArmaFit& f) {
  return std::isfinite(f.sigma2) && root_radius(f.phi) < 1.0 && ma_radius(f.theta) < 1.0;
}

}  // namespace

// Writes the residuals to e, which needs room for all of w, with zeros before p. The sum counts
// only t >= start, letting models of different p be compared over the same observations.
double arma_residuals(std::span<const double> w, const ArmaFit& fit, std::span<double> e,
                      std::size_t start) {
  const std::size_t n = w.size();
  const auto p = static_cast<std::size_t>(fit.p), q = static_cast<std::size_t>(fit.q);
  double sse = 0.0;
  for (std::size_t t = 0; t < n; ++t) {
    if (t < p) {
      e[t] = 0.0;
      continue;
    }
    double v = w[t] - fit.c;
    for (std::size_t i = 1; i <= p; ++i) v -= fit.phi[i - 1] * w[t - i];
    for (std::size_t j = 1; j <= q && j <= t; ++j) v -= fit.theta[j - 1] * e[t - j];
    e[t] = v;
    if (t >= start) sse += v * v;
  }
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
  // Without moving-average terms the regression has already minimised the same sum of squares.
  if (q > 0) refine_css(w, *fit);
  std::vector<double> e(w.size());
  const double sse = arma_residuals(w, *fit, e, static_cast<std::size_t>(p));
  fit->sigma2 = sse / static_cast<double>(w.size() - static_cast<std::size_t>(p));
  return fit;
}

// Largest root modulus of x^k = a_1 x^(k-1) + ... + a_k, found as the eigenvalues of the companion
// matrix. Below 1 means stationary: 0.5 and 0.24 have roots 0.8 and -0.3, so the radius is 0.8.
double root_radius(std::span<const double> a) {
  const auto k = static_cast<Eigen::Index>(a.size());
  if (k == 0) return 0.0;
  if (k == 1) return std::abs(a[0]);
  Matrix companion = Matrix::Zero(k, k);
  for (Eigen::Index i = 0; i < k; ++i) companion(0, i) = a[static_cast<std::size_t>(i)];
  for (Eigen::Index i = 1; i < k; ++i) companion(i, i - 1) = 1.0;
  Eigen::EigenSolver<Matrix> solver(companion, false);
  // An infinite radius makes the callers' tests against 1 fail.
  if (solver.info() != Eigen::Success) return kInf;
  return solver.eigenvalues().cwiseAbs().maxCoeff();
}

void shrink_roots(std::vector<double>& a, double target) {
  const double radius = root_radius(a);
  if (!(radius > target)) return;
  // Multiplying a_i by r^i multiplies every root by r. Coefficients 0 and 1.44 have radius 1.2; a
  // target of 0.6 gives r = 0.5 and leaves 0 and 0.36. An infinite radius zeroes them all.
  const double r = std::isfinite(radius) ? target / radius : 0.0;
  double scale = 1.0;
  for (auto& v : a) {
    scale *= r;
    v *= scale;
  }
}

// The moving-average terms enter the model with a plus sign, so theta is negated to match the form
// root_radius expects.
double ma_radius(std::span<const double> theta) {
  std::vector<double> neg(theta.size());
  for (std::size_t i = 0; i < theta.size(); ++i) neg[i] = -theta[i];
  return root_radius(neg);
}

void shrink_ma(std::vector<double>& theta, double target) {
  for (auto& v : theta) v = -v;
  shrink_roots(theta, target);
  for (auto& v : theta) v = -v;
}

std::optional<ArmaFit> select_arma(std::span<const double> w, const OrderSearch& search) {
  const std::size_t n = w.size();
  struct Candidate {
    std::int32_t p, q;
    bool constant;
  };
  std::vector<Candidate> candidates;
  // Values other than 0 and 1 leave the choice to d: a constant at d = 0, both variants at d = 1,
  // none otherwise.
  std::vector<bool> constants = search.constant == 0   ? std::vector<bool>{false}
                                : search.constant == 1 ? std::vector<bool>{true}
                                : search.d == 0        ? std::vector<bool>{true}
                                : search.d == 1        ? std::vector<bool>{false, true}
                                                       : std::vector<bool>{false};
  for (std::int32_t p = search.p_min; p <= search.p_max; ++p) {
    for (std::int32_t q = search.q_min; q <= search.q_max; ++q) {
      for (bool c : constants) {
        const std::size_t k = static_cast<std::size_t>(p + q) + (c ? 1 : 0);
        // Observations used up by the lags and the long autoregression. For n = 40, p = q = 1 and
        // a constant, 12 are lost and the remaining 28 exceed the 12 required.
        const std::size_t lost = static_cast<std::size_t>(p) + (q > 0 ? long_ar_order(n, p, q) + static_cast<std::size_t>(q) : 0);
        if (n > lost && n - lost >= 3 * k + 3) candidates.push_back({p, q, c});
      }
    }
  }
  if (candidates.empty()) return std::nullopt;
  std::size_t start = 0;
  // All candidates are scored from the largest p onwards; otherwise their AICc values would rest
  // on different samples.
  for (const auto& c : candidates) start = std::max(start, static_cast<std::size_t>(c.p));
  const std::size_t n_eff = n - start;

  std::vector<double> e(n);
  const auto score = [&](ArmaFit& f) {
    const double sse = arma_residuals(w, f, e, start);
    f.sigma2 = sse / static_cast<double>(n_eff);
    const std::size_t k = static_cast<std::size_t>(f.p + f.q) + (f.constant ? 1 : 0);
    f.aicc = std::isfinite(f.sigma2) ? aicc(f.sigma2, n_eff, k) : kInf;
  };

  // Hannan-Rissanen for every candidate (one shared long autoregression per
  // order of it), then refinement of the most promising.
  std::vector<std::pair<ArmaFit, bool>> fits;  // fit, refined
  // Indexed by the long order. An empty vector records a failed regression, so it is not repeated
  // for the next candidate.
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
    fits.emplace_back(std::move(*f), c.q == 0);
  }
  if (fits.empty()) return std::nullopt;
  std::sort(fits.begin(), fits.end(), [](const auto& a, const auto& b) { return a.first.aicc < b.first.aicc; });

  const auto refine = [&](std::pair<ArmaFit, bool>& item) {
    if (item.second) return;
    refine_css(w, item.first);
    score(item.first);
    item.second = true;
  };
  // Refinement can change the ranking, so the three leaders are refined before they are put in
  // order again.
  const std::size_t top = std::min<std::size_t>(3, fits.size());
  for (std::size_t i = 0; i < top; ++i) refine(fits[i]);
  std::stable_sort(fits.begin(), fits.begin() + static_cast<std::ptrdiff_t>(top),
                   [](const auto& a, const auto& b) { return a.first.aicc < b.first.aicc; });
  for (auto& item : fits) {
    // Candidates beyond the leaders are refined only when every earlier one was unsuitable, and
    // keep their place from the first scoring.
    refine(item);
    if (suitable(item.first)) return item.first;
  }
  if (search.require_suitable) return std::nullopt;
  // Nothing was suitable: the best-scored fit has its roots drawn in to 0.99. That changes the
  // coefficients, so variance and AICc are computed again.
  ArmaFit best = fits.front().first;
  shrink_roots(best.phi, 0.99);
  shrink_ma(best.theta, 0.99);
  score(best);
  return best;
}

// x holds rows times cols values, row by row. More rows than columns are required, while zero
// columns give an empty solution.
std::optional<std::vector<double>> least_squares(std::span<const double> x, std::size_t cols,
                                                 std::span<const double> y) {
  const std::size_t rows = y.size();
  if (cols == 0) return std::vector<double>{};
  if (rows <= cols || x.size() != rows * cols) return std::nullopt;
  Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> a(
      x.data(), static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
  Eigen::Map<const Vector> b(y.data(), static_cast<Eigen::Index>(rows));
  // Columns scaled to unit length, then the minimum-norm solution of a
  // rank-revealing decomposition: collinear columns (a duplicated regressor)
  // share their effect instead of cancelling out with huge coefficients.
  Vector scale = a.colwise().norm().transpose();
  // A zero or non-finite length leaves its column unscaled instead of dividing by it.
  for (auto& v : scale) v = v > 0.0 && std::isfinite(v) ? 1.0 / v : 1.0;
  const Eigen::MatrixXd scaled = a * scale.asDiagonal();
  Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> cod;
  // Must be set before compute, which uses it to decide the rank.
  cod.setThreshold(1e-10);
  cod.compute(scaled);
  // Scaling back gives coefficients for the original columns: a column of length 2 with scaled
  // coefficient 6 gets 3.
  const Vector beta = scale.asDiagonal() * cod.solve(b);
  if (!beta.allFinite()) return std::nullopt;
  return std::vector<double>(beta.data(), beta.data() + beta.size());
}

// Weights of past shocks in the forecast error, by lag from 0. For phi = 0.5, no theta and d = 1,
// poly is 1, -1.5, 0.5 and the weights start 1, 1.5, 1.75.
std::vector<double> arima_psi_weights(std::span<const double> phi, std::span<const double> theta,
                                      std::int32_t d, std::size_t h) {
  // a(B) = phi(B) (1 - B)^d as 1 - a_1 B - ... ; poly holds 1, -a_1, ...
  std::vector<double> poly(phi.size() + 1, 0.0);
  poly[0] = 1.0;
  for (std::size_t i = 0; i < phi.size(); ++i) poly[i + 1] = -phi[i];
  for (std::int32_t k = 0; k < d; ++k) {
    // Multiplies the polynomial by (1 - B): each coefficient is kept and also subtracted one lag
    // later.
    std::vector<double> next(poly.size() + 1, 0.0);
    for (std::size_t i = 0; i < poly.size(); ++i) {
      next[i] += poly[i];
      next[i + 1] -= poly[i];
    }
    poly = std::move(next);
  }
  std::vector<double> psi(h, 0.0);
  for (std::size_t j = 0; j < h; ++j) {
    double v = j == 0 ? 1.0 : (j <= theta.size() ? theta[j - 1] : 0.0);
    for (std::size_t i = 1; i < poly.size() && i <= j; ++i) v -= poly[i] * psi[j - i];
    psi[j] = v;
  }
  return psi;
}

}  // namespace tavori::forecasting
