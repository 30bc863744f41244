/*
 * Exposes the sparse Hawkes fit and its log-likelihood to Python as two functions that share one
 * path. NumPy arrays and keyword settings are turned into th::Events and th::Settings, validated,
 * and measured against a byte budget before the numerical code runs without the GIL. Events is
 * built on pointers into the caller's arrays, so those arrays must stay alive until the
 * computation returns. Results go back as a plain float or as a dict of arrays.
 */
#include "arguments.hpp"
#include "bind.hpp"
#include "tavori/hawkes/sparse_hawkes.hpp"

#include <pybind11/stl.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <span>
#include <string>

namespace tavori::bindings {

namespace th = tavori::hawkes;

namespace {

using TimeArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using TypeArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using ValueArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The match is exact and case-sensitive, so 'Exp' ends in the ValueError.
th::Decay decay_arg(const std::string& name) {
  if (name == "exp") return th::Decay::kExponential;
  if (name == "power") return th::Decay::kPower;
  throw py::value_error("decayfunc must be 'exp' or 'power', got '" + name + "'");
}

// 'gauss' and 'l2' are two spellings of the same prior.
th::Prior prior_arg(const std::string& name) {
  if (name == "gg") return th::Prior::kGammaL2;
  if (name == "gamma") return th::Prior::kGamma;
  if (name == "gauss" || name == "l2") return th::Prior::kL2;
  throw py::value_error("prior must be 'gg', 'gamma', 'gauss' or 'l2', got '" + name + "'");
}

// No event data is copied here: the result points into t and type, which fit and loglik hold as
// parameters for the whole call. The array types force C order and the element type, so each
// buffer can be read as one contiguous run.
th::Events events_arg(const TimeArray& t, const TypeArray& type, const py::object& n_types,
                      const py::object& nh) {
  if (t.ndim() != 1) throw py::value_error("timestamps must be a 1-D array");
  if (type.ndim() != 1) throw py::value_error("event_types must be a 1-D integer array");
  return th::Events{{t.data(), static_cast<std::size_t>(t.size())},
                    {type.data(), static_cast<std::size_t>(type.size())},
                    int_arg(n_types, "n_types"),
                    int_arg(nh, "nh")};
}

// The settings keywords of fit and loglik; max_bytes is the binding's own.
constexpr const char* kSettings[] = {"decayfunc", "prior", "eta", "itr_max", "err_threshold", "nu_mu", "nu_beta",
                                     "nu_A", "epsilon", "a_mu", "b_mu", "a_beta", "b_beta", "tau", "max_bytes",
                                     "threads"};

// Default memory budget of a call: the history matrix, and all K x K matrices
// together, may each take this much.  Sizes are checked against it before
// anything is allocated, so a huge n_types or nh is refused instead of
// growing the process until the system kills it.
constexpr std::int64_t kDefaultMaxBytes = std::int64_t{2} << 30;
// K x K matrices a call holds at once besides one per thread (sums, links,
// gains and their copies handed back).
constexpr int kTypeMatrices = 8;

// A keyword that is no setting is a TypeError naming it and the settings, as
// the interpreter's own "unexpected keyword argument" error would.
void require_known_settings(const py::dict& kw, const char* function) {
  for (const auto& item : kw) {
    const std::string key = py::str(item.first);
    // One side of the comparison is a std::string, so names are compared by content and not by
    // pointer.
    if (std::find(std::begin(kSettings), std::end(kSettings), key) != std::end(kSettings)) continue;
    std::string allowed;
    for (const char* name : kSettings) allowed += std::string(allowed.empty() ? "" : ", ") + name;
    throw py::type_error(std::string(function) + "() got an unexpected keyword argument '" + key +
                         "'; the settings are " + allowed);
  }
}

// Starts from the defaults of th::Settings and overwrites only what the caller passed. Unknown
// names are rejected first, so a misspelt keyword is reported before any bad value. max_bytes
// passes the name check but is not stored here; max_bytes_arg reads it.
th::Settings settings_arg(const py::dict& kw, const char* function) {
  require_known_settings(kw, function);
  th::Settings s;
  // An absent key leaves the field at its default. The cast also takes Python ints, so eta=1 works
  // like eta=1.0; a value that cannot be converted becomes a TypeError naming the keyword.
  auto num = [&](const char* key, double& field) {
    if (!kw.contains(key)) return;
    const py::object v = kw[key];
    try {
      field = v.cast<double>();
    } catch (const py::cast_error&) {
      throw py::type_error(std::string(key) + " must be a real number, not " + type_name(v));
    }
  };
  if (kw.contains("decayfunc")) s.decay = decay_arg(kw["decayfunc"].cast<std::string>());
  if (kw.contains("prior")) s.prior = prior_arg(kw["prior"].cast<std::string>());
  if (kw.contains("itr_max")) s.itr_max = int_arg(kw["itr_max"], "itr_max");
  if (kw.contains("threads")) s.threads = static_cast<int>(int_arg(kw["threads"], "threads"));
  num("eta", s.eta);
  num("err_threshold", s.err_threshold);
  num("nu_mu", s.nu_mu);
  num("nu_beta", s.nu_beta);
  num("nu_A", s.nu_A);
  num("epsilon", s.epsilon);
  num("a_mu", s.a_mu);
  num("b_mu", s.b_mu);
  num("a_beta", s.a_beta);
  num("b_beta", s.b_beta);
  num("tau", s.tau);
  return s;
}

// The smallest accepted budget is 1 byte, which still refuses every real call: one type and one
// thread already need 1 * 8 * (1 + 8) = 72 bytes.
std::int64_t max_bytes_arg(const py::dict& kw) {
  if (!kw.contains("max_bytes")) return kDefaultMaxBytes;
  const std::int64_t v = int_arg(kw["max_bytes"], "max_bytes");
  if (v < 1) throw py::value_error("max_bytes must be at least 1, got " + std::to_string(v));
  return v;
}

std::string gigabytes(long double bytes) {
  char text[32];
  // Three significant digits in decimal gigabytes, for messages only: the default budget of
  // 2147483648 bytes prints as 2.15, and 1e12 bytes as 1e+03.
  std::snprintf(text, sizeof text, "%.3Lg", bytes / 1e9L);
  return text;
}

// Refuses a call whose history matrix ((N + 1) x nh doubles) or whose K x K
// matrices would pass `max_bytes`; long double keeps the products of huge
// counts from wrapping.
void require_budget(const th::Events& ev, const th::Settings& s, bool history, std::int64_t max_bytes) {
  const std::string limit = "max_bytes = " + std::to_string(max_bytes) + " (" + gigabytes(max_bytes) + " GB)";
  const long double k = static_cast<long double>(ev.n_types);
  // With n_types = 10000 and 4 threads this is 1e8 * 8 * 12 = 9.6e9 bytes, refused under the
  // default budget; n_types = 1000 needs 96 MB and passes. A size equal to the budget is accepted.
  const long double matrices = k * k * sizeof(double) * (static_cast<long double>(s.threads) + kTypeMatrices);
  if (matrices > max_bytes) {
    throw py::value_error("n_types = " + std::to_string(ev.n_types) + " needs K x K matrices of " + gigabytes(matrices) +
                          " GB in all (threads + " + std::to_string(kTypeMatrices) + " of them), above " + limit +
                          "; pass a smaller n_types or fewer threads, or raise the budget with a larger max_bytes");
  }
  const long double rows = static_cast<long double>(ev.t.size());
  // Zero when the caller keeps no history, so the second check then cannot fail. For 1000000
  // events, nh = 300 gives 2.4e9 bytes and is refused by default, while nh = 200 gives 1.6e9 and
  // passes.
  const long double hist = history ? rows * static_cast<long double>(ev.nh) * sizeof(double) : 0.0L;
  if (hist > max_bytes) {
    throw py::value_error("the history matrix of " + std::to_string(ev.t.size()) + " events by nh = " +
                          std::to_string(ev.nh) + " needs " + gigabytes(hist) + " GB, above " + limit +
                          "; pass a smaller nh, or raise the budget with a larger max_bytes");
  }
}

py::array_t<double> to_array(const std::vector<double>& v) {
  py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// v must hold exactly k * k values in row-major order, since the copy is driven by v's length and
// not checked against k. With k = 3, entry (1, 2) comes from v[5].
py::array_t<double> to_matrix(const std::vector<double>& v, std::int64_t k) {
  py::array_t<double> a({k, k});
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

py::dict fit(const TimeArray& t, const TypeArray& type, const py::object& n_types,
             const py::object& nh, const py::kwargs& kw) {
  const th::Events ev = events_arg(t, type, n_types, nh);
  const th::Settings s = settings_arg(kw, "fit");
  th::validate(ev, s);
  require_budget(ev, s, true, max_bytes_arg(kw));
  const std::int64_t rows = static_cast<std::int64_t>(ev.t.size());
  // Allocated only after the budget check, which also keeps rows * nh within 64 bits. These are
  // Python objects, so they must be created while the GIL is still held.
  py::array_t<double> qself(rows), qhist({rows, ev.nh});
  th::Fit result;
  {
    // The inner block ends the release before the dict is built, because creating Python objects
    // needs the GIL. Inside it the fit sees only raw pointers and C++ values.
    Released release;
    result = th::fit_sparse_hawkes(
        ev, s,
        {{qself.mutable_data(), static_cast<std::size_t>(rows)},
         {qhist.mutable_data(), static_cast<std::size_t>(rows * ev.nh)}});
  }
  py::dict out;
  out["mu"] = to_array(result.mu);
  out["beta"] = to_array(result.beta);
  out["A"] = to_matrix(result.a, ev.n_types);
  out["A_epsilon"] = to_matrix(result.a_epsilon, ev.n_types);
  out["gain"] = to_matrix(result.gain, ev.n_types);
  out["loglik"] = to_array(result.loglik);
  // The very arrays the fit wrote into are handed back, so the large history matrix is never
  // duplicated.
  out["qself"] = qself;
  out["qhist"] = qhist;
  out["iterations"] = result.iterations;
  out["converged"] = result.converged;
  return out;
}

double loglik(const TimeArray& t, const TypeArray& type, const py::object& n_types,
              const py::object& nh, const ValueArray& mu, const ValueArray& beta,
              const ValueArray& a, const py::kwargs& kw) {
  const th::Events ev = events_arg(t, type, n_types, nh);
  const th::Settings s = settings_arg(kw, "loglik");
  // Only the number of dimensions is tested here. A is passed on below as a flat row-major run
  // with its total element count, so its shape does not travel with it.
  if (mu.ndim() != 1 || beta.ndim() != 1 || a.ndim() != 2)
    throw py::value_error("mu and beta must be 1-D arrays and A a 2-D array");
  th::validate(ev, s);
  // No history matrix is returned here, so only the K x K matrices count against the budget.
  require_budget(ev, s, false, max_bytes_arg(kw));
  // Can last until the function returns, since the result is a plain double and pybind11 converts
  // it after the GIL is back.
  Released release;
  return th::log_likelihood(ev, s, {mu.data(), static_cast<std::size_t>(mu.size())},
                            {beta.data(), static_cast<std::size_t>(beta.size())},
                            {a.data(), static_cast<std::size_t>(a.size())});
}

}  // namespace

void bind_hawkes(py::module_ m) {
  // Keywords that match no py::arg name fall into the trailing kwargs and reach settings_arg. A
  // new setting therefore needs an entry in kSettings and a read in settings_arg, but no change to
  // the signature here.
  m.def("fit", &fit, py::arg("timestamps"), py::arg("event_types"), py::arg("n_types"),
        py::arg("nh"),
        "Minorise-maximise fit of the Nh-window sparse Hawkes process.\n"
        "timestamps: ascending floats; event_types: type indices in [0, n_types);\n"
        "settings by keyword: decayfunc ('exp' or 'power'), prior ('gg', 'gamma', 'gauss' or 'l2'),\n"
        "eta, itr_max, err_threshold, nu_mu, nu_beta, nu_A, epsilon, a_mu, b_mu,\n"
        "a_beta, b_beta, tau, threads; any other keyword is a TypeError.  Returns a dict with mu,\n"
        "beta, A, A_epsilon, gain, loglik, qself, qhist, iterations and converged.  Runs without\n"
        "the GIL.  max_bytes (default 2 GiB) bounds the history matrix ((N + 1) x nh doubles) and,\n"
        "separately, the K x K matrices ((threads + 8) K^2 doubles): a call past it is a ValueError\n"
        "before anything is allocated.");
  m.def("loglik", &loglik, py::arg("timestamps"), py::arg("event_types"), py::arg("n_types"),
        py::arg("nh"), py::arg("mu"), py::arg("beta"), py::arg("A"),
        "Log-likelihood of the Nh-window model at the given mu, beta and A\n"
        "(rows effects, columns causes); settings by keyword as for fit, max_bytes included.");
}

}  // namespace tavori::bindings
