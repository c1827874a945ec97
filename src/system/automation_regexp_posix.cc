// "VBScript.RegExp" for the POSIX build: the regular-expression object, its
// match collection, matches and sub-match collections, over PCRE2's 16-bit
// library so that subjects, offsets and lengths are UTF-16 units as the
// automation strings are.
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
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "system/automation_posix.h"

namespace cr {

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

// Offsets are kept as 32-bit units; a subject beyond that fails to run.
constexpr uint32_t kUnset = std::numeric_limits<uint32_t>::max();

PCRE2_SPTR16 Units(std::u16string_view s) {
  return reinterpret_cast<PCRE2_SPTR16>(s.data());
}

// The step limit at every start position of a call over `units` units.
uint32_t StepsPerStart(size_t units) {
  const uint64_t share = kStepsPerCall / (static_cast<uint64_t>(units) + 1);
  return static_cast<uint32_t>(std::clamp<uint64_t>(share, kLeastStepsPerStart,
                                                    kMostStepsPerStart));
}

class CompiledPattern {
 public:
  static std::unique_ptr<CompiledPattern> Compile(std::u16string_view pattern,
                                                  bool ignoreCase,
                                                  bool multiline) {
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
    return std::unique_ptr<CompiledPattern>(new CompiledPattern(code));
  }

  ~CompiledPattern() {
    pcre2_match_data_free_16(data_);
    pcre2_jit_stack_free_16(stack_);
    pcre2_match_context_free_16(context_);
    pcre2_code_free_16(code_);
  }

  bool ok() const { return data_ != nullptr && context_ != nullptr; }
  uint32_t capture_count() const { return captures_; }

