// The regular-expression engine of the POSIX build: PCRE2's 16-bit library
// set up for the script engines' dialect, matching UTF-16 subjects under
// limits. Regex and the "VBScript.RegExp" object both run on it, so a
// pattern means the same to either.
//
// The dialect is the script engines' ECMAScript-like one. It is mapped onto
// PCRE2 options rather than by rewriting patterns:
//   - \w, \d, \s and \b are ASCII-only: PCRE2 without UCP already is.
//   - "." stops at CR and LF, and ^/$ in multiline mode break at CR, LF and
//     CRLF (newline convention ANYCRLF); outside multiline mode $ matches
//     only at the very end (DOLLAR_ENDONLY).
//   - \uhhhh and \xhh escapes (ALT_BSUX); an escape the dialect does not
//     know stands for its letter (BAD_ESCAPE_IS_LITERAL); [] and [^] are
//     valid classes; a back-reference to an unset group matches empty.
// Every match runs under limits (steps, backtracking depth, heap, JIT
// stack), so a hostile pattern or a huge subject ends with a failed call
// instead of a hang or a stack overflow. The limits count work, never time,
// so a call fails or succeeds alike on any machine. The engine's step limit
// counts afresh at every start position, and a call tries each position of
// the subject at most once, so the limit per position is one call's budget
// shared out over the subject's positions: a pattern that is quadratic in
// the subject fails at its first costly position instead of running for
// hours. JIT is used when it compiles, with the interpreter as fallback.
#ifndef CACHE_REBUILDER_SYSTEM_REGEX_ENGINE_POSIX_H_
#define CACHE_REBUILDER_SYSTEM_REGEX_ENGINE_POSIX_H_

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cr {
namespace regex_engine {

// Offsets are kept as 32-bit units; a subject beyond that fails to run.
constexpr uint32_t kUnset = std::numeric_limits<uint32_t>::max();

// The step limit at every start position of a call over `units` units.
uint32_t StepsPerStart(size_t units);

// One compiled pattern with its match data. It holds no state from one call
// to the next, but its match data makes it a one-thread object.
class CompiledPattern {
 public:
  // Nothing when the engine rejects the pattern or cannot set up a match.
  static std::unique_ptr<CompiledPattern> Compile(std::u16string_view pattern,
                                                  bool ignoreCase, bool multiline);
  ~CompiledPattern();
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;

  uint32_t capture_count() const { return captures_; }

  // The first match at or after `offset`: 1 with the pairs of offsets of
  // the whole match and every group in `pairs`, 0 when there is none, -1
  // when the engine gave up (a limit, or an error).
  int Find(std::u16string_view subject, size_t offset, uint32_t stepsPerStart,
           std::vector<uint32_t>* pairs);

 private:
  explicit CompiledPattern(pcre2_code_16* code);
  bool ok() const { return data_ != nullptr && context_ != nullptr; }

  pcre2_code_16* code_;
  pcre2_match_context_16* context_ = nullptr;
  pcre2_jit_stack_16* stack_ = nullptr;
  pcre2_match_data_16* data_ = nullptr;
  uint32_t captures_ = 0;
  bool jit_ = false;
};

// The outcome of one run: the subject (as far as the matches reach, when
// the caller keeps it) and, per match, the start/end pairs of the whole match and each group (kUnset for a group that did not
// take part), flat so that a subject with millions of matches stays small.
struct MatchList {
  std::shared_ptr<const std::u16string> subject;
  uint32_t groups = 0;  // capture groups, not counting the whole match
  std::vector<uint32_t> pairs;

  size_t count() const { return pairs.size() / (2 * (groups + 1)); }
  const uint32_t* match(size_t i) const {
    return pairs.data() + i * 2 * (groups + 1);
  }
};

// The matches of `pattern` in `s`. The list's subject is left unset; the
// caller decides how much of `s` the list needs to keep.
std::optional<MatchList> RunMatches(CompiledPattern& pattern, std::u16string_view s,
                                    bool global);

}  // namespace regex_engine
}  // namespace cr

#endif  // CACHE_REBUILDER_SYSTEM_REGEX_ENGINE_POSIX_H_
