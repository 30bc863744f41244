/*
 * Builds expression trees and evaluates them against one input value. The factory functions check
 * the kinds of the operands, create a node and measure it against the depth and size limits, so a
 * tree is checked from its leaves upward as it grows. Evaluation then runs down the tree, with
 * each node asking its operands for a value, a number, a truth or a text, whichever it needs. A
 * node can also describe itself as a recipe, from which rebuild makes it again through the same
 * factories and by which same compares two trees.
 */
#include "tavori/series/expressions.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "pattern.hpp"

namespace tavori::series::expr {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string quoted(const std::string& s) {
  // The host's repr of a string: single quotes unless it holds one and no double quote.
  const bool single = s.find('\'') != std::string::npos && s.find('"') == std::string::npos;
  // A text such as it's is put in double quotes and needs no escape. A text holding both kinds of
  // quote stays in single quotes, and the single quotes inside it are escaped.
  const char q = single ? '"' : '\'';
  std::string out(1, q);
  for (const char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == q) out += std::string("\\") + q;
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  out += q;
  return out;
}

// Differs from as_text only in quoting a string. Null gives an empty text here too, which is why
// callers that may meet a null write None themselves.
std::string repr(const Value& v) {
  if (const auto* s = v.string()) return quoted(*s);
  return as_text(v);
}

}  // namespace

// The pointer is borrowed from the shared list and is null when the value holds another type, so
// callers use it as a type test as well.
const List* Value::list() const {
  const auto* p = std::get_if<std::shared_ptr<const List>>(&data);
  return p ? p->get() : nullptr;
}

const Record* Value::record() const {
  const auto* p = std::get_if<std::shared_ptr<const Record>>(&data);
  return p ? p->get() : nullptr;
}

// The case numbers here and in the other switches are positions in the variant: 0 null, 1 bool, 2
// integer, 3 double, 4 string, 5 list, then record. Reordering the variant would change them
// silently. Strings are not parsed, so "12" gives NaN, and integers beyond 2^53 may be rounded.
double as_number(const Value& v) {
  switch (v.data.index()) {
    case 1: return std::get<bool>(v.data) ? 1.0 : 0.0;
    case 2: return static_cast<double>(std::get<std::int64_t>(v.data));
    case 3: return std::get<double>(v.data);
    default: return kNaN;
  }
}

std::string float_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Zero and minus zero compare equal, so the sign bit has to tell them apart.
  if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
  // Shortest round-trip digits, laid out as the host does: positional for
  // decimal exponents in [-4, 16), scientific with a two-digit exponent otherwise.
  char buf[64];
  // For 1234.5 this writes 1.2345e+03, which the next steps split into the digits 12345 and the
  // exponent 3.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const auto e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  const int exponent = std::stoi(sci.substr(e + 1));
  const bool negative = mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  std::string out;
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      // 0.00012 has the digits 12 and exponent -4, so three zeros go between the point and the
      // digits.
      out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
      // The number of digits before the point. For 1234.5 it is 4, giving 1234 and 5. For 100 the
      // digits are just 1 and the count is 3, so two zeros and .0 are added to give 100.0.
      const auto point = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= point) {
        out = digits + std::string(point - digits.size(), '0') + ".0";
      } else {
        out = digits.substr(0, point) + "." + digits.substr(point);
      }
    }
  } else {
    out = digits.substr(0, 1);
    // A single digit gets no point: 1e16 becomes 1e+16, while 1.5e-7 becomes 1.5e-07.
    if (digits.size() > 1) out += "." + digits.substr(1);
    const int a = std::abs(exponent);
    out += std::string(exponent < 0 ? "e-" : "e+") + (a < 10 ? "0" : "") + std::to_string(a);
  }
  return negative ? "-" + out : out;
}

// At the top level null is empty and a string is bare, but inside a list or record they appear as
// None and in quotes. A list of null, the string a and 2.0 reads [None, 'a', 2.0].
std::string as_text(const Value& v) {
  switch (v.data.index()) {
    case 0: return "";
    case 1: return std::get<bool>(v.data) ? "True" : "False";
    case 2: return std::to_string(std::get<std::int64_t>(v.data));
    case 3: return float_text(std::get<double>(v.data));
    case 4: return std::get<std::string>(v.data);
    case 5: {
      std::string out = "[";
      const auto& l = *v.list();
      for (std::size_t i = 0; i < l.size(); ++i) out += (i ? ", " : "") + (l[i].is_null() ? "None" : repr(l[i]));
      return out + "]";
    }
    default: {
      std::string out = "{";
      const auto& r = *v.record();
      for (std::size_t i = 0; i < r.size(); ++i) {
        out += (i ? ", " : "") + quoted(r[i].first) + ": " + (r[i].second.is_null() ? "None" : repr(r[i].second));
      }
      return out + "}";
    }
  }
}

bool is_true(const Value& v) {
  switch (v.data.index()) {
    case 0: return false;
    case 1: return std::get<bool>(v.data);
    case 2: return std::get<std::int64_t>(v.data) != 0;
    // NaN differs from 0.0 and so counts as true.
    case 3: return std::get<double>(v.data) != 0.0;
    case 4: return !std::get<std::string>(v.data).empty();
    case 5: return !v.list()->empty();
    default: return !v.record()->empty();
  }
}

