/*
 * Compares string sequences with a pattern and mines frequent ordered patterns from databases of
 * item-set sequences. SequenceMatcher picks a search by its kind, then holds a ratio of lengths
 * against its threshold. Mining checks its parameters first, then Miner turns items into integer
 * ids and grows prefixes depth-first, recording each frequent one. Contrast mining takes the
 * patterns mined from the left database and counts them in the right one with contains_items,
 * which needs the sorted sets that normalized produces.
 */
#include "tavori/series/sequence_mining.hpp"
#include "tavori/interrupt.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <unordered_map>

namespace tavori::series {

const char* threshold_name(MatcherThreshold t) {
  switch (t) {
    case MatcherThreshold::kPS: return "PS";
    case MatcherThreshold::kPM: return "PM";
    case MatcherThreshold::kMS: return "MS";
  }
  return "?";
}

double match_ratio(MatcherThreshold t, std::size_t pattern, std::size_t match, std::size_t series) {
  const auto d = [](std::size_t v) { return static_cast<double>(v); };
  switch (t) {
    case MatcherThreshold::kPS: return d(pattern) / d(series);
    case MatcherThreshold::kPM: return d(pattern) / d(match);
    case MatcherThreshold::kMS: return d(match) / d(series);
  }
  return 0.0;
}

std::optional<IndexRange> find_sublist(std::span<const std::string> pattern, std::span<const std::string> series) {
  // An empty pattern counts as no match, whereas std::search would report one at the beginning.
  if (pattern.empty() || pattern.size() > series.size()) return std::nullopt;
  const auto it = std::search(series.begin(), series.end(), pattern.begin(), pattern.end());
  if (it == series.end()) return std::nullopt;
  const auto begin = static_cast<std::size_t>(it - series.begin());
  return IndexRange{begin, begin + pattern.size()};
}

// For each start equal to pattern[0], the remaining items are matched at their earliest positions,
// which gives the shortest window from that start. For pattern a, b in a, a, b the start 0 gives
// [0, 3), and the start 1 improves it to [1, 3). The cost can reach the number of starts times the
// series length.
std::optional<IndexRange> tightest_subsequence(std::span<const std::string> pattern,
                                               std::span<const std::string> series) {
  if (pattern.empty()) return std::nullopt;
  std::optional<IndexRange> best;
  InterruptCheck check;
  for (std::size_t i = 0; i < series.size(); ++i) {
    check();
    if (series[i] != pattern[0]) continue;
    std::size_t k = 1, j = i + 1;
    for (; k < pattern.size() && j < series.size(); ++j) {
      check();
      if (series[j] == pattern[k]) ++k;
    }
    if (k < pattern.size()) break;  // later starts cannot finish either
    // The loop advances j once more after the final match, so j is already the exclusive end.
    const IndexRange r{i, pattern.size() == 1 ? i + 1 : j};
    // The strict comparison keeps the earliest of equally short windows.
    if (!best || r.size() < best->size()) best = r;
  }
  return best;
}

// Shortest window holding every distinct pattern item, ignoring order and repeats. The right end
// grows until all are covered, then the left end shrinks while they stay covered, so each position
// enters and leaves at most once. For items a, b in a, c, b, a the window [0, 3) is found first,
// and [2, 4) replaces it.
std::optional<IndexRange> tightest_cover(std::span<const std::string> pattern, std::span<const std::string> series) {
  if (pattern.empty()) return std::nullopt;
  std::unordered_map<std::string, std::int64_t> need;
  for (const auto& p : pattern) need[p] = 1;
  const std::size_t distinct = need.size();
  std::unordered_map<std::string, std::int64_t> have;
  std::size_t covered = 0, left = 0;
  std::optional<IndexRange> best;
  InterruptCheck check;
  for (std::size_t right = 0; right < series.size(); ++right) {
    check(4);
    // Items outside the pattern never get a count, and covered rises only on the first copy in the
    // window; its counterpart below drops only when the last copy leaves.
    if (need.count(series[right]) && ++have[series[right]] == 1) ++covered;
    while (covered == distinct) {
      const IndexRange r{left, right + 1};
      if (!best || r.size() < best->size()) best = r;
      const auto& out = series[left++];
      if (need.count(out) && --have[out] == 0) --covered;
    }
  }
  return best;
}

SequenceMatcher::SequenceMatcher(MatcherKind kind, double threshold, MatcherThreshold ratio)
    : kind_(kind), threshold_(threshold), ratio_(ratio) {}

bool SequenceMatcher::matches(std::span<const std::string> pattern, std::span<const std::string> series) const {
  switch (kind_) {
    case MatcherKind::kSeq:
      // Requires equal length and equal items at every position; threshold_ and ratio_ play no
      // part. Two empty sequences match here, while the other kinds reject an empty pattern.
      return std::equal(pattern.begin(), pattern.end(), series.begin(), series.end());
    case MatcherKind::kSublist: {
      const auto r = find_sublist(pattern, series);
      // A contiguous match is as long as the pattern, so PM would always be 1 and MS would equal
      // PS; ratio_ is therefore not consulted.
      return r && match_ratio(MatcherThreshold::kPS, pattern.size(), r->size(), series.size()) >= threshold_;
    }
    case MatcherKind::kSubseq: {
      const auto r = tightest_subsequence(pattern, series);
      return r && match_ratio(ratio_, pattern.size(), r->size(), series.size()) >= threshold_;
    }
    case MatcherKind::kSubset: {
      const auto r = tightest_cover(pattern, series);
      if (!r) return false;
      // The cover needs each item only once, so repeats must not raise the ratio: pattern a, a, b
      // counts as 2.
      std::vector<std::string> items(pattern.begin(), pattern.end());
      std::sort(items.begin(), items.end());
      const auto p = static_cast<std::size_t>(std::unique(items.begin(), items.end()) - items.begin());
      return match_ratio(ratio_, p, r->size(), series.size()) >= threshold_;
    }
  }
  return false;
}

std::string SequenceMatcher::to_string() const {
  std::string t = std::to_string(threshold_);
  switch (kind_) {
    case MatcherKind::kSeq: return "SequenceMatcher(seq)";
    case MatcherKind::kSublist: return "SequenceMatcher(sublist, threshold=" + t + ")";
    case MatcherKind::kSubseq:
      return "SequenceMatcher(subseq, threshold=" + t + ", " + threshold_name(ratio_) + ")";
    case MatcherKind::kSubset:
      return "ItemSetMatcher(subset, threshold=" + t + ", " + threshold_name(ratio_) + ")";
  }
  return "SequenceMatcher";
}

// Sorting comes first because std::unique removes only adjacent duplicates. The argument is taken
// by value, so a caller passing an lvalue keeps its own order.
ItemSetSequence normalized(std::vector<std::vector<std::string>> sequence) {
  for (auto& set : sequence) {
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
  }
  return sequence;
}

// Greedy match of one pattern item per item set, each in a later set than the one before; the sets
// must be sorted for the binary search. Pattern a, b is not contained in the single set {a, b},
// which agrees with how Miner advances. An empty pattern is always contained.
bool contains_items(const ItemSetSequence& sequence, std::span<const std::string> pattern) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < sequence.size() && k < pattern.size(); ++i) {
    if (std::binary_search(sequence[i].begin(), sequence[i].end(), pattern[k])) ++k;
  }
  return k == pattern.size();
}

