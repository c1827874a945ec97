// The regular-expression engine of the POSIX build over PCRE2.
#include "system/regex_engine_posix.h"

#include <algorithm>
#include <string>

namespace cr {
namespace regex_engine {

namespace {

// The step limit bounds the work at any one start position: the budget of
// one Execute, Test or Replace over the subject's positions, within these
// bounds. Ordinary patterns need a few steps per character of a match (the
// page's charset declaration, in a subject of 1024 bytes, gets 100000 per
// position); an exponential pattern needs millions at a single position,
// and a quadratic one as many as the subject has characters. The depth
// limit bounds nesting; the heap limit (KiB) the interpreter's backtracking
// frames; the JIT stack tops out at 8 MB and a JIT run that needs more is
// retried in the interpreter.
constexpr uint64_t kStepsPerCall = 100'000'000;
constexpr uint32_t kLeastStepsPerStart = 10'000;
constexpr uint32_t kMostStepsPerStart = 10'000'000;
constexpr uint32_t kDepthLimit = 1'000'000;
constexpr uint32_t kHeapLimitKib = 256 * 1024;
constexpr size_t kJitStackStart = 64 * 1024;
constexpr size_t kJitStackMax = 8 * 1024 * 1024;

PCRE2_SPTR16 Units(std::u16string_view s) {
  return reinterpret_cast<PCRE2_SPTR16>(s.data());
}

}  // namespace

uint32_t StepsPerStart(size_t units) {
  const uint64_t share = kStepsPerCall / (static_cast<uint64_t>(units) + 1);
  return static_cast<uint32_t>(std::clamp<uint64_t>(share, kLeastStepsPerStart,
                                                    kMostStepsPerStart));
}

std::unique_ptr<CompiledPattern> CompiledPattern::Compile(std::u16string_view pattern,
                                                          bool ignoreCase, bool multiline) {
  pcre2_compile_context_16* cc = pcre2_compile_context_create_16(nullptr);
  if (cc == nullptr) return nullptr;
  pcre2_set_newline_16(cc, PCRE2_NEWLINE_ANYCRLF);
  pcre2_set_compile_extra_options_16(cc, PCRE2_EXTRA_BAD_ESCAPE_IS_LITERAL);
  uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_BSUX |
                     PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF |
                     PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;
  if (ignoreCase) options |= PCRE2_CASELESS;
  if (multiline) options |= PCRE2_MULTILINE;
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code_16* code = pcre2_compile_16(Units(pattern), pattern.size(),
                                         options, &error, &errorOffset, cc);
  pcre2_compile_context_free_16(cc);
  if (code == nullptr) return nullptr;
  std::unique_ptr<CompiledPattern> compiled(new CompiledPattern(code));
  if (!compiled->ok()) return nullptr;
  return compiled;
}

CompiledPattern::~CompiledPattern() {
  pcre2_match_data_free_16(data_);
  pcre2_jit_stack_free_16(stack_);
  pcre2_match_context_free_16(context_);
  pcre2_code_free_16(code_);
}

int CompiledPattern::Find(std::u16string_view subject, size_t offset,
                          uint32_t stepsPerStart, std::vector<uint32_t>* pairs) {
  pcre2_set_match_limit_16(context_, stepsPerStart);
  int rc = pcre2_match_16(code_, Units(subject), subject.size(), offset, 0,
                          data_, context_);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match_16(code_, Units(subject), subject.size(), offset,
                        PCRE2_NO_JIT, data_, context_);
  }
  if (rc == PCRE2_ERROR_NOMATCH) return 0;
  if (rc < 0) return -1;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer_16(data_);
  pairs->clear();
  for (uint32_t i = 0; i <= captures_; ++i) {
    PCRE2_SIZE start = ovector[2 * i];
    PCRE2_SIZE end = ovector[2 * i + 1];
    if (start == PCRE2_UNSET || end == PCRE2_UNSET ||
        i >= static_cast<uint32_t>(rc)) {
      pairs->push_back(kUnset);
      pairs->push_back(kUnset);
      continue;
    }
    // \K can put the reported start after the end; report it empty.
    if (start > end) start = end;
    pairs->push_back(static_cast<uint32_t>(start));
    pairs->push_back(static_cast<uint32_t>(end));
  }
  return 1;
}

CompiledPattern::CompiledPattern(pcre2_code_16* code) : code_(code) {
  pcre2_pattern_info_16(code_, PCRE2_INFO_CAPTURECOUNT, &captures_);
  // Not every pattern (or every CPU) can be JIT-compiled; the interpreter
  // runs what JIT cannot.
  jit_ = pcre2_jit_compile_16(code_, PCRE2_JIT_COMPLETE) == 0;
  context_ = pcre2_match_context_create_16(nullptr);
  if (context_ != nullptr) {
    pcre2_set_match_limit_16(context_, kMostStepsPerStart);
    pcre2_set_depth_limit_16(context_, kDepthLimit);
    pcre2_set_heap_limit_16(context_, kHeapLimitKib);
    if (jit_) {
      stack_ =
          pcre2_jit_stack_create_16(kJitStackStart, kJitStackMax, nullptr);
      if (stack_ != nullptr) {
        pcre2_jit_stack_assign_16(context_, nullptr, stack_);
      }
    }
  }
  data_ = pcre2_match_data_create_from_pattern_16(code_, nullptr);
}

std::optional<MatchList> RunMatches(CompiledPattern& pattern, std::u16string_view s,
                                    bool global) {
  MatchList list;
  list.groups = pattern.capture_count();
  if (s.size() >= kUnset) return std::nullopt;
  std::vector<uint32_t> pairs;
  const uint32_t stepsPerStart = StepsPerStart(s.size());
  size_t offset = 0;
  while (offset <= s.size()) {
    const int found = pattern.Find(s, offset, stepsPerStart, &pairs);
    if (found < 0) return std::nullopt;
    if (found == 0) break;
    list.pairs.insert(list.pairs.end(), pairs.begin(), pairs.end());
    if (!global) break;
    const size_t start = pairs[0];
    const size_t end = pairs[1];
    offset = end;
    if (end == start) {
      // An empty match moves the next attempt on by one character, as the
      // dialect's global search does; a surrogate pair is one character.
      if (offset < s.size() && s[offset] >= 0xD800 && s[offset] <= 0xDBFF &&
          offset + 1 < s.size() && s[offset + 1] >= 0xDC00 &&
          s[offset + 1] <= 0xDFFF) {
        ++offset;
      }
      ++offset;
    }
  }
  return list;
}

}  // namespace regex_engine
}  // namespace cr