// Booleans, integers and doubles compare by number across their types, so true, 1 and 1.0 are
// equal. Other types must match exactly. NaN equals nothing, itself included, and this holds
// inside lists and records too.
bool equal(const Value& a, const Value& b) {
  const auto ia = a.data.index();
  const auto ib = b.data.index();
  const bool na = ia >= 1 && ia <= 3;
  const bool nb = ib >= 1 && ib <= 3;
  if (na && nb) {
    // Two integers are compared as such, because as doubles 2^53 and 2^53 + 1 would become equal.
    if (ia == 2 && ib == 2) return std::get<std::int64_t>(a.data) == std::get<std::int64_t>(b.data);
    return as_number(a) == as_number(b);
  }
  if (ia != ib) return false;
  switch (ia) {
    case 0: return true;
    case 4: return *a.string() == *b.string();
    case 5: {
      const auto& x = *a.list();
      const auto& y = *b.list();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!equal(x[i], y[i])) return false;
      }
      return true;
    }
    default: {
      const auto& x = *a.record();
      const auto& y = *b.record();
      if (x.size() != y.size()) return false;
      for (const auto& [name, value] : x) {
        // Fields are looked up by name, so their order does not matter here, unlike in identical.
        const auto it = std::find_if(y.begin(), y.end(), [&](const auto& f) { return f.first == name; });
        if (it == y.end() || !equal(value, it->second)) return false;
      }
      return true;
    }
  }
}

// A missing name and a value that is no record both give null, the same as a field that holds
// null.
Value attribute(const Value& v, const std::string& name) {
  if (const auto* r = v.record()) {
    for (const auto& [key, value] : *r) {
      if (key == name) return value;
    }
  }
  return {};
}

Value element(const Value& v, std::int64_t index) {
  if (const auto* l = v.list()) {
    const auto n = static_cast<std::int64_t>(l->size());
    // Negative indexes count from the end: with 3 elements, -1 becomes 2, while -4 becomes -1 and
    // falls out of range, giving null. Strings are indexed by byte.
    const std::int64_t i = index < 0 ? index + n : index;
    if (i >= 0 && i < n) return (*l)[static_cast<std::size_t>(i)];
  } else if (const auto* s = v.string()) {
    const auto n = static_cast<std::int64_t>(s->size());
    const std::int64_t i = index < 0 ? index + n : index;
    if (i >= 0 && i < n) return std::string(1, (*s)[static_cast<std::size_t>(i)]);
  }
  return {};
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Boolean: return "boolean";
    case Kind::Object: return "object";
    case Kind::Record: return "record";
  }
  return "?";
}

namespace {

// The factory names, by enumerator.
const char* const kArithNames[] = {"add", "subtract", "multiply", "divide"};
// The order in each table must follow its enum, because name_of and named convert between position
// and enumerator by a cast. The strings also serve as operation names in recipes, so changing one
// changes what rebuild accepts.
const char* const kMathNames[] = {"abs", "exp", "log", "log10", "sqrt", "sin", "cos",
                                  "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh"};
const char* const kAggregateNames[] = {"min", "max", "count", "sum", "avg", "standardDeviation", "variance"};
const char* const kCompareNames[] = {"lessThan", "lessThanOrEqual", "greaterThan", "greaterThanOrEqual", "divisibleBy"};
const char* const kStringTestNames[] = {"contains", "startsWith", "endsWith", "matches"};
const char* const kLogicNames[] = {"and", "or"};

template <class E, std::size_t N>
const char* name_of(const char* const (&names)[N], E e) {
  // The enumerator is used as the index unchecked, so a new enumerator needs its table entry.
  return names[static_cast<std::size_t>(e)];
}

// The enumerator of a factory name, if it is one of the table.
template <class E, std::size_t N>
std::optional<E> named(const char* const (&names)[N], const std::string& op) {
  for (std::size_t i = 0; i < N; ++i) {
    if (op == names[i]) return static_cast<E>(i);
  }
  return std::nullopt;
}

// ---- operand checks -------------------------------------------------------

enum class Slot { Numeric, Boolean, Any };

// Refuses an operand when the tree is built rather than when it is evaluated. The two texts only
// serve the error message.
const Expr& check(const Expr& e, Slot slot, const char* what, const char* op) {
  if (!e) throw KindError(std::string(what) + " of " + op + " is missing");
  const Kind k = e->kind();
  // An Object expression fits every slot because its real type is known only at evaluation. A
  // boolean may stand in for a number, but a number is refused where a boolean is needed; strings
  // and records fit only the Any slot.
  const bool ok = slot == Slot::Any || k == Kind::Object ||
                  (slot == Slot::Numeric && (k == Kind::Number || k == Kind::Boolean)) ||
                  (slot == Slot::Boolean && k == Kind::Boolean);
  if (!ok) {
    throw KindError(std::string(what) + " of " + op + " must be a " +
                    (slot == Slot::Numeric ? "number, boolean or object" : "boolean or object") +
                    " expression, got a " + kind_name(k) + " expression: " + e->describe());
  }
  return e;
}

// ---- leaves ---------------------------------------------------------------

class Constant final : public Node {
 public:
  // The number and the text are worked out once here, so evaluation only returns them. For the
  // Number and String kinds the stored value is then replaced by a double or a string, so that
  // eval yields the type its kind promises.
  Constant(Value v, Kind k) : Node(k), v_(std::move(v)), number_(as_number(v_)), text_(as_text(v_)) {
    if (k == Kind::Number) v_ = Value(number_);
    if (k == Kind::String) v_ = Value(text_);
  }
  Value eval(const Value&) const override { return v_; }
  double number(const Value&) const override { return number_; }
  std::string text(const Value&) const override { return text_; }
  std::string describe() const override { return v_.is_null() ? "None" : repr(v_); }
  Recipe recipe() const override { return {"constant", kind(), v_, {}}; }
  // Lets StringTestNode compile a constant pattern without an input value to evaluate against.
  const std::string& text_value() const { return text_; }