  // The first match at or after `offset`: 1 with the pairs of offsets of
  // the whole match and every group in `pairs`, 0 when there is none, -1
  // when the engine gave up (a limit, or an error).
  int Find(std::u16string_view subject, size_t offset, uint32_t stepsPerStart,
           std::vector<uint32_t>* pairs) {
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

 private:
  explicit CompiledPattern(pcre2_code_16* code) : code_(code) {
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

  pcre2_code_16* code_;
  pcre2_match_context_16* context_ = nullptr;
  pcre2_jit_stack_16* stack_ = nullptr;
  pcre2_match_data_16* data_ = nullptr;
  uint32_t captures_ = 0;
  bool jit_ = false;
};

// The outcome of one Execute: the subject (as far as the matches reach)
// and, per match, the start/end
// pairs of the whole match and each group (kUnset for a group that did not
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

// The units of the subject that the matches of `list` and their groups
// cover: every value a match object hands out lies before this.
size_t CoveredUnits(const MatchList& list) {
  uint32_t end = 0;
  for (uint32_t offset : list.pairs) {
    if (offset != kUnset && offset > end) end = offset;
  }
  return end;
}

std::u16string Slice(std::u16string_view s, uint32_t start, uint32_t end) {
  if (start == kUnset || end == kUnset || start > end || end > s.size()) {
    return std::u16string();
  }
  return std::u16string(s.substr(start, end - start));
}

bool NoArgs(const Args& args) { return args.empty(); }

bool OneIndex(const Args& args, size_t count, size_t* index) {
  int i = 0;
  if (args.size() != 1 || !VariantToInt(args[0], &i)) return false;
  if (i < 0 || static_cast<size_t>(i) >= count) return false;
  *index = static_cast<size_t>(i);
  return true;
}

// ---- Count and Item: the collections of the dialect ----

// A read-only collection: Count, and Item (the default member) with one
// index from 0 to Count - 1.
class CollectionObject : public BuiltinObject {
 protected:
  virtual size_t Count() const = 0;
  // `index` is below Count().
  virtual VariantValue Item(size_t index) const = 0;

 private:
  enum { kCount, kItem };
  std::span<const MemberInfo> Members() const final {
    static constexpr MemberInfo kMembers[] = {
        {"Count", kCount, true, false, false},
        {"Item", kItem, true, false, false},
    };
    return kMembers;
  }
  int DefaultMember() const final { return kItem; }

  bool Get(int id, const Args& args, VariantValue* result) final {
    if (id == kCount) {
      if (!NoArgs(args)) return false;
      *result = static_cast<int>(Count());
      return true;
    }
    size_t index = 0;
    if (!OneIndex(args, Count(), &index)) return false;
    *result = Item(index);
    return true;
  }
};

// ---- SubMatches: the groups of one match ----

class SubMatchesObject : public CollectionObject {
 public:
  SubMatchesObject(std::shared_ptr<const MatchList> list, size_t match)
      : list_(std::move(list)), match_(match) {}

 protected:
  size_t Count() const override { return list_->groups; }
  VariantValue Item(size_t group) const override {
    const uint32_t* m = list_->match(match_);
    const uint32_t start = m[2 * (group + 1)];
    const uint32_t end = m[2 * (group + 1) + 1];
    // A group that took no part in the match is Empty, not "".
    if (start == kUnset) return VariantValue();
    return Slice(*list_->subject, start, end);
  }

 private:
  std::shared_ptr<const MatchList> list_;
  size_t match_;
};

// ---- Match ----

class MatchObject : public BuiltinObject {
 public:
  MatchObject(std::shared_ptr<const MatchList> list, size_t match)
      : list_(std::move(list)), match_(match) {}

 protected:
  enum { kValue, kFirstIndex, kLength, kSubMatches };
  std::span<const MemberInfo> Members() const override {
    static constexpr MemberInfo kMembers[] = {
        {"Value", kValue, true, false, false},
        {"FirstIndex", kFirstIndex, true, false, false},
        {"Length", kLength, true, false, false},
        {"SubMatches", kSubMatches, true, false, false},
    };
    return kMembers;
  }
  int DefaultMember() const override { return kValue; }

  bool Get(int id, const Args& args, VariantValue* result) override {
    if (!NoArgs(args)) return false;
    const uint32_t* m = list_->match(match_);
    switch (id) {
      case kValue:
        *result = Slice(*list_->subject, m[0], m[1]);
        return true;
      case kFirstIndex:
        *result = static_cast<int>(m[0]);
        return true;
      case kLength:
        *result = static_cast<int>(m[1] - m[0]);
        return true;
      case kSubMatches:
        *result = ComObject(std::make_shared<SubMatchesObject>(list_, match_));
        return true;
    }
    return false;
  }

 private:
  std::shared_ptr<const MatchList> list_;
  size_t match_;
};

// ---- MatchCollection ----

class MatchCollectionObject : public CollectionObject {
 public:
  explicit MatchCollectionObject(std::shared_ptr<const MatchList> list)
      : list_(std::move(list)) {}

 protected:
  size_t Count() const override { return list_->count(); }
  VariantValue Item(size_t match) const override {
    return ComObject(std::make_shared<MatchObject>(list_, match));
  }

 private:
  std::shared_ptr<const MatchList> list_;
};

// ---- RegExp ----

// The replacement text for one match: $$, $&, $`, $' and $1..$99 (two
// digits when that group exists, else one); anything else is literal.
void AppendReplacement(const MatchList& list, std::u16string_view s, size_t match,
                       std::u16string_view replacement, std::u16string* out) {
  const uint32_t* m = list.match(match);
  auto group = [&](uint32_t n) { *out += Slice(s, m[2 * n], m[2 * n + 1]); };
  auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  for (size_t i = 0; i < replacement.size(); ++i) {
    const char16_t c = replacement[i];
    if (c != u'$' || i + 1 >= replacement.size()) {
      out->push_back(c);
      continue;
    }
    const char16_t next = replacement[i + 1];
    if (next == u'$') {
      out->push_back(u'$');
      ++i;
    } else if (next == u'&') {
      group(0);
      ++i;
    } else if (next == u'`') {
      out->append(s.substr(0, m[0]));
      ++i;
    } else if (next == u'\'') {
      out->append(s.substr(m[1]));
      ++i;
    } else if (digit(next)) {
      uint32_t n = next - u'0';
      size_t used = 1;
      if (i + 2 < replacement.size() && digit(replacement[i + 2])) {
        const uint32_t two = n * 10 + (replacement[i + 2] - u'0');
        if (two >= 1 && two <= list.groups) {
          n = two;
          used = 2;
        }
      }
      if (n >= 1 && n <= list.groups) {
        group(n);
        i += used;
      } else {
        out->push_back(c);
      }
    } else {
      out->push_back(c);
    }
  }
}

class RegExpObject : public BuiltinObject {
 protected:
  enum {
    kPattern,
    kIgnoreCase,
    kGlobal,
    kMultiline,
    kExecute,
    kReplace,
    kTest
  };
  std::span<const MemberInfo> Members() const override {
    // No "Singleline": the dialect has none, so writing it fails.
    static constexpr MemberInfo kMembers[] = {
        {"Pattern", kPattern, true, true, false},
        {"IgnoreCase", kIgnoreCase, true, true, false},
        {"Global", kGlobal, true, true, false},
        {"Multiline", kMultiline, true, true, false},
        {"Execute", kExecute, false, false, true},
        {"Replace", kReplace, false, false, true},
        {"Test", kTest, false, false, true},
    };
    return kMembers;
  }

  bool Get(int id, const Args& args, VariantValue* result) override {
    if (!NoArgs(args)) return false;
    switch (id) {
      case kPattern:
        *result = pattern_;
        return true;
      case kIgnoreCase:
        *result = ignore_case_;
        return true;
      case kGlobal:
        *result = global_;
        return true;
      case kMultiline:
        *result = multiline_;
        return true;
    }
    return false;
  }

  bool Put(int id, const Args& index, const VariantValue& value) override {
    if (!index.empty()) return false;
    if (id == kPattern) {
      std::u16string pattern;
      if (!VariantToString(value, &pattern)) return false;
      pattern_ = std::move(pattern);
      compiled_.reset();
      return true;
    }
    bool flag = false;
    if (!VariantToBool(value, &flag)) return false;
    switch (id) {
      case kIgnoreCase:
        ignore_case_ = flag;
        break;
      case kGlobal:
        global_ = flag;
        break;
      case kMultiline:
        multiline_ = flag;
        break;
      default:
        return false;
    }
    compiled_.reset();
    return true;
  }

  bool Call(int id, const Args& args, VariantValue* result) override {
    const size_t wanted = id == kReplace ? 2 : 1;
    if (args.size() != wanted) return false;
    // A string argument is matched where it lies; any other value is
    // converted first.
    std::u16string converted;
    std::u16string_view subject;
    if (const auto* s = std::get_if<std::u16string>(&args[0].value)) {
      subject = *s;
    } else {
      if (!VariantToString(args[0], &converted)) return false;
      subject = converted;
    }
    std::u16string replacement;
    if (id == kReplace && !VariantToString(args[1], &replacement)) {
      return false;
    }
    CompiledPattern* pattern = Compiled();
    if (pattern == nullptr) return false;
    // Test only needs to know whether there is a first match.
    std::optional<MatchList> list =
        RunMatches(*pattern, subject, global_ && id != kTest);
    if (!list) return false;
    switch (id) {
      case kExecute:
        // The collection outlives the argument, so it keeps its own copy
        // of the subject, up to the end of the last match: a page's head
        // is searched, and only the declaration near its top is read.
        list->subject = std::make_shared<const std::u16string>(
            subject.substr(0, CoveredUnits(*list)));
        *result = ComObject(std::make_shared<MatchCollectionObject>(
            std::make_shared<const MatchList>(std::move(*list))));
        return true;
      case kTest:
        *result = list->count() > 0;
        return true;
      case kReplace: {
        std::u16string out;
        size_t copied = 0;
        for (size_t i = 0; i < list->count(); ++i) {
          const uint32_t* m = list->match(i);
          out.append(subject, copied, m[0] - copied);
          AppendReplacement(*list, subject, i, replacement, &out);
          copied = m[1];
        }
        out.append(subject.substr(copied));
        *result = std::move(out);
        return true;
      }
    }
    return false;
  }

 private:
  CompiledPattern* Compiled() {
    if (!compiled_)
      compiled_ = CachedCompile(pattern_, ignore_case_, multiline_);
    return compiled_.get();
  }

  // A page fetch builds a new object for the same few patterns every time;
  // compiling (and JIT-compiling) them afresh cost more than the match. The
  // last few compiled patterns of this thread are kept. A pattern holds no
  // state between calls, so objects on one thread can share it.
  static std::shared_ptr<CompiledPattern> CachedCompile(
      const std::u16string& pattern, bool ignoreCase, bool multiline) {
    struct Entry {
      std::u16string pattern;
      bool ignore_case;
      bool multiline;
      std::shared_ptr<CompiledPattern> compiled;
    };
    constexpr size_t kKept = 8;
    thread_local std::vector<Entry> cache;
    for (size_t i = 0; i < cache.size(); ++i) {
      const Entry& e = cache[i];
      if (e.ignore_case == ignoreCase && e.multiline == multiline &&
          e.pattern == pattern) {
        std::shared_ptr<CompiledPattern> hit = e.compiled;
        if (i != 0) {
          std::rotate(cache.begin(), cache.begin() + i, cache.begin() + i + 1);
        }
        return hit;
      }
    }
    std::shared_ptr<CompiledPattern> compiled =
        CompiledPattern::Compile(pattern, ignoreCase, multiline);
    if (compiled && !compiled->ok()) compiled.reset();
    if (!compiled) return nullptr;
    if (cache.size() == kKept) cache.pop_back();
    cache.insert(cache.begin(),
                 Entry{pattern, ignoreCase, multiline, compiled});
    return compiled;
  }

  std::u16string pattern_;
  bool ignore_case_ = false;
  bool global_ = false;
  bool multiline_ = false;
  std::shared_ptr<CompiledPattern> compiled_;
};

}  // namespace

std::shared_ptr<ComInstance> NewRegExpObject() {
  return std::make_shared<RegExpObject>();
}

}  // namespace cr