namespace {

void check_mining(double min_support, std::int64_t max_length) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is rejected
  // too.
  if (!(min_support > 0.0 && min_support <= 1.0)) {
    throw std::invalid_argument("min_support must lie in (0, 1], got " + std::to_string(min_support));
  }
  if (max_length < 1) throw std::invalid_argument("max_length must be at least 1, got " + std::to_string(max_length));
}

// Depth-first prefix growth over item ids.
class Miner {
 public:
  Miner(const std::vector<ItemSetSequence>& db, double min_support, std::int64_t max_length)
      : max_length_(max_length) {
    // The ordered map numbers the items in string order, so the integer maps in grow visit them
    // alphabetically and the output order is deterministic.
    std::map<std::string, int> ids;
    for (const auto& s : db) {
      for (const auto& set : s) {
        for (const auto& item : set) ids.emplace(item, 0);
      }
    }
    for (auto& [name, id] : ids) {
      id = static_cast<int>(names_.size());
      names_.push_back(name);
    }
    for (const auto& s : db) {
      std::vector<std::vector<int>> seq;
      for (const auto& set : s) {
        std::vector<int> ints;
        for (const auto& item : set) ints.push_back(ids.at(item));
        std::sort(ints.begin(), ints.end());
        seq.push_back(std::move(ints));
      }
      db_.push_back(std::move(seq));
    }
    // The smallest count that reaches min_support (guarding rounding).
    const double n = static_cast<double>(db_.size());
    // The product can land just above a whole number: 0.07 * 100 comes out slightly over 7, and a
    // bare ceil would demand 8 sequences instead of 7.
    min_count_ = static_cast<std::int64_t>(std::ceil(min_support * n - 1e-9));
    if (min_count_ < 1) min_count_ = 1;
  }

  // Starts from the empty prefix, which every sequence contains, so the confidence of a one-item
  // pattern equals its support. The result is moved out of the object, so this is meant to run
  // once per Miner.
  std::vector<CommonPattern> run() {
    std::vector<std::pair<std::size_t, std::size_t>> all;  // (sequence, next item-set position)
    for (std::size_t i = 0; i < db_.size(); ++i) all.emplace_back(i, 0);
    std::vector<int> prefix;
    grow(prefix, all, static_cast<std::int64_t>(db_.size()));
    return std::move(out_);
  }

