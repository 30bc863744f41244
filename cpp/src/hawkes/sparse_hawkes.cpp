#include "tavori/hawkes/sparse_hawkes.hpp"
#include "tavori/interrupt.hpp"
#include "tavori/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace tavori::hawkes {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kFloor = 1e-12;  // smallest rate kept for mu and beta
// Below this many kernel evaluations per pass, threads cost more than they save.
constexpr std::int64_t kMinWorkPerThread = 1 << 14;

// Sufficient statistics of one E-pass over events [first, last).
struct Accum {
  std::vector<double> s;   // K: background responsibilities per effect type
  std::vector<double> q;   // K x K: trigger responsibilities, effect row, cause column
  std::vector<double> qb;  // K: trigger responsibilities per cause type
  std::vector<double> db;  // K: responsibilities times the decay statistic per cause type
  std::vector<double> c;   // K: window integrals of the unit kernel per cause type
  double log_lambda = 0.0;

  explicit Accum(std::int64_t k)
      : s(k, 0.0), q(k * k, 0.0), qb(k, 0.0), db(k, 0.0), c(k, 0.0) {}

  void add(const Accum& o) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      s[i] += o.s[i];
      qb[i] += o.qb[i];
      db[i] += o.db[i];
      c[i] += o.c[i];
    }
    for (std::size_t i = 0; i < q.size(); ++i) q[i] += o.q[i];
    log_lambda += o.log_lambda;
  }
};

struct Params {
  std::span<const double> mu, beta, a;
};

// Unit kernels: phi(dt), its integral over [0, w], and in `eval` phi together
// with the statistic the beta step needs (dt for the exponential kernel,
// dt / (1 + beta dt) for the power law).  One type per kernel keeps the hot
// loop free of branches.
struct ExpKernel {
  double eval(double beta, double dt, double& stat) const {
    stat = dt;
    return beta * std::exp(-beta * dt);
  }
  double integral(double beta, double w) const { return -std::expm1(-beta * w); }
};

struct SquarePowerKernel {  // eta = 2
  double eval(double beta, double dt, double& stat) const {
    const double inv = 1.0 / (1.0 + beta * dt);
    stat = dt * inv;
    return beta * inv * inv;
  }
  double integral(double beta, double w) const { return 1.0 - 1.0 / (1.0 + beta * w); }
};

struct PowerKernel {
  double eta;
  double eval(double beta, double dt, double& stat) const {
    const double x = 1.0 + beta * dt;
    stat = dt / x;
    return (eta - 1.0) * beta * std::pow(x, -eta);
  }
  double integral(double beta, double w) const { return 1.0 - std::pow(1.0 + beta * w, 1.0 - eta); }
};

// E-pass over events [first, last) (each >= 1): intensities, responsibilities
// and their sums; writes the instance probabilities when `out` is given.
// `scratch` holds 2 * nh values.
template <class Kernel>
void e_pass(const Events& ev, const Kernel& kernel, const Params& p, std::int64_t first,
            std::int64_t last, Accum& acc, const Instances* out, std::vector<double>& scratch) {
  const std::int64_t k_types = ev.n_types, nh = ev.nh;
  const std::int64_t n_last = static_cast<std::int64_t>(ev.t.size()) - 1;
  const double* t = ev.t.data();
  const std::int64_t* type = ev.type.data();
  double* terms = scratch.data();
  double* stats = scratch.data() + nh;
  InterruptCheck check;
  for (std::int64_t n = first; n < last; ++n) {
    check(4 * nh);  // a kernel value and a few sums per history entry
    const std::int64_t d = type[n];
    const std::int64_t base = std::max<std::int64_t>(0, n - nh);
    const std::int64_t len = n - base;
    const double* a_row = p.a.data() + d * k_types;
    const std::int64_t* causes = type + base;
    double lambda = p.mu[d];
    for (std::int64_t j = 0; j < len; ++j) {
      const std::int64_t k = causes[j];
      const double term = a_row[k] * kernel.eval(p.beta[k], t[n] - t[base + j], stats[j]);
      terms[j] = term;
      lambda += term;
    }
    acc.log_lambda += std::log(lambda);
    const double inv = 1.0 / lambda;
    const double qs = p.mu[d] * inv;
    acc.s[d] += qs;
    double* q_row = acc.q.data() + d * k_types;
    for (std::int64_t j = 0; j < len; ++j) {
      const std::int64_t k = causes[j];
      const double q = terms[j] * inv;
      q_row[k] += q;
      acc.qb[k] += q;
      acc.db[k] += q * stats[j];
    }
    if (out != nullptr) {
      out->qself[n] = qs;
      double* row = out->qhist.data() + n * nh;
      for (std::int64_t j = 0; j < len; ++j) row[j] = terms[j] * inv;
      for (std::int64_t j = len; j < nh; ++j) row[j] = 0.0;
    }
    // Event n acts on later events until it leaves their window, at t[n + nh].
    const double w = t[std::min(n + nh, n_last)] - t[n];
    acc.c[d] += kernel.integral(p.beta[d], w);
  }
  if (first == 1) {  // the genesis event acts too
    const double w = t[std::min<std::int64_t>(nh, n_last)] - t[0];
    acc.c[type[0]] += kernel.integral(p.beta[type[0]], w);
  }
}

