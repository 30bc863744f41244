// Detectors, matchers, sub-sequence mining and TF-IDF of the series engine,
// each held to a direct reference on small data.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tavori/forecasting/model.hpp"
#include "tavori/series/anomaly_detectors.hpp"
#include "tavori/series/sequence_mining.hpp"
#include "tavori/series/term_weights.hpp"

namespace ts = tavori::series;
namespace tf = tavori::forecasting;

namespace {

// Every call makes a fresh model, and the detectors take it over by unique_ptr. The season of 12
// samples matches the period of wave.
std::unique_ptr<tf::Model> seasonal_model() {
  tf::Settings s;
  s.samples_per_season = 12;
  s.initial_training_seasons = 3;
  return tf::make_model("holt_winters", s);
}

// The last term adds a repeating ripple of 0 to 0.4, so the series is not a pure sine that a model
// could fit without residuals. It relies on t being non-negative, since % keeps the sign of its
// left operand.
double wave(std::int64_t t) { return 10.0 + 3.0 * std::sin(2.0 * M_PI * static_cast<double>(t) / 12.0) + 0.1 * ((t * 7) % 5); }

}  // namespace

TEST(Base64, KnownTextsAndRoundTrip) {
  // Three bytes become four characters. Two left over are padded with one "=", a single one with
  // two.
  EXPECT_EQ(ts::base64_encode("Ma"), "TWE=");
  EXPECT_EQ(ts::base64_encode("Man"), "TWFu");
  EXPECT_EQ(ts::base64_encode("M"), "TQ==");
  std::string bytes;
  // Covers every byte value, including zero and those that are negative where char is signed.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  EXPECT_EQ(ts::base64_decode(ts::base64_encode(bytes)), bytes);
  // The length must be a multiple of four, and the next text has a character outside the alphabet.
  EXPECT_THROW(ts::base64_decode("abc"), std::invalid_argument);
  EXPECT_THROW(ts::base64_decode("ab!="), std::invalid_argument);
}

TEST(BoundedAnomalyDetector, VerdictIsTheModelsBoundsAndStateRoundTrips) {
  ts::BoundedAnomalyDetector d(seasonal_model(), 0.99, false);
  // The twin is the reference: it starts equal to the detector's model and must see the same
  // updates, or the bounds of the two drift apart.
  auto twin = seasonal_model();
  for (std::int64_t t = 0; t < 80; ++t) {
    const double v = wave(t) + (t == 60 ? 5.0 : 0.0);
    bool expected = false;
    if (twin->is_initialized()) {
      // The bounds are taken before the update, so the value under test has no influence on its
      // own verdict.
      const auto b = twin->bounds_at(static_cast<double>(t), 0.99);
      expected = v < b.lower || v > b.upper;
    }
    EXPECT_EQ(d.is_anomaly(t, v), expected) << t;
    // A value judged anomalous is not learnt. If the twin took in the spike at 60, its later
    // bounds would differ from the detector's.
    if (!expected) twin->update(t, v);
  }
  // NaN compares false with both bounds, so it needs its own rule to count as an anomaly.
  EXPECT_TRUE(d.is_anomaly(80, std::nan("")));
  auto copy = ts::BoundedAnomalyDetector::from_json(d.to_json());
  EXPECT_EQ(copy.to_json(), d.to_json());
  // is_anomaly changes the state, so the copy and the original are each given every value exactly
  // once.
  for (std::int64_t t = 81; t < 100; ++t) EXPECT_EQ(copy.is_anomaly(t, wave(t) + 2.0), d.is_anomaly(t, wave(t) + 2.0));
  EXPECT_THROW(ts::WindowedAnomalyDetector::from_json(d.to_json()), std::invalid_argument);
}

