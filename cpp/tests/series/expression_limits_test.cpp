// Expression limits: regular expressions that backtrack a great deal, trees
// nested deeply and trees that share operands until they are huge written out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavori/series/expressions.hpp"

namespace ex = tavori::series::expr;

namespace {

ex::Expr str(const std::string& s) { return ex::constant(ex::Value(s), ex::Kind::String); }
ex::Expr x_num() { return ex::current(ex::Kind::Number); }

bool matches(const std::string& pattern, const std::string& text) {
  return ex::string_test(ex::StringTest::Matches, ex::current(ex::Kind::String), str(pattern))->truth(ex::Value(text));
}

}  // namespace

TEST(ExpressionMatches, WholeTextSemantics) {
  struct Case {
    const char* pattern;
    std::string text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"a|ab", "ab", true},              // backtracks into the second branch to match the whole text
      {"b", "ab", false},                // a match inside the text is no match
      {"a+", "aaa\n", false},            // no end-of-line leniency
      {"\\d{3}-\\w+", "123-abc", true},
      {"caf.", "caf\xc3\xa9", true},     // a character is a code point of the UTF-8 text
      {"\\w+", "na\xc3\xafve", true},    // Unicode word characters
      {"a.c", std::string("a\0c", 3), true},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.pattern, c.text), c.expected) << c.pattern;
}

TEST(ExpressionMatches, LongTextsNeedNoStack) {
  // these recursed once per character and overflowed the stack
  EXPECT_FALSE(matches(".*x", std::string(50'000, 'a')));
  EXPECT_TRUE(matches(".*x", std::string(50'000, 'a') + "x"));
  EXPECT_FALSE(matches("[a-z]+@[a-z]+", std::string(30'000, 'a')));
  EXPECT_TRUE(matches("(?:[a-z]+ )*end", [] {
    std::string s;
    for (int i = 0; i < 50'000; ++i) s += "word ";
    return s + "end";
  }()));
  EXPECT_FALSE(matches("(a+)+b", std::string(27, 'a')));
}

TEST(ExpressionMatches, RunawayBacktrackingHitsTheStepLimit) {
  try {
    matches("(?:a|aa)+$", std::string(60, 'a') + "b");
    FAIL() << "no LimitError";
  } catch (const ex::LimitError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("pattern of matches, '(?:a|aa)+$'"), std::string::npos) << what;
    EXPECT_NE(what.find("limit of 10000000 backtracking steps"), std::string::npos) << what;
  }
  // a pattern computed per value is held to the same limit
  const auto from_value = ex::string_test(ex::StringTest::Matches, str(std::string(60, 'a') + "b"),
                                          ex::current(ex::Kind::String));
  EXPECT_THROW(from_value->truth(ex::Value("(?:a|aa)+$")), ex::LimitError);
}

TEST(ExpressionLimits, DepthIsCheckedWhenBuilt) {
  ex::Expr e = x_num();
  for (std::size_t level = 2; level <= ex::kMaxDepth; ++level) e = ex::math(ex::Math::Abs, e);
  EXPECT_EQ(e->depth(), ex::kMaxDepth);
  EXPECT_DOUBLE_EQ(e->number(ex::Value(-2.0)), 2.0);
  std::string written;
  for (std::size_t level = 2; level <= ex::kMaxDepth; ++level) written += "abs(";
  EXPECT_EQ(e->describe(), written + "number.id()" + std::string(ex::kMaxDepth - 1, ')'));
  try {
    ex::logical_not(ex::compare(ex::Compare::Less, e, x_num()));
    FAIL() << "no LimitError";
  } catch (const ex::LimitError& err) {
    EXPECT_STREQ(err.what(), "the operands of lessThan nest 1001 levels deep, above the limit of 1000 levels");
  }
  // rebuilding from recipes goes through the same factories
  EXPECT_THROW(ex::rebuild({"abs", ex::Kind::Number, {}, {e}}), ex::LimitError);
}

TEST(ExpressionLimits, SharedOperandsCountAtEveryUse) {
  ex::Expr e = x_num();
  int steps = 0;
  try {
    for (; steps < 60; ++steps) e = ex::arithmetic(ex::Arith::Add, e, e);
    FAIL() << "no LimitError";
  } catch (const ex::LimitError& err) {
    EXPECT_NE(std::string(err.what()).find("the operands of add make a tree of 131071 nodes"), std::string::npos)
        << err.what();
  }
  EXPECT_EQ(steps, 15);  // a 16th step would make 2^17 - 1 nodes
  EXPECT_EQ(e->size(), 65535u);
  EXPECT_DOUBLE_EQ(e->number(ex::Value(1.0)), 32768.0);
  EXPECT_THROW(ex::concat(std::vector<ex::Expr>(2, ex::concat(std::vector<ex::Expr>(ex::kMaxNodes / 2, x_num())))),
               ex::LimitError);
}
