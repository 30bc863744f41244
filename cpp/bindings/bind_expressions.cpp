// Engine expressions: the five factory classes (Expressions, BooleanExpressions,
// NumberExpressions, StringExpressions, RecordExpressions), the expression
// object they make, and its evaluation on one value or on a whole series
// buffer in one call.
#include "arguments.hpp"
#include "bind.hpp"
#include "tavori/series/buffer.hpp"
#include "tavori/series/expressions.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavori::bindings {

namespace se = tavori::series;
namespace ex = tavori::series::expr;

namespace {

using RecordBuffer = se::SeriesBuffer<py::object>;

// The Python face of an expression tree.
struct Expression {
  // A pointer-like handle to the root node. One node can serve as operand in several places, which
  // is why add_node tracks nodes by address.
  ex::Expr e;
};

// A boolean expression used as a filter function.
struct ExpressionFilter {
  // Its kind is Boolean or Object: filter_of is the one place that makes this struct, both for
  // toFilterFunction and for unpickling.
  ex::Expr e;
};

// Empty types that give pybind11 a distinct C++ type per factory class. The classes get static
// functions and no constructor, so Python code cannot instantiate them.
struct ExpressionsTag {};
struct BooleanExpressionsTag {};
struct NumberExpressionsTag {};
struct StringExpressionsTag {};
struct RecordExpressionsTag {};

// NumPy's types, looked up once and kept for the life of the process.
struct NumpyTypes {
  py::object bool_, integer, floating, ndarray;
};

// The struct is allocated once and deliberately not freed: a static destructor would drop Python
// references at process exit, when the interpreter may already be gone.
const NumpyTypes& numpy_types() {
  static const auto* t = [] {
    const py::module_ np = py::module_::import("numpy");
    return new NumpyTypes{np.attr("bool_"), np.attr("integer"), np.attr("floating"), np.attr("ndarray")};
  }();
  return *t;
}

// Lists and records nest at most this deep (a list holding itself would not end).
constexpr int kMaxDepth = 100;

const char* kAllowedValues =
    "None, bool, int, float, str, list, tuple, set, dict, or a NumPy number or array";

// Converts a host value recursively. `where` names the value in error messages, and depth counts
// the containers around it, 0 for the outermost value.
ex::Value to_value(py::handle v, const std::string& where, int depth = 0);

// A host value as an engine value; `where` names it (as "value <position>"
// when it is null) in the error.
ex::Value to_value_at(py::handle v, std::size_t position) {
  PyObject* p = v.ptr();
  if (PyFloat_Check(p)) return ex::Value(PyFloat_AS_DOUBLE(p));
  // The position text is built only after a failure. The first pass uses an empty name; when it
  // raises a TypeError, the value is converted again under a name such as "value 7", so that the
  // error says which one it was. Good values thus cost no string formatting.
  try {
    return to_value(v, "");
  } catch (const py::type_error&) {
    return to_value(v, "value " + std::to_string(position));
  }
}

// The order of the tests matters, since several Python types pass more than one of them. Exact and
// cheap checks on built-in types come first, and the isinstance tests against NumPy's types come
// last.
ex::Value to_value(py::handle v, const std::string& where, int depth) {
  PyObject* p = v.ptr();
  if (p == Py_None) return {};
  // Must precede the integer test: bool is a subclass of int in Python, so True would otherwise
  // arrive as the integer 1.
  if (PyBool_Check(p)) return ex::Value(p == Py_True);
  if (PyLong_Check(p)) {
    int overflow = 0;
    const long long i = PyLong_AsLongLongAndOverflow(p, &overflow);
    // An integer outside 64 bits continues as a double, so 2**63 becomes 9223372036854775808.0
    // with the usual rounding of large values. One too large even for a double, such as 10**400,
    // raises Python's OverflowError; the -1.0 return only signals failure together with a pending
    // exception.
    if (overflow != 0) {
      const double d = PyLong_AsDouble(p);
      if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
      return ex::Value(d);
    }
    return ex::Value(static_cast<std::int64_t>(i));
  }
  if (PyFloat_Check(p)) return ex::Value(PyFloat_AS_DOUBLE(p));
  if (PyUnicode_Check(p)) {
    Py_ssize_t n = 0;
    // The UTF-8 buffer belongs to the str object, so it is copied. Passing the length keeps
    // embedded NUL characters, and text that has no UTF-8 form, such as a lone surrogate, raises
    // the pending exception.
    const char* s = PyUnicode_AsUTF8AndSize(p, &n);
    if (!s) throw py::error_already_set();
    return ex::Value(std::string(s, static_cast<std::size_t>(n)));
  }
  const bool nested = PyDict_Check(p) || PyList_Check(p) || PyTuple_Check(p) || PyAnySet_Check(p);
  // Tested before any child is visited, which is what ends the recursion on a list that holds
  // itself. Containers at depths 0 to 99 pass, so 100 nested lists convert and the 101st is
  // refused; a plain number inside the 100th is still fine.
  if (nested && depth >= kMaxDepth) {
    throw py::value_error(where + " nests lists or dicts more than " + std::to_string(kMaxDepth) + " levels deep");
  }
  if (PyDict_Check(p)) {
    ex::Record r;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(p, &pos, &key, &item)) {
      // Keys that are no str go by their text, so {1: 2} becomes a record with the attribute "1".
      // Entries keep the dict's order.
      std::string name = PyUnicode_Check(key) ? py::handle(key).cast<std::string>() : std::string(py::str(key));
      r.emplace_back(std::move(name), to_value(item, where, depth + 1));
    }
    return ex::Value(std::move(r));
  }
  if (PyList_Check(p) || PyTuple_Check(p) || PyAnySet_Check(p)) {
    // Lists, tuples and sets all become an engine list. The original type is not kept, so (1, 2)
    // comes back from to_host as [1, 2], and a set's elements appear in its iteration order.
    ex::List l;
    for (const auto item : py::iter(v)) l.push_back(to_value(item, where, depth + 1));
    return ex::Value(std::move(l));
  }
  // Reached by NumPy scalars that are not subclasses of a Python type. A numpy.float64 is a Python
  // float and has been handled above, while a numpy.float32 gets here.
  const auto& np = numpy_types();
  if (py::isinstance(v, np.bool_)) return ex::Value(PyObject_IsTrue(p) == 1);
  // Goes through a Python int and back into this function, so a uint64 above the signed range
  // becomes a double by the same rule as a large Python int.
  if (py::isinstance(v, np.integer)) return to_value(py::int_(py::reinterpret_borrow<py::object>(v)), where, depth);
  if (py::isinstance(v, np.floating)) return ex::Value(py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>());
  // tolist gives nested Python lists, or a bare scalar for a 0-dimensional array. The depth is
  // passed on unchanged because the resulting list takes the array's own level.
  if (py::isinstance(v, np.ndarray)) return to_value(v.attr("tolist")(), where, depth);
  throw py::type_error(where + " of type " + type_name(v) + " cannot be evaluated by an expression; allowed: " +
                       kAllowedValues);
}

