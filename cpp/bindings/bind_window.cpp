#include "bind.hpp"
#include "tavori/window/plan.hpp"

namespace tavori::bindings {

namespace tw = tavori::window;

namespace {

// The three index blocks of every window of a series of n_rows rows.
py::dict window_plan(std::int64_t n_rows, std::int64_t lookback, std::int64_t pred_win,
                     std::int64_t skip) {
  const tw::WindowShape shape{lookback, pred_win, skip};
  const std::int64_t n = tw::count_windows(shape, n_rows);
  IndexArray positions(n), back({n, lookback}), ahead({n, pred_win});
  {
    auto p = view(positions), b = view(back), a = view(ahead);
    py::gil_scoped_release release;
    tw::fill_positions(shape, n_rows, p);
    tw::fill_lookback_rows(shape, n_rows, b);
    tw::fill_ahead_rows(shape, n_rows, a);
  }
  py::dict plan;
  plan["positions"] = positions;
  plan["lookback"] = back;
  plan["target"] = ahead;
  plan["look_ahead"] = ahead;
  return plan;
}

}  // namespace

void bind_window(py::module_ m) {
  m.def("count_windows",
        [](std::int64_t n_rows, std::int64_t lookback, std::int64_t pred_win, std::int64_t skip) {
          return tw::count_windows({lookback, pred_win, skip}, n_rows);
        },
        py::arg("n_rows"), py::arg("lookback"), py::arg("pred_win") = 1, py::arg("skip") = 0,
        "Number of lag windows in a series of n_rows rows.");
  m.def("window_plan", &window_plan, py::arg("n_rows"), py::arg("lookback"),
        py::arg("pred_win") = 1, py::arg("skip") = 0,
        R"doc(Row indices of every lag window of a series of ``n_rows`` rows.

Returns a dict of int64 arrays: ``positions`` (windows,), the first predicted
row of each window; ``lookback`` (windows, lookback), rows ``i - lookback ..
i - 1``; ``target`` and ``look_ahead`` (windows, pred_win), rows ``i .. i +
pred_win - 1`` (the same array).  ``X.take(plan["lookback"], axis=0)`` gives
the windows.  Raises ValueError for a look-back or horizon below 1 or a
negative skip.)doc");
}

}  // namespace tavori::bindings
