// The regular-expression object and the re-decoding of responses whose page
// declares a character set other than code page 936.
#ifndef CACHE_REBUILDER_HTTP_WINHTTP_CHARSET_H_
#define CACHE_REBUILDER_HTTP_WINHTTP_CHARSET_H_

#include <functional>

#include "system/automation.h"
#include "text/bytes.h"
#include "text/text.h"

namespace cr {

// A small class over "VBScript.RegExp". Creating one initialises COM on the
// calling thread and destroying it uninitialises it again. Patterns,
// subjects and results are Text in `codePage`.
class RegexObject {
 public:
  explicit RegexObject(unsigned codePage);
  ~RegexObject();
  // The copy holds the same two objects and a copy of the subject, and
  // initialises COM like a new object, so destroying it stays balanced.
  RegexObject(const RegexObject& other);
  RegexObject& operator=(const RegexObject& other);

  // True when the search ran (even with no match); false when no match
  // collection was produced (no engine object, or a rejected pattern).
  bool Search(const Text& pattern, const Text& subject,
              bool caseSensitive = false, bool multiline = true,
              bool global = true, bool quoteEscape = false);
  Text PatternText() const;
  Text ReplaceMatches(const Text& replacement) const;
  int MatchCount() const;
  // Indexes count from 1.
  Text MatchText(int matchIndex) const;
  Text SubMatchText(int matchIndex, int subIndex) const;
  int SubMatchCount() const;
  unsigned codePage() const { return codePage_; }

 private:
  unsigned codePage_;
  ComObject regex_;
  ComObject matches_;
  VariantValue subject_;
};

// The meta pattern whose first group is the declared character set.
extern const char kMetaCharsetPattern[];

// The character set `text` declares: the meta pattern's first group in its
// first 1024 bytes (the head), as RegexObject::Search(kMetaCharsetPattern,
// head) and SubMatchText(1, 1) give it (empty when nothing matched). False
// when that search could not run (no engine), *charset then unspecified.
bool FindDeclaredCharset(const Text& text, unsigned codePage, Text* charset);

// `text` is the response as Text byte for byte; the result is `text`, or the
// body re-decoded from the character set that its first 1024 bytes declare
// when that is neither "gbk" nor "gb2312", as Text in the regex's code page. `text` is taken by value so that
// a caller handing it over by move pays for no copy of a large page.
// `processEvents`, when given, is called once after a declared character
// set was looked at, so that a window can handle its events.
Text DecodeResponseText(RegexObject& regex, const ByteSet& body, Text text,
                        const std::function<void()>& processEvents = {});
// The same for a body that holds no NUL byte, given only as its text (which
// then has the very same bytes): the bytes a re-decoding reads are made
// from the text when it runs, so a page kept as it came is held once.
Text DecodeResponseText(RegexObject& regex, Text text,
                        const std::function<void()>& processEvents = {});

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_WINHTTP_CHARSET_H_
