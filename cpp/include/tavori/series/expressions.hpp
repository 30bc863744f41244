#pragma once
// Typed expression trees over observation values.
//
// An expression is an immutable tree of nodes, built once by the factories
// below and then evaluated on any number of values: one value at a time, or a
// whole buffer of values in one call.  Every node has a kind (number, string,
// boolean, object or record) that fixes what its operands may be; mixing
// kinds that make no sense (a string expression as an operand of `add`) is
// refused when the tree is built, never while it is evaluated.
//
// Values are scalars (null, bool, 64-bit integer, double, string), lists and
// records (attribute name to value, in insertion order).  Evaluation rules:
// - the numeric view of a value: bool 0/1, integers and doubles as doubles,
//   anything else NaN; arithmetic and mathematical functions follow IEEE
//   (x / 0 is +-inf or NaN, log of a negative number is NaN);
// - the text view: a string itself, null the empty text, anything else the
//   text the host interpreter prints for it ("True", "3", "2.5", "[1, 'a']");
// - the truth of a value: false for null, false, zero, the empty string,
//   list or record, true otherwise (NaN is true);
// - an element or attribute that is absent evaluates to null;
// - `matches` is a whole-string match of a regular expression in Perl syntax
//   (UTF-8 texts, Unicode character classes), a constant pattern compiled
//   once when built; matching backtracks on the heap and gives up with a
//   LimitError past a fixed amount of work (series/pattern.hpp).
//
// Trees are bounded so that evaluating, writing out, comparing and freeing
// one is safe on any thread's stack and ends in a time proportional to its
// size: at most kMaxDepth levels of nesting, and at most kMaxNodes nodes when
// written out, where an operand used twice counts twice (a tree built as
// add(e, e) over and over doubles at every step).  A factory that would pass
// either limit throws LimitError, so loading a state refuses them too.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavori::series::expr {

struct Value;
using List = std::vector<Value>;
using Record = std::vector<std::pair<std::string, Value>>;

struct Value {
  using Data = std::variant<std::monostate, bool, std::int64_t, double, std::string, std::shared_ptr<const List>,
                            std::shared_ptr<const Record>>;
  Data data;

  Value() = default;
  Value(bool v) : data(v) {}
  Value(std::int64_t v) : data(v) {}
  Value(int v) : data(static_cast<std::int64_t>(v)) {}
  Value(double v) : data(v) {}
  Value(std::string v) : data(std::move(v)) {}
  Value(const char* v) : data(std::string(v)) {}
  Value(List v) : data(std::make_shared<const List>(std::move(v))) {}
  Value(Record v) : data(std::make_shared<const Record>(std::move(v))) {}

  bool is_null() const { return std::holds_alternative<std::monostate>(data); }
  const List* list() const;
  const Record* record() const;
  const std::string* string() const { return std::get_if<std::string>(&data); }
};

// The numeric view, the text view and the truth of a value (see above).
double as_number(const Value& v);
std::string as_text(const Value& v);
bool is_true(const Value& v);
// Host-style equality: numbers by value across bool, integer and double;
// strings, lists and records by content (records ignore attribute order);
// values of other different kinds are unequal.
bool equal(const Value& a, const Value& b);
// The text the host interpreter gives a float ("2.0", "1e-05", "inf").
std::string float_text(double v);
// The attribute of that name, or null.
Value attribute(const Value& v, const std::string& name);
// The element at an index (negative counts from the end) of a list, or the
// character of a string; null when absent.
Value element(const Value& v, std::int64_t index);

enum class Kind { Number, String, Boolean, Object, Record };
const char* kind_name(Kind k);

// An operand of the wrong kind, found while a tree is built.
class KindError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A tree that would pass kMaxDepth or kMaxNodes, or a match that would pass
// the work limits of a regular expression.
class LimitError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Most levels of nesting of a tree (a leaf is one level).
inline constexpr std::size_t kMaxDepth = 1000;
// Most nodes of a tree written out (each use of a shared operand counts).
inline constexpr std::uint64_t kMaxNodes = 100'000;

class Node;
using Expr = std::shared_ptr<const Node>;

// A node as the factory call that makes it: the factory's name (as `describe`
// writes it), the node's kind (what a leaf is read as), the value of a
// constant, the index of idIndex or the attribute name of idAttr and
// withAttribute (else null), and the operands in order (for matchCase the
// cases, then the otherwise value).  `rebuild` makes the node again.
struct Recipe {
  std::string op;
  Kind kind;
  Value arg;
  std::vector<Expr> operands;
};