 private:
  // Must stay declared before number_ and text_, since members are initialised in declaration
  // order and both are computed from it.
  Value v_;
  double number_;
  std::string text_;
};

// Boolean and Object share the empty prefix, so their descriptions look alike; the recipe carries
// the kind that separates them.
const char* id_prefix(Kind k) {
  switch (k) {
    case Kind::Number: return "number.";
    case Kind::String: return "string.";
    case Kind::Record: return "record.";
    default: return "";
  }
}

// The current value seen through a kind: numbers become doubles, strings texts.
Value view(Kind k, Value v) {
  if (k == Kind::Number) return Value(as_number(v));
  if (k == Kind::String) return Value(as_text(v));
  // The remaining kinds are passed on without any conversion or check.
  return v;
}

// Stands for the input itself. number, truth and text read the input directly, which spares the
// copy that eval has to make.
class Current final : public Node {
 public:
  using Node::Node;
  Value eval(const Value& x) const override { return view(kind(), x); }
  double number(const Value& x) const override { return as_number(x); }
  bool truth(const Value& x) const override { return kind() == Kind::Number ? as_number(x) != 0.0 : is_true(x); }
  std::string text(const Value& x) const override {
    return kind() == Kind::Number ? float_text(as_number(x)) : as_text(x);
  }
  std::string describe() const override { return std::string(id_prefix(kind())) + "id()"; }
  Recipe recipe() const override { return {"id", kind(), {}, {}}; }
};

class Index final : public Node {
 public:
  Index(Kind k, std::int64_t i) : Node(k), i_(i) {}
  Value eval(const Value& x) const override { return view(kind(), element(x, i_)); }
  double number(const Value& x) const override {
    // Reads the list element in place instead of copying it through element(). An input that is a
    // string needs no branch of its own, since a single character would give NaN anyway.
    if (const auto* l = x.list()) {
      const auto n = static_cast<std::int64_t>(l->size());
      const std::int64_t i = i_ < 0 ? i_ + n : i_;
      return i >= 0 && i < n ? as_number((*l)[static_cast<std::size_t>(i)]) : kNaN;
    }
    return kNaN;
  }
  std::string describe() const override {
    return std::string(id_prefix(kind())) + "idIndex(" + std::to_string(i_) + ")";
  }
  Recipe recipe() const override { return {"idIndex", kind(), Value(i_), {}}; }

 private:
  std::int64_t i_;
};

// Reads one named field of the input record. A missing field acts like null seen through the kind:
// NaN for Number, an empty text for String and null otherwise.
class Attribute final : public Node {
 public:
  Attribute(Kind k, std::string name) : Node(k), name_(std::move(name)) {}
  Value eval(const Value& x) const override {
    const Value* v = find(x);
    return v ? view(kind(), *v) : view(kind(), Value());
  }
  double number(const Value& x) const override {
    const Value* v = find(x);
    return v ? as_number(*v) : kNaN;
  }
  std::string text(const Value& x) const override {
    const Value* v = find(x);
    // Gives the same text as converting the null that eval would use for a missing field.
    if (!v) return kind() == Kind::Number ? "nan" : "";
    return kind() == Kind::Number ? float_text(as_number(*v)) : as_text(*v);
  }
  std::string describe() const override { return std::string(id_prefix(kind())) + "idAttr(" + quoted(name_) + ")"; }
  Recipe recipe() const override { return {"idAttr", kind(), Value(name_), {}}; }
  const std::string& name() const { return name_; }

 private:
  // The pointer leads into the record of x and is valid only while x is, so callers use it at once
  // and do not keep it.
  const Value* find(const Value& x) const {
    if (const auto* r = x.record()) {
      for (const auto& [key, value] : *r) {
        if (key == name_) return &value;
      }
    }
    return nullptr;
  }

  std::string name_;
};

// ---- numbers --------------------------------------------------------------

class NumberNode : public Node {
 public:
  // A derived class supplies number(); the other three forms are final and derived from it, so
  // they cannot disagree.
  NumberNode() : Node(Kind::Number) {}
  Value eval(const Value& x) const final { return Value(number(x)); }
  bool truth(const Value& x) const final { return number(x) != 0.0; }
  std::string text(const Value& x) const final { return float_text(number(x)); }
};

class ArithmeticNode final : public NumberNode {
 public:
  ArithmeticNode(Arith op, Expr l, Expr r) : op_(op), l_(std::move(l)), r_(std::move(r)) {}
  // Both operands are converted to double first, so 7 divided by 2 is 3.5 for integers too.
  // Division by zero does not throw but follows the floating-point rules and gives an infinity or
  // NaN.
  double number(const Value& x) const override {
    const double a = l_->number(x);
    const double b = r_->number(x);
    switch (op_) {
      case Arith::Add: return a + b;
      case Arith::Subtract: return a - b;
      case Arith::Multiply: return a * b;
      case Arith::Divide: return a / b;
    }
    return kNaN;
  }
  std::string describe() const override {
    return std::string(name_of(kArithNames, op_)) + "(" + l_->describe() + ", " + r_->describe() + ")";
  }
  // The operands must be listed in the order the factory takes them, since rebuild passes them
  // back by position. The same holds for the recipes of the other nodes.
  Recipe recipe() const override { return {name_of(kArithNames, op_), kind(), {}, {l_, r_}}; }

  // Hands out borrowed pointers, which live as long as this node does. measure and attributes_read
  // rely on this list, so an operand left out would escape both the limits and the search for
  // names.
  void operands(std::vector<const Node*>& out) const override { out.push_back(l_.get()); out.push_back(r_.get()); }