// The inverse of to_value. The case numbers are the positions of the alternatives in the engine
// value's variant: null, bool, 64-bit integer, double, string, list, then record. Reordering that
// variant means renumbering this switch.
py::object to_host(const ex::Value& v) {
  switch (v.data.index()) {
    case 0: return py::none();
    case 1: return py::bool_(std::get<bool>(v.data));
    case 2: return py::int_(std::get<std::int64_t>(v.data));
    case 3: return py::float_(std::get<double>(v.data));
    case 4: return py::str(std::get<std::string>(v.data));
    case 5: {
      const auto& l = *v.list();
      py::list out(l.size());
      for (std::size_t i = 0; i < l.size(); ++i) out[i] = to_host(l[i]);
      return out;
    }
    default: {
      py::dict out;
      // If a record holds a name twice, the later value overwrites the earlier one in the dict.
      for (const auto& [name, value] : *v.record()) out[py::str(name)] = to_host(value);
      return out;
    }
  }
}

// A builder call: a wrong operand kind is a TypeError, a bad pattern a ValueError.
template <class F>
Expression build(F&& f) {
  // KindError derives from std::invalid_argument, which pybind11 reports as ValueError; catching
  // it here is what turns a wrong operand kind into a TypeError. Other invalid_argument errors
  // pass through and stay ValueErrors. Errors raised by refuse inside f are already TypeErrors and
  // pass unchanged.
  try {
    return Expression{f()};
  } catch (const ex::KindError& e) {
    throw py::type_error(e.what());
  }
}

// Includes Python and NumPy booleans, so True is accepted where a number is expected. The built-in
// checks go first and spare the NumPy lookups for ordinary values.
bool is_number(py::handle v) {
  return PyBool_Check(v.ptr()) || PyLong_Check(v.ptr()) || PyFloat_Check(v.ptr()) ||
         py::isinstance(v, numpy_types().integer) || py::isinstance(v, numpy_types().floating) ||
         py::isinstance(v, numpy_types().bool_);
}

// Being noreturn, it lets the operand functions below end with a refusal and no dummy return
// value.
[[noreturn]] void refuse(py::handle v, const std::string& what, const char* allowed) {
  throw py::type_error(what + " must be " + allowed + ", not " + type_name(v) + " (" + std::string(py::repr(v)) + ")");
}

// Operands by position kind.  Engine expressions pass; plain values become
// constants where that is unambiguous; anything else is a TypeError.
ex::Expr numeric(py::handle v, const std::string& what) {
  // An engine expression passes whatever its kind. Whether that kind fits is left to the ex::
  // builder, whose KindError build turns into a TypeError.
  if (py::isinstance<Expression>(v)) return v.cast<const Expression&>().e;
  if (is_number(v)) return ex::constant(to_value(v, what), ex::Kind::Number);
  refuse(v, what, "an engine expression or a real number");
}

ex::Expr text(py::handle v, const std::string& what) {
  if (py::isinstance<Expression>(v)) return v.cast<const Expression&>().e;
  // A number is accepted as text, as in contains(x, 5). It is handed over as a number under the
  // kind String, not formatted here.
  if (PyUnicode_Check(v.ptr()) || is_number(v)) return ex::constant(to_value(v, what), ex::Kind::String);
  refuse(v, what, "an engine expression, a str or a number");
}

ex::Expr object(py::handle v, const std::string& what) {
  if (py::isinstance<Expression>(v)) return v.cast<const Expression&>().e;
  // Numbers and strings get their own narrower kinds before the general case, so the constant 5 is
  // of kind Number, while None or a list becomes a constant of kind Object.
  if (is_number(v)) return ex::constant(to_value(v, what), ex::Kind::Number);
  if (PyUnicode_Check(v.ptr())) return ex::constant(to_value(v, what), ex::Kind::String);
  // A tuple starting with None is taken for a field marker and refused, since it would otherwise
  // silently turn into a list constant. (None, "a") is refused; (1, None), the empty tuple and the
  // list [None, "a"] are not.
  if (py::isinstance<py::tuple>(v) && py::len(v) > 0 && v.cast<py::tuple>()[0].is_none()) {
    refuse(v, what, "an engine expression (a field marker must go through a builder)");
  }
  return ex::constant(to_value(v, what), ex::Kind::Object);
}

ex::Expr boolean(py::handle v, const std::string& what) {
  if (py::isinstance<Expression>(v)) return v.cast<const Expression&>().e;
  // Stricter than is_number: only a real Python bool is taken, so 1 and numpy.bool_ values are
  // refused.
  if (PyBool_Check(v.ptr())) return ex::constant(ex::Value(v.ptr() == Py_True), ex::Kind::Boolean);
  refuse(v, what, "a boolean engine expression or a bool");
}

std::string attribute_name(py::handle key) {
  // Follows the rule to_value uses for dict keys: a str is taken as it is, and 1 gives "1".
  if (PyUnicode_Check(key.ptr())) return key.cast<std::string>();
  return py::str(key);
}

// ---- evaluation over buffers and arrays ------------------------------------