TEST(WindowedAnomalyDetector, CountsOutsideValuesInItsWindow) {
  ts::WindowedAnomalyDetector d(seasonal_model(), 0.999, 3, 2, false);
  for (std::int64_t t = 0; t < 60; ++t) d.is_anomaly(t, wave(t));
  // One outside value among the last three is below the required two; the next outside value
  // completes the count.
  EXPECT_FALSE(d.is_anomaly(60, wave(60) + 50.0));
  EXPECT_TRUE(d.is_anomaly(61, wave(61) + 50.0));
  auto copy = ts::WindowedAnomalyDetector::from_json(d.to_json());
  // Ticks 60 and 61 are still in the window at 62, so a copy that had lost it would count two
  // outside values fewer.
  EXPECT_EQ(copy.is_anomaly(62, wave(62)), d.is_anomaly(62, wave(62)));  // the window travels too
  // Three outside values can never fit in a window of two.
  EXPECT_THROW(ts::WindowedAnomalyDetector(seasonal_model(), 0.9, 2, 3, false), std::invalid_argument);
}

namespace {

// Shortest stretch of an in-order occurrence, by enumerating start and greedy end.
std::size_t brute_subseq(const std::vector<std::string>& p, const std::vector<std::string>& s) {
  // 0 stands for no occurrence, which is unambiguous because a stretch has at least one element.
  // The pattern must not be empty.
  std::size_t best = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    for (std::size_t j = i + 1; j <= s.size(); ++j) {
      std::size_t k = 0;
      // k moves on only when the next wanted element appears. Taking the earliest match each time
      // finds the pattern in [i, j) whenever it is there.
      for (std::size_t x = i; x < j; ++x) k += k < p.size() && s[x] == p[k];
      if (k == p.size() && (best == 0 || j - i < best)) best = j - i;
    }
  }
  return best;
}

}  // namespace

TEST(Matchers, TightestSubsequenceMatchesEnumeration) {
  std::mt19937 rng(5);
  for (int c = 0; c < 300; ++c) {
    // Short sequences over three letters make repeats, overlapping candidates and complete misses
    // all frequent.
    std::vector<std::string> s(1 + rng() % 7), p(1 + rng() % 3);
    for (auto& x : s) x = std::string(1, static_cast<char>('a' + rng() % 3));
    for (auto& x : p) x = std::string(1, static_cast<char>('a' + rng() % 3));
    const auto r = ts::tightest_subsequence(p, s);
    const auto want = brute_subseq(p, s);
    EXPECT_EQ(r ? r->size() : 0, want);
  }
}

TEST(Matchers, RatiosOfOneCase) {
  const std::vector<std::string> s{"login", "browse", "cart", "pay", "logout"}, p{"login", "cart", "pay"};
  // match [0, 4): PS 3/5, PM 3/4, MS 4/5
  EXPECT_TRUE(ts::SequenceMatcher(ts::MatcherKind::kSubseq, 0.75, ts::MatcherThreshold::kPM).matches(p, s));
  // 3/5 is just under 0.61. The 0.75 above and the 0.8 below equal their ratios, so a threshold is
  // met by equality.
  EXPECT_FALSE(ts::SequenceMatcher(ts::MatcherKind::kSubseq, 0.61, ts::MatcherThreshold::kPS).matches(p, s));
  EXPECT_TRUE(ts::SequenceMatcher(ts::MatcherKind::kSubset, 0.8, ts::MatcherThreshold::kMS).matches(p, s));
  // Fails even at threshold 0, because browse stands between login and cart and the pattern is no
  // unbroken run.
  EXPECT_FALSE(ts::SequenceMatcher(ts::MatcherKind::kSeq, 0.0, ts::MatcherThreshold::kPS).matches(p, s));
}