 private:
  Arith op_;
  Expr l_, r_;
};

const char* math_name(Math fn) { return name_of(kMathNames, fn); }

class MathNode final : public NumberNode {
 public:
  MathNode(Math fn, Expr e) : fn_(fn), e_(std::move(e)) {}
  // Arguments outside a function's domain, such as the square root or logarithm of -1, give NaN
  // instead of an error. Angles are in radians.
  double number(const Value& x) const override {
    const double v = e_->number(x);
    switch (fn_) {
      case Math::Abs: return std::fabs(v);
      case Math::Exp: return std::exp(v);
      case Math::Log: return std::log(v);
      case Math::Log10: return std::log10(v);
      case Math::Sqrt: return std::sqrt(v);
      case Math::Sin: return std::sin(v);
      case Math::Cos: return std::cos(v);
      case Math::Tan: return std::tan(v);
      case Math::Asin: return std::asin(v);
      case Math::Acos: return std::acos(v);
      case Math::Atan: return std::atan(v);
      case Math::Sinh: return std::sinh(v);
      case Math::Cosh: return std::cosh(v);
      case Math::Tanh: return std::tanh(v);
    }
    return kNaN;
  }
  std::string describe() const override { return std::string(math_name(fn_)) + "(" + e_->describe() + ")"; }
  Recipe recipe() const override { return {math_name(fn_), kind(), {}, {e_}}; }

  void operands(std::vector<const Node*>& out) const override { out.push_back(e_.get()); }

 private:
  Math fn_;
  Expr e_;
};

const char* aggregate_name(Aggregate fn) { return name_of(kAggregateNames, fn); }

class AggregateNode final : public NumberNode {
 public:
  AggregateNode(Aggregate fn, Expr e) : fn_(fn), e_(std::move(e)) {}
  double number(const Value& x) const override {
    // The operand is evaluated as a whole. A list is aggregated over its elements, null counts as
    // an empty list and any other value as a list of one, so count of a plain 7 is 1.
    const Value v = e_->eval(x);
    if (const auto* l = v.list()) return over(*l);
    if (v.is_null()) return over({});
    return over(List{v});
  }
  std::string describe() const override { return std::string(aggregate_name(fn_)) + "(" + e_->describe() + ")"; }
  Recipe recipe() const override { return {aggregate_name(fn_), kind(), {}, {e_}}; }

  void operands(std::vector<const Node*>& out) const override { out.push_back(e_.get()); }

 private:
  // An empty list has count 0 and sum 0, but NaN for the other functions. The count includes null
  // elements, while in the rest an element that is no number turns the result into NaN.
  double over(const List& l) const {
    const auto n = static_cast<double>(l.size());
    switch (fn_) {
      case Aggregate::Count: return n;
      case Aggregate::Min:
      case Aggregate::Max: {
        if (l.empty()) return kNaN;
        double best = as_number(l[0]);
        for (const auto& v : l) {
          const double d = as_number(v);
          // Returned explicitly because std::min and std::max compare with <, so with a NaN their
          // result would depend on where it stands in the list.
          if (std::isnan(d)) return kNaN;
          best = fn_ == Aggregate::Min ? std::min(best, d) : std::max(best, d);
        }
        return best;
      }
      default: break;
    }
    double sum = 0.0;
    for (const auto& v : l) sum += as_number(v);
    if (fn_ == Aggregate::Sum) return sum;
    if (l.empty()) return kNaN;
    const double mean = sum / n;
    if (fn_ == Aggregate::Avg) return mean;
    // The divisor below is n - 1, so a single element has no variance.
    if (l.size() < 2) return kNaN;
    double ss = 0.0;
    for (const auto& v : l) ss += (as_number(v) - mean) * (as_number(v) - mean);
    // Sample variance: for 2, 4 and 6 the mean is 4, the squared differences add up to 8, and 8 /
    // 2 gives 4. The standard deviation is then 2.
    const double var = ss / (n - 1.0);
    return fn_ == Aggregate::Variance ? var : std::sqrt(var);
  }

  Aggregate fn_;
  Expr e_;
};

// ---- booleans -------------------------------------------------------------

class BooleanNode : public Node {
 public:
  // The counterpart of NumberNode: a derived class supplies truth(), from which the value, the
  // number and the text follow.
  BooleanNode() : Node(Kind::Boolean) {}
  Value eval(const Value& x) const final { return Value(truth(x)); }
  double number(const Value& x) const final { return truth(x) ? 1.0 : 0.0; }
  std::string text(const Value& x) const final { return truth(x) ? "True" : "False"; }
};

class CompareNode final : public BooleanNode {
 public:
  CompareNode(Compare op, Expr l, Expr r) : op_(op), l_(std::move(l)), r_(std::move(r)) {}
  // Compares as doubles. A NaN on either side makes every one of these tests false, so a missing
  // attribute is neither less than nor greater than or equal to anything.
  bool truth(const Value& x) const override {
    const double a = l_->number(x);
    const double b = r_->number(x);
    switch (op_) {
      case Compare::Less: return a < b;
      case Compare::LessOrEqual: return a <= b;
      case Compare::Greater: return a > b;
      case Compare::GreaterOrEqual: return a >= b;
      // Zero divides nothing here. Fractions are allowed: 7.5 is divisible by 2.5, because fmod
      // leaves 0.
      case Compare::DivisibleBy: return b != 0.0 && std::fmod(a, b) == 0.0;
    }
    return false;
  }
  std::string describe() const override {
    return std::string(name_of(kCompareNames, op_)) + "(" + l_->describe() + ", " + r_->describe() + ")";
  }
  Recipe recipe() const override { return {name_of(kCompareNames, op_), kind(), {}, {l_, r_}}; }

  void operands(std::vector<const Node*>& out) const override { out.push_back(l_.get()); out.push_back(r_.get()); }