template <class V>
se::SeriesBuffer<V> select(std::span<const std::int64_t> ticks, std::span<const V> values,
                           const std::vector<std::uint8_t>& mask) {
  // The mask holds 0 or 1 per value, as truth_of writes it, so its sum is the number kept and both
  // vectors are reserved exactly. For the mask 1, 0, 1 that is 2. Kept entries stay in their
  // original order, which keeps the ticks in order too. The mask must be as long as ticks and
  // values.
  std::size_t kept = 0;
  for (const auto m : mask) kept += m;
  std::vector<std::int64_t> t;
  std::vector<V> v;
  t.reserve(kept);
  v.reserve(kept);
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i]) {
      t.push_back(ticks[i]);
      v.push_back(values[i]);
    }
  }
  return se::SeriesBuffer<V>(std::move(t), std::move(v));
}

// Reads host values one at a time as engine values.  When the expression
// reads nothing but some attributes, a dict is read as a record of just
// those (one record, refilled for every value) and any other value as null,
// which is all the expression can see of it.
class ValueReader {
 public:
  // An empty names_ means the expression may look at the whole value, so each value is then
  // converted in full. Otherwise the attribute names are made into Python strings once here, and
  // not again for every dict.
  explicit ValueReader(const ex::Node& e) : names_(ex::attributes_read(e)) {
    if (!names_) return;
    for (const auto& n : *names_) keys_.push_back(py::str(n));
    record_ = std::make_shared<ex::Record>();
    // record_ and projected_ share one Record: the reader refills it through record_, and the
    // expression sees it as constant through projected_. This avoids a new allocation of the
    // record per value and is why a returned reference goes stale at the next read.
    projected_.data = std::shared_ptr<const ex::Record>(record_);
  }

  // Valid until the next read.
  const ex::Value& operator()(py::handle v, std::size_t position) {
    // The result is stored in a member so that a reference to it can be returned.
    if (!names_) return whole_ = to_value_at(v, position);
    if (!PyDict_Check(v.ptr())) return null_;
    record_->clear();
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      // The returned item is a borrowed reference, and null means either a missing key or a failed
      // lookup. Only a pending exception tells the two apart. A missing key is simply left out of
      // the record, without a null entry in its place.
      PyObject* item = PyDict_GetItemWithError(v.ptr(), keys_[k].ptr());
      if (item) {
        record_->emplace_back((*names_)[k], to_value_at(item, position));
      } else if (PyErr_Occurred()) {
        throw py::error_already_set();
      }
    }
    return projected_;
  }

 private:
  // Empty when the expression needs whole values; otherwise parallel to keys_, so names_[k] and
  // keys_[k] are the same attribute in engine and Python form.
  std::optional<std::vector<std::string>> names_;
  std::vector<py::str> keys_;
  std::shared_ptr<ex::Record> record_;
  // null_ is never assigned and stands for any value that is no dict when only attributes are
  // read.
  ex::Value projected_, whole_, null_;
};

// One result per value, by kind: f(result vector, position, engine value).
// Values of a native buffer are evaluated without the GIL; host values are
// read (and so evaluated) with it, but without calling back into Python.
template <class R, class V>
std::vector<R> each(const ex::Node& e, std::span<const V> values, R (*f)(const ex::Node&, const ex::Value&)) {
  // Sized up front and written by index, so result i belongs to value i. If an evaluation throws
  // or the call is interrupted, the partial results are dropped with this vector.
  std::vector<R> out(values.size());
  constexpr std::int64_t kValueWork = 16;  // interrupt-check work of one evaluation
  if constexpr (std::is_same_v<V, py::object>) {
    ValueReader read(e);
    // Opened with the GIL held, as SignalScope requires. The GIL stays held through the loop
    // because the reader touches Python objects, so this branch opens the scope alone and not a
    // Released.
    SignalScope signals;
    tavori::InterruptCheck check;
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Reports a fixed amount of work per value. This is the point where a pending interrupt can
      // end the loop with an exception.
      check(kValueWork);
      out[i] = f(e, read(values[i], i));
    }
  } else {
    // Nothing in this loop may touch a Python object. The conversion called below is the engine's
    // own overload for native values, not the to_value of this file. The GIL is taken back at the
    // end of this block, before the caller builds its Python results.
    Released release;
    tavori::InterruptCheck check;
    for (std::size_t i = 0; i < values.size(); ++i) {
      check(kValueWork);
      out[i] = f(e, ex::to_value(values[i]));
    }
  }
  return out;
}

// These four give each evaluation the one function-pointer shape that each expects. The truth is
// stored as exactly 0 or 1, which select relies on when it sums the mask.
std::uint8_t truth_of(const ex::Node& e, const ex::Value& v) { return e.truth(v) ? 1 : 0; }
double number_of(const ex::Node& e, const ex::Value& v) { return e.number(v); }
std::string text_of(const ex::Node& e, const ex::Value& v) { return e.text(v); }
ex::Value value_of(const ex::Node& e, const ex::Value& v) { return e.eval(v); }

py::array_t<double> double_array(std::vector<double>&& v) {
  // Hands the results to NumPy without copying. The vector moves to the heap and the capsule owns
  // it; as the array's base object, the capsule lives as long as the array's data is in use and
  // then deletes the vector. Without a base, pybind11 would copy the data.
  auto* heap = new std::vector<double>(std::move(v));
  py::capsule owner(heap, [](void* p) { delete static_cast<std::vector<double>*>(p); });
  return py::array_t<double>(static_cast<py::ssize_t>(heap->size()), heap->data(), owner);
}

py::array bool_array(const std::vector<std::uint8_t>& mask) {
  // Unlike double_array this copies, since the array's elements are bool and the mask's are bytes.
  py::array_t<bool> out(static_cast<py::ssize_t>(mask.size()));
  auto* d = out.mutable_data();
  for (std::size_t i = 0; i < mask.size(); ++i) d[i] = mask[i] != 0;
  return out;
}

// Results of one kind as a host array (numbers, booleans) or list.
template <class V>
py::object results(const ex::Node& e, ex::Kind kind, std::span<const V> values) {
  // The kind is a separate argument because it can differ from the expression's own: a filter's
  // mask asks for Boolean results even when its expression is of kind Object.
  switch (kind) {
    case ex::Kind::Number: return double_array(each<double>(e, values, number_of));
    case ex::Kind::Boolean: return bool_array(each<std::uint8_t>(e, values, truth_of));
    case ex::Kind::String: {
      // Evaluation finishes for all values before the first Python string is made, so native input
      // is evaluated without the GIL and the list is filled with it.
      const auto r = each<std::string>(e, values, text_of);
      py::list out(r.size());
      for (std::size_t i = 0; i < r.size(); ++i) out[i] = py::str(r[i]);
      return out;
    }
    default: {
      const auto r = each<ex::Value>(e, values, value_of);
      py::list out(r.size());
      for (std::size_t i = 0; i < r.size(); ++i) out[i] = to_host(r[i]);
      return out;
    }
  }
}

