#include "tavori/forecasting/least_squares.hpp"

#include <Eigen/Dense>

#include <cmath>

namespace tavori::forecasting {

namespace {

// Relative size below which a pivot of the scaled design counts as zero:
// columns that collinear share one effect.
constexpr double kRankThreshold = 1e-10;

}  // namespace

std::optional<std::vector<double>> least_squares(std::span<const double> x, std::size_t cols,
                                                 std::span<const double> y) {
  const std::size_t rows = y.size();
  if (cols == 0) return std::vector<double>{};
  if (rows <= cols || x.size() != rows * cols) return std::nullopt;
  Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> a(
      x.data(), static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
  Eigen::Map<const Eigen::VectorXd> b(y.data(), static_cast<Eigen::Index>(rows));
  // Columns scaled to unit length, then the minimum-norm solution of a
  // rank-revealing decomposition: collinear columns (a duplicated regressor)
  // share their effect instead of cancelling out with huge coefficients.
  Eigen::VectorXd scale = a.colwise().norm().transpose();
  for (auto& v : scale) v = v > 0.0 && std::isfinite(v) ? 1.0 / v : 1.0;
  const Eigen::MatrixXd scaled = a * scale.asDiagonal();
  Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> cod;
  cod.setThreshold(kRankThreshold);
  cod.compute(scaled);
  const Eigen::VectorXd beta = scale.asDiagonal() * cod.solve(b);
  if (!beta.allFinite()) return std::nullopt;
  return std::vector<double>(beta.data(), beta.data() + beta.size());
}

}  // namespace tavori::forecasting