 private:
  Compare op_;
  Expr l_, r_;
};

// Adds the pattern text to the error, since the message would otherwise not say which expression
// of a large tree is at fault.
std::shared_ptr<const Pattern> compile(const std::string& pattern) {
  try {
    return std::make_shared<const Pattern>(pattern);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument("invalid regular expression " + quoted(pattern) + ": " + e.what());
  }
}

// The whole text has to match, not just a part of it. When matching runs into a limit, the error
// is thrown again with the pattern and advice on how to simplify it.
bool matches(const Pattern& p, const std::string& text) {
  try {
    return p.matches_whole(text);
  } catch (const LimitError& e) {
    throw LimitError("the pattern of matches, " + quoted(p.source()) + ", " + e.what() +
                     "; write it with fewer nested or overlapping repeats");
  }
}

class StringTestNode final : public BooleanNode {
 public:
  StringTestNode(StringTest op, Expr l, Expr r) : op_(op), l_(std::move(l)), r_(std::move(r)) {
    if (op_ == StringTest::Matches) {
      // A constant pattern is compiled once, which also makes an invalid one fail while the tree
      // is being built. Any other right operand may depend on the input and has to wait for
      // truth().
      if (const auto* c = dynamic_cast<const Constant*>(r_.get())) {
        pattern_ = compile(c->text_value());
      }
    }
  }
  bool truth(const Value& x) const override {
    const std::string s = l_->text(x);
    if (op_ == StringTest::Matches) {
      if (pattern_) return matches(*pattern_, s);
      // The pattern text comes from the input here, so it is compiled on each evaluation and a bad
      // pattern throws at that point.
      return matches(*compile(r_->text(x)), s);
    }
    const std::string t = r_->text(x);
    switch (op_) {
      case StringTest::Contains: return s.find(t) != std::string::npos;
      case StringTest::StartsWith: return s.size() >= t.size() && s.compare(0, t.size(), t) == 0;
      // The size test must come first, because the unsigned subtraction would wrap around if t
      // were longer than s. An empty t passes all three tests.
      case StringTest::EndsWith: return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
      default: return false;
    }
  }
  std::string describe() const override {
    return std::string(name_of(kStringTestNames, op_)) + "(" + l_->describe() + ", " + r_->describe() + ")";
  }
  Recipe recipe() const override { return {name_of(kStringTestNames, op_), kind(), {}, {l_, r_}}; }

  void operands(std::vector<const Node*>& out) const override { out.push_back(l_.get()); out.push_back(r_.get()); }

 private:
  StringTest op_;
  Expr l_, r_;
  // Set only for matches with a constant right operand; null tells truth() to compile the pattern
  // itself.
  std::shared_ptr<const Pattern> pattern_;
};

class EqualsNode final : public BooleanNode {
 public:
  EqualsNode(Expr l, Expr r) : l_(std::move(l)), r_(std::move(r)) {}
  // Compares evaluated values through equal(), so the number 1 equals true and NaN does not equal
  // itself.
  bool truth(const Value& x) const override { return equal(l_->eval(x), r_->eval(x)); }
  std::string describe() const override { return "equals(" + l_->describe() + ", " + r_->describe() + ")"; }
  Recipe recipe() const override { return {"equals", kind(), {}, {l_, r_}}; }

  void operands(std::vector<const Node*>& out) const override { out.push_back(l_.get()); out.push_back(r_.get()); }

 private:
  Expr l_, r_;
};

class LogicNode final : public BooleanNode {
 public:
  LogicNode(Logic op, Expr l, Expr r) : op_(op), l_(std::move(l)), r_(std::move(r)) {}
  bool truth(const Value& x) const override {
    // The right operand is evaluated only if the left one leaves the result open, so an error it
    // would throw does not arise otherwise.
    return op_ == Logic::And ? (l_->truth(x) && r_->truth(x)) : (l_->truth(x) || r_->truth(x));
  }
  std::string describe() const override {
    return std::string(name_of(kLogicNames, op_)) + "(" + l_->describe() + ", " + r_->describe() + ")";
  }
  Recipe recipe() const override { return {name_of(kLogicNames, op_), kind(), {}, {l_, r_}}; }

  void operands(std::vector<const Node*>& out) const override { out.push_back(l_.get()); out.push_back(r_.get()); }

 private:
  Logic op_;
  Expr l_, r_;
};

class NotNode final : public BooleanNode {
 public:
  explicit NotNode(Expr e) : e_(std::move(e)) {}
  bool truth(const Value& x) const override { return !e_->truth(x); }
  std::string describe() const override { return "not(" + e_->describe() + ")"; }
  Recipe recipe() const override { return {"not", kind(), {}, {e_}}; }

  void operands(std::vector<const Node*>& out) const override { out.push_back(e_.get()); }

 private:
  Expr e_;
};

// ---- strings, conditionals, records ---------------------------------------

class ConcatNode final : public Node {
 public:
  explicit ConcatNode(std::vector<Expr> parts) : Node(Kind::String), parts_(std::move(parts)) {}
  Value eval(const Value& x) const override { return Value(text(x)); }
  std::string text(const Value& x) const override {
    std::string out;
    // Each part adds its own text form, so kind matters: an integer field 5 read as a number adds
    // 5.0, but read as an object adds 5. A null object adds nothing, and no parts at all give an
    // empty text.
    for (const auto& p : parts_) out += p->text(x);
    return out;
  }
  std::string describe() const override {
    std::string out = "concat([";
    for (std::size_t i = 0; i < parts_.size(); ++i) out += (i ? ", " : "") + parts_[i]->describe();
    return out + "])";
  }
  Recipe recipe() const override { return {"concat", kind(), {}, parts_}; }

  void operands(std::vector<const Node*>& out) const override { for (const auto& p : parts_) out.push_back(p.get()); }

 private:
  std::vector<Expr> parts_;
};

// Yields null when the condition fails. holds() and then() expose the two steps separately, so
// that MatchCaseNode can tell a failed condition from a branch whose result is null.
class IfThenNode final : public Node {
 public:
  IfThenNode(Expr c, Expr t) : Node(Kind::Object), c_(std::move(c)), t_(std::move(t)) {}
  Value eval(const Value& x) const override { return c_->truth(x) ? t_->eval(x) : Value(); }
  bool holds(const Value& x) const { return c_->truth(x); }
  Value then(const Value& x) const { return t_->eval(x); }
  std::string describe() const override { return "ifThen(" + c_->describe() + ", " + t_->describe() + ")"; }
  Recipe recipe() const override { return {"ifThen", kind(), {}, {c_, t_}}; }

