#pragma once
// Levenberg-Marquardt steps on a sum of squared residuals, as the ARMA and
// seasonal ARIMA fits refine their conditional sums of squares.

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

namespace tavori::forecasting {

// The damping starts at kLmStartDamping, falls tenfold after an accepted step
// (not below kLmMinDamping) and grows tenfold after a refused one; the search
// stops when the damping reaches kLmMaxDamping.
inline constexpr double kLmStartDamping = 1e-3;
inline constexpr double kLmMinDamping = 1e-12;
inline constexpr double kLmMaxDamping = 1e10;
// Added to each diagonal entry before it is scaled by the damping, so that a
// coefficient without curvature still moves a bounded step.
inline constexpr double kLmDiagonalFloor = 1e-12;
// Smallest sum of squares a step's gain is measured against.
inline constexpr double kLmSseFloor = 1e-300;

// Where a search stops besides the damping: after max_iterations sets of
// normal equations, or at a step that gains less than relative_gain of the
// sum of squares.
struct LmStop {
  int max_iterations;
  double relative_gain;
};

// Levenberg-Marquardt from the current point, whose sum of squares is sse:
// normal(jtj, jte) sets the normal equations J'J and J'e of the current point
// (e the residuals, J their Jacobian); try_step(step) returns the sum of
// squares of the current point moved by step (infinite for a point refused);
// accept() makes the point last tried the current one.  Returns the sum of
// squares of the point it leaves current.
template <class Normal, class TryStep, class Accept>
double levenberg_marquardt(double sse, const LmStop& stop, Normal normal, TryStep try_step, Accept accept) {
  Eigen::MatrixXd jtj;
  Eigen::VectorXd jte;
  double lambda = kLmStartDamping;
  for (int iter = 0; iter < stop.max_iterations; ++iter) {
    normal(jtj, jte);
    bool improved = false;
    while (lambda < kLmMaxDamping) {
      Eigen::MatrixXd a = jtj;
      for (Eigen::Index i = 0; i < a.rows(); ++i) a(i, i) += lambda * (jtj(i, i) + kLmDiagonalFloor);
      const Eigen::VectorXd step = a.ldlt().solve(-jte);
      const double trial_sse = try_step(step);
      if (std::isfinite(trial_sse) && trial_sse < sse) {
        const double gain = (sse - trial_sse) / std::max(sse, kLmSseFloor);
        accept();
        sse = trial_sse;
        lambda = std::max(lambda / 10.0, kLmMinDamping);
        improved = gain > stop.relative_gain;
        break;
      }
      lambda *= 10.0;
    }
    if (!improved) break;
  }
  return sse;
}

}  // namespace tavori::forecasting
