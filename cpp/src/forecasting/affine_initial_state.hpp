#pragma once
// Least-squares initial state of a filter whose one-step errors are affine in
// its initial state, as those of the additive smoothing filters are: with
// the unknowns x0 of the state, e = e(0) - E x0, where e(0) are the errors of
// the filter started with the unknowns at zero and column j of E the
// forecasts of the filter run on zeros from unknown j set to one.

#include <Eigen/Dense>

#include <span>
#include <vector>

namespace tavori::forecasting {

// Smallest diagonal entry the scaled normal equations divide by.
inline constexpr double kNormalDiagonalFloor = 1e-300;

// Adds row row' to normal equations kept in their lower triangle (the
// upper one is never read): half the work of the full outer product, and
// each entry summed as the full product would sum it.
inline void add_outer_product(Eigen::MatrixXd& ata, const Eigen::VectorXd& row) {
  ata.selfadjointView<Eigen::Lower>().rankUpdate(row);
}

// Solves ata x = atb with the equations scaled to unit diagonal, for
// conditioning; ata is read from its lower triangle.
inline Eigen::VectorXd solve_scaled_normal(const Eigen::MatrixXd& ata, const Eigen::VectorXd& atb) {
  const Eigen::VectorXd scale = ata.diagonal().cwiseMax(kNormalDiagonalFloor).cwiseSqrt().cwiseInverse();
  const Eigen::MatrixXd full = ata.selfadjointView<Eigen::Lower>();
  const Eigen::MatrixXd a = scale.asDiagonal() * full * scale.asDiagonal();
  return scale.asDiagonal() * a.ldlt().solve(scale.asDiagonal() * atb);
}

// The unknowns x0 of least squared one-step error over y: `data` is the
// state with the unknowns at zero, units[j] the state with zeros and unknown
// j at one, and step(state, value) takes one value and returns the forecast
// made for it.  The runs go in lockstep and feed the normal equations
// directly.  Not all finite when the problem is singular.
template <class State, class Step>
Eigen::VectorXd least_squares_initial_state(std::span<const double> y, State data, std::vector<State> units,
                                            Step step) {
  const std::size_t k = units.size();
  const auto kk = static_cast<Eigen::Index>(k);
  Eigen::MatrixXd ete = Eigen::MatrixXd::Zero(kk, kk);
  Eigen::VectorXd etd = Eigen::VectorXd::Zero(kk);
  Eigen::VectorXd row(kk);
  for (double v : y) {
    const double data_error = v - step(data, v);
    for (std::size_t j = 0; j < k; ++j) row(static_cast<Eigen::Index>(j)) = step(units[j], 0.0);
    add_outer_product(ete, row);
    etd.noalias() += row * data_error;
  }
  return solve_scaled_normal(ete, etd);
}

}  // namespace tavori::forecasting