TEST(Mining, CountsOfASmallDatabase) {
  // Support 0.5 means at least 2 of the 4 sequences. In the second one a and b share an item set,
  // so it does not count for a -> b; that pattern gets its 2 from the first and third. The set {a,
  // b} occurs once and is dropped.
  const std::vector<ts::ItemSetSequence> db{{{"a"}, {"b"}, {"c"}}, {{"a", "b"}, {"c"}}, {{"a"}, {"c"}, {"b"}},
                                            {{"b"}, {"a"}, {"c"}}};
  const auto common = ts::mine_common(db, 0.5, 3);
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& p : common) got.emplace_back(ts::to_string(p.sequence), p.statistics.count);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{
                     {"[{a}]", 4}, {"[{a}, {b}]", 2}, {"[{a}, {c}]", 4}, {"[{b}]", 4}, {"[{b}, {c}]", 3}, {"[{c}]", 4}}));
  // Taking contrast as the left share minus the right share, c (1 - 1) and b -> c (0.75 - 0.5)
  // miss the minimum of 0.5. That leaves a, a -> b, a -> c and b, in this order.
  const auto contrast = ts::mine_contrast(db, {{{"b"}, {"c"}}, {{"c"}, {"a"}}}, 0.5, 0.5, 3);
  ASSERT_EQ(contrast.size(), 4u);
  EXPECT_DOUBLE_EQ(contrast[2].statistics.contrast, 1.0);   // a -> c: all left, no right
  EXPECT_DOUBLE_EQ(contrast[0].statistics.confidence, 0.8); // a: 4 left, 1 right
  EXPECT_THROW(ts::mine_common(db, 0.0, 3), std::invalid_argument);
}

TEST(TfIdf, WeightsOfTwoSegments) {
  const ts::StringBuffer web({0, 1, 2, 3, 4}, {"get", "post", "get", "err", "get"});
  const ts::StringBuffer* series[] = {&web};
  // Listed out of order on purpose: the segments come back by tick, the one around 1 first.
  const std::int64_t anchors[] = {3, 1};
  const auto with = ts::anchor_segments(anchors, series, 1, 1, true);
  EXPECT_EQ(with, (std::vector<std::vector<std::string>>{{"get", "post", "get"}, {"get", "err", "get"}}));
  const auto without = ts::anchor_segments(anchors, series, 1, 1, false);
  // Both segments reach tick 2. Without overlap it belongs to the earlier one, and the later one
  // starts at 3.
  EXPECT_EQ(without, (std::vector<std::vector<std::string>>{{"get", "post", "get"}, {"err", "get"}}));
  const ts::TfIdfModel m(with);
  // err, get, post: df 1, 2, 1; idf ln 2, 0, ln 2
  EXPECT_EQ(m.terms(), (std::vector<std::string>{"err", "get", "post"}));
  // Weights are stored row by row, a segment per row and a term per column, so this is "post" in
  // the first segment: 1 of 3 events times ln 2.
  EXPECT_DOUBLE_EQ(m.weights()[0 * 3 + 2], std::log(2.0) / 3.0);
  // The weight of a term is its mean over both segments, and "err" is absent from the first.
  EXPECT_DOUBLE_EQ(m.weight("err"), std::log(2.0) / 3.0 / 2.0);
  EXPECT_DOUBLE_EQ(m.weight("get"), 0.0);
}

TEST(TfIdf, ReachPastTheTickRangeCoversEverythingThatWay) {
  const ts::StringBuffer web({-2, 0, 1, 2, 4}, {"a", "b", "c", "d", "e"});
  const ts::StringBuffer* series[] = {&web};
  const std::int64_t anchors[] = {1};
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(ts::anchor_segments(anchors, series, 0, huge, true),
            (std::vector<std::vector<std::string>>{{"c", "d", "e"}}));
  EXPECT_EQ(ts::anchor_segments(anchors, series, huge, huge, false),
            (std::vector<std::vector<std::string>>{{"a", "b", "c", "d", "e"}}));
  // With anchor -2 the lower end, -2 - (2^63 - 1), falls one below the int64 minimum. Anchor 1
  // overflows only at the upper end, so this case is needed for the other side.
  const std::int64_t low[] = {-2};
  EXPECT_EQ(ts::anchor_segments(low, series, huge, 0, true), (std::vector<std::vector<std::string>>{{"a"}}));
}
