#pragma once
// Minorise-maximise fit of a multivariate Hawkes process over the last Nh
// events: every event n >= 1 is triggered either by its own background rate
// mu[type(n)] or by one of the Nh events before it, event i with the rate
// A[type(n), type(i)] * phi(t(n) - t(i); beta[type(i)]).  phi is a normalised
// exponential (beta exp(-beta dt)) or power-law ((eta-1) beta (1+beta dt)^-eta)
// kernel.  mu and beta carry gamma priors, L2 penalties or both; each entry of A carries an
// L2 penalty and an L0 cost tau, and an entry that does not pay its cost is
// held at the floor epsilon.  Event 0 (the genesis event) only conditions.

#include <cstdint>
#include <span>
#include <vector>

namespace tavori::hawkes {

enum class Decay { kExponential, kPower };
// On mu and beta: gamma priors, L2 penalties, or both.
enum class Prior { kGamma, kL2, kGammaL2 };

struct Settings {
  Decay decay = Decay::kPower;
  Prior prior = Prior::kGamma;
  double eta = 2.0;               // power-law exponent, > 1
  std::int64_t itr_max = 50;      // MM iterations, >= 1
  double err_threshold = 1e-4;    // stop when the relative log-likelihood gain is below
  double nu_mu = 0.1, nu_beta = 0.1, nu_A = 0.1;  // L2 weights (>= 0)
  double epsilon = 0.01;          // floor of an inactive entry of A, > 0
  double a_mu = 1.001, b_mu = 0.01, a_beta = 1.01, b_beta = 0.01;  // gamma priors
  double tau = 1.0;               // L0 cost of one active entry of A
  int threads = 1;
};

// The event sequence: times in non-decreasing order and type indices in [0, n_types).
struct Events {
  std::span<const double> t;
  std::span<const std::int64_t> type;
  std::int64_t n_types = 0;
  std::int64_t nh = 0;  // history length, 0 <= nh <= N (N = events - 1)
};

// Caller-sized outputs: qself has N + 1 entries, qhist (N + 1) * nh (row n,
// column j is event max(0, n - nh) + j; columns past min(n, nh) hold 0), and
// row 0 and qself[0] are NaN.
struct Instances {
  std::span<double> qself;
  std::span<double> qhist;
};

struct Fit {
  std::vector<double> mu, beta;      // per type
  std::vector<double> a_epsilon;     // K x K row-major, rows effects, columns causes
  std::vector<double> a;             // a_epsilon with the inactive entries set to 0
  std::vector<double> gain;          // K x K: objective gain of the active value over epsilon
  std::vector<double> loglik;        // log-likelihood entering each iteration, then the final one
  std::int64_t iterations = 0;
  bool converged = false;
};

// Throws std::invalid_argument naming the offending input or setting.
void validate(const Events& events, const Settings& settings);

// Runs the fit; writes the final instance probabilities into `out`.
Fit fit_sparse_hawkes(const Events& events, const Settings& settings, const Instances& out);

// Log-likelihood of the Nh-window model at the given parameters (K x K row-major A).
double log_likelihood(const Events& events, const Settings& settings,
                      std::span<const double> mu, std::span<const double> beta,
                      std::span<const double> a);

}  // namespace tavori::hawkes