void e_pass_any(const Events& ev, const Settings& s, const Params& p, std::int64_t first,
                std::int64_t last, Accum& acc, const Instances* out) {
  std::vector<double> scratch(2 * ev.nh);
  if (s.decay == Decay::kExponential) {
    e_pass(ev, ExpKernel{}, p, first, last, acc, out, scratch);
  } else if (s.eta == 2.0) {
    e_pass(ev, SquarePowerKernel{}, p, first, last, acc, out, scratch);
  } else {
    e_pass(ev, PowerKernel{s.eta}, p, first, last, acc, out, scratch);
  }
}

// One E-pass over all events, split over threads; returns the log-likelihood.
double run_pass(const Events& ev, const Settings& s, const Params& p, Accum& total,
                const Instances* out) {
  const std::int64_t n_events = static_cast<std::int64_t>(ev.t.size()) - 1;
  const std::int64_t work = n_events * std::max<std::int64_t>(ev.nh, 1);
  const std::int64_t threads = thread_count(
      n_events, std::min<std::int64_t>(s.threads, work / kMinWorkPerThread));
  std::vector<Accum> parts(threads, Accum(ev.n_types));
  parallel_for(n_events, threads, [&](std::int64_t chunk, std::int64_t first, std::int64_t last) {
    e_pass_any(ev, s, p, first + 1, last + 1, parts[chunk], out);  // event 0 only conditions
  });
  for (const Accum& part : parts) total.add(part);  // fixed order: same sums for a thread count
  const std::int64_t k_types = ev.n_types;
  const double span = ev.t.back() - ev.t.front();
  double compensator = 0.0;
  for (std::int64_t d = 0; d < k_types; ++d) compensator += p.mu[d] * span;
  for (std::int64_t k = 0; k < k_types; ++k) {
    double col = 0.0;
    for (std::int64_t d = 0; d < k_types; ++d) col += p.a[d * k_types + k];
    compensator += col * total.c[k];
  }
  return total.log_lambda - compensator;
}

// Positive root x of nu x^2 + b x - c = 0 (c >= 0, b >= 0), the maximiser of
// c log x - b x - nu x^2 / 2; written without cancellation.
double penalised_root(double c, double b, double nu) {
  if (nu == 0.0) return b > 0.0 ? c / b : std::numeric_limits<double>::infinity();
  return 2.0 * c / (b + std::sqrt(b * b + 4.0 * nu * c));
}

// Objective of one entry of A: q log x - c x - nu x^2 / 2.
double entry_objective(double q, double c, double nu, double x) {
  return (q > 0.0 ? q * std::log(x) : 0.0) - c * x - 0.5 * nu * x * x;
}

void require(bool ok, const std::string& message) {
  if (!ok) throw std::invalid_argument(message);
}

bool finite_nonneg(double x) { return std::isfinite(x) && x >= 0.0; }

}  // namespace

