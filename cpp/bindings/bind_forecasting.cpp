/*
 * Exposes online forecasting models, their settings, gap interpolators and a season-length
 * selector to Python. Calls on a model go from the Python object through model_of, which refuses
 * an uninitialised one, to the engine model, whose work runs under the object's mutex. Array
 * arguments become contiguous double or 64-bit integer buffers handed over as spans, and the
 * longer array work runs with the GIL released. Copying, comparing, pickling and undoing an
 * interrupted batch all rest on the same serialized state. Where both are used, the GIL is
 * released before the mutex is taken.
 */
#include <pybind11/stl.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "bind.hpp"
#include "tavori/forecasting/model.hpp"
#include "tavori/forecasting/seasons.hpp"
#include "tavori/forecasting/settings.hpp"

namespace tavori::bindings {

namespace tf = tavori::forecasting;

namespace {

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using TimeArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// The answer of `is_initialized`: true or false as a value, and callable, so
// `model.is_initialized` and `model.is_initialized()` both read the state.
struct InitializedFlag {
  // A snapshot taken when the property was read: a flag kept by the caller does not change when
  // the model later initialises or is reset.
  bool value;
};

struct Interpolator {
  tf::Interpolation spec;
};

// A model and the lock that keeps threads apart: calls that release the GIL
// (sequence updates, forecasts over arrays) must not overlap other calls.
struct ForecastingModel {
  // update_whole may replace this pointer when it restores a model, so a reference to the pointee
  // must not be kept once the lock is gone.
  std::unique_ptr<tf::Model> model;
  // Held by pointer because a std::mutex cannot be moved, while this struct is returned by value
  // from the factories. It also lets const methods lock it. Each newly built model gets a mutex of
  // its own.
  std::unique_ptr<std::mutex> guard = std::make_unique<std::mutex>();