// A 1-D numeric NumPy array as doubles or 64-bit integers, else nothing.
std::optional<py::array> numeric_array(py::handle values) {
  // Returns nothing for a value that is no array and for arrays of other types, such as bool, str
  // or object; evaluate_all then reads those item by item. The dimension check runs before the
  // type is looked at, so a 2-D array of any type raises.
  if (!py::isinstance<py::array>(values)) return std::nullopt;
  const auto a = py::reinterpret_borrow<py::array>(values);
  require_1d(a, "values");
  const char k = a.dtype().kind();
  // Narrower floats are widened to double, and strided or byte-swapped data is copied into a
  // contiguous array, so the caller can view the result as a plain span.
  if (k == 'f') return py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
  if (k == 'i' || k == 'u') return py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(a);
  return std::nullopt;
}

const char* kSeriesTypes = "a DoubleSeries, Int64Series, StringSeries or RecordSeries";

// Picks the element type by trying the series buffers first, then numeric arrays, then any other
// iterable. The first two groups apart from RecordBuffer run on native values without the GIL;
// records and iterables go through ValueReader.
py::object evaluate_all(const ex::Node& e, ex::Kind kind, py::handle values) {
  if (py::isinstance<se::DoubleBuffer>(values)) return results<double>(e, kind, values.cast<const se::DoubleBuffer&>().values());
  if (py::isinstance<se::Int64Buffer>(values)) {
    return results<std::int64_t>(e, kind, values.cast<const se::Int64Buffer&>().values());
  }
  if (py::isinstance<se::StringBuffer>(values)) {
    return results<std::string>(e, kind, values.cast<const se::StringBuffer&>().values());
  }
  if (py::isinstance<RecordBuffer>(values)) {
    return results<py::object>(e, kind, values.cast<const RecordBuffer&>().values());
  }
  if (const auto a = numeric_array(values)) {
    if (a->dtype().kind() == 'f') {
      // The array already has this type and layout. The local d owns a reference to it, which
      // keeps the storage behind the span alive during the evaluation.
      const auto d = py::array_t<double>(*a);
      return results<double>(e, kind, std::span<const double>(d.data(), static_cast<std::size_t>(d.size())));
    }
    const auto d = py::array_t<std::int64_t>(*a);
    return results<std::int64_t>(e, kind, std::span<const std::int64_t>(d.data(), static_cast<std::size_t>(d.size())));
  }
  // A str is iterable but is refused, as it would otherwise be evaluated character by character.
  if (PyUnicode_Check(values.ptr()) || !py::hasattr(values, "__iter__")) {
    refuse(values, "values", "a series, a 1-D array or an iterable of values");
  }
  // The iterable is drained first. Holding owned references keeps the items of a generator alive,
  // and the count is needed to size the results.
  std::vector<py::object> hosts;
  for (const auto item : py::iter(values)) hosts.push_back(py::reinterpret_borrow<py::object>(item));
  return results<py::object>(e, kind, std::span<const py::object>(hosts));
}

template <class V>
py::object filter_buffer(const ex::Node& e, py::handle series) {
  const auto& b = series.cast<const se::SeriesBuffer<V>&>();
  // Filtering takes two passes: the first evaluates the truth of every value, the second copies
  // the entries that passed. The source series is not changed.
  const auto mask = each<std::uint8_t>(e, b.values(), truth_of);
  if constexpr (std::is_same_v<V, py::object>) {
    return py::cast(select(b.ticks(), b.values(), mask));  // host values: copied with the GIL
  } else {
    // The buffer is built inside the block that has released the GIL but must outlive it, as the
    // cast to Python needs the GIL again. The optional allows that late construction.
    std::optional<se::SeriesBuffer<V>> out;
    {
      Released release;
      out.emplace(select(b.ticks(), b.values(), mask));
    }
    return py::cast(std::move(*out));
  }
}

py::object filter_series(const ex::Node& e, py::handle series) {
  // Selects the template instance by the series' C++ type, so the result has the same type as the
  // input. Arrays and lists are refused here, although evaluate_all accepts them, because a
  // filtered series needs ticks.
  if (py::isinstance<se::DoubleBuffer>(series)) return filter_buffer<double>(e, series);
  if (py::isinstance<se::Int64Buffer>(series)) return filter_buffer<std::int64_t>(e, series);
  if (py::isinstance<se::StringBuffer>(series)) return filter_buffer<std::string>(e, series);
  if (py::isinstance<RecordBuffer>(series)) return filter_buffer<py::object>(e, series);
  refuse(series, "series", kSeriesTypes);
}

template <class V>
py::object map_buffer(const ex::Node& e, py::handle series) {
  const auto& b = series.cast<const se::SeriesBuffer<V>&>();
  // The new series gets its own copy of the ticks; result i keeps tick i, as each returns one
  // result per value.
  std::vector<std::int64_t> ticks(b.ticks().begin(), b.ticks().end());
  // The result type follows the expression's kind, not the input series: a numeric expression over
  // an Int64Series gives a DoubleSeries. Boolean, object and record results all land in the
  // default branch, so a predicate maps to a RecordSeries of Python bools.
  switch (e.kind()) {
    case ex::Kind::Number:
      return py::cast(se::DoubleBuffer(std::move(ticks), each<double>(e, b.values(), number_of)));
    case ex::Kind::String:
      return py::cast(se::StringBuffer(std::move(ticks), each<std::string>(e, b.values(), text_of)));
    default: {
      const auto r = each<ex::Value>(e, b.values(), value_of);
      // Engine values become Python objects only after the evaluation is complete, with the GIL
      // held.
      std::vector<py::object> host;
      host.reserve(r.size());
      for (const auto& v : r) host.push_back(to_host(v));
      return py::cast(RecordBuffer(std::move(ticks), std::move(host)));
    }
  }
}

