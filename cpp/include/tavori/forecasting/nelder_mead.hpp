#pragma once
// The Nelder-Mead simplex search of the smoothing-model fits.

#include <functional>
#include <span>
#include <vector>

namespace tavori::forecasting {

// Minimises f by Nelder-Mead from x0 with the given initial step; stops after
// max_evals evaluations or when the simplex values agree within tol
// (relative to the best value).  Non-finite values of f count as infinite.
std::vector<double> nelder_mead(const std::function<double(std::span<const double>)>& f,
                                std::vector<double> x0, double step, int max_evals,
                                double tol);

}  // namespace tavori::forecasting
