/*
 * Standardizes a span of values with a mean and deviation supplied by the caller.
 */
#include "tavori/series/zscore.hpp"
#include "tavori/interrupt.hpp"

#include <stdexcept>
#include <string>

namespace tavori::series {

void z_score(std::span<const double> values, double mean, double sd, std::span<double> out) {
  if (values.size() != out.size()) {
    throw std::invalid_argument("z_score: output has " + std::to_string(out.size()) + " values, input " +
                                std::to_string(values.size()));
  }
  if (sd < 0.0) {
    throw std::invalid_argument("sd must be zero or positive, got " + std::to_string(sd));
  }
  // Dividing by 1 keeps a zero deviation from producing NaN or infinity: value 5 with mean 5
  // becomes 0.
  const double scale = sd == 0.0 ? 1.0 : sd;
  for_each_checked(0, values.size(), 1, [&](std::size_t i) {
    out[i] = (values[i] - mean) / scale;
  });
}

}  // namespace tavori::series