py::object map_series(const ex::Node& e, py::handle series) {
  // The same choice by input type as in filter_series, but here the type parameter fixes only what
  // is read, not what is returned.
  if (py::isinstance<se::DoubleBuffer>(series)) return map_buffer<double>(e, series);
  if (py::isinstance<se::Int64Buffer>(series)) return map_buffer<std::int64_t>(e, series);
  if (py::isinstance<se::StringBuffer>(series)) return map_buffer<std::string>(e, series);
  if (py::isinstance<RecordBuffer>(series)) return map_buffer<py::object>(e, series);
  refuse(series, "series", kSeriesTypes);
}

py::object evaluate_one(const ex::Node& e, py::handle value) {
  // The whole value is converted first, even if the expression reads a single attribute of it. The
  // Python result type then follows the expression's kind, so a numeric expression gives a float
  // also for an int input.
  const ex::Value v = to_value(value, "value");
  switch (e.kind()) {
    case ex::Kind::Number: return py::float_(e.number(v));
    case ex::Kind::Boolean: return py::bool_(e.truth(v));
    case ex::Kind::String: return py::str(e.text(v));
    default: return to_host(e.eval(v));
  }
}

// ---- pickling --------------------------------------------------------------
//
// An expression pickles as the factory calls that make it, never as code:
// (version, nodes), the nodes listed operands first (a shared node once), each
// as (factory name, kind name, argument, operand positions), the last one the
// root.  Loading makes every node again through its factory, with its checks.

constexpr int kStateVersion = 1;

std::size_t add_node(const ex::Expr& e, std::unordered_map<const ex::Node*, std::size_t>& position, py::list& nodes) {
  // Nodes are recognised by address, so a subtree used twice is stored once. Two equal trees that
  // were built separately are still listed separately.
  if (const auto it = position.find(e.get()); it != position.end()) return it->second;
  const ex::Recipe r = e->recipe();
  py::tuple operands(r.operands.size());
  // Operands are added before the node itself, so their positions are always lower than its own;
  // expression_of_state depends on that order. For add(a, a) with a = id(), the list is id at 0,
  // then add at 1 with operand positions (0, 0).
  for (std::size_t i = 0; i < r.operands.size(); ++i) operands[i] = add_node(r.operands[i], position, nodes);
  // The argument is stored as a plain Python value, so the state needs no engine type to be
  // unpickled.
  nodes.append(py::make_tuple(r.op, ex::kind_name(r.kind), to_host(r.arg), operands));
  return position[e.get()] = nodes.size() - 1;
}

py::tuple expression_state(const ex::Expr& e) {
  // The addresses used as keys stay valid because e keeps the tree alive during the call.
  std::unordered_map<const ex::Node*, std::size_t> position;
  py::list nodes;
  add_node(e, position, nodes);
  return py::make_tuple(kStateVersion, py::tuple(nodes));
}

// Gives every complaint about a state the same opening words and the type ValueError.
[[noreturn]] void bad_state(const std::string& why) { throw py::value_error("cannot restore an expression: " + why); }

// Finds a kind by comparing the name with kind_name of each one listed. A new kind has to be added
// to this list, or expressions of that kind would pickle but not load.
ex::Kind kind_named(py::handle name) {
  if (PyUnicode_Check(name.ptr())) {
    const auto n = name.cast<std::string>();
    for (const auto k : {ex::Kind::Number, ex::Kind::String, ex::Kind::Boolean, ex::Kind::Object, ex::Kind::Record}) {
      if (n == ex::kind_name(k)) return k;
    }
  }
  bad_state("no expression kind " + std::string(py::repr(name)));
}

ex::Expr expression_of_state(py::handle state) {
  // The state may come from any pickle, so the shape of each part is checked before it is cast or
  // indexed.
  if (!py::isinstance<py::tuple>(state) || py::len(state) != 2) bad_state("the state must be a (version, nodes) tuple");
  const auto t = py::reinterpret_borrow<py::tuple>(state);
  if (!py::int_(kStateVersion).equal(t[0])) bad_state("unknown state version " + std::string(py::repr(t[0])));
  if (!py::isinstance<py::tuple>(t[1]) || py::len(t[1]) == 0) bad_state("the nodes must be a non-empty tuple");
  std::vector<ex::Expr> built;
  for (const auto node : t[1]) {
    // Checks the node's outer shape, that the factory name is a str and that the operand positions
    // form a tuple. The kind name and the argument are checked by the conversions that follow.
    if (!py::isinstance<py::tuple>(node) || py::len(node) != 4 || !PyUnicode_Check(node[py::int_(0)].ptr()) ||
        !py::isinstance<py::tuple>(node[py::int_(3)])) {
      bad_state("node " + std::to_string(built.size()) + " must be (factory name, kind, argument, operand positions)");
    }
    const auto n = py::reinterpret_borrow<py::tuple>(node);
    ex::Recipe r{n[0].cast<std::string>(), kind_named(n[1]), to_value(n[2], "the argument of " + n[0].cast<std::string>()), {}};
    for (const auto i : n[3].cast<py::tuple>()) {
      // Anything that is no int maps to -1 and is refused with the negative positions. An int too
      // large for Py_ssize_t also gives -1 but leaves an exception pending, which is cleared below
      // before the ValueError is thrown.
      const auto at = PyLong_Check(i.ptr()) ? PyLong_AsSsize_t(i.ptr()) : -1;
      // Only nodes already built may be named, which rules out cycles and self-references. The
      // first node can therefore have no operands, and node 2 may refer to 0 and 1.
      if (at < 0 || static_cast<std::size_t>(at) >= built.size()) {
        PyErr_Clear();
        bad_state("an operand of node " + std::to_string(built.size()) + " must be the position of an earlier node, not " +
                  std::string(py::repr(i)));
      }
      // Adds the same handle for each mention of a position, so a node shared before pickling is
      // shared again afterwards.
      r.operands.push_back(built[static_cast<std::size_t>(at)]);
    }
    try {
      // The factory's own checks apply, so a state cannot yield a tree that the builders would
      // refuse. Their message is passed on in the ValueError.
      built.push_back(ex::rebuild(r));
    } catch (const std::invalid_argument& e) {  // KindError included
      bad_state(e.what());
    }
  }
  // The root is the last node, and the test for an empty tuple above guarantees that there is one.
  return built.back();
}

