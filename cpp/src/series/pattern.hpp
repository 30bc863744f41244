#pragma once
// The regular expressions of `matches`: whole-text matches with bounded work.
//
// Matching backtracks on the heap, never on the call stack, and gives up with
// a LimitError past a fixed number of steps, a fixed backtracking depth or a
// fixed amount of memory, so that no pattern on any text can exhaust the
// stack or run for minutes.  Patterns are in Perl syntax; texts are UTF-8
// (a character is a code point, \w and \d are the Unicode classes), and a
// text that is no valid UTF-8 is matched as far as it is valid.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tavori::series::expr {

// The work one match may do before it gives up.
inline constexpr std::uint32_t kMatchStepLimit = 10'000'000;
inline constexpr std::uint32_t kMatchDepthLimit = 10'000'000;
inline constexpr std::uint32_t kMatchHeapLimitKiB = 256 * 1024;

class Pattern {
 public:
  // Throws std::invalid_argument saying what is wrong in the pattern and where.
  explicit Pattern(std::string pattern);
  // Whether the whole text matches.  Throws LimitError (saying which limit)
  // when the match would need more work than the limits above allow.
  bool matches_whole(std::string_view text) const;
  const std::string& source() const { return source_; }

 private:
  struct Code;
  std::string source_;
  std::shared_ptr<const Code> code_;
};

}  // namespace tavori::series::expr
