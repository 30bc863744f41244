// The extension module tavori_ts_libs._native: one submodule per area.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bind.hpp"

namespace tavori::bindings {

namespace {

unsigned long main_thread_ident = 0;
bool main_thread_known = false;

// The exception a signal handler raised inside a long call on this thread,
// fetched by poll_signals until the call hands it back to the interpreter.
struct PendingError {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;

  // With the GIL held.
  void clear() {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    type = value = traceback = nullptr;
  }
};
thread_local PendingError pending;

// The open scopes of threads other than the main one, by thread, and the
// threads stop_threads stopped until release_threads.
std::mutex listed_lock;
std::unordered_map<unsigned long, std::vector<tavori::InterruptScope*>> listed;
std::unordered_set<unsigned long> stopped;

}  // namespace

SignalScope::SignalScope(bool answer) : scope_(answer && answers_signals() ? &poll_signals : nullptr) {
  if (!answer || answers_signals()) return;
  const unsigned long thread = PyThread_get_thread_ident();
  std::lock_guard hold(listed_lock);
  listed[thread].push_back(&scope_);
  listed_ = true;
  if (stopped.count(thread) > 0) scope_.request_stop();
}

SignalScope::~SignalScope() {
  if (!listed_) return;
  const unsigned long thread = PyThread_get_thread_ident();
  std::lock_guard hold(listed_lock);
  auto& scopes = listed[thread];
  std::erase(scopes, &scope_);
  if (scopes.empty()) listed.erase(thread);
}

bool answers_signals() { return main_thread_known && PyThread_get_thread_ident() == main_thread_ident; }

bool poll_signals() noexcept {
  try {
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() == 0) return false;
    pending.clear();
    PyErr_Fetch(&pending.type, &pending.value, &pending.traceback);
    return true;
  } catch (...) {
    return false;
  }
}

void install_interrupts(py::module_ m) {
  m.def(
      "stop_threads",
      [](const std::vector<unsigned long>& threads) {
        std::lock_guard hold(listed_lock);
        for (const unsigned long thread : threads) {
          stopped.insert(thread);
          if (const auto it = listed.find(thread); it != listed.end())
            for (tavori::InterruptScope* scope : it->second) scope->request_stop();
        }
      },
      py::arg("threads"),
      "Stops the engine calls running on the given threads (thread identifiers, as "
      "threading.get_ident gives), and those they start until release_threads: each raises "
      "KeyboardInterrupt within a moment.  For the workers of a pool whose waiting thread "
      "was interrupted.");
  m.def(
      "release_threads",
      [](const std::vector<unsigned long>& threads) {
        std::lock_guard hold(listed_lock);
        for (const unsigned long thread : threads) stopped.erase(thread);
      },
      py::arg("threads"), "Lets the engine calls of the given threads run again after stop_threads.");
  main_thread_ident = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  main_thread_known = true;
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const tavori::Interrupted&) {
      if (pending.type != nullptr) {
        PyErr_Restore(pending.type, pending.value, pending.traceback);
        pending = {};
      } else {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
      }
    }
  });
}

}  // namespace tavori::bindings

namespace {

namespace py = pybind11;

// pybind11 binds methods as `instancemethod` objects, which cannot be hashed;
// pprint (and so scikit-learn's repr of any estimator holding one of our
// objects) looks `type(obj).__repr__` up in a dict.  Each class's __repr__
// becomes a plain Python function calling the bound one.
void make_reprs_hashable(py::module_ root) {
  const py::object wrap = py::eval("lambda f: (lambda self: f(self))");
  for (const auto item : root.attr("__dict__").cast<py::dict>()) {
    if (!py::isinstance<py::module_>(item.second)) continue;
    for (const auto member : item.second.attr("__dict__").cast<py::dict>()) {
      const py::handle cls = member.second;
      if (!PyType_Check(cls.ptr())) continue;
      const py::dict own = cls.attr("__dict__");
      if (!own.contains("__repr__")) continue;
      const py::object bound = own["__repr__"];
      if (!PyInstanceMethod_Check(bound.ptr())) continue;
      cls.attr("__repr__") = wrap(py::reinterpret_borrow<py::object>(PyInstanceMethod_GET_FUNCTION(bound.ptr())));
    }
  }
}

// pickle's protocols 0 and 1 rebuild an object through its nearest base type
// that is not a Python class, here pybind11's base, which cannot be made
// that way: the interpreter would abort.  Every class pickles as under
// protocol 2 whatever the protocol asked (a class without pickling support
// is refused with TypeError, as under protocol 2).
void pickle_under_every_protocol(py::module_ root) {
  const py::object reduce_ex = py::eval("lambda self, protocol: object.__reduce_ex__(self, max(protocol, 2))");
  for (const auto item : root.attr("__dict__").cast<py::dict>()) {
    if (!py::isinstance<py::module_>(item.second)) continue;
    for (const auto member : item.second.attr("__dict__").cast<py::dict>()) {
      const py::handle cls = member.second;
      if (!PyType_Check(cls.ptr())) continue;
      const py::dict own = cls.attr("__dict__");
      if (own.contains("__reduce_ex__") || own.contains("__reduce__")) continue;
      cls.attr("__reduce_ex__") = reduce_ex;
    }
  }
}

}  // namespace

PYBIND11_MODULE(_native, m) {
  m.doc() = "C++ core of tavori_ts_libs";
  tavori::bindings::install_interrupts(m);
  tavori::bindings::bind_window(m.def_submodule("window", "Lag-window index plans"));
  tavori::bindings::bind_features(m.def_submodule("features", "Built-in window features"));
  tavori::bindings::bind_forecasting(m.def_submodule("forecasting", "Online forecasting models"));
  tavori::bindings::bind_anomaly(m.def_submodule("anomaly", "Moving-range statistics of anomaly scores"));
  tavori::bindings::bind_seasonality(m.def_submodule("seasonality", "Period-guessing kernels"));
  tavori::bindings::bind_metrics(m.def_submodule("metrics", "Anomaly evaluation kernels"));
  tavori::bindings::bind_hawkes(m.def_submodule("hawkes", "Sparse Hawkes process optimiser"));
  tavori::bindings::bind_series(m.def_submodule("series", "Observation buffers, time references and summary statistics"));
  tavori::bindings::bind_series_blocks(m.def_submodule("series_blocks", "Z normalization and regression segmentation"));
  tavori::bindings::bind_mmd(m.def_submodule("mmd", "Kernel two-sample distances"));
  tavori::bindings::bind_expressions(m.def_submodule("expressions", "Typed expression trees evaluated over observation values"));
  make_reprs_hashable(m);
  pickle_under_every_protocol(m);
}