// Returned by the comparisons for foreign types. Python then tries the other operand and finally
// compares identity, so expression == 5 is False and not an error. The borrow adds the reference
// that the returned object will give up.
py::object not_implemented() { return py::reinterpret_borrow<py::object>(Py_NotImplemented); }

// ---- factory classes -------------------------------------------------------

template <class Tag>
void bind_ids(py::class_<Tag>& cls, ex::Kind kind) {
  // The three factories are alike in each class and differ only in the captured kind, which is
  // copied because the functions outlive this call. An index that is no integer, such as 1.0, is a
  // TypeError from int_arg.
  cls.def_static("id", [kind]() { return Expression{ex::current(kind)}; }, "The current value.")
      .def_static(
          "idIndex", [kind](const py::object& index) { return Expression{ex::index_of(kind, int_arg(index, "index"))}; },
          py::arg("index"), "The element at an index of the current value (negative counts from the end).")
      .def_static(
          "idAttr", [kind](const py::object& name) { return Expression{ex::attribute_of(kind, attribute_name(name))}; },
          py::arg("name"), "The attribute of that name of the current value (a key that is no str by its text).");
}

void bind_number(py::module_& m) {
  py::class_<NumberExpressionsTag> cls(m, "NumberExpressions", "Factories of numeric expressions.");
  bind_ids(cls, ex::Kind::Number);
  cls.def_static(
      "constant",
      [](const py::object& value) {
        // Needed because to_value accepts far more than numbers, such as str or dict. An engine
        // expression is refused as well, unlike in an operand position.
        if (!is_number(value)) refuse(value, "constant", "a real number");
        return Expression{ex::constant(to_value(value, "constant"), ex::Kind::Number)};
      },
      py::arg("value"), "A numeric constant.");
  const std::pair<const char*, ex::Arith> arith[] = {{"add", ex::Arith::Add},
                                                     {"subtract", ex::Arith::Subtract},
                                                     {"multiply", ex::Arith::Multiply},
                                                     {"divide", ex::Arith::Divide}};
  for (const auto& [name, op] : arith) {
    // The name is copied into a string that each lambda captures by value, since the table and
    // loop variables are gone when Python calls the function.
    const std::string n = name;
    cls.def_static(
        name,
        [op, n](const py::object& l, const py::object& r) {
          // The operands are converted inside the function given to build, and C++ leaves the
          // order of the two conversions open. If both are wrong, the error may name either one.
          return build([&] { return ex::arithmetic(op, numeric(l, "left operand of " + n), numeric(r, "right operand of " + n)); });
        },
        py::arg("left"), py::arg("right"));
  }
  const std::pair<const char*, ex::Math> math[] = {
      {"abs", ex::Math::Abs},   {"exp", ex::Math::Exp},   {"log", ex::Math::Log},     {"log10", ex::Math::Log10},
      {"sqrt", ex::Math::Sqrt}, {"sin", ex::Math::Sin},   {"cos", ex::Math::Cos},     {"tan", ex::Math::Tan},
      {"asin", ex::Math::Asin}, {"acos", ex::Math::Acos}, {"atan", ex::Math::Atan},   {"sinh", ex::Math::Sinh},
      {"cosh", ex::Math::Cosh}, {"tanh", ex::Math::Tanh}};
  for (const auto& [name, fn] : math) {
    const std::string n = name;
    cls.def_static(
        name, [fn, n](const py::object& e) { return build([&] { return ex::math(fn, numeric(e, "operand of " + n)); }); },
        py::arg("operand"));
  }
  const std::pair<const char*, ex::Aggregate> aggregates[] = {
      {"min", ex::Aggregate::Min},   {"max", ex::Aggregate::Max},
      {"count", ex::Aggregate::Count}, {"sum", ex::Aggregate::Sum},
      {"avg", ex::Aggregate::Avg},   {"standardDeviation", ex::Aggregate::StandardDeviation},
      {"variance", ex::Aggregate::Variance}};
  for (const auto& [name, fn] : aggregates) {
    const std::string n = name;
    cls.def_static(
        name,
        [fn, n](const py::object& e) { return build([&] { return ex::aggregate(fn, object(e, "operand of " + n)); }); },
        py::arg("operand"));
  }
}

void bind_boolean(py::module_& m) {
  py::class_<BooleanExpressionsTag> cls(m, "BooleanExpressions", "Factories of boolean expressions (predicates).");
  const std::pair<const char*, ex::Compare> compare[] = {{"lessThan", ex::Compare::Less},
                                                         {"lessThanOrEqual", ex::Compare::LessOrEqual},
                                                         {"greaterThan", ex::Compare::Greater},
                                                         {"greaterThanOrEqual", ex::Compare::GreaterOrEqual},
                                                         {"divisibleBy", ex::Compare::DivisibleBy}};
  for (const auto& [name, op] : compare) {
    const std::string n = name;
    cls.def_static(
        name,
        [op, n](const py::object& l, const py::object& r) {
          // Plain operands must be numbers here, so a str raises a TypeError; equals below is the
          // comparison that also takes text, None and containers.
          return build([&] { return ex::compare(op, numeric(l, "left operand of " + n), numeric(r, "right operand of " + n)); });
        },
        py::arg("left"), py::arg("right"));
  }
  const std::pair<const char*, ex::StringTest> tests[] = {{"contains", ex::StringTest::Contains},
                                                          {"startsWith", ex::StringTest::StartsWith},
                                                          {"endsWith", ex::StringTest::EndsWith},
                                                          {"matches", ex::StringTest::Matches}};
  for (const auto& [name, op] : tests) {
    const std::string n = name;
    cls.def_static(
        name,
        [op, n](const py::object& l, const py::object& r) {
          // Goes through text, so a plain number is accepted on either side, while None or a list
          // is refused.
          return build([&] { return ex::string_test(op, text(l, "left operand of " + n), text(r, "right operand of " + n)); });
        },
        py::arg("left"), py::arg("right"),
        op == ex::StringTest::Matches
            ? "Whether the whole left text matches the regular expression on the right (Perl syntax).\n"
              "A match that needs more than a fixed amount of backtracking raises ValueError."
            : "");
  }
  cls.def_static(
         "equals",
         [](const py::object& l, const py::object& r) {
           return build([&] { return ex::equals(object(l, "left operand of equals"), object(r, "right operand of equals")); });
         },
         py::arg("left"), py::arg("right"))
      .def_static(
          "and_",
          [](const py::object& l, const py::object& r) {
            // The factory names end in an underscore because and, or and not are Python keywords
            // and could not be written as attribute names. Plain operands must be real bools, so
            // and_(x, 1) is refused.
            return build([&] { return ex::logical(ex::Logic::And, boolean(l, "left operand of and_"), boolean(r, "right operand of and_")); });
          },
          py::arg("left"), py::arg("right"))
      .def_static(
          "or_",
          [](const py::object& l, const py::object& r) {
            return build([&] { return ex::logical(ex::Logic::Or, boolean(l, "left operand of or_"), boolean(r, "right operand of or_")); });
          },
          py::arg("left"), py::arg("right"))
      .def_static(
          "not_", [](const py::object& e) { return build([&] { return ex::logical_not(boolean(e, "operand of not_")); }); },
          py::arg("operand"));
}