  void operands(std::vector<const Node*>& out) const override { out.push_back(c_.get()); out.push_back(t_.get()); }

 private:
  Expr c_, t_;
};

class IfThenElseNode final : public Node {
 public:
  IfThenElseNode(Expr c, Expr t, Expr e) : Node(Kind::Object), c_(std::move(c)), t_(std::move(t)), e_(std::move(e)) {}
  Value eval(const Value& x) const override { return c_->truth(x) ? t_->eval(x) : e_->eval(x); }
  // Asks the chosen branch for its number directly instead of going through a Value. As in eval,
  // the other branch is not evaluated.
  double number(const Value& x) const override { return c_->truth(x) ? t_->number(x) : e_->number(x); }
  std::string describe() const override {
    return "ifThenElse(" + c_->describe() + ", " + t_->describe() + ", " + e_->describe() + ")";
  }
  Recipe recipe() const override { return {"ifThenElse", kind(), {}, {c_, t_, e_}}; }

  void operands(std::vector<const Node*>& out) const override { out.push_back(c_.get()); out.push_back(t_.get()); out.push_back(e_.get()); }

 private:
  Expr c_, t_, e_;
};

class MatchCaseNode final : public Node {
 public:
  MatchCaseNode(std::vector<Expr> cases, Expr otherwise)
      : Node(Kind::Object), cases_(std::move(cases)), otherwise_(std::move(otherwise)) {}
  // The first case whose condition holds decides, even if its value is null; later cases are then
  // not evaluated.
  Value eval(const Value& x) const override {
    for (const auto& c : cases_) {
      // The cast is unchecked and relies on match_case having refused any case that is not an
      // IfThenNode.
      const auto& node = static_cast<const IfThenNode&>(*c);
      if (node.holds(x)) return node.then(x);
    }
    return otherwise_->eval(x);
  }
  std::string describe() const override {
    std::string out = "matchCase([";
    for (std::size_t i = 0; i < cases_.size(); ++i) out += (i ? ", " : "") + cases_[i]->describe();
    return out + "], " + otherwise_->describe() + ")";
  }
  Recipe recipe() const override {
    Recipe r{"matchCase", kind(), {}, cases_};
    // The otherwise value goes last, where rebuild expects it when it separates the cases from it.
    r.operands.push_back(otherwise_);
    return r;
  }

  void operands(std::vector<const Node*>& out) const override { for (const auto& c : cases_) out.push_back(c.get()); out.push_back(otherwise_.get()); }

 private:
  std::vector<Expr> cases_;
  Expr otherwise_;
};

class WithAttributeNode final : public Node {
 public:
  WithAttributeNode(std::string name, Expr e) : Node(Kind::Record), name_(std::move(name)), e_(std::move(e)) {}
  Value eval(const Value& x) const override {
    Record out;
    // Works on a copy, so the input record stays as it was. An input that is no record starts from
    // an empty one.
    if (const auto* r = x.record()) out = *r;
    // Evaluated against the original input, so a field can be replaced using its old value: with a
    // = 1, setting a to a + 1 gives 2.0.
    Value v = e_->eval(x);
    const auto it = std::find_if(out.begin(), out.end(), [&](const auto& f) { return f.first == name_; });
    if (it != out.end()) {
      // A replaced field keeps its position and a new one goes to the end.
      it->second = std::move(v);
    } else {
      out.emplace_back(name_, std::move(v));
    }
    return Value(std::move(out));
  }
  std::string describe() const override { return "withAttribute(" + quoted(name_) + ", " + e_->describe() + ")"; }
  Recipe recipe() const override { return {"withAttribute", kind(), Value(name_), {e_}}; }

  void operands(std::vector<const Node*>& out) const override { out.push_back(e_.get()); }

 private:
  std::string name_;
  Expr e_;
};

}  // namespace

// Lists the attribute names a tree may read, each once, without evaluating it. An empty list means
// that it reads none, while no list at all means that it may depend on more of the input than
// named fields.
std::optional<std::vector<std::string>> attributes_read(const Node& e) {
  std::vector<std::string> names;
  std::vector<const Node*> todo{&e};
  while (!todo.empty()) {
    const Node* n = todo.back();
    todo.pop_back();
    // These nodes use the input as a whole, by position or by copying the complete record, so no
    // set of names could describe what they need. One of them anywhere in the tree settles the
    // answer.
    if (dynamic_cast<const Current*>(n) || dynamic_cast<const Index*>(n) || dynamic_cast<const WithAttributeNode*>(n)) {
      return std::nullopt;
    }
    if (const auto* a = dynamic_cast<const Attribute*>(n)) {
      if (std::find(names.begin(), names.end(), a->name()) == names.end()) names.push_back(a->name());
    }
    std::vector<const Node*> children;
    n->operands(children);
    // Pushed in reverse so that the leftmost operand is popped first. For add(a, multiply(b, a))
    // the names come out as a, b.
    todo.insert(todo.end(), children.rbegin(), children.rend());
  }
  return names;
}

