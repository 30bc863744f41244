#include "tavori/mmd/rbf_mmd.hpp"
#include "tavori/parallel.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "tavori/interrupt.hpp"

namespace tavori::mmd {

namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstMap = Eigen::Map<const RowMatrix>;

ConstMap as_matrix(const SampleSet& s) {
  return ConstMap(s.data, static_cast<Eigen::Index>(s.rows), static_cast<Eigen::Index>(s.cols));
}

// Per-thread buffers, reused from task to task.
struct Scratch {
  RowMatrix d;
  Eigen::VectorXd na, nb;
  std::vector<double> sums;
};

// Squared distances |a_i - b_j|^2 of all rows into s.d, from the Gram matrix
// A B^T and the row norms; rounding below zero is clipped.  Small products
// (the usual window sizes) go coefficient by coefficient, which skips the
// blocking set-up of the general product.
void squared_distances(const SampleSet& a, const SampleSet& b, Scratch& s) {
  constexpr std::size_t kLazyProductLimit = 64 * 64 * 64;
  const ConstMap ma = as_matrix(a), mb = as_matrix(b);
  s.na = ma.rowwise().squaredNorm();
  s.nb = mb.rowwise().squaredNorm();
  if (a.rows * b.rows * a.cols <= kLazyProductLimit) {
    s.d.noalias() = ma.lazyProduct(mb.transpose());
  } else {
    s.d.noalias() = ma * mb.transpose();
  }
  s.d = (((-2.0 * s.d).colwise() + s.na).rowwise() + s.nb.transpose()).cwiseMax(0.0);
}

// Sum of exp(-gamma * d) over all entries of d, one sum per gamma.
void kernel_sums(const RowMatrix& d, std::span<const double> gammas, std::vector<double>& sums) {
  for (std::size_t g = 0; g < gammas.size(); ++g) sums[g] = (-gammas[g] * d.array()).exp().sum();
}

void check_sets(std::span<const SampleSet> sets, const char* name, std::size_t& width) {
  if (sets.empty())
    throw std::invalid_argument(std::string(name) + " must hold at least one sample set");
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (sets[i].rows < 2) {
      throw std::invalid_argument(std::string(name) + "[" + std::to_string(i) +
                                  "] needs at least 2 samples, got " +
                                  std::to_string(sets[i].rows));
    }
    if (width == 0) width = sets[i].cols;
    if (sets[i].cols != width || width == 0) {
      throw std::invalid_argument(std::string(name) + "[" + std::to_string(i) + "] has " +
                                  std::to_string(sets[i].cols) + " columns, expected " +
                                  std::to_string(width) + " (one width for all sets, at least 1)");
    }
    if (!as_matrix(sets[i]).allFinite()) {
      throw std::invalid_argument(std::string(name) + "[" + std::to_string(i) +
                                  "] holds a NaN or infinite value");
    }
  }
}

}  // namespace

std::size_t thread_cap(std::int64_t n_jobs) {
  const auto cores = static_cast<std::size_t>(hardware_threads());
  if (n_jobs <= 0) return cores;
  return std::min<std::size_t>(cores, static_cast<std::size_t>(n_jobs));
}

void rbf_mmd_squared(std::span<const SampleSet> xs, std::span<const SampleSet> ys,
                     std::span<const double> gammas, std::size_t n_threads, std::span<double> out,
                     std::span<double> x_within) {
  std::size_t width = 0;
  check_sets(xs, "X", width);
  check_sets(ys, "Y", width);
  if (gammas.empty()) throw std::invalid_argument("gammas must hold at least one value");
  for (const double g : gammas) {
    if (!(g > 0.0) || !std::isfinite(g)) {
      throw std::invalid_argument("gammas must be positive and finite, got " + std::to_string(g));
    }
  }
  const std::size_t nx = xs.size(), ny = ys.size(), ng = gammas.size();
  if (out.size() != ng * nx * ny)
    throw std::invalid_argument("out must hold gammas * X * Y values");
  if (!x_within.empty() && x_within.size() != ng * nx) {
    throw std::invalid_argument("x_within must be empty or hold gammas * X values");
  }

  // Within-set means, X sets first, then Y sets: (sum over all pairs - diagonal) / (m (m - 1)).
  std::vector<double> within((nx + ny) * ng);
  const std::size_t n_tasks = nx + ny + nx * ny;
  // Cross terms of pair (i, j) land in out first and are combined after all tasks ran.
  auto run_task = [&](std::size_t task, Scratch& sc) {
    check_interrupt();
    if (task < nx + ny) {
      const SampleSet& s = task < nx ? xs[task] : ys[task - nx];
      squared_distances(s, s, sc);
      sc.d.diagonal().setZero();
      kernel_sums(sc.d, gammas, sc.sums);
      const double m = static_cast<double>(s.rows);
      for (std::size_t g = 0; g < ng; ++g)
        within[task * ng + g] = (sc.sums[g] - m) / (m * (m - 1.0));
      return;
    }
    const std::size_t pair = task - nx - ny, i = pair / ny, j = pair % ny;
    squared_distances(xs[i], ys[j], sc);
    kernel_sums(sc.d, gammas, sc.sums);
    const double count = static_cast<double>(xs[i].rows * ys[j].rows);
    for (std::size_t g = 0; g < ng; ++g) out[(g * nx + i) * ny + j] = sc.sums[g] / count;
  };

  // A thread is worth starting only for enough kernel work: below about
  // kMinWorkPerThread multiply-adds its start-up costs more than it saves.
  constexpr double kMinWorkPerThread = 1 << 16;
  double work = 0.0;
  for (const auto& x : xs) work += static_cast<double>(x.rows * x.rows);
  for (const auto& y : ys) work += static_cast<double>(y.rows * y.rows);
  for (const auto& x : xs)
    for (const auto& y : ys) work += static_cast<double>(x.rows * y.rows);
  work *= static_cast<double>(width + ng);
  const auto worth = static_cast<std::size_t>(std::max(1.0, work / kMinWorkPerThread));
  // Tasks differ in cost with the set sizes, so rather than a fixed range of
  // tasks each worker (one chunk of a loop over the workers) takes the next
  // task from a shared counter; a task's values do not depend on its worker.
  const std::int64_t workers = thread_count(static_cast<std::int64_t>(n_tasks),
                                            static_cast<std::int64_t>(std::min(n_threads, worth)));
  std::atomic<std::size_t> next{0};
  parallel_for(workers, workers, [&](std::int64_t, std::int64_t, std::int64_t) {
    try {
      Scratch sc;
      sc.sums.resize(ng);
      for (std::size_t t = next++; t < n_tasks; t = next++) run_task(t, sc);
    } catch (...) {
      next = n_tasks;  // the other workers stop after their current task
      throw;
    }
  });

  for (std::size_t g = 0; g < ng; ++g) {
    for (std::size_t i = 0; i < nx; ++i) {
      const double wx = within[i * ng + g];
      if (!x_within.empty()) x_within[g * nx + i] = wx;
      for (std::size_t j = 0; j < ny; ++j) {
        double& v = out[(g * nx + i) * ny + j];
        v = wx + within[(nx + j) * ng + g] - 2.0 * v;
      }
    }
  }
}

}  // namespace tavori::mmd