void validate(const Events& ev, const Settings& s) {
  require(ev.t.size() == ev.type.size(),
          "timestamps and event types must have equal lengths (" + std::to_string(ev.t.size()) +
              " and " + std::to_string(ev.type.size()) + ")");
  require(ev.t.size() >= 2, "at least two events are needed (the first only conditions)");
  require(ev.n_types >= 1, "n_types must be at least 1");
  const std::int64_t n_events = static_cast<std::int64_t>(ev.t.size()) - 1;
  for (std::size_t i = 0; i < ev.t.size(); ++i) {
    require(std::isfinite(ev.t[i]), "timestamps must be finite (entry " + std::to_string(i) + ")");
    require(i == 0 || ev.t[i] >= ev.t[i - 1],
            "timestamps must be in ascending order (entry " + std::to_string(i) + " is below entry " +
                std::to_string(i - 1) + ")");
    require(ev.type[i] >= 0 && ev.type[i] < ev.n_types,
            "event type indices must lie in [0, n_types) (entry " + std::to_string(i) + ")");
  }
  require(ev.nh >= 0 && ev.nh <= n_events,
          "Nh must lie in [0, N] = [0, " + std::to_string(n_events) + "], got " +
              std::to_string(ev.nh));
  require(s.decay == Decay::kExponential || (std::isfinite(s.eta) && s.eta > 1.0),
          "eta must be a finite number above 1 for the power decay");
  require(s.itr_max >= 1, "itr_max must be at least 1");
  require(finite_nonneg(s.err_threshold), "err_threshold must be a finite number >= 0");
  require(finite_nonneg(s.nu_mu), "nu_mu must be a finite number >= 0");
  require(finite_nonneg(s.nu_beta), "nu_beta must be a finite number >= 0");
  require(finite_nonneg(s.nu_A), "nu_A must be a finite number >= 0");
  require(std::isfinite(s.epsilon) && s.epsilon > 0.0, "epsilon must be a finite number > 0");
  require(std::isfinite(s.a_mu) && s.a_mu >= 1.0, "a_mu must be a finite number >= 1");
  require(std::isfinite(s.a_beta) && s.a_beta >= 1.0, "a_beta must be a finite number >= 1");
  require(finite_nonneg(s.b_mu), "b_mu must be a finite number >= 0");
  require(finite_nonneg(s.b_beta), "b_beta must be a finite number >= 0");
  require(std::isfinite(s.tau), "tau must be finite");
  require(s.threads >= 1, "threads must be at least 1");
  const double span = ev.t.back() - ev.t.front();
  require(span > 0.0 || (s.prior != Prior::kL2 && s.b_mu > 0.0) || (s.prior != Prior::kGamma && s.nu_mu > 0.0),
          "the events must span a positive time");
}

double log_likelihood(const Events& ev, const Settings& s, std::span<const double> mu,
                      std::span<const double> beta, std::span<const double> a) {
  validate(ev, s);
  const auto k = static_cast<std::size_t>(ev.n_types);
  require(mu.size() == k && beta.size() == k && a.size() == k * k,
          "mu, beta and A must have n_types, n_types and n_types^2 entries");
  Accum total(ev.n_types);
  return run_pass(ev, s, Params{mu, beta, a}, total, nullptr);
}

namespace {

// M-step of the background rates and the decays from the sums of one E-pass:
// each maximises c log x - b x - nu x^2 / 2, where a gamma prior adds its
// shape - 1 to c and its rate to b, and an L2 penalty gives nu.
void update_rates(const Accum& acc, const Settings& s, double span, Fit& fit) {
  const double eta_step = s.decay == Decay::kPower ? s.eta : 1.0;
  const bool gamma = s.prior != Prior::kL2, l2 = s.prior != Prior::kGamma;
  for (std::size_t d = 0; d < fit.mu.size(); ++d) {
    const double m = penalised_root(acc.s[d] + (gamma ? s.a_mu - 1.0 : 0.0), span + (gamma ? s.b_mu : 0.0),
                                    l2 ? s.nu_mu : 0.0);
    fit.mu[d] = std::max(m, kFloor);
  }
  for (std::size_t k = 0; k < fit.beta.size(); ++k) {
    const double b = eta_step * acc.db[k] + (gamma ? s.b_beta : 0.0), nu = l2 ? s.nu_beta : 0.0;
    double next = fit.beta[k];
    if (b > 0.0 || nu > 0.0) next = penalised_root(acc.qb[k] + (gamma ? s.a_beta - 1.0 : 0.0), b, nu);
    fit.beta[k] = std::isfinite(next) ? std::max(next, kFloor) : fit.beta[k];
  }
}

// MM iterations on the links `a` until the log-likelihood settles or the
// budget is spent; `links(acc)` is the M-step of the links.  Returns true when
// the parameters changed after the last recorded log-likelihood.
template <class Links>
bool iterate(const Events& ev, const Settings& s, double span, Fit& fit, std::vector<double>& a,
             Links links) {
  const std::size_t first = fit.loglik.size();
  for (std::int64_t it = 0; it < s.itr_max; ++it) {
    check_interrupt();
    Accum acc(ev.n_types);
    const double ll = run_pass(ev, s, Params{fit.mu, fit.beta, a}, acc, nullptr);
    const bool settled = fit.loglik.size() > first &&
                         std::abs(ll - fit.loglik.back()) <= s.err_threshold * std::abs(fit.loglik.back());
    fit.loglik.push_back(ll);
    if (settled) {
      fit.converged = true;
      return false;
    }
    update_rates(acc, s, span, fit);
    links(acc);
    ++fit.iterations;
  }
  fit.converged = false;
  return true;
}

}  // namespace

