#pragma once
// Z normalization of a series of numbers with a given mean and standard
// deviation: (value - mean) / sd.  A standard deviation of zero (a constant
// series) keeps the scale at one, so the values are only centred, as
// scikit-learn's scalers treat a zero scale.

#include <span>

namespace tavori::series {

// Writes (values[i] - mean) / sd, or values[i] - mean when sd == 0, into out
// (same size as values; may alias it).  NaN values, mean or sd give NaN.
// Throws std::invalid_argument for a negative sd or sizes that differ.
void z_score(std::span<const double> values, double mean, double sd, std::span<double> out);

}  // namespace tavori::series