 private:
  // Extends prefix by one item at a time. The projection lists each sequence containing the prefix
  // once, with the position after its earliest match; prefix_count is the length of that list. For
  // {a}, {b} and {b}, {a}, item a has count 2, and extending it by b leaves count 1, so support
  // and confidence are both 0.5.
  void grow(std::vector<int>& prefix, const std::vector<std::pair<std::size_t, std::size_t>>& projected,
            std::int64_t prefix_count) {
    if (static_cast<std::int64_t>(prefix.size()) >= max_length_) return;
    // For each item, the first item set holding it at or after each sequence's position.
    std::map<int, std::vector<std::pair<std::size_t, std::size_t>>> next;
    for (const auto& [s, pos] : projected) {
      std::map<int, std::size_t> first;
      check_(static_cast<std::int64_t>(4 * (db_[s].size() - pos) + 4));
      for (std::size_t i = pos; i < db_[s].size(); ++i) {
        // emplace ignores later occurrences, leaving the earliest set. The earliest match leaves
        // the longest remainder, so no extension is missed.
        for (const int item : db_[s][i]) first.emplace(item, i);
      }
      // One entry per sequence, however often the item occurs in it, makes proj.size() a count of
      // sequences. The i + 1 forces the next item into a later set.
      for (const auto& [item, i] : first) next[item].emplace_back(s, i + 1);
    }
    for (const auto& [item, proj] : next) {
      const auto count = static_cast<std::int64_t>(proj.size());
      // A longer pattern cannot occur in more sequences than its prefix, so the whole branch can
      // be dropped.
      if (count < min_count_) continue;
      prefix.push_back(item);
      CommonPattern p;
      p.id = static_cast<std::int64_t>(out_.size());
      for (const int id : prefix) p.sequence.push_back({names_[id]});
      p.statistics.count = count;
      p.statistics.support = static_cast<double>(count) / static_cast<double>(db_.size());
      p.statistics.confidence = static_cast<double>(count) / static_cast<double>(prefix_count);
      out_.push_back(std::move(p));
      grow(prefix, proj, count);
      // The prefix is shared by the whole recursion and must be restored before the next sibling
      // item.
      prefix.pop_back();
    }
  }

  std::int64_t max_length_;
  InterruptCheck check_;  // one across the recursion
  std::int64_t min_count_ = 1;
  std::vector<std::string> names_;
  // Indexed by sequence, then item-set position, giving the item ids of that set.
  std::vector<std::vector<std::vector<int>>> db_;
  std::vector<CommonPattern> out_;
};

}  // namespace

std::vector<CommonPattern> mine_common(const std::vector<ItemSetSequence>& database, double min_support,
                                       std::int64_t max_length) {
  check_mining(min_support, max_length);
  // Tested after the parameters, so bad limits throw even for an empty database.
  if (database.empty()) return {};
  return Miner(database, min_support, max_length).run();
}

// Only patterns frequent in left are candidates; one found mainly in right is not reported. With 3
// of 4 sequences on the left and 1 of 4 on the right, contrast is 0.5 and confidence 3 / 4 = 0.75.
std::vector<ContrastPattern> mine_contrast(const std::vector<ItemSetSequence>& left,
                                           const std::vector<ItemSetSequence>& right, double min_support,
                                           double min_contrast, std::int64_t max_length) {
  check_mining(min_support, max_length);
  if (!(min_contrast >= 0.0 && min_contrast <= 1.0)) {
    throw std::invalid_argument("min_contrast must lie in [0, 1], got " + std::to_string(min_contrast));
  }
  std::vector<ContrastPattern> out;
  std::vector<ItemSetSequence> right_sorted;
  for (const auto& s : right) right_sorted.push_back(normalized(s));
  for (const auto& c : mine_common(left, min_support, max_length)) {
    std::vector<std::string> items;
    // Mined patterns hold exactly one item per set, so front() loses nothing.
    for (const auto& set : c.sequence) items.push_back(set.front());
    std::int64_t rc = 0;
    for (const auto& s : right_sorted) rc += contains_items(s, items);
    ContrastPatternStatistics st;
    st.left_count = c.statistics.count;
    st.right_count = rc;
    st.left_support = c.statistics.support;
    st.right_support = right.empty() ? 0.0 : static_cast<double>(rc) / static_cast<double>(right.size());
    st.contrast = st.left_support - st.right_support;
    st.confidence = static_cast<double>(st.left_count) / static_cast<double>(st.left_count + rc);
    // The small tolerance keeps a pattern whose contrast falls just under the limit through
    // rounding.
    if (st.contrast + 1e-12 < min_contrast) continue;
    // Ids are renumbered over the kept patterns, so they differ from those of mine_common once one
    // has been skipped.
    out.push_back({static_cast<std::int64_t>(out.size()), c.sequence, st});
  }
  return out;
}

// Two sets, one with a and b and one with c, print as [{a, b}, {c}].
std::string to_string(const ItemSetSequence& sequence) {
  std::string out = "[";
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    if (i) out += ", ";
    out += "{";
    for (std::size_t k = 0; k < sequence[i].size(); ++k) {
      if (k) out += ", ";
      out += sequence[i][k];
    }
    out += "}";
  }
  return out + "]";
}

}  // namespace tavori::series