Fit fit_sparse_hawkes(const Events& ev, const Settings& s, const Instances& out) {
  validate(ev, s);
  const std::int64_t k_types = ev.n_types, n_events = static_cast<std::int64_t>(ev.t.size()) - 1;
  require(static_cast<std::int64_t>(out.qself.size()) == n_events + 1 &&
              static_cast<std::int64_t>(out.qhist.size()) == (n_events + 1) * ev.nh,
          "output sizes do not match the events");
  const double span = ev.t.back() - ev.t.front();

  // Start: half the observed rate as background, a decay of one mean gap, weak links.
  Fit fit;
  std::vector<double> counts(k_types, 0.0);
  for (std::int64_t n = 1; n <= n_events; ++n) counts[ev.type[n]] += 1.0;
  fit.mu.resize(k_types);
  for (std::int64_t d = 0; d < k_types; ++d)
    fit.mu[d] = std::max(0.5 * counts[d] / (span > 0.0 ? span : 1.0), kFloor);
  fit.beta.assign(k_types, span > 0.0 ? static_cast<double>(n_events) / span : 1.0);
  fit.a_epsilon.assign(k_types * k_types, std::max(0.1 / k_types, s.epsilon));
  fit.gain.assign(k_types * k_types, 0.0);

  // Phase 1: choose the support.  Each link maximises q log x - c x - nu x^2/2
  // and stays active only when that beats the floor epsilon by more than tau.
  iterate(ev, s, span, fit, fit.a_epsilon, [&](const Accum& acc) {
    for (std::int64_t d = 0; d < k_types; ++d) {
      for (std::int64_t k = 0; k < k_types; ++k) {
        const double q = acc.q[d * k_types + k], c = acc.c[k];
        double x = penalised_root(q, c, s.nu_A);
        x = std::isfinite(x) ? std::max(x, s.epsilon) : s.epsilon;  // no exposure: nothing to learn
        const double gain = entry_objective(q, c, s.nu_A, x) - entry_objective(q, c, s.nu_A, s.epsilon);
        fit.gain[d * k_types + k] = gain;
        fit.a_epsilon[d * k_types + k] = gain > s.tau ? x : s.epsilon;
      }
    }
  });

  // Phase 2 (post-processing): the inactive links drop to zero, so their
  // floors no longer take events from the background rates, and the rest is
  // refitted on that support.
  fit.a.assign(k_types * k_types, 0.0);
  for (std::size_t i = 0; i < fit.a.size(); ++i)
    if (fit.gain[i] > s.tau) fit.a[i] = fit.a_epsilon[i];
  const bool fresh = iterate(ev, s, span, fit, fit.a, [&](const Accum& acc) {
    for (std::int64_t i = 0; i < k_types * k_types; ++i) {
      if (fit.a[i] == 0.0) continue;
      const double x = penalised_root(acc.q[i], acc.c[i % k_types], s.nu_A);
      fit.a[i] = std::isfinite(x) ? std::max(x, kFloor) : fit.a[i];
    }
  });

  Accum last(k_types);
  const double ll = run_pass(ev, s, Params{fit.mu, fit.beta, fit.a}, last, &out);
  if (fresh) fit.loglik.push_back(ll);
  out.qself[0] = kNaN;
  std::fill(out.qhist.begin(), out.qhist.begin() + ev.nh, kNaN);
  return fit;
}

}  // namespace tavori::hawkes
