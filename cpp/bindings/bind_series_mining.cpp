// The series engine's detectors and mining: bounded and windowed anomaly
// detectors over forecasting models (with their data-only JSON state),
// sequence and item-set matchers, common and contrast sub-sequence mining and
// TF-IDF over anchored segments.
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "bind.hpp"
#include "tavori/series/anomaly_detectors.hpp"
#include "tavori/series/sequence_mining.hpp"
#include "tavori/series/term_weights.hpp"

namespace tavori::bindings {

namespace se = tavori::series;
namespace tf = tavori::forecasting;

namespace {

// The class is looked up by its Python name on each call, not when the module is set up, so the
// forecasting submodule only has to exist by the time a detector is built or getModel runs.
py::object forecasting_model_class() {
  return py::module_::import("tavori_ts_libs._native").attr("forecasting").attr("ForecastingModel");
}

// The detector's own copy of a Python forecasting model, read from its state.
std::unique_ptr<tf::Model> model_copy(py::handle model) {
  // The type is checked before the state is asked for, because other Python objects can have a
  // __getstate__ too and its result would not be a model's state.
  if (!py::isinstance(model, forecasting_model_class())) {
    throw py::type_error("model must be a ForecastingModel (from the forecasters factories), not " + type_name(model));
  }
  // Going through the serialised state gives the detector a model that shares nothing with the
  // caller's object: training one later leaves the other as it was. A state that is not bytes
  // raises TypeError at this conversion.
  const py::bytes state = model.attr("__getstate__")();
  return tf::Model::deserialize(std::string(state));
}

// Accepts Python and NumPy floats and whatever offers __index__, so 3 gives 3.0 and
// numpy.float32(0.5) gives 0.5, while the text "0.5" raises TypeError. NaN and infinities pass,
// since ranges are not checked here; isAnomaly relies on that to hand NaN on to the detector.
double number_arg(py::handle v, const char* name) {
  // In Python bool is a subclass of int and would pass the index test as 0 or 1, so it is ruled
  // out first.
  if (py::isinstance<py::bool_>(v) || !(py::isinstance<py::float_>(v) || PyIndex_Check(v.ptr()) ||
                                        py::isinstance(v, py::module_::import("numpy").attr("floating")))) {
    throw py::type_error(std::string(name) + " must be a number, not " + type_name(v));
  }
  // py::float_ converts through Python's own float protocol. An integer too large for a double,
  // such as 10**400, raises OverflowError instead of becoming infinity.
  return py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>();
}

// Only real truth values are taken, so 1, 0, None or "no" raise TypeError instead of being read by
// their truthiness, under which "no" would count as True.
bool flag_arg(py::handle v, const char* name) {
  if (!py::isinstance<py::bool_>(v) && !py::isinstance(v, py::module_::import("numpy").attr("bool_"))) {
    throw py::type_error(std::string(name) + " must be True or False, not " + type_name(v));
  }
  return v.cast<bool>();
}

// Strings of a sequence of str (or of an engine string series).
std::vector<std::string> strings(py::handle v, const char* name) {
  // An engine series is read straight from its C++ buffer without making a Python str for each
  // value. The result owns copies, so callers can go on using it after they give up the GIL.
  if (py::isinstance<se::StringBuffer>(v)) {
    const auto vals = v.cast<const se::StringBuffer&>().values();
    return {vals.begin(), vals.end()};
  }
  // A single str is itself iterable and would pass the loop below as its characters: "abc" would
  // quietly become "a", "b", "c".
  if (py::isinstance<py::str>(v) || py::isinstance<py::bytes>(v)) {
    throw py::type_error(std::string(name) + " must be a sequence of str, not a single " + type_name(v));
  }
  std::vector<std::string> out;
  py::iterator it;
  // Asking for the iterator is kept apart from the loop so that only a failure to iterate is
  // reworded to name the argument. An error raised by a generator while it runs reaches the caller
  // unchanged.
  try {
    it = py::iter(v);
  } catch (const py::error_already_set&) {
    throw py::type_error(std::string(name) + " must be a sequence of str, not " + type_name(v));
  }
  for (const auto item : it) {
    if (!py::isinstance<py::str>(item)) {
      throw py::type_error(std::string(name) + " must hold only str, got " + type_name(item));
    }
    out.push_back(item.cast<std::string>());
  }
  return out;
}

// A database of item-set sequences: each sequence a list of item sets, each
// item set a str (one item) or an iterable of str.
std::vector<se::ItemSetSequence> database(py::handle v, const char* name) {
  // For example [["a", ["c", "b"]]] is one sequence of two item sets, the first holding just "a"
  // and the second "c" and "b". Everything is copied into C++ values, which lets the miners work
  // on it without the GIL.
  std::vector<se::ItemSetSequence> out;
  const std::string where(name);
  for (const auto seq : py::iter(v)) {
    // Without this check a sequence given as "ab" would be read as two item sets, "a" and "b",
    // because iterating a str yields strings.
    if (py::isinstance<py::str>(seq)) throw py::type_error(where + " must hold sequences of item sets, not str");
    std::vector<std::vector<std::string>> sets;
    for (const auto set : py::iter(seq)) {
      if (py::isinstance<py::str>(set)) {
        // A bare str is kept whole as one item: "ab" gives the set holding "ab", not a set of two
        // letters.
        sets.push_back({set.cast<std::string>()});
      } else {
        // The longer label makes an error read, for instance, "left item set must hold only str",
        // which tells the caller which level of nesting is wrong. The temporary string lives until
        // the call returns, so its c_str() stays valid throughout.
        sets.push_back(strings(set, (where + " item set").c_str()));
      }
    }
    // An empty input sequence still adds an entry, so the database has as many entries as the
    // input has sequences.
    out.push_back(se::normalized(std::move(sets)));
  }
  return out;
}

// An engine sequence of item sets, a class of its own (a bare vector would
// become a list through the STL casters).
struct SequenceHandle {
  se::ItemSetSequence items;
};

// Adds no state or behaviour. It exists as a separate C++ type so that pybind11 can give subset
// matchers a Python class of their own that inherits the methods bound on SequenceMatcher.
struct ItemSetMatcherHandle : se::SequenceMatcher {
  using se::SequenceMatcher::SequenceMatcher;
};

// This type and the empty ones after it only carry static methods in Python. No constructor is
// bound for them, so calling the class raises TypeError.
struct DetectorConnector {};
struct SequenceMatchers {};
struct ItemSetMatchers {};
struct CommonPatternMiner {};
struct ContrastPatternMiner {};
// Holds a fitted model. Python obtains one only from TFIDF.fit, as no constructor is bound.
struct TfIdf {
  se::TfIdfModel model;
};

// A detector and the lock that keeps threads apart: a verdict may re-estimate
// the model, so it runs without the GIL, one call at a time per detector.
template <class D>
struct Guarded {
  explicit Guarded(D detector) : d(std::move(detector)) {}
  D d;
  // A std::mutex cannot be moved, so it sits behind a pointer to keep the wrapper movable, which
  // the factories returning it by value need. A moved-from wrapper has no mutex left, so locked
  // must not be called on it.
  std::unique_ptr<std::mutex> guard = std::make_unique<std::mutex>();

