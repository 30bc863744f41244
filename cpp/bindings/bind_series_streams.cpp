// Live-series kernels of the series engine: values at new ticks (resampling,
// gap filling), windows over buffered ticks, the stream interpolators and the
// engine TRS's `of` (a duration and a zoned date-time).
#include "arguments.hpp"
#include "bind.hpp"
#include "tavori/series/streams.hpp"
#include "tavori/series/trs.hpp"

#include <string>
#include <vector>

namespace tavori::bindings {

namespace se = tavori::series;

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Ticks = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// The engine's interpolators of numeric streams.
struct StreamInterpolator {
  // The kind is the whole state, so pickling stores its name and goes through the same name parser
  // as the constructor.
  se::InterpolationKind kind;
};

// Turns an array or list into int64 ticks, refusing floats, booleans and datetimes instead of
// converting them. The number of dimensions is not checked here.
Ticks tick_array(const py::handle& value, const char* name) {
  py::array raw = py::array::ensure(value);
  // NumPy reads an empty list as a float64 array, so the integer test applies only when there are
  // elements; otherwise a call with no ticks would be refused.
  if (!raw || (raw.size() > 0 && raw.dtype().kind() != 'i' && raw.dtype().kind() != 'u')) {
    throw py::type_error(std::string(name) + " must be a 1-D array of integer ticks, not " +
                         type_name(value));
  }
  // Has to come before the forced conversion below, which would wrap large unsigned values: 2**63
  // would become -2**63.
  require_int64_range(raw, name);
  return Ticks::ensure(raw);
}

// Splits the ranges into two parallel arrays: (0, 3) and (2, 5) give begins 0, 2 and ends 3, 5. No
// ranges give two empty arrays.
py::tuple ranges_to_arrays(const std::vector<se::IndexRange>& ranges) {
  IndexArray begins(static_cast<py::ssize_t>(ranges.size()));
  IndexArray ends(static_cast<py::ssize_t>(ranges.size()));
  auto b = view(begins);
  auto e = view(ends);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    b[i] = static_cast<std::int64_t>(ranges[i].begin);
    e[i] = static_cast<std::int64_t>(ranges[i].end);
  }
  return py::make_tuple(begins, ends);
}

// Besides giving a clear error, this guards the casts to size_t made by callers, where -1 would
// turn into a huge count, and keeps a period or step of 0 out of the kernels.
std::int64_t positive_arg(const py::handle& value, const char* name) {
  const std::int64_t v = int_arg(value, name);
  if (v < 1) throw py::value_error(std::string(name) + " must be at least 1, got " + std::to_string(v));
  return v;
}

}  // namespace

