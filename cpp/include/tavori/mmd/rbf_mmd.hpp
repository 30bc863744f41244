#pragma once
// Squared maximum mean discrepancy (MMD) between sample sets under Gaussian
// kernels k(a, b) = exp(-gamma * |a - b|^2), for every pair of a set from one
// list and a set from another and for every gamma, with the pairwise squared
// distances of each pair of sets computed once as a Gram matrix.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavori::mmd {

// A row-major matrix of samples: one row per sample, one column per dimension.
struct SampleSet {
  const double* data;
  std::size_t rows;
  std::size_t cols;
};

// Unbiased estimate of the squared MMD of every pair (xs[i], ys[j]):
//   mean of k over distinct pairs within xs[i] + the same within ys[j]
//   - 2 * mean of k over all pairs across,
// written to out[(g * xs.size() + i) * ys.size() + j] for gammas[g].  When
// x_within is not empty it receives, at [g * xs.size() + i], the first of the
// three terms (the mean within xs[i]).  Every set needs at least 2 rows of
// finite values, all sets one width; gammas must be positive and finite.  The
// work is spread over at most n_threads threads (at least one; fewer when the
// work is small).  Throws std::invalid_argument when a size, a value or a
// gamma is out of range.
void rbf_mmd_squared(std::span<const SampleSet> xs, std::span<const SampleSet> ys,
                     std::span<const double> gammas, std::size_t n_threads, std::span<double> out,
                     std::span<double> x_within);

// Threads to use for a requested job count: all cores for n_jobs <= 0, else
// n_jobs capped at the core count; always at least one.
std::size_t thread_cap(std::int64_t n_jobs);

}  // namespace tavori::mmd
