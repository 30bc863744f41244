#pragma once
// One binder per area, each in its own file so they compile in parallel.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <stdexcept>

#include "tavori/interrupt.hpp"

namespace tavori::bindings {

namespace py = pybind11;

using IndexArray = py::array_t<std::int64_t, py::array::c_style>;

// A writable view over a freshly made contiguous array.
inline std::span<std::int64_t> view(IndexArray& a) {
  return {a.mutable_data(), static_cast<std::size_t>(a.size())};
}

// Whether long calls made on the calling thread answer signals: on the
// interpreter's main thread, the only one that runs signal handlers.
bool answers_signals();

// Runs the handlers of pending signals (taking the GIL for a moment); true
// when one raised an exception (Ctrl-C: KeyboardInterrupt), which is kept for
// the call to raise when it returns.
bool poll_signals() noexcept;

// An interrupt scope for the loops of a long call: on the main thread they
// poll for signals, and a handler's exception stops them (tavori::Interrupted,
// which the module turns back into the handler's exception, KeyboardInterrupt
// for Ctrl-C).  Open it while holding the GIL.
// On another thread the scope is listed under the thread, so that
// stop_threads can stop it (the workers of a Python thread pool whose waiting
// thread was interrupted).
class SignalScope {
 public:
  // answer false: a scope that nothing stops (a call that cannot be undone).
  explicit SignalScope(bool answer = true);
  ~SignalScope();
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;

 private:
  tavori::InterruptScope scope_;
  bool listed_ = false;
};

// Releases the GIL around a long kernel call, in a SignalScope.
class Released {
 public:
  explicit Released(bool answer = true) : signals_(answer) {}

 private:
  SignalScope signals_;
  py::gil_scoped_release release_;
};

// Sets up the above: notes the main thread, registers the translation of
// tavori::Interrupted and adds stop_threads and release_threads to the module.
void install_interrupts(py::module_ m);

void bind_window(py::module_ m);
void bind_features(py::module_ m);
void bind_forecasting(py::module_ m);
void bind_anomaly(py::module_ m);
void bind_seasonality(py::module_ m);
void bind_metrics(py::module_ m);
void bind_hawkes(py::module_ m);
void bind_series(py::module_ m);
void bind_series_blocks(py::module_ m);
void bind_mmd(py::module_ m);
void bind_series_streams(py::module_ m);
void bind_series_mining(py::module_ m);
void bind_expressions(py::module_ m);

}  // namespace tavori::bindings