// Depth and size build on the values already stored in the operands, so there is no walk over the
// whole tree. The depth limit also bounds the recursion of evaluating or describing a tree.
void Node::measure(const char* op) {
  std::vector<const Node*> children;
  operands(children);
  std::size_t depth = 0;
  // Starts at 1 for this node. Using an expression of size 5 as both operands gives 11, although
  // it exists once in memory, because evaluation and description visit it twice.
  std::uint64_t size = 1;
  for (const Node* c : children) {
    depth = std::max(depth, c->depth());
    size += c->size();  // each at most kMaxNodes: no overflow
  }
  if (depth + 1 > kMaxDepth) {
    throw LimitError("the operands of " + std::string(op) + " nest " + std::to_string(depth + 1) +
                     " levels deep, above the limit of " + std::to_string(kMaxDepth) + " levels");
  }
  if (size > kMaxNodes) {
    throw LimitError("the operands of " + std::string(op) + " make a tree of " + std::to_string(size) +
                     " nodes written out (a shared operand counts at every use), above the limit of " +
                     std::to_string(kMaxNodes) + " nodes");
  }
  // Stored only after both limits have passed, ready for a parent node to add up.
  depth_ = depth + 1;
  size_ = size;
}

namespace {

// A node made by factory `op`, measured against the tree limits.
template <class N, class... A>
Expr made(const char* op, A&&... args) {
  auto node = std::make_shared<N>(std::forward<A>(args)...);
  // Must run before the node is handed out, because parents read its depth and size. If it throws,
  // the new node is released with its pointer.
  node->measure(op);
  return node;
}

}  // namespace

// The four leaves have no operands to measure or check, so their factories bypass made().
Expr constant(Value v, Kind kind) { return std::make_shared<Constant>(std::move(v), kind); }
Expr current(Kind kind) { return std::make_shared<Current>(kind); }
Expr index_of(Kind kind, std::int64_t index) { return std::make_shared<Index>(kind, index); }
Expr attribute_of(Kind kind, std::string name) { return std::make_shared<Attribute>(kind, std::move(name)); }

Expr arithmetic(Arith op, Expr left, Expr right) {
  const char* name = name_of(kArithNames, op);
  // The checks come before the moves, as a moved-from operand would look missing.
  check(left, Slot::Numeric, "left operand", name);
  check(right, Slot::Numeric, "right operand", name);
  return made<ArithmeticNode>(name, op, std::move(left), std::move(right));
}

Expr math(Math fn, Expr operand) {
  check(operand, Slot::Numeric, "operand", math_name(fn));
  return made<MathNode>(math_name(fn), fn, std::move(operand));
}

Expr compare(Compare op, Expr left, Expr right) {
  const char* name = name_of(kCompareNames, op);
  // String expressions are refused, as the comparison is numeric. Text that arrives through an
  // Object expression gets past this check, becomes NaN and makes the comparison false.
  check(left, Slot::Numeric, "left operand", name);
  check(right, Slot::Numeric, "right operand", name);
  return made<CompareNode>(name, op, std::move(left), std::move(right));
}

Expr string_test(StringTest op, Expr left, Expr right) {
  const char* name = name_of(kStringTestNames, op);
  // Any kind will do because both sides are read through text(); a number is tested in its written
  // form.
  check(left, Slot::Any, "left operand", name);
  check(right, Slot::Any, "right operand", name);
  return made<StringTestNode>(name, op, std::move(left), std::move(right));
}

Expr equals(Expr left, Expr right) {
  check(left, Slot::Any, "left operand", "equals");
  check(right, Slot::Any, "right operand", "equals");
  return made<EqualsNode>("equals", std::move(left), std::move(right));
}

Expr logical(Logic op, Expr left, Expr right) {
  const char* name = name_of(kLogicNames, op);
  // A number is no condition here and has to be turned into a boolean first, for instance by a
  // comparison.
  check(left, Slot::Boolean, "left operand", name);
  check(right, Slot::Boolean, "right operand", name);
  return made<LogicNode>(name, op, std::move(left), std::move(right));
}

Expr logical_not(Expr operand) {
  check(operand, Slot::Boolean, "operand", "not");
  return made<NotNode>("not", std::move(operand));
}

Expr aggregate(Aggregate fn, Expr operand) {
  check(operand, Slot::Any, "operand", aggregate_name(fn));
  return made<AggregateNode>(aggregate_name(fn), fn, std::move(operand));
}

Expr concat(std::vector<Expr> parts) {
  for (const auto& p : parts) check(p, Slot::Any, "an element", "concat");
  return made<ConcatNode>("concat", std::move(parts));
}

Expr if_then(Expr condition, Expr then) {
  check(condition, Slot::Boolean, "condition", "ifThen");
  check(then, Slot::Any, "then value", "ifThen");
  return made<IfThenNode>("ifThen", std::move(condition), std::move(then));
}

Expr if_then_else(Expr condition, Expr then, Expr otherwise) {
  check(condition, Slot::Boolean, "condition", "ifThenElse");
  check(then, Slot::Any, "then value", "ifThenElse");
  check(otherwise, Slot::Any, "else value", "ifThenElse");
  return made<IfThenElseNode>("ifThenElse", std::move(condition), std::move(then), std::move(otherwise));
}

Expr match_case(std::vector<Expr> cases, Expr otherwise) {
  for (const auto& c : cases) {
    // The kind alone would not do, as ifThenElse and matchCase are Object expressions too.
    // MatchCaseNode casts its cases without a check, so the exact node type is settled here.
    if (!c || !dynamic_cast<const IfThenNode*>(c.get())) {
      throw KindError("every case of matchCase must be an ifThen expression, got " +
                      (c ? c->describe() : std::string("nothing")));
    }
  }
  check(otherwise, Slot::Any, "otherwise value", "matchCase");
  return made<MatchCaseNode>("matchCase", std::move(cases), std::move(otherwise));
}

Expr with_attribute(std::string name, Expr value) {
  check(value, Slot::Any, "value", "withAttribute");
  return made<WithAttributeNode>("withAttribute", std::move(name), std::move(value));
}

