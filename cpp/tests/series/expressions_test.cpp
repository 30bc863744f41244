// Expression trees: value views, each node family against a direct
// computation, kind checks at build time and whole-buffer evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tavori/series/expressions.hpp"

namespace ex = tavori::series::expr;

namespace {

ex::Expr num(double v) { return ex::constant(ex::Value(v), ex::Kind::Number); }
ex::Expr str(const char* s) { return ex::constant(ex::Value(s), ex::Kind::String); }
ex::Expr x_num() { return ex::current(ex::Kind::Number); }
ex::Expr x_str() { return ex::current(ex::Kind::String); }

ex::Value record(std::vector<std::pair<std::string, ex::Value>> fields) { return ex::Value(ex::Record(std::move(fields))); }

}  // namespace

TEST(ExpressionValues, FloatTextIsTheHostText) {
  // Whole numbers keep a ".0", and the exponent form takes over at 1e16 and below 0.0001, as in
  // Python's repr. Negative zero keeps its sign.
  const std::vector<std::pair<double, std::string>> cases = {
      {1.0, "1.0"},       {0.1, "0.1"},     {-2.5, "-2.5"},        {1e16, "1e+16"},   {1e15, "1000000000000000.0"},
      {1e-5, "1e-05"},    {0.0001, "0.0001"}, {123.456, "123.456"}, {1.5e300, "1.5e+300"}, {-0.0, "-0.0"},
      {NAN, "nan"},       {-INFINITY, "-inf"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(ex::float_text(v), text) << v;
}

TEST(ExpressionValues, EqualityTruthAndViews) {
  // Booleans, integers and doubles compare by numeric value, while text never equals a number,
  // even if it spells one.
  EXPECT_TRUE(ex::equal(ex::Value(true), ex::Value(1.0)));
  EXPECT_TRUE(ex::equal(ex::Value(std::int64_t{3}), ex::Value(3.0)));
  EXPECT_FALSE(ex::equal(ex::Value("3"), ex::Value(3.0)));
  // Records compare by field name, so the order of the fields does not matter, and 1 equals 1.0
  // inside them too.
  EXPECT_TRUE(ex::equal(record({{"a", 1}, {"b", "x"}}), record({{"b", "x"}, {"a", 1.0}})));
  EXPECT_FALSE(ex::equal(ex::Value(ex::List{1, 2}), ex::Value(ex::List{1})));
  EXPECT_FALSE(ex::is_true(ex::Value()));
  // NaN is not zero and so counts as true; null and empty text count as false.
  EXPECT_TRUE(ex::is_true(ex::Value(NAN)));
  EXPECT_FALSE(ex::is_true(ex::Value("")));
  // as_number does not parse text: "2" becomes NaN, not 2.
  EXPECT_TRUE(std::isnan(ex::as_number(ex::Value("2"))));
  // Text inside a list is quoted, while text at the top level, as on the next line, is returned
  // bare.
  EXPECT_EQ(ex::as_text(ex::Value(ex::List{1, "a", ex::Value()})), "[1, 'a', None]");
  EXPECT_EQ(ex::as_text(ex::Value("it's")), "it's");
  // An index past the end gives null instead of an exception, and negative indexes count from the
  // end.
  EXPECT_TRUE(ex::element(ex::Value(ex::List{1}), 1).is_null());
  EXPECT_EQ(*ex::element(ex::Value("abc"), -1).string(), "c");
}

TEST(Expressions, NodesAgreeWithDirectComputation) {
  const std::vector<double> xs = {-3.5, -1.0, 0.0, 0.25, 2.0, 9.0};
  const auto affine = ex::arithmetic(ex::Arith::Add, ex::arithmetic(ex::Arith::Multiply, x_num(), num(2)), num(1));
  const auto root = ex::math(ex::Math::Sqrt, ex::math(ex::Math::Abs, x_num()));
  // The range (-1, 2] is open below and closed above; xs holds both ends, so swapping Greater for
  // GreaterOrEqual would show at -1.
  const auto between = ex::logical(ex::Logic::And, ex::compare(ex::Compare::Greater, x_num(), num(-1)),
                                   ex::compare(ex::Compare::LessOrEqual, x_num(), num(2)));
  const auto even = ex::compare(ex::Compare::DivisibleBy, x_num(), num(2));
  // The branches differ in kind, text for negative x and a number otherwise, so the result is read
  // with eval and not with number or text.
  const auto sign = ex::if_then_else(ex::compare(ex::Compare::Less, x_num(), num(0)), str("neg"), x_num());
  for (const double x : xs) {
    EXPECT_DOUBLE_EQ(affine->number(x), 2 * x + 1);
    EXPECT_DOUBLE_EQ(root->number(x), std::sqrt(std::fabs(x)));
    EXPECT_EQ(between->truth(x), x > -1 && x <= 2);
    EXPECT_EQ(even->truth(x), std::fmod(x, 2.0) == 0.0);
    EXPECT_TRUE(ex::equal(sign->eval(x), x < 0 ? ex::Value("neg") : ex::Value(x)));
  }
}

TEST(Expressions, AggregatesOverLists) {
  // true counts as 1, so the sum is 2 + 4 + 4 + 5 + 1 = 16 and the minimum 1. The squares add up
  // to 62, and (62 - 5 * 3.2 * 3.2) / 4 = 2.7, divided by n - 1.
  const ex::Value l(ex::List{2, 4.0, 4, 5, true});
  const auto of = [&](ex::Aggregate fn) { return ex::aggregate(fn, ex::current(ex::Kind::Object))->number(l); };
  EXPECT_DOUBLE_EQ(of(ex::Aggregate::Count), 5);
  EXPECT_DOUBLE_EQ(of(ex::Aggregate::Sum), 16);
  EXPECT_DOUBLE_EQ(of(ex::Aggregate::Min), 1);
  EXPECT_DOUBLE_EQ(of(ex::Aggregate::Max), 5);
  EXPECT_DOUBLE_EQ(of(ex::Aggregate::Avg), 3.2);
  EXPECT_DOUBLE_EQ(of(ex::Aggregate::Variance), 2.7);  // sample variance
  EXPECT_DOUBLE_EQ(of(ex::Aggregate::StandardDeviation), std::sqrt(2.7));
  const auto single = ex::aggregate(ex::Aggregate::Variance, ex::current(ex::Kind::Object));
  // One value leaves n - 1 = 0 as divisor, so the sample variance is NaN and not 0.
  EXPECT_TRUE(std::isnan(single->number(ex::Value(3.0))));
}

TEST(Expressions, StringTestsAndWholeStringMatch) {
  const auto m = ex::string_test(ex::StringTest::Matches, x_str(), str("a[0-9]+"));
  EXPECT_TRUE(m->truth(ex::Value("a12")));
  EXPECT_FALSE(m->truth(ex::Value("a12b")));  // the whole text must match
  EXPECT_FALSE(m->truth(ex::Value("ba12")));
  // A constant pattern is checked when the node is built, so a malformed one throws before any
  // value is tested.
  EXPECT_THROW(ex::string_test(ex::StringTest::Matches, x_str(), str("a[")), std::invalid_argument);
  EXPECT_TRUE(ex::string_test(ex::StringTest::EndsWith, x_str(), str(""))->truth(ex::Value("x")));
  // A prefix longer than the text is simply no match.
  EXPECT_FALSE(ex::string_test(ex::StringTest::StartsWith, x_str(), str("long"))->truth(ex::Value("lo")));
  // The number is turned into its text first: 12.5 becomes "12.5", which contains "2.5".
  EXPECT_TRUE(ex::string_test(ex::StringTest::Contains, x_str(), str("2.5"))->truth(ex::Value(12.5)));
  // The integer passes through a Number node and so comes out as the double 4.0, not as "4".
  EXPECT_EQ(ex::concat({str("n="), x_num()})->text(ex::Value(std::int64_t{4})), "n=4.0");
}

TEST(Expressions, KindsAreCheckedWhenBuilt) {
  EXPECT_THROW(ex::arithmetic(ex::Arith::Add, x_str(), num(1)), ex::KindError);
  EXPECT_THROW(ex::logical_not(num(1)), ex::KindError);
  EXPECT_THROW(ex::if_then(x_str(), num(1)), ex::KindError);
  // Each case must be an if_then node; a bare comparison is refused although it is a valid
  // condition.
  EXPECT_THROW(ex::match_case({ex::compare(ex::Compare::Less, x_num(), num(1))}, num(0)), ex::KindError);
  EXPECT_THROW(ex::math(ex::Math::Log, nullptr), ex::KindError);
  // An Object operand passes the check at build time, because its actual kind is known only once a
  // value is evaluated.
  EXPECT_NO_THROW(ex::arithmetic(ex::Arith::Add, ex::current(ex::Kind::Object), num(1)));
}

TEST(Expressions, RecordsAndTheAttributesRead) {
  const auto v = ex::attribute_of(ex::Kind::Number, "v");
  // The new v is computed from the old one, 2 * 10 = 20.0, and the other fields are carried over
  // unchanged.
  const auto w = ex::with_attribute("v", ex::arithmetic(ex::Arith::Multiply, v, num(10)));
  const auto out = w->eval(record({{"s", "a"}, {"v", 2}}));
  EXPECT_TRUE(ex::equal(out, record({{"s", "a"}, {"v", 20.0}})));
  const auto lone = w->eval(ex::Value(5.0));  // no record: a new one of the attribute alone
  ASSERT_EQ(lone.record()->size(), 1u);
  // A plain number has no attribute v to read, so the product is NaN and that is what the new
  // field holds.
  EXPECT_TRUE(std::isnan(ex::as_number(lone.record()->front().second)));
  const auto cases = ex::match_case({ex::if_then(ex::compare(ex::Compare::Greater, v, num(0)), str("pos"))},
                                    ex::attribute_of(ex::Kind::String, "s"));
  // Names come in the order the tree reads them: v in the condition, then s in the default.
  EXPECT_EQ(ex::attributes_read(*cases), (std::vector<std::string>{"v", "s"}));
  // No list is given when named attributes are not enough: with_attribute passes on the whole
  // record, and x_num in the next check reads the value itself.
  EXPECT_FALSE(ex::attributes_read(*w).has_value());
  EXPECT_FALSE(ex::attributes_read(*ex::arithmetic(ex::Arith::Add, v, x_num())).has_value());
}

TEST(Expressions, WholeBufferEvaluation) {
  const std::vector<double> xs = {1.0, 5.0, -2.0, 8.0};
  const auto gt = ex::compare(ex::Compare::Greater, x_num(), num(2));
  // The mask holds one byte per value, in input order; 2 itself would give 0, as the comparison is
  // strict.
  EXPECT_EQ(ex::truth_mask<double>(*gt, xs), (std::vector<std::uint8_t>{0, 1, 0, 1}));
  const std::vector<std::string> words = {"ab", "b"};
  EXPECT_EQ(ex::texts<std::string>(*ex::concat({x_str(), str("!")}), words), (std::vector<std::string>{"ab!", "b!"}));
}

namespace {

// A new tree made from the recipes alone, every node rebuilt.
ex::Expr copy_of(const ex::Expr& e) {
  // Works from the leaves up: each operand is replaced by its copy before the node itself is
  // rebuilt. An operand shared by several parents is copied once for every use.
  ex::Recipe r = e->recipe();
  for (auto& o : r.operands) o = copy_of(o);
  return ex::rebuild(r);
}

}  // namespace

TEST(Expressions, RecipesRebuildTheSameTree) {
  const auto v = ex::attribute_of(ex::Kind::Number, "v");
  const auto s = ex::attribute_of(ex::Kind::String, "s");
  // The constants are ones that a careless round trip would lose: NaN, negative zero, a null
  // inside a list and a negative index. Between them the trees also nest conditions, patterns and
  // record updates.
  const std::vector<ex::Expr> trees = {
      ex::math(ex::Math::Log10, ex::arithmetic(ex::Arith::Divide, v, num(NAN))),
      ex::logical(ex::Logic::Or, ex::logical_not(ex::equals(s, str("a"))),
                  ex::string_test(ex::StringTest::Matches, s, str("[a-z]+1"))),
      ex::aggregate(ex::Aggregate::Variance, ex::attribute_of(ex::Kind::Object, "xs")),
      ex::match_case({ex::if_then(ex::compare(ex::Compare::Less, v, num(0)), str("neg"))},
                     ex::constant(ex::Value(ex::List{1, "x", ex::Value()}), ex::Kind::Object)),
      ex::with_attribute("w", ex::concat({s, ex::index_of(ex::Kind::String, -1), ex::current(ex::Kind::String)})),
      ex::if_then_else(ex::constant(ex::Value(true), ex::Kind::Boolean), ex::current(ex::Kind::Record), num(-0.0))};
  const auto x = record({{"v", -2}, {"s", "ab1"}, {"xs", ex::Value(ex::List{1, 2.5, 4})}});
  for (const auto& t : trees) {
    const auto c = copy_of(t);
    // A different address shows that the node was really rebuilt and not handed back.
    EXPECT_NE(c.get(), t.get());
    EXPECT_TRUE(ex::same(*c, *t)) << t->describe();
    EXPECT_EQ(c->describe(), t->describe());
    // Results are compared as text because the first tree divides by NaN, and a NaN result would
    // not equal itself.
    EXPECT_EQ(ex::as_text(c->eval(x)), ex::as_text(t->eval(x))) << t->describe();
  }
  // Equal by host rules is not the same call: 1 and 1.0, number and object constants.
  EXPECT_FALSE(ex::same(*ex::constant(ex::Value(1), ex::Kind::Object), *ex::constant(ex::Value(1.0), ex::Kind::Object)));
  // The same value under another declared kind makes a different node.
  EXPECT_FALSE(ex::same(*num(1), *ex::constant(ex::Value(1.0), ex::Kind::Object)));
  // Operand order counts, even though addition gives the same sum either way.
  EXPECT_FALSE(ex::same(*ex::arithmetic(ex::Arith::Add, v, num(1)), *ex::arithmetic(ex::Arith::Add, num(1), v)));
}

TEST(Expressions, RebuildRefusesBadRecipes) {
  const auto v = ex::attribute_of(ex::Kind::Number, "v");
  // Each recipe is wrong in one respect: an operation that cannot be rebuilt, too few operands, a
  // constant of the wrong type, a constant where none belongs, or no default. Printing the
  // operation tells which one failed.
  const auto bad = [](ex::Recipe r) { EXPECT_THROW(ex::rebuild(r), std::invalid_argument) << r.op; };
  bad({"eval", ex::Kind::Object, {}, {}});
  bad({"add", ex::Kind::Number, {}, {v}});
  bad({"not", ex::Kind::Boolean, {}, {}});
  bad({"idIndex", ex::Kind::Number, ex::Value("1"), {}});
  bad({"idAttr", ex::Kind::Number, ex::Value(1), {}});
  bad({"sqrt", ex::Kind::Number, ex::Value(2.0), {v}});
  bad({"matchCase", ex::Kind::Object, {}, {}});
  // These recipes have an acceptable shape but operands of the wrong kind, so they fail with the
  // same KindError as a direct call of the factory.
  EXPECT_THROW(ex::rebuild({"and", ex::Kind::Boolean, {}, {str("a"), v}}), ex::KindError);
  EXPECT_THROW(ex::rebuild({"matchCase", ex::Kind::Object, {}, {v, v}}), ex::KindError);
}
