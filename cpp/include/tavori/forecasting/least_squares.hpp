#pragma once
// Linear least squares on a row-major design.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace tavori::forecasting {

// Least-squares coefficients of y on the columns of x (rows x cols, row-major),
// the minimum-norm ones when the columns are collinear (equal columns share
// the effect); empty when there are not more rows than columns or the solve
// fails.
std::optional<std::vector<double>> least_squares(std::span<const double> x, std::size_t cols,
                                                 std::span<const double> y);

}  // namespace tavori::forecasting