namespace {

void need_operands(const Recipe& r, std::size_t n) {
  if (r.operands.size() != n) {
    throw std::invalid_argument(r.op + " takes " + std::to_string(n) + " operand" + (n == 1 ? "" : "s") + ", got " +
                                std::to_string(r.operands.size()));
  }
}

// An argument the operator has no use for is refused rather than dropped, so a malformed recipe
// does not pass as a valid one.
void need_no_arg(const Recipe& r) {
  if (!r.arg.is_null()) throw std::invalid_argument(r.op + " takes no argument, got " + repr(r.arg));
}

// An operator with no argument and n operands.
void plain(const Recipe& r, std::size_t n) {
  need_no_arg(r);
  need_operands(r, n);
}

// The reference points into the recipe and must not outlive it.
const std::string& string_arg(const Recipe& r, const char* what) {
  const auto* s = r.arg.string();
  if (!s) throw std::invalid_argument(std::string(what) + " of " + r.op + " must be a string, got " + repr(r.arg));
  return *s;
}

// Exact equality: the same type and content (doubles bit for bit, NaN as NaN).
bool identical(const Value& a, const Value& b) {
  if (a.data.index() != b.data.index()) return false;
  switch (a.data.index()) {
    case 0: return true;
    case 1: return std::get<bool>(a.data) == std::get<bool>(b.data);
    case 2: return std::get<std::int64_t>(a.data) == std::get<std::int64_t>(b.data);
    case 3: {
      const double x = std::get<double>(a.data);
      const double y = std::get<double>(b.data);
      // 0.0 == -0.0 holds, so the sign bits are compared as well, and two NaNs count as the same
      // although == denies it.
      return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    case 4: return *a.string() == *b.string();
    case 5: {
      const auto& x = *a.list();
      const auto& y = *b.list();
      return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), identical);
    }
    default: {
      const auto& x = *a.record();
      const auto& y = *b.record();
      // Compares fields position by position, so two records with the same fields in another order
      // are not identical.
      return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const auto& f, const auto& g) {
               return f.first == g.first && identical(f.second, g.second);
             });
    }
  }
}

}  // namespace

// The reverse of Node::recipe for one node; the operands must already be built. It goes through
// the public factories, so operand kinds, tree limits and constant patterns are checked as for a
// new expression.
Expr rebuild(const Recipe& r) {
  const auto& o = r.operands;
  // The leaves are the operations that need the recipe's kind. For the others the node class fixes
  // the kind, and r.kind is not looked at.
  if (r.op == "constant" || r.op == "id" || r.op == "idIndex" || r.op == "idAttr") {
    need_operands(r, 0);
    if (r.op == "constant") return constant(r.arg, r.kind);
    if (r.op == "idAttr") return attribute_of(r.kind, string_arg(r, "the attribute name"));
    if (r.op == "idIndex") {
      // Only a stored integer will do; a double such as 1.0 is refused even though it is whole.
      const auto* i = std::get_if<std::int64_t>(&r.arg.data);
      if (!i) throw std::invalid_argument("the index of idIndex must be an integer, got " + repr(r.arg));
      return index_of(r.kind, *i);
    }
    need_no_arg(r);
    return current(r.kind);
  }
  if (r.op == "withAttribute") {
    need_operands(r, 1);
    return with_attribute(string_arg(r, "the attribute name"), o[0]);
  }
  // The tables have no name in common, so the order in which they are tried does not affect the
  // result.
  if (const auto op = named<Arith>(kArithNames, r.op)) {
    plain(r, 2);
    return arithmetic(*op, o[0], o[1]);
  }
  if (const auto fn = named<Math>(kMathNames, r.op)) {
    plain(r, 1);
    return math(*fn, o[0]);
  }
  if (const auto fn = named<Aggregate>(kAggregateNames, r.op)) {
    plain(r, 1);
    return aggregate(*fn, o[0]);
  }
  if (const auto op = named<Compare>(kCompareNames, r.op)) {
    plain(r, 2);
    return compare(*op, o[0], o[1]);
  }
  if (const auto op = named<StringTest>(kStringTestNames, r.op)) {
    plain(r, 2);
    return string_test(*op, o[0], o[1]);
  }
  if (const auto op = named<Logic>(kLogicNames, r.op)) {
    plain(r, 2);
    return logical(*op, o[0], o[1]);
  }
  if (r.op == "equals") {
    plain(r, 2);
    return equals(o[0], o[1]);
  }
  if (r.op == "not") {
    plain(r, 1);
    return logical_not(o[0]);
  }
  if (r.op == "concat") {
    // Takes any number of operands, none included, so there is no count to check.
    need_no_arg(r);
    return concat(o);
  }
  if (r.op == "ifThen") {
    plain(r, 2);
    return if_then(o[0], o[1]);
  }
  if (r.op == "ifThenElse") {
    plain(r, 3);
    return if_then_else(o[0], o[1], o[2]);
  }
  if (r.op == "matchCase") {
    need_no_arg(r);
    // Has to come first, since back() and end() - 1 are undefined on an empty vector. A single
    // operand is accepted and means no cases, just the otherwise value.
    if (o.empty()) throw std::invalid_argument("matchCase takes its cases and an otherwise value, got no operand");
    return match_case(std::vector<Expr>(o.begin(), o.end() - 1), o.back());
  }
  throw std::invalid_argument("no expression factory named " + quoted(r.op));
}

// Compares structure, not meaning: add(a, b) and add(b, a) are different. Recipes are used rather
// than descriptions because they also carry the kind and the exact type of the argument.
bool same(const Node& a, const Node& b) {
  // Besides saving time, this cuts short the walk through subtrees that both sides share.
  if (&a == &b) return true;
  const Recipe x = a.recipe();
  const Recipe y = b.recipe();
  if (x.op != y.op || x.kind != y.kind || !identical(x.arg, y.arg) || x.operands.size() != y.operands.size()) {
    return false;
  }
  for (std::size_t i = 0; i < x.operands.size(); ++i) {
    if (!same(*x.operands[i], *y.operands[i])) return false;
  }
  return true;
}

}  // namespace tavori::series::expr