void bind_series_streams(py::module_ m) {
  py::class_<StreamInterpolator>(m, "StreamInterpolator",
                                 "An engine interpolator of numeric streams: \"linear\", \"previous\", \"next\" or "
                                 "\"nearest\".")
      .def(py::init([](const std::string& kind) { return StreamInterpolator{se::interpolation_kind(kind)}; }),
           py::arg("kind") = "linear")
      .def_property_readonly("kind", [](const StreamInterpolator& s) { return se::interpolation_name(s.kind); })
      .def(py::pickle([](const StreamInterpolator& s) { return py::make_tuple(se::interpolation_name(s.kind)); },
                      [](const py::tuple& st) { return StreamInterpolator{se::interpolation_kind(st[0].cast<std::string>())}; }))
      .def("toString", [](const StreamInterpolator& s) { return "StreamInterpolator(" + se::interpolation_name(s.kind) + ")"; })
      .def("__repr__", [](const StreamInterpolator& s) { return "StreamInterpolator(" + se::interpolation_name(s.kind) + ")"; });

  m.def(
      "interpolate_at",
      [](const py::handle& ticks_arg, const py::handle& values_arg, const py::handle& queries_arg,
         const std::string& kind) {
        // The name is parsed before the arrays are touched, so an unknown kind fails without
        // converting any data.
        const auto k = se::interpolation_kind(kind);
        const Ticks ticks = tick_array(ticks_arg, "ticks");
        const Ticks queries = tick_array(queries_arg, "queries");
        Doubles values;
        // A failed conversion can show up as an empty result or as an exception. Swallowing the
        // exception leaves values empty, so both cases end in the same TypeError below.
        try {
          values = Doubles::ensure(values_arg);
        } catch (const py::error_already_set&) {
        }
        if (!values) throw py::type_error("values must be a 1-D array of numbers");
        // These views refer to the memory of the local arrays, which therefore have to stay in
        // scope until the kernel has finished.
        const auto t = vector_view(ticks, "ticks");
        const auto v = vector_view(values, "values");
        const auto q = vector_view(queries, "queries");
        if (t.size() != v.size()) {
          throw py::value_error("ticks and values differ in length: " + std::to_string(t.size()) + " and " +
                                std::to_string(v.size()));
        }
        // The result array is created and its memory taken while the GIL is held, so that the
        // kernel only writes doubles through a span.
        py::array_t<double> out(static_cast<py::ssize_t>(q.size()));
        std::span<double> o(out.mutable_data(), q.size());
        {
          // The inner block ends the release before out is returned, as handing over a Python
          // object needs the GIL.
          Released release;
          se::interpolate_at(t, v, q, k, o);
        }
        return out;
      },
      py::arg("ticks"), py::arg("values"), py::arg("queries"), py::arg("kind") = "linear",
      "Values at the query ticks from the known points (ticks sorted ascending).");

  m.def(
      "grid_ceil", [](const py::handle& tick, const py::handle& period) {
        // With a periodicity of 5 a tick of 7 gives 10, 10 stays 10 and -7 gives -5, because the
        // rounding is always upwards.
        return se::grid_ceil(int_arg(tick, "tick"), positive_arg(period, "periodicity"));
      },
      py::arg("tick"), py::arg("periodicity"), "The first multiple of the periodicity at or after the tick.");

  m.def(
      "grid_ticks",
      [](const py::handle& from, const py::handle& last, const py::handle& period) {
        // The grid starts at from_tick itself, not at a multiple of the period: 3 to 10 by 4 gives
        // 3 and 7, since 11 is past the end.
        const auto g = se::grid_ticks(int_arg(from, "from_tick"), int_arg(last, "last_tick"),
                                      positive_arg(period, "periodicity"));
        return py::array_t<std::int64_t>(static_cast<py::ssize_t>(g.size()), g.data());
      },
      py::arg("from_tick"), py::arg("last_tick"), py::arg("periodicity"),
      "Ticks from_tick, from_tick + periodicity, ... up to last_tick.  More than 2**26 ticks raise ValueError.");

  m.def(
      "count_windows",
      [](const py::handle& n, const py::handle& window, const py::handle& step) {
        const std::int64_t count = int_arg(n, "n");
        // Tested before the cast to size_t, where a negative n would become a huge one. Zero is
        // allowed. As an example, n = 10 with a window of 4 and a step of 3 has windows starting
        // at 0, 3 and 6.
        if (count < 0) throw py::value_error("n must not be negative, got " + std::to_string(count));
        return ranges_to_arrays(se::count_windows(static_cast<std::size_t>(count),
                                                  static_cast<std::size_t>(positive_arg(window, "window")),
                                                  static_cast<std::size_t>(positive_arg(step, "step"))));
      },
      py::arg("n"), py::arg("window"), py::arg("step"),
      "(begins, ends) of the complete windows of `window` positions among n, sliding by `step`.\n"
      "More than 2**26 windows raise ValueError.");

  m.def(
      "time_windows",
      [](const py::handle& ticks_arg, const py::handle& start, const py::handle& window, const py::handle& step,
         const py::handle& horizon) {
        const Ticks ticks = tick_array(ticks_arg, "ticks");
        const auto t = vector_view(ticks, "ticks");
        const std::int64_t s = int_arg(start, "start");
        const std::int64_t w = positive_arg(window, "window");
        const std::int64_t k = positive_arg(step, "step");
        // Take start 0 with window and step 5. A horizon of 12 gives [0, 5) and [5, 10), while
        // None with a last tick of 12 also gives [10, 15), which starts in time but runs past the
        // data.
        if (!horizon.is_none()) return ranges_to_arrays(se::time_windows(t, s, w, k, int_arg(horizon, "horizon")));
        // Without ticks there is no last tick to cut by, and back() on an empty view is undefined,
        // so this case must leave first.
        if (t.empty()) return ranges_to_arrays({});
        return ranges_to_arrays(se::windows_starting_by(t, s, w, k, t.back()));
      },
      py::arg("ticks"), py::arg("start"), py::arg("window"), py::arg("step"), py::arg("horizon"),
      "(begins, ends) of the windows [s, s + window) for s = start, start + step, ... ending by the horizon;\n"
      "horizon None: every window starting at or before the last tick (how a stream that ends cuts its last\n"
      "windows).  More than 2**26 windows raise ValueError.");

  m.def(
      "anchor_windows",
      [](const py::handle& ticks_arg, const py::handle& anchors_arg, const py::handle& left, const py::handle& right) {
        const Ticks ticks = tick_array(ticks_arg, "ticks");
        const Ticks anchors = tick_array(anchors_arg, "anchors");
        // Both ends of the interval count: with ticks 1, 2, 3, 5, 8, an anchor at 3, left 1 and
        // right 2 the interval is [2, 5] and covers 2, 3 and 5. The deltas are parsed without a
        // lower limit, so 0 gets through to the kernel.
        return ranges_to_arrays(se::anchor_windows(vector_view(ticks, "ticks"), vector_view(anchors, "anchors"),
                                                   int_arg(left, "left_delta"), int_arg(right, "right_delta")));
      },
      py::arg("ticks"), py::arg("anchors"), py::arg("left_delta"), py::arg("right_delta"),
      "(begins, ends) of the ticks in [a - left_delta, a + right_delta] for each anchor tick a.");

  // TRS.of(duration, zoned date-time): a duration answering toMillis() and a
  // date-time answering toInstant().toEpochMilli().
  py::object trs = m.attr("TRS");
  // TRS must already be in the module, so its binding has to run before this function. The
  // staticmethod wrapper keeps an instance from being passed as the first argument when of is
  // called on one.
  trs.attr("of") = py::module_::import("builtins").attr("staticmethod")(py::cpp_function(
      [](const py::object& duration, const py::object& zdt) {
        // Any objects with these methods will do, whatever their class. A duration whose
        // toMillis() gives 60000 makes a granularity of 60000, and the start is counted in
        // milliseconds from the epoch.
        const std::int64_t g = int_arg(duration.attr("toMillis")(), "granularity");
        const std::int64_t s = int_arg(zdt.attr("toInstant")().attr("toEpochMilli")(), "start_time");
        return se::TimeReference(g, s);
      },
      py::arg("time_tick"), py::arg("start_time")));
}

}  // namespace tavori::bindings
