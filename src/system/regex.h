// A compiled regular expression for the program's own features (the
// --exclude patterns), in the dialect of the system's RegExp object: the
// same patterns mean the same here as in the page fetch's charset search.
//
// On POSIX it runs on the same PCRE2 engine as the "VBScript.RegExp"
// object, under the same limits; on Windows it holds the system's RegExp
// object, so it belongs to the thread that made it.
#ifndef CACHE_REBUILDER_SYSTEM_REGEX_H_
#define CACHE_REBUILDER_SYSTEM_REGEX_H_

#include <memory>

#include "text/text.h"

namespace cr {

struct RegexOptions {
  bool ignoreCase = false;
  bool multiline = false;
  // The RegExp object's Global property: Execute then collects every
  // match, and fails when any of them cannot be run (Test looks for the
  // first match either way).
  bool global = false;
};

enum class RegexMatch {
  kNoMatch,
  kMatch,
  // The pattern was rejected, or the engine gave up on the subject (its
  // limits bound the work of one match).
  kFailed,
};

class Regex {
 public:
  // `pattern`, and every subject, is Text in `codePage`, converted as the
  // RegExp object's Pattern property converts it.
  Regex(const Text& pattern, unsigned codePage, RegexOptions options = RegexOptions());
  ~Regex();
  Regex(Regex&& other) noexcept;
  Regex& operator=(Regex&& other) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Whether the pattern matches anywhere in `subject`, as the RegExp
  // object's Test would answer.
  RegexMatch Test(const Text& subject) const;

  // The first match of Execute(subject) and, in *group, the text of its
  // capture group `index` (from 1) as the match's SubMatches give it:
  // empty when the group took no part or the pattern has no such group.
  // kFailed (nothing written) when Execute would fail; kNoMatch leaves
  // *group empty.
  RegexMatch FirstMatchGroup(const Text& subject, int index, Text* group) const;

 private:
  class Engine;
  std::unique_ptr<Engine> engine_;
};

// True where a Regex keeps COM initialised on its thread for as long as it
// lives (Windows), so that one kept beyond a call would leave the thread's
// COM state changed; false where it holds no COM state (POSIX).
bool RegexHoldsCom();

}  // namespace cr

#endif  // CACHE_REBUILDER_SYSTEM_REGEX_H_
