// Compiles a pattern once, then tests whole texts against it under fixed work limits. Each match
// allocates its own result block but shares the compiled code and one context holding the limits.
// Running into a limit raises LimitError, so it is never mistaken for a text that does not match.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "pattern.hpp"

#include <pcre2.h>

#include <stdexcept>

#include "tavori/series/expressions.hpp"

namespace tavori::series::expr {

namespace {

std::string error_text(int code) {
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof buf);
  // A negative length means an unknown code or a message too long for the buffer; the bare number
  // is reported then.
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// One match context for every match: read-only once made, so threads share it.
const pcre2_match_context* limits() {
  static const pcre2_match_context* context = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    if (!c) throw std::bad_alloc();
    pcre2_set_match_limit(c, kMatchStepLimit);
    pcre2_set_depth_limit(c, kMatchDepthLimit);
    pcre2_set_heap_limit(c, kMatchHeapLimitKiB);
    return c;
  }();
  return context;
}

// One pair of offsets is enough, since only success is asked for and no captured group is read.
struct MatchData {
  pcre2_match_data* data;
  MatchData() : data(pcre2_match_data_create(1, nullptr)) {
    if (!data) throw std::bad_alloc();
  }
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
};

}  // namespace

// Owns the compiled pattern and frees it once. Copies of a Pattern share it through code_, and
// copying is deleted because two owners would free it twice.
struct Pattern::Code {
  pcre2_code* code;
  explicit Code(pcre2_code* c) : code(c) {}
  ~Code() { pcre2_code_free(code); }
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;
};

Pattern::Pattern(std::string pattern) : source_(std::move(pattern)) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  // Anchored at both ends: the whole text must match, backtracking until it does.
  constexpr std::uint32_t options =
      PCRE2_ANCHORED | PCRE2_ENDANCHORED | PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  // Reads source_, as the parameter has already been moved from. The length is passed explicitly,
  // so a zero byte does not end the pattern.
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source_.data()), source_.size(), options, &code,
                                       &offset, nullptr);
  if (!compiled) {
    throw std::invalid_argument(error_text(code) + " at offset " + std::to_string(offset));
  }
  code_ = std::make_shared<const Code>(compiled);
}

// For a|ab on "ab", the first branch stops short of the end, so the matcher goes back and succeeds
// with the second.
bool Pattern::matches_whole(std::string_view text) const {
  const MatchData m;
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, m.data,
                             const_cast<pcre2_match_context*>(limits()));
  // Zero is a success too: it means the pattern has more groups than the single offset pair can
  // hold.
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  std::string limit;
  switch (rc) {
    case PCRE2_ERROR_MATCHLIMIT: limit = std::to_string(kMatchStepLimit) + " backtracking steps"; break;
    case PCRE2_ERROR_DEPTHLIMIT: limit = std::to_string(kMatchDepthLimit) + " nested backtracking points"; break;
    // The limit is kept in KiB: 262144 / 1024 gives 256 MiB.
    case PCRE2_ERROR_HEAPLIMIT: limit = std::to_string(kMatchHeapLimitKiB / 1024) + " MiB of memory"; break;
    default:
      throw std::runtime_error("matching failed: " + error_text(rc));
  }
  throw LimitError("needs more than the limit of " + limit + " on a text of " + std::to_string(text.size()) + " bytes");
}

}  // namespace tavori::series::expr
