// The series engine: observation buffers of four value kinds, engine
// observations and pairs, the time reference system and summary statistics.
#include "arguments.hpp"
#include "bind.hpp"
#include "tavori/series/buffer.hpp"
#include "tavori/series/summary.hpp"
#include "tavori/series/trs.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavori::bindings {

namespace se = tavori::series;

namespace {

using FloatArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using TickArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using RecordBuffer = se::SeriesBuffer<py::object>;

// Copies ticks into a vector by way of two conversions. The first keeps the dtype NumPy finds, so
// that it can be checked; going straight to int64 would let forcecast truncate 1.5 to 1. An empty
// input passes with any dtype, because NumPy makes [] a float64 array.
std::vector<std::int64_t> tick_vector(const py::handle& ticks_arg) {
  py::array raw;
  // A failed conversion can show up as an exception or as a null handle. Both leave raw null, and
  // the type error below reports them.
  try {
    raw = py::array::ensure(ticks_arg);
  } catch (const py::error_already_set&) {
  }
  const char kind = raw ? raw.dtype().kind() : 'O';
  // Only signed and unsigned integer kinds pass. Booleans are refused as ticks, although an
  // Int64Series accepts them as values.
  if (!raw || (raw.size() > 0 && kind != 'i' && kind != 'u')) {
    throw py::type_error("ticks must be a 1-D array of integers, not " + type_name(ticks_arg) +
                         (raw ? " of dtype " + std::string(py::str(raw.dtype())) : std::string()));
  }
  // The range check has to see the array before the cast to int64: a uint64 of 2^63 would wrap to
  // a negative tick in the cast.
  require_int64_range(raw, "ticks");
  const auto ticks = TickArray::ensure(raw);
  require_1d(ticks, "ticks");
  // The returned vector owns its data, so callers can move it into a buffer or read it with the
  // GIL released.
  return {ticks.data(), ticks.data() + ticks.size()};
}

// None becomes an empty optional, which leaves that side of a range open.
std::optional<std::int64_t> bound_arg(const py::object& value, const char* name) {
  if (value.is_none()) return std::nullopt;
  return int_arg(value, name);
}

// A read-only array over memory that `owner` keeps alive.
template <class T>
py::array readonly_view(std::span<const T> data, py::handle owner) {
  // With owner as its base, the array wraps the memory without a copy and holds a reference to
  // owner. Without a base, pybind11 would copy the data.
  py::array_t<T> a({static_cast<py::ssize_t>(data.size())}, {static_cast<py::ssize_t>(sizeof(T))}, data.data(), owner);
  // The memory belongs to an immutable series, so a write through the view would change the series
  // and could break its tick order.
  a.attr("setflags")(py::arg("write") = false);
  return a;
}

// One engine observation: a time tick with one engine value.
struct Observation {
  std::int64_t tick;
  // Held by reference: a mutable value such as a list stays shared with the caller.
  py::object value;
};

// The engine's pair value.
struct Pair {
  py::object left;
  py::object right;
};

// Accepts a value by its type and does not look inside containers, so a list passes whatever it
// holds. Python integers must also fit in int64, and NumPy scalars are recognised last through
// numpy.generic.
bool engine_value(py::handle v) {
  if (v.is_none() || py::isinstance<py::bool_>(v) || py::isinstance<py::float_>(v) || py::isinstance<py::str>(v) ||
      py::isinstance<py::list>(v) || py::isinstance<py::dict>(v) || py::isinstance<py::set>(v) ||
      py::isinstance<py::tuple>(v) || py::isinstance<Pair>(v) || py::isinstance<py::array>(v)) {
    return true;
  }
  if (py::isinstance<py::int_>(v)) {
    int overflow = 0;
    // An integer that is too large sets the flag without raising a Python exception, so 2^63 gives
    // false here and 2^63 - 1 gives true.
    PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    return overflow == 0;
  }
  return py::isinstance(v, py::module_::import("numpy").attr("generic"));
}

// Adds the milliseconds as a timedelta to a UTC-aware epoch, which also works for instants before
// 1970. An instant of 5000 ms reads 1970-01-01T00:00:05+00:00. Instants outside the years datetime
// can hold raise OverflowError.
std::string time_text(const se::TimeReference& trs, std::int64_t tick) {
  const std::int64_t ms = trs.to_time(tick);
  const py::object datetime = py::module_::import("datetime");
  const py::object utc = datetime.attr("timezone").attr("utc");
  const py::object epoch = datetime.attr("datetime")(1970, 1, 1, py::arg("tzinfo") = utc);
  return py::str(epoch.attr("__add__")(datetime.attr("timedelta")(py::arg("milliseconds") = ms)).attr("isoformat")());
}

// A null trs means that the raw tick number is printed.
std::string observation_text(const Observation& o, const se::TimeReference* trs) {
  const std::string when = trs ? time_text(*trs, o.tick) : std::to_string(o.tick);
  return "TimeStamp: " + when + "     Value: " + std::string(py::str(o.value));
}

// A host object of an engine value.
template <class V>
py::object to_host(const V& v) {
  if constexpr (std::is_same_v<V, py::object>) {
    return v;
  } else {
    return py::cast(v);
  }
}

// Numbers come back as a view that keeps owner alive. Strings and records come back as a fresh
// list, so editing that list leaves the series unchanged, though the record objects in it are
// shared.
template <class V>
py::object values_of(const se::SeriesBuffer<V>& b, py::handle owner) {
  if constexpr (std::is_arithmetic_v<V>) {
    return readonly_view<V>(b.values(), owner);
  } else {
    py::list out(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) out[i] = to_host(b.values()[i]);
    return out;
  }
}

// The values as pickled: a copy of the array for numbers, else a list.
template <class V>
py::object values_state(const se::SeriesBuffer<V>& b, py::handle owner) {
  py::object v = values_of(b, owner);
  // The copy no longer has the series as its base, so the pickled state does not keep the series
  // alive.
  if constexpr (std::is_arithmetic_v<V>) v = v.attr("copy")();
  return v;
}

// Serves both the constructor and unpickling, so restored state passes the same checks as new
// input. Ticks and values are first turned into owned vectors with the GIL held, then compared in
// length, and last moved into the buffer, which sorts them.
template <class V>
se::SeriesBuffer<V> make_buffer(const py::handle& ticks_arg, const py::handle& values_arg) {
  auto ticks = tick_vector(ticks_arg);
  std::vector<V> values;
  if constexpr (std::is_arithmetic_v<V>) {
    // only kinds that convert without loss: no float truncated to an integer, no
    // complex part, time or text reinterpreted as a number
    py::array raw;
    try {
      raw = py::array::ensure(values_arg);
    } catch (const py::error_already_set&) {
    }
    const std::string allowed = std::is_integral_v<V> ? "biu" : "biuf";
    // An Int64Series refuses [1.0, 2.0] although the values are whole, because the kind decides
    // and not the content. Empty input is exempt, since [] arrives as float64. A null raw falls
    // through to the conversion below, which reports the failure.
    if (raw && raw.size() > 0 && allowed.find(raw.dtype().kind()) == std::string::npos) {
      throw py::type_error(std::string("values must be a 1-D array of numbers: ") +
                           (std::is_integral_v<V> ? "integers for an Int64Series" : "real numbers for a DoubleSeries") +
                           ", not " + std::string(py::str(raw.dtype())));
    }
    py::array_t<V, py::array::c_style | py::array::forcecast> a;
    try {
      a = py::array_t<V, py::array::c_style | py::array::forcecast>::ensure(values_arg);
    } catch (const py::error_already_set&) {
    }
    if (!a) throw py::type_error("values must be a 1-D array of numbers, not " + type_name(values_arg));
    if constexpr (std::is_integral_v<V>) {
      // The check looks at values_arg and not at a: after the cast, a uint64 of 2^63 has already
      // wrapped and would seem to be in range.
      if (py::isinstance<py::array>(values_arg)) require_int64_range(py::reinterpret_borrow<py::array>(values_arg), "values");
    }
    require_1d(a, "values");
    values.assign(a.data(), a.data() + a.size());
  } else if constexpr (std::is_same_v<V, std::string>) {
    for (const auto item : py::iter(values_arg)) {
      // Items are not converted with str(), so ["a", 1] is refused at its second item.
      if (!py::isinstance<py::str>(item)) throw py::type_error("values must all be str, got " + type_name(item));
      values.push_back(item.cast<std::string>());
    }
  } else {
    // Borrowing adds a reference that belongs to the vector, which it needs because the iterator
    // gives up its own when it moves on.
    for (const auto item : py::iter(values_arg)) values.push_back(py::reinterpret_borrow<py::object>(item));
  }
  // Two empty inputs agree in length and make an empty series.
  if (ticks.size() != values.size()) {
    throw py::value_error("ticks and values differ in length: " + std::to_string(ticks.size()) + " and " +
                          std::to_string(values.size()));
  }
  // Copying or destroying a py::object changes reference counts, which needs the GIL. Numbers and
  // std::string are plain C++ data, so their sort can run without it.
  if constexpr (std::is_same_v<V, py::object>) {
    return se::SeriesBuffer<V>(std::move(ticks), std::move(values));  // host values: sorted with the GIL
  } else {
    Released release;
    return se::SeriesBuffer<V>(std::move(ticks), std::move(values));
  }
}

// Registers one Python class for a value type, so the four series classes share one set of
// methods. The lambdas below capture name and kind as bare pointers and outlive this call, so both
// must point to storage that lasts as long as the module, such as string literals.
template <class V>
void bind_buffer(py::module_& m, const char* name, const char* kind, const char* values_doc) {
  using B = se::SeriesBuffer<V>;
  // The temporary string lives until the constructor returns, and pybind11 keeps its own copy of
  // the class doc.
  auto cls = py::class_<B>(m, name,
                           (std::string("Immutable series of ") + values_doc +
                            " in time order: int64 time ticks, each with one value.\n\n"
                            "Made from ticks and values in any order (sorted stably by tick).")
                               .c_str());
  // The ticks and values properties take self as a Python object, because the view needs that
  // object, and not just the C++ buffer, as its base.
  cls.def(py::init(&make_buffer<V>), py::arg("ticks"), py::arg("values"))
      .def_property_readonly_static("kind", [kind](py::object) { return kind; })
      .def("__len__", &B::size)
      .def_property_readonly(
          "ticks", [](py::object self) { return readonly_view<std::int64_t>(self.cast<const B&>().ticks(), self); },
          "The time ticks, a read-only int64 view of the buffer.")
      .def_property_readonly(
          "values", [](py::object self) { return values_of(self.cast<const B&>(), self); },
          "The values: a read-only view for numbers, otherwise a new list.")
      .def(
          "range",
          [](const B& b, const py::object& start, const py::object& end, bool inclusive_bounds) {
            // Bounds are ticks but the result is positions, ready for slice. With ticks 10, 20 and
            // 30, range(10, 30) gives (1, 2), and with inclusive_bounds it gives (0, 3).
            const auto r = b.range(bound_arg(start, "start"), bound_arg(end, "end"), inclusive_bounds);
            return py::make_tuple(r.begin, r.end);
          },
          py::arg("start") = py::none(), py::arg("end") = py::none(), py::arg("inclusive_bounds") = false,
          "Positions (begin, end) of the ticks t with start <= t <= end (inclusive_bounds)\n"
          "or start < t < end; None leaves a side open.")
      .def(
          "slice",
          [](const B& b, std::int64_t begin, std::int64_t end) {
            // The sign test comes first, so the casts to size_t cannot wrap. With 5 observations,
            // slice(5, 5) passes as an empty range while slice(0, 6) raises IndexError. Negative
            // positions do not count from the end.
            if (begin < 0 || end < begin || static_cast<std::size_t>(end) > b.size()) {
              throw py::index_error("slice [" + std::to_string(begin) + ", " + std::to_string(end) +
                                    ") lies outside a series of " + std::to_string(b.size()) + " observations");
            }
            const se::IndexRange r{static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
            if constexpr (std::is_same_v<V, py::object>) {
              return b.slice(r);  // host values: copied with the GIL
            } else {
              // The result is built before release is destroyed, so the copy runs without the GIL
              // and pybind11 wraps it once the GIL is held again.
              Released release;
              return b.slice(r);
            }
          },
          py::arg("begin"), py::arg("end"), "A new series of positions [begin, end).")
      .def(
          "observation",
          [](const B& b, std::int64_t i) {
            // The upper limit is exclusive here, unlike the end of a slice: position 5 of 5
            // observations raises IndexError.
            if (i < 0 || static_cast<std::size_t>(i) >= b.size()) {
              throw py::index_error("position " + std::to_string(i) + " outside a series of " +
                                    std::to_string(b.size()) + " observations");
            }
            // The value does not go through engine_value, so an observation taken from a
            // RecordSeries can hold any host object.
            return Observation{b.ticks()[i], to_host(b.values()[i])};
          },
          py::arg("i"), "The engine observation at position i.")
      .def(py::pickle([](py::object self) { return py::make_tuple(
                                                  py::array(self.attr("ticks")).attr("copy")(),
                                                  values_state(self.cast<const B&>(), self)); },
                      [](const py::tuple& state) {
                        if (state.size() != 2) throw py::value_error("series state must hold ticks and values");
                        // The saved ticks are already in order, and the stable sort leaves them
                        // so, including the order of values that share a tick.
                        return make_buffer<V>(state[0], state[1]);
                      }))
      .def("toString", [name](const B& b) { return std::string(name) + "(" + std::to_string(b.size()) + " observations)"; })
      .def("__repr__", [name](const B& b) { return std::string(name) + "(" + std::to_string(b.size()) + " observations)"; });
  // Only the two number kinds get these methods; StringSeries and RecordSeries do not have them.
  if constexpr (std::is_arithmetic_v<V>) {
    cls.def(
           "summary",
           [](const B& b) {
             Released release;
             return se::summarize<V>(b.values());
           },
           "Summary statistics of the values (NaN skipped).")
        .def(
            "percentiles",
            [](const B& b, const FloatArray& q) {
              const auto qs = vector_view(q, "q");
              std::vector<double> p;
              {
                Released release;
                p = se::percentiles<V>(b.values(), qs);
              }
              // No base is given, so the array copies p, which is about to go out of scope.
              // Creating the array needs the GIL, hence its place after the block.
              return py::array_t<double>(static_cast<py::ssize_t>(p.size()), p.data());
            },
            py::arg("q"), "Percentiles q (in [0, 100]) of the values, linear interpolation.");
  }
}

}  // namespace

// Registers the statistics, TRS, Pair and Observation types, then the four series classes, and
// last passes the same module to two further binders. The isinstance checks for Pair and TRS made
// at call time depend on the registrations here.
void bind_series(py::module_ m) {
  py::class_<se::Summary>(m, "SummaryStatistics",
                          "Count, mean, variance, min, max and quartiles of a series of numbers.")
      .def("count", [](const se::Summary& s) { return s.count; })
      .def("mean", [](const se::Summary& s) { return s.mean; })
      .def("variance", [](const se::Summary& s) { return s.variance; })
      .def("std", [](const se::Summary& s) { return s.std; })
      .def("min", [](const se::Summary& s) { return s.min; })
      .def("max", [](const se::Summary& s) { return s.max; })
      .def("_25", [](const se::Summary& s) { return s.p25; })
      .def("_50", [](const se::Summary& s) { return s.p50; })
      .def("_75", [](const se::Summary& s) { return s.p75; })
      .def("toString", [](const se::Summary& s) {
        // Formatting goes through Python's float, so 0.1 prints as 0.1 where std::to_string would
        // give 0.100000.
        auto f = [](double v) { return std::string(py::str(py::float_(v))); };
        return "count: " + std::to_string(s.count) + "\nmean: " + f(s.mean) + "\nstd: " + f(s.std) +
               "\nmin: " + f(s.min) + "\n25%: " + f(s.p25) + "\n50%: " + f(s.p50) + "\n75%: " + f(s.p75) +
               "\nmax: " + f(s.max);
      });

  m.def(
      "summarize",
      [](const FloatArray& values) {
        // Works on a bare array with no ticks and no sort. Integers are converted to float64
        // first, whereas Int64Series.summary runs on the int64 values themselves.
        const auto v = vector_view(values, "values");
        Released release;
        return se::summarize<double>(v);
      },
      py::arg("values"), "Summary statistics of a 1-D array of numbers (NaN skipped).");
  m.def(
      "percentiles",
      [](const FloatArray& values, const FloatArray& q) {
        const auto v = vector_view(values, "values");
        const auto qs = vector_view(q, "q");
        std::vector<double> p;
        {
          Released release;
          p = se::percentiles<double>(v, qs);
        }
        return py::array_t<double>(static_cast<py::ssize_t>(p.size()), p.data());
      },
      py::arg("values"), py::arg("q"), "Percentiles q (in [0, 100]) of the values, linear interpolation.");

  // With granularity 1000 and start 500, time 2700 gives floor(2200 / 1000) = tick 2. Flooring
  // puts time 400 in tick -1, not in tick 0.
  py::class_<se::TimeReference>(m, "TRS", "Time reference system: tick = floor((time - start) / granularity), in ms.")
      .def(py::init([](const py::object& granularity, const py::object& start) {
             return se::TimeReference(int_arg(granularity, "granularity"), int_arg(start, "start"));
           }),
           py::arg("granularity"), py::arg("start"))
      .def(py::pickle([](const se::TimeReference& t) { return py::make_tuple(t.granularity(), t.start()); },
                      [](const py::tuple& st) {
                        if (st.size() != 2) throw py::value_error("TRS state must hold granularity and start");
                        return se::TimeReference(int_arg(st[0], "granularity"), int_arg(st[1], "start"));
                      }))
      .def("getGranularity", &se::TimeReference::granularity)
      .def("getStartTime", &se::TimeReference::start)
      .def("toTimeTick", [](const se::TimeReference& t, const py::object& time) { return t.to_tick(int_arg(time, "time")); },
           py::arg("time"))
      .def("toTime", [](const se::TimeReference& t, const py::object& tick) { return t.to_time(int_arg(tick, "tick")); },
           py::arg("tick"))
      .def(
          "toTimeTicks",
          [](const se::TimeReference& t, const py::handle& times) {
            // Instants follow the same rules as ticks, so fractional ones are refused, not
            // truncated. The vector is a copy, so changes to the caller's array while the GIL is
            // released cannot reach the kernel.
            const auto v = tick_vector(times);
            py::array_t<std::int64_t> out(static_cast<py::ssize_t>(v.size()));
            std::span<std::int64_t> dst{out.mutable_data(), v.size()};
            {
              Released release;
              t.to_ticks(v, dst);
            }
            return out;
          },
          py::arg("times"), "Ticks of an array of instants (ms since the epoch).")
      .def(
          "toTimes",
          [](const se::TimeReference& t, const py::handle& ticks) {
            // Going to ticks and back drops the remainder: with granularity 1000 and start 500,
            // time 2700 becomes tick 2, which begins at 2500.
            const auto v = tick_vector(ticks);
            py::array_t<std::int64_t> out(static_cast<py::ssize_t>(v.size()));
            std::span<std::int64_t> dst{out.mutable_data(), v.size()};
            {
              Released release;
              t.to_times(v, dst);
            }
            return out;
          },
          py::arg("ticks"), "Instants (ms since the epoch) at which an array of ticks begin.")
      .def("toString", [](const se::TimeReference& t) {
        return "TRS(granularity=" + std::to_string(t.granularity()) + "ms, start=" + std::to_string(t.start()) + "ms)";
      });

  // The attributes cannot be reassigned from Python, but a mutable object held in a pair can still
  // change.
  py::class_<Pair>(m, "Pair", "The engine's pair of two values.")
      .def(py::init([](py::object left, py::object right) { return Pair{std::move(left), std::move(right)}; }),
           py::arg("left"), py::arg("right"))
      .def(py::pickle([](const Pair& p) { return py::make_tuple(p.left, p.right); },
                      [](const py::tuple& st) {
                        if (st.size() != 2) throw py::value_error("Pair state must hold two values");
                        return Pair{st[0], st[1]};
                      }))
      .def_readonly("left", &Pair::left)
      .def_readonly("right", &Pair::right)
      .def("getLeft", [](const Pair& p) { return p.left; })
      .def("getRight", [](const Pair& p) { return p.right; })
      .def("__eq__", [](const Pair& a, const py::object& b) {
        // Taking b as a plain object lets a comparison with another type return False, so Pair(1,
        // 2) == (1, 2) is False. A parameter typed as Pair would raise TypeError instead.
        if (!py::isinstance<Pair>(b)) return false;
        const auto& p = b.cast<const Pair&>();
        // Uses Python equality on each side, and compares right only when left matches. Identical
        // objects count as equal, even a NaN object compared with itself.
        return a.left.equal(p.left) && a.right.equal(p.right);
      })
      .def("toString", [](const Pair& p) { return "(" + std::string(py::str(p.left)) + ", " + std::string(py::str(p.right)) + ")"; })
      .def("__str__", [](const Pair& p) { return "(" + std::string(py::str(p.left)) + ", " + std::string(py::str(p.right)) + ")"; });

  py::class_<Observation>(m, "Observation",
                          "The engine's observation: a time tick (int64) with one engine value (None, bool,\n"
                          "int64, float, str, list, dict, set, tuple, Pair, or a NumPy array or scalar).")
      .def(py::init([](const py::object& tick, py::object value) {
             // The tick is converted first, so when both arguments are bad the error is about the
             // tick.
             const std::int64_t t = int_arg(tick, "time_tick");
             if (!engine_value(value)) throw py::type_error("no engine value of type " + type_name(value));
             return Observation{t, std::move(value)};
           }),
           py::arg("time_tick"), py::arg("value"))
      .def(py::pickle([](const Observation& o) { return py::make_tuple(o.tick, o.value); },
                      [](const py::tuple& st) {
                        if (st.size() != 2) throw py::value_error("Observation state must hold a tick and a value");
                        return Observation{int_arg(st[0], "time_tick"), st[1]};
                      }))
      .def("getTimeTick", [](const Observation& o) { return o.tick; })
      .def("getValue", [](const Observation& o) { return o.value; })
      .def(
          "toString",
          [](const Observation& o, const py::object& trs) {
            // None has to be handled before the cast below, which needs a real TRS to refer to.
            if (trs.is_none()) return observation_text(o, nullptr);
            if (!py::isinstance<se::TimeReference>(trs)) {
              throw py::type_error("trs must be an engine TRS or None, not " + type_name(trs));
            }
            // The pointer refers to the C++ object inside trs, which the argument keeps alive
            // during the call; observation_text does not store it.
            return observation_text(o, &trs.cast<const se::TimeReference&>());
          },
          py::arg("trs") = py::none(), "The text form, with the tick as a UTC time when a TRS is given.")
      .def("__eq__", [](const Observation& a, const py::object& b) {
        if (!py::isinstance<Observation>(b)) return false;
        const auto& o = b.cast<const Observation&>();
        // The values are compared only when the ticks agree.
        return a.tick == o.tick && a.value.equal(o.value);
      })
      .def("__str__", [](const Observation& o) { return observation_text(o, nullptr); });

  // The template type selects the input rules: the first two read arrays and expose views, the
  // last two read any iterable and return lists.
  bind_buffer<double>(m, "DoubleSeries", "double", "floats");
  bind_buffer<std::int64_t>(m, "Int64Series", "int64", "64-bit integers");
  bind_buffer<std::string>(m, "StringSeries", "string", "strings");
  bind_buffer<py::object>(m, "RecordSeries", "record", "host records (any value)");
  bind_series_streams(m);  // live-series kernels (bind_series_streams.cpp)
  bind_series_mining(m);  // detectors, matchers, mining, term weights (bind_series_mining.cpp)
}

}  // namespace tavori::bindings