  std::string state() const {
    // The mutex is not recursive, so state() must not be called by code that already holds guard.
    // The lock ends with the return, which lets a caller take the states of two models one after
    // the other.
    std::lock_guard lock(*guard);
    return model->serialize();
  }
};

// The model behind a Python object.  An object made by
// ForecastingModel.__new__ without __init__ holds none: refused before its
// (unconstructed) members are touched.
ForecastingModel& model_of(py::handle self, const char* what = "the model") {
  // The type test comes first because the lookup below reads the object as a pybind11 instance of
  // exactly this registered type. The text in `what` only names the argument in the error, as when
  // __eq__ passes "the other model".
  if (!py::isinstance<ForecastingModel>(self)) {
    throw py::type_error(std::string(what) + " must be a ForecastingModel, not " +
                         py::str(py::type::of(self)).cast<std::string>());
  }
  auto* inst = reinterpret_cast<py::detail::instance*>(self.ptr());
  // Looks at the raw instance instead of using py::cast, since the question is whether the holder
  // was ever constructed. Python allocates the object in __new__, but pybind11 fills in value and
  // holder only when __init__ or unpickling runs.
  auto v_h = inst->get_value_and_holder(py::detail::get_type_info(typeid(ForecastingModel)));
  if (!v_h || !v_h.holder_constructed() || v_h.value_ptr() == nullptr) {
    throw py::type_error("ForecastingModel is not initialised: make it with ForecastingModel(kind, settings), "
                         "a forecasters factory or pickle.loads");
  }
  auto& m = *static_cast<ForecastingModel*>(v_h.value_ptr());
  // Callers dereference both pointers without testing them again, so this check is what they rely
  // on.
  if (!m.model || !m.guard) throw py::type_error("ForecastingModel is not initialised");
  return m;
}

// A method on the model, run under its lock.
template <typename Fn>
auto locked(Fn fn) {
  // The wrapper's return type is deduced by value, so the result is copied out before the lock is
  // dropped and no reference into the model escapes. Since fn runs with the mutex held, it must
  // work on the tf::Model it is given and not call state() or anything else that locks the same
  // object.
  return [fn](py::handle self_obj) {
    ForecastingModel& self = model_of(self_obj);
    std::lock_guard lock(*self.guard);
    return fn(*self.model);
  };
}

std::string interpolator_kind_name(tf::InterpolatorKind kind) {
  // Any kind other than linear reads as "none", a word make_interpolator does not accept.
  return kind == tf::InterpolatorKind::kLinear ? "linear" : "none";
}

// A size of an interpolator: at least 1, and it fits in the engine's 32-bit field.
std::int32_t interpolator_size(const char* name, std::int64_t size) {
  // Checked while the size is still 64 bits wide: 4294967297 would become 1 after the cast below
  // and pass for a valid size.
  if (size < 1 || size > std::numeric_limits<std::int32_t>::max()) {
    throw py::value_error(std::string(name) + " must be between 1 and " +
                          std::to_string(std::numeric_limits<std::int32_t>::max()) + ", not " + std::to_string(size));
  }
  return static_cast<std::int32_t>(size);
}

Interpolator make_interpolator(const std::string& kind, std::int64_t history_size,
                               std::int64_t future_size) {
  if (kind != "linear") throw py::value_error("unknown interpolator kind '" + kind + "'");
  Interpolator out{{tf::InterpolatorKind::kLinear, interpolator_size("history_size", history_size),
                    interpolator_size("future_size", future_size)}};
  // Checks the interpolator when it is built, not first when a model uses it: the sizes are put
  // into otherwise default settings and passed to the engine's own validation.
  tf::Settings probe;
  probe.interpolation = out.spec;
  tf::validate("arma", probe);
  return out;
}

// A setting from its Python value: bool, int, or an Interpolator or None.
// An integer beyond the setting's range is a ValueError naming the range.
template <typename T>
void set_setting(T& out, py::handle value, const std::string& name) {
  if constexpr (std::is_same_v<T, tf::Interpolation>) {
    // None has to be handled before the cast, because it cannot be cast to a reference to an
    // Interpolator. It resets the setting to a default-constructed Interpolation.
    out = value.is_none() ? tf::Interpolation{} : py::cast<const Interpolator&>(value).spec;
  } else {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      // A bool is a subclass of int in Python, so it is excluded here and goes straight to the
      // cast below, as does a value that is no Python int at all.
      if (py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
        // -1 is both a legal value and the C API's error marker, so only a pending Python
        // exception tells the two apart.
        if (overflow == 0 && v == -1 && PyErr_Occurred()) throw py::error_already_set();
        // Without this test an integer too large for T would fail in the cast below, and
        // settings_from would report it as a wrong type. For a 32-bit setting, 3000000000 stops
        // here with the limits -2147483648 and 2147483647 in the message.
        if (overflow != 0 || v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
          throw py::value_error("forecasting setting '" + name + "' must be between " +
                                std::to_string(std::numeric_limits<T>::min()) + " and " +
                                std::to_string(std::numeric_limits<T>::max()) + ", not " +
                                py::repr(value).cast<std::string>());
        }
      }
    }
    out = py::cast<T>(value);
  }
}

// A setting as its Python value.
template <typename T>
py::object setting_value(const T& value) {
  if constexpr (std::is_same_v<T, tf::Interpolation>) {
    // The counterpart of set_setting, which reads None as no interpolator; the settings dict read
    // from a model can thus be passed back to build another.
    return value.kind == tf::InterpolatorKind::kNone ? py::none() : py::cast(Interpolator{value});
  } else {
    return py::cast(value);
  }
}

// The Python type a setting takes.
template <typename T>
py::object setting_type() {
  if constexpr (std::is_same_v<T, tf::Interpolation>) {
    // Needs the Interpolator class to be registered already, which bind_forecasting has done by
    // the time Python can call setting_types.
    return py::type::of<Interpolator>();
  } else if constexpr (std::is_same_v<T, bool>) {
    // A temporary Python object is made just to ask for its type, which yields the built-in bool
    // here and int in the branch below.
    return py::type::of(py::bool_());
  } else {
    return py::type::of(py::int_());
  }
}

// Calls fn(name, value) for every setting: the plain ones in table order, then
// the interpolator (the order the settings dict has always had).
template <typename Fn>
void for_each_setting(const tf::Settings& s, Fn fn) {
  // Two passes over the same table: the first lets through the fields that are not an
  // Interpolation, the second only those that are. Each field matches exactly one pass, so fn sees
  // it once.
  for (const bool nested : {false, true}) {
    for (const tf::SettingField& field : tf::kSettingFields) {
      // The variant holds a pointer to a member of Settings, and visiting it recovers the field's
      // static type. fn is therefore compiled for every setting type and must accept them all,
      // which is why the callers pass generic lambdas.
      std::visit(
          [&](auto member) {
            const auto& value = s.*member;
            if (std::is_same_v<std::remove_cvref_t<decltype(value)>, tf::Interpolation> == nested) {
              fn(py::str(field.name.data(), field.name.size()), value);
            }
          },
          field.member);
    }
  }
}

// Settings from a dict keyed by setting name (tf::kSettingFields).
tf::Settings settings_from(const py::dict& given) {
  // Starts from the defaults, so a key missing from the dict keeps its default value; an empty
  // dict gives plain default settings.
  tf::Settings s;
  for (const auto& [key, value] : given) {
    const auto name = py::cast<std::string>(key);
    const tf::SettingField* field = tf::find_setting(name);
    if (field == nullptr) throw py::value_error("unknown forecasting setting '" + name + "'");
    // Only a failed cast is reworded as a TypeError. The range error thrown by set_setting is a
    // ValueError, not a cast_error, and passes through with its own message.
    try {
      std::visit([&](auto member) { set_setting(s.*member, value, name); }, field->member);
    } catch (const py::cast_error&) {
      throw py::type_error("forecasting setting '" + name + "' has the wrong type: " +
                           py::str(py::type::of(value)).cast<std::string>());
    }
  }
  return s;
}

py::dict settings_to_dict(const tf::Settings& s) {
  py::dict d;
  for_each_setting(s, [&](const py::str& name, const auto& value) { d[name] = setting_value(value); });
  return d;
}

// Every setting name with the Python type it takes (bool, int or Interpolator).
py::dict setting_types() {
  py::dict d;
  // The values of this default Settings are not used; they only carry the static type of each
  // field to setting_type.
  for_each_setting(tf::Settings{}, [&](const py::str& name, const auto& value) {
    d[name] = setting_type<std::remove_cvref_t<decltype(value)>>();
  });
  return d;
}

bool is_plain_number(py::handle h) {
  // True and False are left to the array path, where they become a zero-dimensional 1.0 or 0.0. A
  // NumPy float64 counts as a plain number because it derives from Python's float, while a NumPy
  // integer scalar also takes the array path.
  return py::isinstance<py::float_>(h) || (py::isinstance<py::int_>(h) && !py::isinstance<py::bool_>(h));
}

// Batches from this length on can be stopped by a signal: their state is
// taken first, which costs about what a batch of this length does.  A shorter
// batch runs to its end (a re-estimation it calls for included).
constexpr std::size_t kStoppableBatch = 4096;

// Runs an update of `rows` values of the model without the GIL.  A signal that
// stops it puts the model back as it was before the call (read back from its
// state).
template <typename Fn>
void update_whole(ForecastingModel& self, std::size_t rows, Fn&& update) {
  const bool stoppable = rows >= kStoppableBatch;
  // Declared before the lock on purpose. The mutex is then awaited without the GIL, and on the way
  // out it is dropped before the GIL is taken back. In the other order, this thread could hold the
  // mutex while waiting for the GIL, and a thread holding the GIL could wait for the mutex, so
  // neither would go on.
  Released release(stoppable);
  std::lock_guard lock(*self.guard);
  std::string before;
  // Taken under the lock, so that no other update can slip in between the saved state and the
  // batch. With 4095 rows nothing is saved; with 4096 the whole state is.
  if (stoppable) before = self.model->serialize();
  try {
    update(*self.model);
  } catch (const tavori::Interrupted&) {
    // The interrupted model may have taken in part of the batch, so it is replaced as a whole and
    // the exception goes on to the caller. Other exceptions are not caught here and leave the
    // model as the update left it.
    self.model = tf::Model::deserialize(before);
    throw;
  }
}

// Values with their exogenous rows (a matrix with one row per value, or an
// empty sequence for no exogenous columns).
void update_exogenous(ForecastingModel& self, py::handle values_in, py::handle rows_in) {
  auto values = DoubleArray::ensure(values_in);
  auto rows = DoubleArray::ensure(rows_in);
  // ensure returns an empty handle and clears the Python error when a conversion fails, so the
  // failure has to be tested for here.
  if (!values || !rows) throw py::type_error("update_model takes the values and their exogenous rows");
  if (values.ndim() != 1) throw py::value_error("the values must be one-dimensional");
  std::size_t width = 0;
  if (rows.ndim() == 2) {
    // For 3 values a 2 x 4 matrix is refused, but a 0 x 4 one has no elements and passes as "no
    // exogenous columns".
    if (rows.shape(0) != values.shape(0) && rows.size() > 0) {
      throw py::value_error("update_model needs one exogenous row per value (" + std::to_string(values.shape(0)) +
                            " values, " + std::to_string(rows.shape(0)) + " rows)");
    }
    width = static_cast<std::size_t>(rows.shape(1));
    if (rows.shape(0) != values.shape(0)) width = 0;  // an empty matrix
  } else if (!(rows.ndim() == 1 && rows.size() == 0)) {
    throw py::value_error("the exogenous rows must form a matrix with one row per value, or be empty");
  }
  std::span<const double> v(values.data(), static_cast<std::size_t>(values.size()));
  // The rows lie one after another: with width 2, the row of value i is x[2i] and x[2i + 1]. Width
  // 0 always goes with an empty span.
  std::span<const double> x(rows.data(), width == 0 ? 0 : static_cast<std::size_t>(rows.size()));
  update_whole(self, v.size(), [&](tf::Model& model) { model.update(v, x, width); });
}

constexpr double kTwo63 = 9223372036854775808.0;  // 2^63

// Update time from a whole number held as a double; `where` names it in errors.
std::int64_t whole_time(double t, const std::string& where) {
  // NaN is tested first because it differs from itself and would otherwise be reported as not
  // whole. Infinity equals its own truncation, so it needs its own test to get a fitting message.
  if (std::isnan(t)) throw py::value_error(where + " is NaN: update times must be integers");
  if (std::isinf(t)) throw py::value_error(where + " is infinite: update times must be integers");
  if (t != std::trunc(t)) {
    throw py::value_error(where + " (" + py::repr(py::float_(t)).cast<std::string>() +
                          ") is not a whole number: update times must be integers");
  }
  // The upper bound is strict because the largest signed 64-bit integer has no exact double:
  // 9223372036854775807 rounds to 2^63, which does not fit. The lower bound -2^63 is exact and
  // allowed. Past this test the cast below is well defined.
  if (!(t >= -kTwo63 && t < kTwo63)) {
    throw py::value_error(where + " (" + py::repr(py::float_(t)).cast<std::string>() +
                          ") is out of range: update times must fit in a signed 64-bit integer");
  }
  return static_cast<std::int64_t>(t);
}

std::string time_position(py::ssize_t i) { return "update time at position " + std::to_string(i); }

// Update times from a Python integer or number, or a one-dimensional sequence
// of them; whole numbers only, within the signed 64-bit range (no truncation,
// no wrapping).  std::nullopt: not numbers at all.
std::optional<std::vector<std::int64_t>> update_times(py::handle time, bool& scalar) {
  scalar = false;
  // Python integers are read directly, never through a double, so large times such as 2^53 + 1
  // stay exact. A bool is an int here, so True is time 1.
  if (py::isinstance<py::int_>(time)) {
    scalar = true;
    int overflow = 0;
    const long long t = PyLong_AsLongLongAndOverflow(time.ptr(), &overflow);
    if (overflow != 0) {
      throw py::value_error("update time " + py::repr(time).cast<std::string>() +
                            " is out of range: update times must fit in a signed 64-bit integer");
    }
    // As in set_setting, -1 alone does not mean failure.
    if (t == -1 && PyErr_Occurred()) throw py::error_already_set();
    return std::vector<std::int64_t>{t};
  }
  if (py::isinstance<py::float_>(time)) {
    scalar = true;
    // 3.0 becomes time 3, while 3.5 is refused, not rounded.
    return std::vector<std::int64_t>{whole_time(time.cast<double>(), "update time")};
  }
  auto arr = py::array::ensure(time);
  if (!arr) return std::nullopt;
  // Tells the caller that a single time was given: a zero-dimensional array, such as one made from
  // a NumPy scalar, counts as one.
  scalar = arr.ndim() == 0;
  const char kind = arr.dtype().kind();
  const auto n = arr.size();
  std::vector<std::int64_t> out(static_cast<std::size_t>(n));
  // Signed integers and booleans fit in 64 bits whatever their width, so they need no range check.
  // The conversion also makes the data contiguous, which the flat copy relies on.
  if (kind == 'i' || kind == 'b') {
    auto t = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(arr);
    std::copy(t.data(), t.data() + n, out.begin());
  } else if (kind == 'u') {
    // Read as unsigned first, since converting directly to signed would turn 2^63 into a negative
    // time without an error.
    auto t = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>::ensure(arr);
    for (py::ssize_t i = 0; i < n; ++i) {
      if (t.data()[i] > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw py::value_error((scalar ? std::string("update time") : time_position(i)) + " (" +
                              std::to_string(t.data()[i]) +
                              ") is out of range: update times must fit in a signed 64-bit integer");
      }
      out[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(t.data()[i]);
    }
  } else if (kind == 'f') {
    // An empty Python list arrives here too, because NumPy gives it a float type; the loop does
    // not run and the result is an empty vector.
    auto t = DoubleArray::ensure(arr);
    for (py::ssize_t i = 0; i < n; ++i) {
      out[static_cast<std::size_t>(i)] =
          whole_time(t.data()[i], scalar ? std::string("update time") : time_position(i));
    }
  } else if (kind == 'O') {
    throw py::value_error("update times must be integers within the signed 64-bit range (got a sequence of "
                          "objects, such as integers too large or None)");
  } else {
    // Strings, dates and other kinds end here, and update_model turns the empty result into its
    // TypeError.
    return std::nullopt;
  }
  if (!scalar && arr.ndim() != 1) {
    throw py::value_error("update_model takes a time and a value, or two one-dimensional sequences");
  }
  return out;
}

void update_model(py::handle self_obj, py::handle time, py::handle value) {
  ForecastingModel& self = model_of(self_obj);
  // A time is an integer, a NumPy integer scalar included; anything else is
  // the values of an exogenous model.
  const bool one_time = py::isinstance<py::int_>(time) || (!py::isinstance<py::array>(time) && PyIndex_Check(time.ptr()));
  if (self.model->takes_exogenous() && !one_time) {
    // For this call the two arguments change meaning: the first holds the values and the second
    // their exogenous rows.
    update_exogenous(self, time, value);
    return;
  }
  bool scalar = false;
  const auto times = update_times(time, scalar);
  auto values = DoubleArray::ensure(value);
  if (!times || !values) throw py::type_error("update_model takes a time and a value, or a sequence of each");
  // A single observation is applied with the GIL held and without a saved state, unlike the batch
  // path below.
  if (scalar && values.ndim() == 0) {
    std::lock_guard lock(*self.guard);
    self.model->update((*times)[0], *values.data());
    return;
  }
  // Rejects mixed shapes, such as one time with a list of values or a list of times with one
  // value.
  if (scalar || values.ndim() != 1) {
    throw py::value_error("update_model takes a time and a value, or two one-dimensional sequences");
  }
  std::span<const std::int64_t> t(*times);
  std::span<const double> v(values.data(), static_cast<std::size_t>(values.size()));
  // The spans point into times and values, which live until this function returns, and
  // update_whole runs the callback before it returns.
  update_whole(self, v.size(), [&](tf::Model& model) { model.update(t, v); });
}

// Forecasts at a time, or at every element of an array of times in one pass.
py::object forecast_at(py::handle self_obj, py::handle time) {
  const ForecastingModel& self = model_of(self_obj);
  if (is_plain_number(time)) {
    const double t = time.cast<double>();
    std::lock_guard lock(*self.guard);
    return py::cast(self.model->forecast_at(t));
  }
  auto times = DoubleArray::ensure(time);
  // None needs its own test because NumPy converts it to a NaN of type double, so ensure would
  // accept it.
  if (!times || time.is_none()) throw py::type_error("a time must be a number or an array of numbers");
  if (times.ndim() == 0) {
    std::lock_guard lock(*self.guard);
    return py::cast(self.model->forecast_at(*times.data()));
  }
  // The result takes the shape of the input, so 2 x 3 times give 2 x 3 forecasts; the engine sees
  // both as flat runs of 6 values in the same order.
  DoubleArray out(std::vector<py::ssize_t>(times.shape(), times.shape() + times.ndim()));
  const auto n = static_cast<std::size_t>(times.size());
  std::span<const double> src(times.data(), n);
  std::span<double> dst(out.mutable_data(), n);
  {
    // Same order as in update_whole: GIL released first, mutex second, both undone in reverse.
    Released release;
    std::lock_guard lock(*self.guard);
    self.model->forecast_at(src, dst);
  }
  return out;
}

py::object bounds_at(py::handle self_obj, py::handle time, double confidence) {
  const ForecastingModel& self = model_of(self_obj);
  if (is_plain_number(time)) {
    const double t = time.cast<double>();
    tf::Bounds b;
    {
      // The lock covers only the engine call; the tuple is built from the copied bounds after it
      // is released.
      std::lock_guard lock(*self.guard);
      b = self.model->bounds_at(t, confidence);
    }
    return py::make_tuple(b.lower, b.upper);
  }
  auto times = DoubleArray::ensure(time);
  if (!times || time.is_none()) throw py::type_error("a time must be a number or an array of numbers");
  if (times.ndim() == 0) {
    tf::Bounds b;
    {
      std::lock_guard lock(*self.guard);
      b = self.model->bounds_at(*times.data(), confidence);
    }
    return py::make_tuple(b.lower, b.upper);
  }
  // One pass: one forecast path and one variance growth for all the times.
  const std::vector<py::ssize_t> shape(times.shape(), times.shape() + times.ndim());
  // Both arrays are created while the GIL is still held and have the shape of the times, so an
  // element of lower and the one at the same index of upper belong to the same time.
  DoubleArray lower(shape), upper(shape);
  const auto n = static_cast<std::size_t>(times.size());
  {
    Released release;
    std::lock_guard lock(*self.guard);
    self.model->bounds_at(std::span<const double>(times.data(), n), confidence,
                          std::span<double>(lower.mutable_data(), n), std::span<double>(upper.mutable_data(), n));
  }
  return py::make_tuple(lower, upper);
}

double forecast_ahead(py::handle self_obj, std::int64_t steps, py::handle row_in) {
  const ForecastingModel& self = model_of(self_obj);
  std::vector<double> row;
  if (!row_in.is_none()) {
    auto arr = DoubleArray::ensure(row_in);
    if (!arr) throw py::type_error("the exogenous row must be a sequence of numbers");
    if (arr.ndim() > 1) {
      // Accepts a matrix only if its last axis holds all the elements: 1 x 3 passes as a row of
      // three, while 2 x 3 has 6 elements against 3 and is refused.
      if (arr.size() != (arr.ndim() > 0 ? arr.shape(arr.ndim() - 1) : 1))
        throw py::value_error("forecast_ahead takes one exogenous row");
    }
    // Without a row argument the vector stays empty. A plain number gives a row with one element.
    row.assign(arr.data(), arr.data() + arr.size());
  }
  std::lock_guard lock(*self.guard);
  return self.model->forecast_ahead(steps, row);
}

ForecastingModel from_bytes(std::string_view state) {
  // Builds a new engine model and a new mutex from the state, so a copy shares nothing with its
  // source through this struct.
  return ForecastingModel{tf::Model::deserialize(state)};
}

}  // namespace

void bind_forecasting(py::module_ m) {
  py::class_<InitializedFlag>(m, "InitializedFlag",
                              "Whether a model can forecast: true or false as a value, and "
                              "callable with no arguments for the same answer.")
      .def("__bool__", [](const InitializedFlag& f) { return f.value; })
      .def("__call__", [](const InitializedFlag& f) { return f.value; })
      .def("__eq__", [](const InitializedFlag& f, py::object other) {
        if (py::isinstance<InitializedFlag>(other)) return f.value == other.cast<InitializedFlag>().value;
        // Anything else is compared as Python would compare True or False, so a flag that is set
        // equals True and also 1.
        return py::bool_(f.value).equal(other);
      })
      .def("__hash__", [](const InitializedFlag& f) { return py::hash(py::bool_(f.value)); })
      .def("__repr__", [](const InitializedFlag& f) { return f.value ? "True" : "False"; });

  py::class_<Interpolator>(m, "Interpolator",
                           "How a model fills the missing steps of a gap in its times.")
      .def(py::init(&make_interpolator), py::arg("kind"), py::arg("history_size"),
           py::arg("future_size"))
      .def_property_readonly("kind", [](const Interpolator& i) { return interpolator_kind_name(i.spec.kind); })
      .def_property_readonly("history_size", [](const Interpolator& i) { return i.spec.history_size; })
      .def_property_readonly("future_size", [](const Interpolator& i) { return i.spec.future_size; })
      .def("__eq__", [](const Interpolator& a, const Interpolator& b) {
        return a.spec.kind == b.spec.kind && a.spec.history_size == b.spec.history_size &&
               a.spec.future_size == b.spec.future_size;
      })
      .def("__repr__", [](const Interpolator& i) {
        return "Interpolator('" + interpolator_kind_name(i.spec.kind) + "', " +
               std::to_string(i.spec.history_size) + ", " + std::to_string(i.spec.future_size) + ")";
      })
      .def(py::pickle(
          [](const Interpolator& i) {
            return py::make_tuple(interpolator_kind_name(i.spec.kind), i.spec.history_size,
                                  i.spec.future_size);
          },
          [](const py::tuple& t) {
            // The tuple is kind, history size and future size, in the order the function above
            // writes them. Rebuilding goes through make_interpolator, so a restored object meets
            // the same checks as a new one.
            if (t.size() != 3) throw py::value_error("bad interpolator state");
            return make_interpolator(t[0].cast<std::string>(), t[1].cast<std::int64_t>(),
                                     t[2].cast<std::int64_t>());
          }));

  py::class_<ForecastingModel>(m, "ForecastingModel", R"doc(Online forecasting model.

ForecastingModel(kind, settings) with kind "holt_winters", "arima", "arma",
"bats", "auto" or one of the exogenous kinds "arimax", "arimax_palr",
"arimax_rsar", "arimax_rar", "arimax_dmlr", and settings a dict keyed by
setting name.  The model learns one (time, value) observation at a time (an
exogenous model: values with their exogenous rows), initialises when its
training block is full, re-estimates as its history grows, forecasts at any
time and gives prediction bounds.  Pickling and copying write and read its
whole state.)doc")
      .def(py::init([](const std::string& kind, const py::dict& settings) {
             // The default dict is one object shared by all calls, which works because
             // settings_from only reads it.
             return ForecastingModel{tf::make_model(kind, settings_from(settings))};
           }),
           py::arg("kind"), py::arg("settings") = py::dict())
      .def("update_model", &update_model, py::arg("time"), py::arg("value"),
           "Takes one observation (time, value), or two sequences of them in time order (one "
           "batch: the model estimates at most once, at its end). Times are whole numbers within "
           "the signed 64-bit range. Non-finite values are skipped; a time that is not a whole "
           "number, is out of range or is not after the last update raises ValueError.")
      .def("reset_model", locked([](tf::Model& m) { m.reset(); }),
           "Forgets everything learned; the settings stay.")
      .def("forecast_at", &forecast_at, py::arg("time"),
           "Forecast for a time (or an array of times, in one pass): steps ahead after the last "
           "update, or the one-step forecast the model made for a past time. NaN before "
           "initialisation.")
      .def("forecast_ahead", &forecast_ahead, py::arg("steps"), py::arg("exogenous_row") = py::none(),
           "Forecast the given number of steps after the last update. An exogenous model takes "
           "the exogenous row of that step (required once it has exogenous columns); other "
           "models ignore it.")
      .def_property_readonly("takes_exogenous", locked([](const tf::Model& m) { return m.takes_exogenous(); }))
      .def("bounds_at", &bounds_at, py::arg("time"), py::arg("confidence") = 0.95,
           "(lower, upper) prediction bounds at a confidence level in (0, 1).")
      .def_property_readonly("is_initialized",
                             locked([](const tf::Model& m) { return InitializedFlag{m.is_initialized()}; }))
      .def_property_readonly("no_model_reason", locked([](const tf::Model& m) { return m.no_model_reason(); }),
                             "Why the model has made none yet (too few values, values its kind cannot take, "
                             "overflow); empty once initialised.")
      .def_property_readonly("last_time_updated", locked([](const tf::Model& m) { return m.last_time_updated(); }))
      .def_property_readonly("average_interval", locked([](const tf::Model& m) { return m.average_interval(); }),
                             "Mean spacing of the update times, 0 before the second update.")
      .def_property_readonly("grid_step", locked([](const tf::Model& m) { return m.grid_step(); }),
                             "Step of the model's time grid, the median spacing of the update times (robust "
                             "to a few long gaps): forecast_at counts the steps ahead of a time in it. 0 before "
                             "the second update.")
      .def_property_readonly("error_variance", locked([](const tf::Model& m) { return m.error_variance(); }))
      .def_property_readonly("observations", locked([](const tf::Model& m) { return m.observations(); }))
      .def_property_readonly("kind", locked([](const tf::Model& m) { return m.kind(); }))
      .def_property_readonly("settings", locked([](const tf::Model& m) { return settings_to_dict(m.settings()); }))
      .def_static("setting_types", &setting_types,
                  "Every setting name a settings dict may hold, with the Python type it takes "
                  "(bool, int or Interpolator), in the order of the settings property.")
      .def_property_readonly("parameters", locked([](const tf::Model& m) {
                               py::dict d;
                               // Copied into a Python dict under the lock, so changing the dict
                               // does not touch the model.
                               for (const auto& [k, v] : m.parameters()) d[py::str(k)] = v;
                               return d;
                             }))
      .def("__copy__", [](py::handle self) { return from_bytes(model_of(self).state()); })
      .def("__deepcopy__", [](py::handle self, py::dict) { return from_bytes(model_of(self).state()); },
           py::arg("memo"))
      .def("__eq__",
           [](py::handle self, py::object other) {
             // Two models are equal when their serialized states match byte for byte, settings and
             // learned values included as far as the state holds them. The states are taken one
             // after the other, never under both locks, so comparing a model with itself does not
             // block.
             const std::string mine = model_of(self).state();
             // Tested before model_of, which would raise a TypeError for a foreign object where a
             // comparison should just give False.
             if (!py::isinstance<ForecastingModel>(other)) return false;
             return mine == model_of(other, "the other model").state();
           })
      .def("__repr__", locked([](const tf::Model& m) {
             return "ForecastingModel('" + m.kind() + "', initialized=" + (m.is_initialized() ? "True" : "False") +
                    ", observations=" + std::to_string(m.observations()) + ")";
           }))
      .def(py::pickle([](py::handle self) { return py::bytes(model_of(self).state()); },
                      [](const py::bytes& state) { return from_bytes(std::string_view(state)); }));

  py::class_<tf::SeasonPicker>(m, "SeasonPicker", R"doc(Season-length selector.

SeasonPicker(sub_season_percent_delta): season lengths from the periodogram
of a regularly spaced series; a season whose length divides a stronger one's
within sub_season_percent_delta percent is a harmonic and not reported.)doc")
      .def(py::init<double>(), py::arg("sub_season_percent_delta"))
      .def_property_readonly("sub_season_percent_delta", &tf::SeasonPicker::sub_season_percent_delta)
      .def("getSeasonLength",
           [](const tf::SeasonPicker& self, const DoubleArray& values) {
             if (values.ndim() != 1) throw py::value_error("the values must be one-dimensional");
             std::span<const double> y(values.data(), static_cast<std::size_t>(values.size()));
             // Released after the checks, which may raise Python errors, and taken back when the
             // lambda ends, before pybind11 converts the result. No mutex is involved, so calls on
             // one picker may overlap; only const methods are used.
             Released release;
             return self.season_length(y);
           },
           py::arg("values"),
           "The strongest season length, 1 when there is none, -1 for too little data.")
      .def("getMultiSeasonLength",
           [](const tf::SeasonPicker& self, std::int64_t max_seasons, const DoubleArray& values) {
             if (values.ndim() != 1) throw py::value_error("the values must be one-dimensional");
             std::span<const double> y(values.data(), static_cast<std::size_t>(values.size()));
             // The returned lengths become a Python list only after this object has given the GIL
             // back to the thread.
             Released release;
             return self.multi_season_length(max_seasons, y);
           },
           py::arg("max_seasons"), py::arg("values"),
           "Up to max_seasons season lengths, strongest first; [-1] for too little data.")
      .def("__repr__", [](const tf::SeasonPicker& self) {
        // Python's own repr gives the short form that reads back to the same number, so 5 shows as
        // 5.0 and not as 5.000000.
        return "SeasonPicker(" + py::repr(py::float_(self.sub_season_percent_delta())).cast<std::string>() + ")";
      });
}

}  // namespace tavori::bindings
