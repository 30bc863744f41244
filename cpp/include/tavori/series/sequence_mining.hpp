#pragma once
// Sequence and item-set matching, and mining of common and contrast
// sub-sequences over databases of item-set sequences.
//
// Matchers compare a pattern (strings) with a series of strings:
//   seq      the whole series equals the pattern;
//   sublist  the pattern occurs as a contiguous run, and pattern / series
//            (the coverage) is at least the threshold;
//   subseq   the pattern occurs in order, gaps allowed;
//   subset   every distinct item of the pattern occurs, in any order.
// For subseq and subset the match is the shortest stretch of the series that
// holds an occurrence, and the threshold bounds one ratio of the pattern
// length p (distinct items for subset), the match length m and the series
// length s: PS = p / s, PM = p / m, MS = m / s.  An empty pattern or series
// matches nothing (seq: only an empty series).
//
// Mining works on sequences of item sets.  A mined pattern is a sequence of
// single items; a database sequence contains it when the items occur in
// order, each in a later item set than the one before (leftmost matching).
// Support is the share of database sequences that contain a pattern,
// confidence the share of those containing its prefix (the pattern without
// its last item) that also contain it (the support, for one item).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavori/series/buffer.hpp"

namespace tavori::series {

enum class MatcherThreshold { kPS, kPM, kMS };
enum class MatcherKind { kSeq, kSublist, kSubseq, kSubset };

const char* threshold_name(MatcherThreshold t);
double match_ratio(MatcherThreshold t, std::size_t pattern, std::size_t match, std::size_t series);

// First contiguous occurrence of the pattern.
std::optional<IndexRange> find_sublist(std::span<const std::string> pattern, std::span<const std::string> series);
// Shortest stretch holding the pattern in order (first of the shortest).
std::optional<IndexRange> tightest_subsequence(std::span<const std::string> pattern,
                                               std::span<const std::string> series);
// Shortest stretch holding every distinct item of the pattern.
std::optional<IndexRange> tightest_cover(std::span<const std::string> pattern, std::span<const std::string> series);

class SequenceMatcher {
 public:
  SequenceMatcher(MatcherKind kind, double threshold, MatcherThreshold ratio);
  bool matches(std::span<const std::string> pattern, std::span<const std::string> series) const;
  MatcherKind kind() const { return kind_; }
  double threshold() const { return threshold_; }
  MatcherThreshold ratio() const { return ratio_; }
  std::string to_string() const;

 private:
  MatcherKind kind_;
  double threshold_;
  MatcherThreshold ratio_;
};

using ItemSet = std::vector<std::string>;           // sorted, distinct
using ItemSetSequence = std::vector<ItemSet>;

// Item sets sorted and without repeats.
ItemSetSequence normalized(std::vector<std::vector<std::string>> sequence);

// Whether the sequence contains the single-item pattern (see above).
bool contains_items(const ItemSetSequence& sequence, std::span<const std::string> pattern);

struct CommonPatternStatistics {
  std::int64_t count = 0;   // sequences containing the pattern
  double support = 0.0;
  double confidence = 0.0;
};

struct CommonPattern {
  std::int64_t id = 0;      // position in the model's pattern list
  ItemSetSequence sequence; // one item per item set
  CommonPatternStatistics statistics;
};

struct ContrastPatternStatistics {
  std::int64_t left_count = 0;
  std::int64_t right_count = 0;
  double left_support = 0.0;
  double right_support = 0.0;
  double contrast = 0.0;    // left_support - right_support
  double confidence = 0.0;  // left_count / (left_count + right_count)
};

struct ContrastPattern {
  std::int64_t id = 0;
  ItemSetSequence sequence;
  ContrastPatternStatistics statistics;
};

// Every pattern of 1..max_length items whose support is at least min_support,
// depth first, items of each extension in sorted order.  Throws
// std::invalid_argument for min_support outside (0, 1] or max_length < 1.
std::vector<CommonPattern> mine_common(const std::vector<ItemSetSequence>& database, double min_support,
                                       std::int64_t max_length);

// The common patterns of `left` (min_support there) whose support in left
// exceeds that in right by at least min_contrast, in the order of mine_common.
// Throws std::invalid_argument as mine_common, and for min_contrast outside [0, 1].
std::vector<ContrastPattern> mine_contrast(const std::vector<ItemSetSequence>& left,
                                           const std::vector<ItemSetSequence>& right, double min_support,
                                           double min_contrast, std::int64_t max_length);

std::string to_string(const ItemSetSequence& sequence);

}  // namespace tavori::series