  // Runs fn on the detector under the lock. The plain auto return type makes the result a value
  // even if fn yields a reference, so nothing handed out points into the detector once the lock is
  // gone. fn must not call locked again, because the mutex is not recursive.
  template <class Fn>
  auto locked(Fn fn) {
    std::lock_guard lock(*guard);
    return fn(d);
  }
  template <class Fn>
  auto locked(Fn fn) const {
    std::lock_guard lock(*guard);
    return fn(d);
  }
  // The same text serves toJson, pickling and DetectorConnector, so a change of the format affects
  // all three. Restoring from it builds a new wrapper with a fresh mutex; the lock is not part of
  // the state.
  std::string json() const {
    return locked([](const D& x) { return x.to_json(); });
  }
};

using Bounded = Guarded<se::BoundedAnomalyDetector>;
using Windowed = Guarded<se::WindowedAnomalyDetector>;

// Adds what both detector classes share, so that a method added here appears on each. The class_
// object must already exist; the constructors and the window settings are bound separately by the
// caller.
template <class D>
void bind_detector_common(py::class_<Guarded<D>>& cls) {
  using G = Guarded<D>;
  cls.def(
         "isAnomaly",
         [](G& g, const py::object& timestamp, const py::object& value) {
           // Both arguments are converted while the GIL is still held, because the helpers inspect
           // Python objects and may raise Python errors.
           const std::int64_t t = int_arg(timestamp, "timestamp");
           const double v = number_arg(value, "value");
           // The GIL is given up before the lock is awaited, and locked returns its result and
           // drops the lock before the GIL is taken back. This order matters: the other methods
           // wait for the lock with the GIL held, so a thread that wanted the GIL while holding
           // the lock would deadlock with them.
           Released release;
           return g.locked([&](D& d) { return d.is_anomaly(t, v); });
         },
         py::arg("timestamp"), py::arg("value"),
         "Whether the value at that time is an anomaly (outside the bounds, or NaN); the model then learns it.")
      .def("resetDetector", [](G& g) { g.locked([](D& d) { d.reset(); }); },
           "Forgets what the model learned; the settings stay.")
      .def("getModel",
           [](const G& g) {
             // Only the serialising happens under the lock; the Python object is built afterwards
             // from the bytes, so no Python code runs while the detector is locked.
             const std::string state = g.locked([](const D& d) { return d.model().serialize(); });
             const py::object cls = forecasting_model_class();
             // This is the reverse of model_copy: __new__ makes an object without running a
             // constructor, and __setstate__ then fills it from the bytes. Until the second step
             // the object holds no model and must not be used.
             py::object obj = cls.attr("__new__")(cls);
             obj.attr("__setstate__")(py::bytes(state));
             return obj;
           },
           "A copy of the detector's model.")
      .def_property_readonly("confidence", [](const G& g) { return g.d.confidence(); })
      .def_property_readonly("learn_anomalies", [](const G& g) { return g.d.learn_anomalies(); })
      .def("toString", [](const G& g) { return g.locked([](const D& d) { return d.to_string(); }); })
      .def("__repr__", [](const G& g) { return g.locked([](const D& d) { return d.to_string(); }); })
      .def("toJson", &G::json, "The detector's state as JSON text (data only).")
      .def(py::pickle([](const G& g) { return g.json(); },
                      [](const std::string& text) { return G(D::from_json(text)); }));
}

}  // namespace

// The order of registration matters in one place: pybind11 needs a base class registered before a
// class derived from it, so SequenceMatcher comes before ItemSetMatcher, or importing the module
// would fail.
void bind_series_mining(py::module_ m) {
  auto bounded = py::class_<Bounded>(m, "BoundedAnomalyDetector", R"doc(Point-wise anomaly detector.

BoundedAnomalyDetector(model, confidence=0.95, learn_anomalies=False): a value
outside the model's prediction bounds at its time (or NaN) is an anomaly.
The detector works on its own copy of the model and teaches it every value
after its last update, anomalies only when learn_anomalies is true.)doc");
  // Arguments arrive as plain objects so that the helpers above decide what is accepted and name
  // the argument in the error; with C++ types pybind11 would convert more freely and answer with
  // its generic signature message.
  bounded.def(py::init([](const py::object& model, const py::object& confidence, const py::object& learn) {
                return Bounded(se::BoundedAnomalyDetector(model_copy(model), number_arg(confidence, "confidence"),
                                                          flag_arg(learn, "learn_anomalies")));
              }),
              py::arg("model"), py::arg("confidence") = 0.95, py::arg("learn_anomalies") = false);
  bind_detector_common(bounded);

  auto windowed = py::class_<Windowed>(m, "WindowedAnomalyDetector", R"doc(Windowed anomaly detector.

WindowedAnomalyDetector(model, confidence=0.95, window_size=5, min_anomalies=3,
learn_anomalies=False): an anomaly when at least min_anomalies of the latest
window_size values lay outside their bounds (a NaN always is one).)doc");
  windowed.def(py::init([](const py::object& model, const py::object& confidence, const py::object& window_size,
                           const py::object& min_anomalies, const py::object& learn) {
                 // The settings are only checked for their type here; their ranges, and how
                 // window_size and min_anomalies relate, are left to the engine's constructor.
                 return Windowed(se::WindowedAnomalyDetector(model_copy(model), number_arg(confidence, "confidence"),
                                                             int_arg(window_size, "window_size"),
                                                             int_arg(min_anomalies, "min_anomalies"),
                                                             flag_arg(learn, "learn_anomalies")));
               }),
               py::arg("model"), py::arg("confidence") = 0.95, py::arg("window_size") = 5,
               py::arg("min_anomalies") = 3, py::arg("learn_anomalies") = false)
      .def_property_readonly("window_size", [](const Windowed& g) { return g.d.window_size(); })
      .def_property_readonly("min_anomalies", [](const Windowed& g) { return g.d.min_anomalies(); });
  bind_detector_common(windowed);

  py::class_<DetectorConnector>(m, "DetectorConnector", "Serialisers of the anomaly detectors: JSON text and back.")
      .def_static(
          "serializeRefreshableDetector",
          [](const py::object& d) {
            // The two detector classes are unrelated C++ types, so passing the windowed one here
            // is refused with a message naming the function, instead of a general cast failure.
            if (!py::isinstance<Bounded>(d)) {
              throw py::type_error("serializeRefreshableDetector needs a BoundedAnomalyDetector, not " + type_name(d));
            }
            // The cast takes a reference, which it must, since the wrapper owns its mutex and
            // cannot be copied. json then takes the lock, so the text is a consistent snapshot
            // even while another thread is calling isAnomaly.
            return d.cast<const Bounded&>().json();
          },
          py::arg("detector"))
      .def_static(
          "serializeWindowedAnomalyDetector",
          [](const py::object& d) {
            if (!py::isinstance<Windowed>(d)) {
              throw py::type_error("serializeWindowedAnomalyDetector needs a WindowedAnomalyDetector, not " +
                                   type_name(d));
            }
            return d.cast<const Windowed&>().json();
          },
          py::arg("detector"))
      .def_static("deserializeRefreshableDetector",
                  [](const std::string& text) { return Bounded(se::BoundedAnomalyDetector::from_json(text)); }, py::arg("text"))
      .def_static("deserializeWindowedAnomalyDetector",
                  [](const std::string& text) { return Windowed(se::WindowedAnomalyDetector::from_json(text)); },
                  py::arg("text"));

  // With sizes of 2 for the pattern, 3 for the match and 4 for the sequence, PS is 2/4 = 0.5, PM
  // is 2/3 and MS is 3/4 = 0.75. It is registered before the factories that take it, so their
  // signatures show its Python name.
  py::enum_<se::MatcherThreshold>(m, "MatcherThreshold", "Ratio a matcher threshold bounds: PS, PM or MS.")
      .value("PS", se::MatcherThreshold::kPS, "pattern / sequence")
      .value("PM", se::MatcherThreshold::kPM, "pattern / match")
      .value("MS", se::MatcherThreshold::kMS, "match / sequence");

  // Both arguments are copied into C++ strings first, because the comparison runs without the GIL
  // and must not look at Python objects. That copy is made on every call, also for a StringSeries.
  auto matches = [](const se::SequenceMatcher& mt, const py::object& pattern, const py::object& series) {
    const auto p = strings(pattern, "pattern");
    const auto s = strings(series, "series");
    Released release;
    return mt.matches(p, s);
  };
  py::class_<se::SequenceMatcher>(m, "SequenceMatcher", "An engine matcher of a pattern against a string series.")
      .def("matches", matches, py::arg("pattern"), py::arg("series"),
           "Whether the pattern (strings) matches the series (strings or a StringSeries).")
      .def_property_readonly("threshold", &se::SequenceMatcher::threshold)
      .def("toString", &se::SequenceMatcher::to_string)
      .def("__repr__", &se::SequenceMatcher::to_string);
  py::class_<ItemSetMatcherHandle, se::SequenceMatcher>(m, "ItemSetMatcher",
                                                        "An engine matcher of a pattern's items in any order.");

  // Only subseq lets the caller pick the ratio. seq takes no argument and passes 0.0 with PS, and
  // sublist takes a threshold but fixes the ratio to PS.
  py::class_<SequenceMatchers>(m, "SequenceMatchers", "Factories of sequence matchers.")
      .def_static("seq", []() { return se::SequenceMatcher(se::MatcherKind::kSeq, 0.0, se::MatcherThreshold::kPS); })
      .def_static(
          "sublist",
          [](const py::object& threshold) {
            return se::SequenceMatcher(se::MatcherKind::kSublist, number_arg(threshold, "threshold"),
                                       se::MatcherThreshold::kPS);
          },
          py::arg("threshold"))
      .def_static(
          "subseq",
          [](const py::object& threshold, se::MatcherThreshold kind) {
            return se::SequenceMatcher(se::MatcherKind::kSubseq, number_arg(threshold, "threshold"), kind);
          },
          py::arg("threshold"), py::arg("matcher_threshold"));
  py::class_<ItemSetMatchers>(m, "ItemSetMatchers", "Factories of item-set matchers.")
      .def_static(
          "subset",
          [](const py::object& threshold, se::MatcherThreshold kind) {
            // The derived type is returned on purpose: with the base type Python would see a
            // SequenceMatcher and lose the distinction between the two kinds.
            return ItemSetMatcherHandle(se::MatcherKind::kSubset, number_arg(threshold, "threshold"), kind);
          },
          py::arg("threshold"), py::arg("matcher_threshold"));

  // itemsets converts to new Python lists on each call, so changing what it returns does not
  // change the sequence.
  py::class_<SequenceHandle>(m, "ItemSetSequence", "A sequence of item sets (each sorted, without repeats).")
      .def("itemsets", [](const SequenceHandle& s) { return s.items; })
      .def("size", [](const SequenceHandle& s) { return s.items.size(); })
      .def("__len__", [](const SequenceHandle& s) { return s.items.size(); })
      .def("toString", [](const SequenceHandle& s) { return se::to_string(s.items); });

  py::class_<se::CommonPatternStatistics>(m, "CommonPatternStatistics", "Count, support and confidence of a pattern.")
      .def("count", [](const se::CommonPatternStatistics& s) { return s.count; })
      .def("support", [](const se::CommonPatternStatistics& s) { return s.support; })
      .def("confidence", [](const se::CommonPatternStatistics& s) { return s.confidence; })
      .def("toString", [](const se::CommonPatternStatistics& s) {
        // Python's repr gives the shortest text that reads back as the same double. std::to_string
        // would print six fixed decimals, turning 0.1 into 0.100000 and 1e-7 into 0.000000.
        return "count=" + std::to_string(s.count) + ", support=" + std::string(py::repr(py::float_(s.support))) +
               ", confidence=" + std::string(py::repr(py::float_(s.confidence)));
      });
  py::class_<se::ContrastPatternStatistics>(m, "ContrastPatternStatistics",
                                            "Counts and supports of a pattern in two groups, their contrast and "
                                            "the confidence that a sequence holding it is of the left group.")
      .def("leftCount", [](const se::ContrastPatternStatistics& s) { return s.left_count; })
      .def("rightCount", [](const se::ContrastPatternStatistics& s) { return s.right_count; })
      .def("leftSupport", [](const se::ContrastPatternStatistics& s) { return s.left_support; })
      .def("rightSupport", [](const se::ContrastPatternStatistics& s) { return s.right_support; })
      .def("contrast", [](const se::ContrastPatternStatistics& s) { return s.contrast; })
      .def("confidence", [](const se::ContrastPatternStatistics& s) { return s.confidence; })
      .def("toString", [](const se::ContrastPatternStatistics& s) {
        return "left=" + std::to_string(s.left_count) + ", right=" + std::to_string(s.right_count) +
               ", contrast=" + std::string(py::repr(py::float_(s.contrast))) +
               ", confidence=" + std::string(py::repr(py::float_(s.confidence)));
      });
  // sequence and statistics hand out copies, so what they return stays valid after the pattern
  // itself is gone.
  py::class_<se::CommonPattern>(m, "CommonPattern", "A mined common pattern.")
      .def("sequence", [](const se::CommonPattern& p) { return SequenceHandle{p.sequence}; })
      .def("statistics", [](const se::CommonPattern& p) { return p.statistics; })
      .def("sequenceID", [](const se::CommonPattern& p) { return p.id; })
      .def("toString", [](const se::CommonPattern& p) {
        return std::to_string(p.id) + ": " + se::to_string(p.sequence) + " (support " +
               std::string(py::repr(py::float_(p.statistics.support))) + ")";
      });
  py::class_<se::ContrastPattern>(m, "ContrastPattern", "A mined contrast pattern.")
      .def("sequence", [](const se::ContrastPattern& p) { return SequenceHandle{p.sequence}; })
      .def("statistics", [](const se::ContrastPattern& p) { return p.statistics; })
      .def("sequenceID", [](const se::ContrastPattern& p) { return p.id; })
      .def("toString", [](const se::ContrastPattern& p) {
        return std::to_string(p.id) + ": " + se::to_string(p.sequence) + " (contrast " +
               std::string(py::repr(py::float_(p.statistics.contrast))) + ")";
      });

  py::class_<CommonPatternMiner>(m, "CommonPatternMiner", "Mining of common sub-sequences.")
      .def_static(
          "mine",
          [](const py::object& sequences, const py::object& min_support, const py::object& max_length) {
            // All Python input becomes C++ values before the GIL is released. The mined patterns
            // are turned into a Python list only after the lambda has returned, when the GIL is
            // held again.
            const auto db = database(sequences, "sequences");
            const double s = number_arg(min_support, "min_support");
            const auto len = int_arg(max_length, "max_length");
            Released release;
            return se::mine_common(db, s, len);
          },
          py::arg("sequences"), py::arg("min_support"), py::arg("max_length") = 5,
          "Patterns of up to max_length items with support at least min_support, depth first.");
  py::class_<ContrastPatternMiner>(m, "ContrastPatternMiner", "Mining of contrast sub-sequences.")
      .def_static(
          "mine",
          [](const py::object& left, const py::object& right, const py::object& min_support,
             const py::object& min_contrast, const py::object& max_length) {
            // The two groups are not interchangeable, since contrast is left support minus right
            // support: 0.75 against 0.5 gives 0.25, which passes a min_contrast of 0.25 but not
            // one of 0.3. The default of 0.0 also admits patterns equally frequent in both groups.
            const auto l = database(left, "left");
            const auto r = database(right, "right");
            const double s = number_arg(min_support, "min_support");
            const double c = number_arg(min_contrast, "min_contrast");
            const auto len = int_arg(max_length, "max_length");
            Released release;
            return se::mine_contrast(l, r, s, c, len);
          },
          py::arg("left"), py::arg("right"), py::arg("min_support"), py::arg("min_contrast") = 0.0,
          py::arg("max_length") = 5,
          "Common patterns of left whose support there exceeds that in right by at least min_contrast.");

  py::class_<TfIdf>(m, "TFIDF", "TF-IDF weights of the values in segments cut around anchor points.")
      .def_static(
          "fit",
          [](const py::dict& data_mts, const py::dict& label_mts, const py::object& anchor,
             const py::object& left_delta, const py::object& right_delta, const py::object& keys,
             const py::object& with_replacement) {
            // Checked up front, as the anchor is first called inside the loops: with empty label
            // series an object that cannot be called would otherwise go unnoticed.
            if (!PyCallable_Check(anchor.ptr())) throw py::type_error("anchor must be a filter function, not " + type_name(anchor));
            std::vector<std::int64_t> anchors;
            // Gathers anchor ticks over all label series, whose keys play no part. Ticks 10, 20,
            // 30 with values "a", "b", "a" and an anchor testing for "a" give 10 and 30. A tick
            // marked in two series is added twice, and the order is that of the dict.
            for (const auto& [key, series] : label_mts) {
              const py::object ticks = py::reinterpret_borrow<py::object>(series).attr("ticks");
              const py::object values = py::reinterpret_borrow<py::object>(series).attr("values");
              const auto n = py::len(ticks);
              for (std::size_t i = 0; i < n; ++i) {
                // Whatever the anchor returns is judged by Python truthiness, and an exception it
                // raises ends the fit. It is Python code, so this loop has to run with the GIL
                // held.
                if (py::bool_(anchor(values[py::int_(i)]))) anchors.push_back(ticks[py::int_(i)].cast<std::int64_t>());
              }
            }
            auto names = strings(keys, "keys");
            if (names.empty()) {
              for (const auto& [key, series] : data_mts) names.push_back(py::str(key));
              // Sorting makes the order of the series depend on their names and not on the order
              // in which the dict was filled. Names given by the caller keep the caller's order,
              // repeats included.
              std::sort(names.begin(), names.end());
            }
            std::vector<const se::StringBuffer*> series;
            for (const auto& name : names) {
              if (!data_mts.contains(name)) throw py::value_error("keys: no series '" + name + "' in data_mts");
              const py::object s = data_mts[py::str(name)];
              if (!py::isinstance<se::StringBuffer>(s)) {
                throw py::type_error("data_mts['" + name + "'] must be a StringSeries, not " + type_name(s));
              }
              // The pointers are borrowed from Python objects that data_mts keeps alive, so the
              // dict must go on holding these series until the segments have been cut.
              series.push_back(&s.cast<const se::StringBuffer&>());
            }
            const auto l = int_arg(left_delta, "left_delta");
            const auto r = int_arg(right_delta, "right_delta");
            const bool repl = flag_arg(with_replacement, "with_replacement");
            // From here on only C++ data is used: the anchors, the borrowed buffers and the parsed
            // numbers. The segments and the model are both built without the GIL.
            Released release;
            const auto docs = se::anchor_segments(anchors, series, l, r, repl);
            return TfIdf{se::TfIdfModel(docs)};
          },
          py::arg("data_mts"), py::arg("label_mts"), py::arg("anchor"), py::arg("left_delta"),
          py::arg("right_delta"), py::arg("keys"), py::arg("with_replacement"),
          "Fits the weights: data_mts and label_mts map keys to engine series (data: StringSeries); anchor\n"
          "marks the label values whose ticks cut segments; keys choose the data series (all when empty).")
      .def("terms", [](const TfIdf& t) { return t.model.terms(); })
      .def("idf", [](const TfIdf& t) { return py::array_t<double>(t.model.idf().size(), t.model.idf().data()); })
      .def("documentFrequency", [](const TfIdf& t) { return t.model.document_frequency(); })
      .def("documentCount", [](const TfIdf& t) { return t.model.documents(); })
      .def("weights",
           [](const TfIdf& t) {
             const auto rows = static_cast<py::ssize_t>(t.model.documents());
             const auto cols = static_cast<py::ssize_t>(t.model.terms().size());
             py::array_t<double> out({rows, cols});
             // Relies on the model's weights lying row by row, one row per document and one column
             // per entry of terms(). With 2 documents and 3 terms the weight of the last term in
             // the second document is element 5. Copying keeps the array independent of the
             // model's lifetime.
             std::copy(t.model.weights().begin(), t.model.weights().end(), out.mutable_data());
             return out;
           },
           "Documents x terms weights.")
      .def("weight", [](const TfIdf& t, const std::string& term) { return t.model.weight(term); }, py::arg("term"),
           "Mean weight of a term over the documents (0 for an unknown term).")
      .def("toString", [](const TfIdf& t) { return t.model.to_string(); })
      .def("__repr__", [](const TfIdf& t) { return t.model.to_string(); });
}

}  // namespace tavori::bindings