class Node {
 public:
  explicit Node(Kind kind) : kind_(kind) {}
  virtual ~Node() = default;
  Kind kind() const { return kind_; }
  virtual Value eval(const Value& x) const = 0;
  virtual double number(const Value& x) const { return as_number(eval(x)); }
  virtual bool truth(const Value& x) const { return is_true(eval(x)); }
  virtual std::string text(const Value& x) const { return as_text(eval(x)); }
  // The expression written as factory calls, e.g. "lessThan(id(), 10.0)".
  virtual std::string describe() const = 0;
  // Appends the operand nodes, in order.
  virtual void operands(std::vector<const Node*>& out) const { (void)out; }
  virtual Recipe recipe() const = 0;
  // Levels of nesting (a leaf is one) and nodes when written out.
  std::size_t depth() const { return depth_; }
  std::uint64_t size() const { return size_; }
  // Sets depth and size from the operands; called once by the factory `op`
  // that makes the node.  Throws LimitError past kMaxDepth or kMaxNodes.
  void measure(const char* op);

 private:
  Kind kind_;
  std::size_t depth_ = 1;
  std::uint64_t size_ = 1;
};

enum class Arith { Add, Subtract, Multiply, Divide };
enum class Math { Abs, Exp, Log, Log10, Sqrt, Sin, Cos, Tan, Asin, Acos, Atan, Sinh, Cosh, Tanh };
enum class Compare { Less, LessOrEqual, Greater, GreaterOrEqual, DivisibleBy };
enum class StringTest { Contains, StartsWith, EndsWith, Matches };
enum class Aggregate { Min, Max, Count, Sum, Avg, StandardDeviation, Variance };
enum class Logic { And, Or };

// Factories.  Operands are checked by kind: numeric positions take number,
// boolean and object expressions; boolean positions take boolean and object
// expressions; string, object and record positions take any expression.
// A null operand or a kind that does not fit throws KindError; a tree past
// kMaxDepth or kMaxNodes throws LimitError.
Expr constant(Value v, Kind kind);
Expr current(Kind kind);                                   // the whole current value
Expr index_of(Kind kind, std::int64_t index);              // an element of it
Expr attribute_of(Kind kind, std::string name);            // an attribute of it
Expr arithmetic(Arith op, Expr left, Expr right);          // number
Expr math(Math fn, Expr operand);                          // number
Expr compare(Compare op, Expr left, Expr right);           // boolean
Expr string_test(StringTest op, Expr left, Expr right);    // boolean; invalid constant pattern: invalid_argument
Expr equals(Expr left, Expr right);                        // boolean
Expr logical(Logic op, Expr left, Expr right);             // boolean
Expr logical_not(Expr operand);                            // boolean
// Aggregates take a list (a scalar counts as a list of itself, null as the
// empty list): min, max, avg of nothing are NaN, sum 0; standard deviation
// and variance are the sample ones (n - 1), NaN below two elements; count is
// the number of elements.
Expr aggregate(Aggregate fn, Expr operand);                // number
Expr concat(std::vector<Expr> parts);                      // string
Expr if_then(Expr condition, Expr then);                   // object: then's value or null
Expr if_then_else(Expr condition, Expr then, Expr otherwise);  // object
// The value of the first case whose condition holds, else of otherwise;
// every case must be an if_then expression.
Expr match_case(std::vector<Expr> cases, Expr otherwise);  // object
// The current value's attributes (none when it is no record) with `name`
// set to the operand's value, replacing an attribute of that name.
Expr with_attribute(std::string name, Expr value);         // record

// The node of a recipe, made through the factory it names (so with the same
// operand checks): an operand of the wrong kind throws KindError; an unknown
// factory, a wrong number of operands or an argument of the wrong type
// throws invalid_argument.
Expr rebuild(const Recipe& r);
// Whether two trees are the same factory calls on the same arguments (numbers
// compared exactly, of the same type; NaN the same as NaN).
bool same(const Node& a, const Node& b);

// The attribute names of the current value that an expression reads, in
// first-use order, or nothing when it also reads the value in another way
// (whole, by index, or as the record that with_attribute copies).  Values
// can then be handed over holding only those attributes.
std::optional<std::vector<std::string>> attributes_read(const Node& e);

// One value of a buffer element.
inline Value to_value(double v) { return Value(v); }
inline Value to_value(std::int64_t v) { return Value(v); }
inline Value to_value(const std::string& v) { return Value(v); }
inline const Value& to_value(const Value& v) { return v; }

// Whole-buffer evaluation: one result per element, in order.
template <class V>
std::vector<std::uint8_t> truth_mask(const Node& e, std::span<const V> values) {
  std::vector<std::uint8_t> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = e.truth(to_value(values[i])) ? 1 : 0;
  return out;
}

template <class V>
std::vector<double> numbers(const Node& e, std::span<const V> values) {
  std::vector<double> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = e.number(to_value(values[i]));
  return out;
}

template <class V>
std::vector<std::string> texts(const Node& e, std::span<const V> values) {
  std::vector<std::string> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = e.text(to_value(values[i]));
  return out;
}

template <class V>
std::vector<Value> values_of(const Node& e, std::span<const V> values) {
  std::vector<Value> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = e.eval(to_value(values[i]));
  return out;
}

}  // namespace tavori::series::expr