void bind_string(py::module_& m) {
  py::class_<StringExpressionsTag> cls(m, "StringExpressions", "Factories of string expressions.");
  bind_ids(cls, ex::Kind::String);
  cls.def_static(
         "constant",
         [](const py::object& value) {
           // Narrower than text, which would also let a number through as a string operand.
           if (!PyUnicode_Check(value.ptr())) refuse(value, "constant", "a str");
           return Expression{ex::constant(to_value(value, "constant"), ex::Kind::String)};
         },
         py::arg("value"), "A string constant.")
      .def_static(
          "concat",
          [](const py::object& parts) {
            // Any other iterable is refused. A str in particular would otherwise be split into
            // characters, each becoming one part.
            if (!py::isinstance<py::list>(parts) && !py::isinstance<py::tuple>(parts)) refuse(parts, "parts", "a list");
            std::vector<ex::Expr> es;
            std::size_t i = 0;
            // The index is only used to name the part in an error, counting from 0. The conversion
            // can stay outside build because text raises its TypeError itself.
            for (const auto p : parts) es.push_back(text(p, "element " + std::to_string(i++) + " of concat"));
            // Moving the parts out is fine because build calls the function exactly once.
            return build([&] { return ex::concat(std::move(es)); });
          },
          py::arg("parts"), "The texts of the parts, joined.");
}

// An object with an evaluate method that is no engine expression, as the
// bridge's host function of that name around the method.
py::object host_function(const py::object& e, const char* wrapper, const char* role) {
  // A missing evaluate attribute gives None and so leads to the same TypeError as one that cannot
  // be called.
  const py::object evaluate = py::getattr(e, "evaluate", py::none());
  if (evaluate.is_none() || !PyCallable_Check(evaluate.ptr())) {
    throw py::type_error(std::string(role) + " must be callable or an expression with an evaluate method, not " +
                         type_name(e));
  }
  // The module is imported when the function is called, so loading the bindings does not depend on
  // it. The wrapper receives the bound method, which keeps its object alive.
  return py::module_::import("tavori_ts_libs.deps.zolt.data_structures.context").attr(wrapper)(evaluate);
}

ExpressionFilter filter_of(const ex::Expr& e) {
  // Object is let through because the type of its values is only known on evaluation. Number,
  // String and Record expressions are refused here, before any value is seen. Unpickled filters
  // pass through the same check.
  if (e->kind() != ex::Kind::Boolean && e->kind() != ex::Kind::Object) {
    throw py::type_error(std::string("a filter needs a boolean expression, got a ") + ex::kind_name(e->kind()) +
                         " expression: " + e->describe());
  }
  return ExpressionFilter{e};
}

void bind_object(py::module_& m) {
  py::class_<ExpressionsTag> cls(m, "Expressions", "Factories of untyped expressions, conditionals and filters.");
  bind_ids(cls, ex::Kind::Object);
  cls.def_static(
         "ifThen",
         [](const py::object& c, const py::object& t) {
           // The condition must be boolean by kind or a Python bool, while the value may be
           // anything that object accepts, including None or a list.
           return build([&] { return ex::if_then(boolean(c, "condition of ifThen"), object(t, "then value of ifThen")); });
         },
         py::arg("condition"), py::arg("then"), "The then value when the condition holds, else None.")
      .def_static(
          "ifThenElse",
          [](const py::object& c, const py::object& t, const py::object& e) {
            return build([&] {
              return ex::if_then_else(boolean(c, "condition of ifThenElse"), object(t, "then value of ifThenElse"),
                                      object(e, "else value of ifThenElse"));
            });
          },
          py::arg("condition"), py::arg("then"), py::arg("otherwise"))
      .def_static(
          "matchCase",
          [](const py::object& cases, const py::object& otherwise) {
            if (!py::isinstance<py::list>(cases) && !py::isinstance<py::tuple>(cases)) {
              refuse(cases, "cases", "a list of ifThen expressions");
            }
            std::vector<ex::Expr> es;
            std::size_t i = 0;
            for (const auto c : cases) {
              // Tests only that the case is an engine expression; plain values are not turned into
              // constants here as they are for other operands. Telling an ifThen from another
              // expression is left to match_case.
              if (!py::isinstance<Expression>(c)) {
                refuse(c, "case " + std::to_string(i) + " of matchCase", "an ifThen expression");
              }
              es.push_back(c.cast<const Expression&>().e);
              ++i;
            }
            return build([&] { return ex::match_case(std::move(es), object(otherwise, "otherwise value of matchCase")); });
          },
          py::arg("cases"), py::arg("otherwise"), "The value of the first case that holds, else the otherwise value.")
      .def_static(
          "toFilterFunction",
          [](const py::object& e) -> py::object {
            // Engine expressions stay in C++ and get the kind check of filter_of. Other objects
            // are wrapped and will be called through Python.
            if (!py::isinstance<Expression>(e)) return host_function(e, "FilterFunction", "a condition");
            return py::cast(filter_of(e.cast<const Expression&>().e));
          },
          py::arg("expression"),
          "The engine's filter function of a boolean expression; another object with an evaluate\n"
          "method becomes a host FilterFunction calling it.")
      .def_static(
          "toMapFunction",
          [](const py::object& e) -> py::object {
            // Returns the very same Python object, with no wrapper and no restriction on its kind.
            if (py::isinstance<Expression>(e)) return e;
            return host_function(e, "UnaryMapFunction", "a map function");
          },
          py::arg("expression"),
          "The engine's map function of an expression (the expression itself, which maps a value when\n"
          "called); another object with an evaluate method becomes a host UnaryMapFunction calling it.");
}

