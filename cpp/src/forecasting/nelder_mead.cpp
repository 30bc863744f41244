/*
 * Minimises a function of several variables without derivatives, by moving a simplex of n + 1
 * points downhill. Each round ranks the points by value and replaces the worst with a reflected,
 * expanded or contracted one; if none of these is good enough, the whole simplex shrinks towards
 * the best. Points and values sit in parallel arrays, ranked through an index list, so both must
 * be updated together.
 */
#include "tavori/forecasting/nelder_mead.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tavori::forecasting {

std::vector<double> nelder_mead(const std::function<double(std::span<const double>)>& f,
                                std::vector<double> x0, double step, int max_evals,
                                double tol) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::size_t n = x0.size();
  std::vector<std::vector<double>> pts(n + 1, x0);
  std::vector<double> val(n + 1);
  for (std::size_t i = 0; i < n; ++i) pts[i + 1][i] += step;
  int evals = 0;
  const auto eval = [&](const std::vector<double>& x) {
    ++evals;
    const double v = f(x);
    // NaN would break the strict ordering the sort needs; as +infinity such a point simply ranks
    // worst.
    return std::isfinite(v) ? v : kInf;
  };
  for (std::size_t i = 0; i <= n; ++i) val[i] = eval(pts[i]);
  std::vector<std::size_t> order(n + 1);
  std::vector<double> centroid(n), xr(n), xe(n), xc(n);
  // Checked only between rounds: the n + 1 starting evaluations always run, and a shrinking round
  // adds n + 2, so the count can pass max_evals.
  while (evals < max_evals) {
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return val[a] < val[b]; });
    const std::size_t best = order[0], worst = order[n], second = order[n - 1];
    // The added tol keeps the bound positive when the best value is 0: tol 1e-3 then stops at a
    // spread of 1e-6.
    if (std::abs(val[worst] - val[best]) <= tol * (std::abs(val[best]) + tol)) break;
    std::fill(centroid.begin(), centroid.end(), 0.0);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) centroid[j] += pts[order[i]][j] / static_cast<double>(n);
    // Reflection of the worst point through the centroid of the others.
    for (std::size_t j = 0; j < n; ++j) xr[j] = 2.0 * centroid[j] - pts[worst][j];
    const double fr = eval(xr);
    if (fr < val[best]) {
      // Expansion: twice as far.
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
    // Contraction halfway to the centroid, from outside or inside.
    const bool outside = fr < val[worst];
    for (std::size_t j = 0; j < n; ++j)
      xc[j] = centroid[j] + 0.5 * ((outside ? xr[j] : pts[worst][j]) - centroid[j]);
    const double fc = eval(xc);
    if (fc < std::min(fr, val[worst])) {
      pts[worst] = xc;
      val[worst] = fc;
      continue;
    }
    // Shrink every point halfway to the best.
    for (std::size_t i = 0; i <= n; ++i) {
      if (i == best) continue;
      for (std::size_t j = 0; j < n; ++j) pts[i][j] = pts[best][j] + 0.5 * (pts[i][j] - pts[best][j]);
      val[i] = eval(pts[i]);
    }
  }
  // The ranking predates the last replacement or shrink, so the minimum is searched afresh.
  const auto best = static_cast<std::size_t>(std::min_element(val.begin(), val.end()) - val.begin());
  return pts[best];
}

}  // namespace tavori::forecasting
