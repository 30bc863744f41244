#include "tavori/mmd/rbf_mmd.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavori::mmd {

namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstMap = Eigen::Map<const RowMatrix>;

ConstMap as_matrix(const SampleSet& s) {
  return ConstMap(s.data, static_cast<Eigen::Index>(s.rows), static_cast<Eigen::Index>(s.cols));
}

// Squared distances |a_i - b_j|^2 of all rows into d, from the Gram matrix
// A B^T and the row norms; rounding below zero is clipped.
void squared_distances(const SampleSet& a, const SampleSet& b, RowMatrix& d) {
  const ConstMap ma = as_matrix(a), mb = as_matrix(b);
  const Eigen::VectorXd na = ma.rowwise().squaredNorm(), nb = mb.rowwise().squaredNorm();
  d.noalias() = -2.0 * ma * mb.transpose();
  d.colwise() += na;
  d.rowwise() += nb.transpose();
  d = d.cwiseMax(0.0);
}

// Sum of exp(-gamma * d) over all entries of d, one sum per gamma.
void kernel_sums(const RowMatrix& d, std::span<const double> gammas, std::vector<double>& sums) {
  for (std::size_t g = 0; g < gammas.size(); ++g) sums[g] = (-gammas[g] * d.array()).exp().sum();
}

void check_sets(std::span<const SampleSet> sets, const char* name, std::size_t& width) {
  if (sets.empty()) throw std::invalid_argument(std::string(name) + " must hold at least one sample set");
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (sets[i].rows < 2) {
      throw std::invalid_argument(std::string(name) + "[" + std::to_string(i) +
                                  "] needs at least 2 samples, got " + std::to_string(sets[i].rows));
    }
    if (width == 0) width = sets[i].cols;
    if (sets[i].cols != width || width == 0) {
      throw std::invalid_argument(std::string(name) + "[" + std::to_string(i) + "] has " +
                                  std::to_string(sets[i].cols) + " columns, expected " +
                                  std::to_string(width) + " (one width for all sets, at least 1)");
    }
  }
}

}  // namespace

std::size_t thread_cap(std::int64_t n_jobs) {
  const std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  if (n_jobs <= 0) return cores;
  return std::min<std::size_t>(cores, static_cast<std::size_t>(n_jobs));
}

void rbf_mmd_squared(std::span<const SampleSet> xs, std::span<const SampleSet> ys,
                     std::span<const double> gammas, std::size_t n_threads,
                     std::span<double> out, std::span<double> x_within) {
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
  if (out.size() != ng * nx * ny) throw std::invalid_argument("out must hold gammas * X * Y values");
  if (!x_within.empty() && x_within.size() != ng * nx) {
    throw std::invalid_argument("x_within must be empty or hold gammas * X values");
  }

  // Within-set means, X sets first, then Y sets: (sum over all pairs - diagonal) / (m (m - 1)).
  std::vector<double> within((nx + ny) * ng);
  const std::size_t n_tasks = nx + ny + nx * ny;
  // Cross terms of pair (i, j) land in out first and are combined after all tasks ran.
  auto run_task = [&](std::size_t task, RowMatrix& d, std::vector<double>& sums) {
    if (task < nx + ny) {
      const SampleSet& s = task < nx ? xs[task] : ys[task - nx];
      squared_distances(s, s, d);
      d.diagonal().setZero();
      kernel_sums(d, gammas, sums);
      const double m = static_cast<double>(s.rows);
      for (std::size_t g = 0; g < ng; ++g) within[task * ng + g] = (sums[g] - m) / (m * (m - 1.0));
      return;
    }
    const std::size_t pair = task - nx - ny, i = pair / ny, j = pair % ny;
    squared_distances(xs[i], ys[j], d);
    kernel_sums(d, gammas, sums);
    const double count = static_cast<double>(xs[i].rows * ys[j].rows);
    for (std::size_t g = 0; g < ng; ++g) out[(g * nx + i) * ny + j] = sums[g] / count;
  };

  const std::size_t threads = std::clamp<std::size_t>(n_threads, 1, n_tasks);
  if (threads == 1) {
    RowMatrix d;
    std::vector<double> sums(ng);
    for (std::size_t t = 0; t < n_tasks; ++t) run_task(t, d, sums);
  } else {
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> errors(threads);
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (std::size_t w = 0; w < threads; ++w) {
      pool.emplace_back([&, w] {
        try {
          RowMatrix d;
          std::vector<double> sums(ng);
          for (std::size_t t = next++; t < n_tasks; t = next++) run_task(t, d, sums);
        } catch (...) {
          errors[w] = std::current_exception();
          next = n_tasks;
        }
      });
    }
    for (auto& th : pool) th.join();
    for (const auto& e : errors) {
      if (e) std::rethrow_exception(e);
    }
  }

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