void bind_record(py::module_& m) {
  py::class_<RecordExpressionsTag> cls(m, "RecordExpressions", "Factories of record expressions.");
  cls.def_static("id", []() { return Expression{ex::current(ex::Kind::Record)}; }, "The current value as a record.")
      .def_static(
          "withAttribute",
          [](const py::object& name, const py::object& value) {
            // Only a str is taken, unlike idAttr, which uses the text of other keys.
            if (!PyUnicode_Check(name.ptr())) refuse(name, "attribute name", "a str");
            return build([&] { return ex::with_attribute(name.cast<std::string>(), object(value, "value of withAttribute")); });
          },
          py::arg("name"), py::arg("value"),
          "The current record (empty when the value is no record) with the attribute set to the value.");
}

}  // namespace

// Registers Expression and ExpressionFilter before the factory classes, so that pybind11 already
// knows their Python names when it writes the signatures of factories that return them.
void bind_expressions(py::module_ m) {
  py::class_<Expression>(m, "Expression",
                         "An engine expression: an immutable typed tree evaluated in C++ on observation values\n"
                         "(None, bool, int, float, str, lists, dicts as records).  `matches` is a whole-string\n"
                         "match of a regular expression in Perl syntax, with bounded backtracking.  A tree nests at\n"
                         "most 1000 levels and holds at most 100000 nodes written out (an operand used twice counts\n"
                         "twice); a builder or a state past either limit raises ValueError.  Two expressions are\n"
                         "equal when made by the same builder calls; pickling and copying keep those calls and make\n"
                         "them again.")
      .def_property_readonly("kind", [](const Expression& x) { return ex::kind_name(x.e->kind()); },
                             "\"number\", \"string\", \"boolean\", \"object\" or \"record\".")
      .def("evaluate", [](const Expression& x, const py::object& value) { return evaluate_one(*x.e, value); },
           py::arg("value"), "The expression's value for one value.")
      .def("__call__", [](const Expression& x, const py::object& value) { return evaluate_one(*x.e, value); },
           py::arg("value"))
      .def("evaluate_all", [](const Expression& x, const py::object& values) { return evaluate_all(*x.e, x.e->kind(), values); },
           py::arg("values"),
           "The values for every value of a series, a 1-D array or an iterable, in one call: a float64\n"
           "array for numbers, a bool array for booleans, else a list.")
      .def("filter", [](const Expression& x, const py::object& series) { return filter_series(*x.e, series); },
           py::arg("series"), "A new series of the observations for which the expression holds.")
      .def("map", [](const Expression& x, const py::object& series) { return map_series(*x.e, series); },
           py::arg("series"),
           "A new series of the same ticks with the expression's values: a DoubleSeries for numbers,\n"
           "a StringSeries for strings, else a RecordSeries.")
      .def("toString", [](const Expression& x) { return x.e->describe(); })
      .def("__repr__", [](const Expression& x) { return "Expression(" + x.e->describe() + ")"; })
      .def("__eq__",
           [](const Expression& x, const py::object& other) {
             if (!py::isinstance<Expression>(other)) return not_implemented();
             // Compares the structure of the two trees, not their identity. The hash is taken from
             // the description, so equal expressions must keep having equal descriptions.
             return py::cast(ex::same(*x.e, *other.cast<const Expression&>().e));
           })
      .def("__hash__", [](const Expression& x) { return py::hash(py::str(x.e->describe())); })
      .def(py::pickle([](const Expression& x) { return expression_state(x.e); },
                      [](const py::tuple& state) { return Expression{expression_of_state(state)}; }));

  py::class_<ExpressionFilter>(m, "ExpressionFilter", "A boolean engine expression used as a filter function.")
      .def_property_readonly("expression", [](const ExpressionFilter& f) { return Expression{f.e}; })
      .def("evaluate", [](const ExpressionFilter& f, const py::object& value) { return f.e->truth(to_value(value, "value")); },
           py::arg("value"), "Whether the value passes.")
      .def("__call__", [](const ExpressionFilter& f, const py::object& value) { return f.e->truth(to_value(value, "value")); },
           py::arg("value"))
      .def("mask",
           [](const ExpressionFilter& f, const py::object& values) {
             // Passes Boolean explicitly, so that a filter over an Object expression also gives a
             // bool array and not a list.
             return evaluate_all(*f.e, ex::Kind::Boolean, values);
           },
           py::arg("values"), "A bool array: whether each value of a series, array or iterable passes.")
      .def("filter", [](const ExpressionFilter& f, const py::object& series) { return filter_series(*f.e, series); },
           py::arg("series"), "A new series of the observations that pass.")
      .def("__repr__", [](const ExpressionFilter& f) { return "ExpressionFilter(" + f.e->describe() + ")"; })
      .def("__eq__",
           [](const ExpressionFilter& f, const py::object& other) {
             // A filter equals only another filter, not the bare expression it was made from.
             if (!py::isinstance<ExpressionFilter>(other)) return not_implemented();
             return py::cast(ex::same(*f.e, *other.cast<const ExpressionFilter&>().e));
           })
      .def("__hash__", [](const ExpressionFilter& f) { return py::hash(py::str(f.e->describe())); })
      .def(py::pickle([](const ExpressionFilter& f) { return expression_state(f.e); },
                      [](const py::tuple& state) { return filter_of(expression_of_state(state)); }));

  // Each call adds one factory class to the module.
  bind_object(m);
  bind_boolean(m);
  bind_number(m);
  bind_string(m);
  bind_record(m);
}

}  // namespace tavori::bindings
