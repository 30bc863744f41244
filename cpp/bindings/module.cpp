// The extension module tavori_ts_libs._native: one submodule per area.
#include <pybind11/pybind11.h>

#include "bind.hpp"

PYBIND11_MODULE(_native, m) {
  m.doc() = "C++ core of tavori_ts_libs";
  tavori::bindings::bind_window(m.def_submodule("window", "Lag-window index plans"));
  tavori::bindings::bind_features(m.def_submodule("features", "Built-in window features"));
  tavori::bindings::bind_forecasting(m.def_submodule("forecasting", "Online forecasting models"));
  tavori::bindings::bind_anomaly(m.def_submodule("anomaly", "Moving-range statistics of anomaly scores"));
  tavori::bindings::bind_seasonality(m.def_submodule("seasonality", "Period-guessing kernels"));
  tavori::bindings::bind_metrics(m.def_submodule("metrics", "Anomaly evaluation kernels"));
}
