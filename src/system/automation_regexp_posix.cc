// "VBScript.RegExp" for the POSIX build: the regular-expression object, its
// match collection, matches and sub-match collections, over the engine of
// regex_engine_posix.h, so that subjects, offsets and lengths are UTF-16
// units as the automation strings are.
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
#include "system/regex_engine_posix.h"

namespace cr {

namespace {

using regex_engine::CompiledPattern;
using regex_engine::kUnset;
using regex_engine::MatchList;
using regex_engine::RunMatches;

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
  // The cache stays because fetch_bench shows its gain per fetch
  // (bench/fast_paths.sh sets it against compiling every time, built with
  // CR_PLAIN_FAST_PATHS).
  static std::shared_ptr<CompiledPattern> CachedCompile(
      const std::u16string& pattern, bool ignoreCase, bool multiline) {
#ifdef CR_PLAIN_FAST_PATHS
    return CompiledPattern::Compile(pattern, ignoreCase, multiline);
#endif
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

std::shared_ptr<ComInstance> NewRegExpObject(unsigned /*codePage*/) {
  return std::make_shared<RegExpObject>();
}

}  // namespace cr
