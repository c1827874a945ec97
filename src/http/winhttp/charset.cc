// The regular-expression object over "VBScript.RegExp", and the re-decoding
// of a response whose page declares, in a meta tag near its top, a character
// set other than the program's own.
//
// Every automation step here may fail; a failed step leaves an empty value
// behind and the later steps run on that, so a missing engine means "no
// match" and a missing stream means "text unchanged", never an error.
#include "http/winhttp/charset.h"

#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "system/codepage.h"
#include "system/regex.h"

namespace cr {

const char kMetaCharsetPattern[] = "<meta.+?charset=[^\\w]?([-\\w]+)";

namespace {

// Only the head of a page is searched for its declaration.
constexpr int kHeadBytes = 1024;

constexpr int kStreamBinary = 1;
constexpr int kStreamText = 2;
constexpr int kStreamReadWrite = 3;

VariantValue Index(int i) { return VariantValue(i); }

// The meta pattern set up as RegexObject::Search sets it up by default:
// ignoring case, multiline, global.
constexpr RegexOptions kMetaOptions{/*ignoreCase=*/true, /*multiline=*/true, /*global=*/true};

// Every page a run fetches is searched with the meta pattern, and making
// the object for each page cost several times the match itself, so each
// thread keeps the one it made last where that leaves no COM state behind
// (RegexHoldsCom). A build with CR_PLAIN_FAST_PATHS makes it for every page
// instead (bench/fast_paths.sh).
const Regex& KeptMetaPattern(unsigned codePage) {
  struct Kept {
    unsigned codePage = 0;
    std::optional<Regex> regex;
  };
  thread_local Kept kept;
  if (!kept.regex || kept.codePage != codePage) {
    kept.regex.reset();
    kept.regex.emplace(kMetaCharsetPattern, codePage, kMetaOptions);
    kept.codePage = codePage;
  }
  return *kept.regex;
}

}  // namespace

RegexObject::RegexObject(unsigned codePage) : codePage_(codePage) { ComInitialize(); }

RegexObject::~RegexObject() {
  ComClear(regex_);
  ComClear(matches_);
  VariantClear(subject_);
  ComUninitialize();
}

RegexObject::RegexObject(const RegexObject& other) : codePage_(other.codePage_) {
  ComInitialize();
  ComCopy(regex_, other.regex_);
  ComCopy(matches_, other.matches_);
  VariantCopy(subject_, other.subject_);
}

RegexObject& RegexObject::operator=(const RegexObject& other) {
  if (this != &other) {
    codePage_ = other.codePage_;
    ComCopy(regex_, other.regex_);
    ComCopy(matches_, other.matches_);
    VariantCopy(subject_, other.subject_);
  }
  return *this;
}

bool RegexObject::Search(const Text& pattern, const Text& subject,
                         bool caseSensitive, bool multiline, bool global,
                         bool quoteEscape) {
  ComClear(regex_);
  ComClear(matches_);
  // A failure here shows up as empty results of every later call.
  CreateComObject(regex_, "VBScript.RegExp", codePage_);
  ComWriteProperty(regex_, "IgnoreCase", VariantValue(!caseSensitive));
  ComWriteProperty(regex_, "Multiline", VariantValue(multiline));
  // The engine has no such property; the write fails and nothing looks at
  // it, but it is part of the sequence the object is driven with.
  ComWriteProperty(regex_, "Singleline", VariantValue(true));
  ComWriteProperty(regex_, "Global", VariantValue(global));
  const Text effective =
      quoteEscape ? ReplaceSubtext(pattern, Utf8ToText("#引号"), "\"")
                  : pattern;
  ComWriteProperty(regex_, "Pattern", effective);
  // The subject is lent to the call rather than copied into its
  // arguments (the whole head of a page), and kept for ReplaceMatches.
  std::vector<VariantValue> args(1);
  VariantAssign(args[0], subject, codePage_);
  matches_ = ComCallMethodObject(regex_, "Execute", args);
  subject_ = std::move(args[0]);
  return !ComIsEmpty(matches_);
}

Text RegexObject::PatternText() const {
  if (ComIsEmpty(regex_)) return Text();
  return ComReadPropertyText(regex_, "Pattern");
}

Text RegexObject::ReplaceMatches(const Text& replacement) const {
  VariantValue with;
  VariantAssign(with, replacement, codePage_);
  return ComCallMethodText(regex_, "Replace", {subject_, with});
}

int RegexObject::MatchCount() const {
  return static_cast<int>(ComReadPropertyNumber(matches_, "Count"));
}

Text RegexObject::MatchText(int matchIndex) const {
  ComObject item =
      ComReadPropertyObject(matches_, "Item", {Index(matchIndex - 1)});
  Text value = ComReadPropertyText(item, "Value");
  ComClear(item);
  return value;
}

Text RegexObject::SubMatchText(int matchIndex, int subIndex) const {
  ComObject item =
      ComReadPropertyObject(matches_, "Item", {Index(matchIndex - 1)});
  ComObject subMatches = ComReadPropertyObject(item, "SubMatches");
  Text value = ComReadPropertyText(subMatches, "Item", {Index(subIndex - 1)});
  ComClear(subMatches);
  ComClear(item);
  return value;
}

int RegexObject::SubMatchCount() const {
  ComObject item = ComReadPropertyObject(matches_, "Item", {Index(0)});
  ComObject subMatches = ComReadPropertyObject(item, "SubMatches");
  const int count =
      static_cast<int>(ComReadPropertyNumber(subMatches, "Count"));
  ComClear(subMatches);
  ComClear(item);
  return count;
}

namespace {

// Writes `writeArgs[0]`, a byte array, into a stream and reads it back as
// text in `charset`. Nothing when there is no stream or its read fails.
// The stream may take the bytes out of `writeArgs` (they are left empty
// then) and convert them where they lie, so that a page near the size cap
// is held once, not three times; when the read fails after that, the bytes
// are read back out of the stream into `writeArgs`.
std::optional<Text> ReadThroughStream(const Text& charset, unsigned codePage,
                                      std::vector<VariantValue>& writeArgs) {
  std::optional<Text> decoded;
  ComObject stream;
  if (!CreateComObject(stream, "Adodb.Stream", codePage)) return decoded;
  ComWriteProperty(stream, "Type", VariantValue(kStreamBinary));
  ComWriteProperty(stream, "Mode", VariantValue(kStreamReadWrite));
  ComCallMethod(stream, "Open");
  ComCallMethodTaking(stream, "Write", writeArgs);
  ComWriteProperty(stream, "Position", VariantValue(0));
  ComWriteProperty(stream, "Type", VariantValue(kStreamText));
  ComWriteProperty(stream, "Charset", charset);
  // A read that fails returns no value at all (a successful one returns a
  // string, if an empty one); the page is then kept as it came rather than
  // replaced by nothing.
  Text read;
  if (ComCallMethodTextUsingUp(stream, "ReadText", {}, &read)) {
    decoded = std::move(read);
  } else if (const ByteSet* left = std::get_if<ByteSet>(&writeArgs[0].value);
             left != nullptr && left->size() == 0) {
    ComWriteProperty(stream, "Position", VariantValue(0));
    ComWriteProperty(stream, "Type", VariantValue(kStreamBinary));
    VariantValue back = ComCallMethod(stream, "Read");
    if (std::get_if<ByteSet>(&back.value) != nullptr) writeArgs[0] = std::move(back);
  }
  ComCallMethod(stream, "Close");
  ComClear(stream);
  return decoded;
}

// The meta pattern's first match read straight off the bytes of `head`, for
// the common page whose declaration is ASCII up to its end: the pattern run
// on the head's UTF-16 form would give the same, and the head need not be
// converted for it. Nothing when the bytes leave the answer open; the
// pattern then runs as usual.
//
// This holds for the program's own engine and for code pages in which an
// ASCII byte is that character and no longer sequence gives an ASCII unit
// (GBK trail bytes may look like ASCII letters, but "<" never is one, so a
// "<meta" found among the bytes is one among the characters, and the first
// one). From the first "<meta", ".+?" extends one character at a time
// while no line break ends it, and stops at the first "charset=" after
// which the rest matches; the group is then a maximal run of [-\w]. Only
// ASCII bytes are read on the way, each of them a character of its own.
// The engine's limits are no concern here: on a head of at most 1024
// units this pattern takes a few thousand steps at any start, far below
// the budget per start.
std::optional<bool> ScanDeclaration(std::string_view head, Text* charset) {
  auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  };
  auto at = [&](size_t i, std::string_view word) {
    if (head.size() - i < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
      if (lower(head[i + k]) != word[k]) return false;
    }
    return true;
  };
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_';
  };
  auto groupChar = [&](size_t i) { return i < head.size() && (word(head[i]) || head[i] == '-'); };
  auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  size_t p = 0;
  for (;; ++p) {
    p = head.find('<', p);
    if (p == std::string_view::npos) {
      *charset = Text();
      return false;  // no "<meta" at all: no match
    }
    if (at(p + 1, "meta")) break;
  }
  // ".+?" takes at least one character after "<meta".
  for (size_t q = p + 5; q < head.size(); ++q) {
    const char c = head[q];
    if (!ascii(c)) return std::nullopt;
    if (c == '\r' || c == '\n') return std::nullopt;  // this start fails; later ones are open
    if (q < p + 6 || !at(q, "charset=")) continue;
    const size_t r = q + 8;
    size_t from = std::string_view::npos;
    if (r < head.size()) {
      if (!ascii(head[r])) return std::nullopt;
      if (!word(head[r]) && groupChar(r + 1)) {
        from = r + 1;  // "[^\w]?" takes the character
      } else if (groupChar(r)) {
        from = r;
      }
    }
    if (from == std::string_view::npos) continue;  // ".+?" goes on
    size_t end = from;
    while (groupChar(end)) ++end;
    *charset = Text(head.substr(from, end - from));
    return true;
  }
  return std::nullopt;
}

}  // namespace

bool FindDeclaredCharset(const Text& text, unsigned codePage, Text* charset) {
#ifdef CR_PLAIN_FAST_PATHS
  constexpr bool keep = false;
#else
  const bool keep = !RegexHoldsCom();
#endif
  // One made for the call is gone before the call goes on, so that it
  // leaves no COM initialisation of its own around the events.
  if (!keep) {
    const Regex made(kMetaCharsetPattern, codePage, kMetaOptions);
    return made.FirstMatchGroup(TextLeft(text, kHeadBytes), 1, charset) != RegexMatch::kFailed;
  }
  if (codePage == kCodePageGbk || codePage == kCodePageUtf8) {
    const std::string_view head = text.view().substr(0, kHeadBytes);
    if (const std::optional<bool> found = ScanDeclaration(head, charset)) return true;
  }
  // Made on first use: a run whose pages all declare their character set
  // plainly (or not at all) never compiles the pattern.
  const Regex& kept = KeptMetaPattern(codePage);
  return kept.FirstMatchGroup(TextLeft(text, kHeadBytes), 1, charset) != RegexMatch::kFailed;
}

namespace {

// The steps of DecodeResponseText; `readAs(charset, text)` re-decodes the
// page when it declares a character set of its own, or gives nothing and
// leaves `text` as it was.
template <typename ReadAs>
Text Decode(RegexObject& regex, Text text, const std::function<void()>& processEvents,
            ReadAs&& readAs) {
  ComInitialize();
  // Set only when the stream ran; pages run to megabytes, so the text is
  // not copied just to be replaced.
  std::optional<Text> decoded;
  Text charset;
  if (FindDeclaredCharset(text, regex.codePage(), &charset)) {
    // Byte for byte on purpose: "GBK" is decoded like any other name.
    if (!charset.empty() && charset != "gbk" && charset != "gb2312") {
      decoded = readAs(charset, text);
    }
    if (processEvents) processEvents();
  }
  ComUninitialize();
  return decoded ? std::move(*decoded) : std::move(text);
}

}  // namespace

Text DecodeResponseText(RegexObject& regex, const ByteSet& body, Text text,
                        const std::function<void()>& processEvents) {
  return Decode(regex, std::move(text), processEvents, [&](const Text& charset, Text&) {
    std::vector<VariantValue> writeArgs(1);
    VariantAssign(writeArgs[0], body);
    return ReadThroughStream(charset, regex.codePage(), writeArgs);
  });
}

Text DecodeResponseText(RegexObject& regex, Text text,
                        const std::function<void()>& processEvents) {
  return Decode(regex, std::move(text), processEvents, [&regex](const Text& charset, Text& held) {
    // The page's bytes move into the argument rather than being copied (a
    // page runs to megabytes), and on into the stream; when the read fails
    // and they are still in the argument, they move back and the page is
    // kept as it came.
    std::vector<VariantValue> writeArgs(1);
    writeArgs[0].value = ByteSet(std::move(held).TakeBytes());
    std::optional<Text> decoded = ReadThroughStream(charset, regex.codePage(), writeArgs);
    if (!decoded) {
      if (ByteSet* bytes = std::get_if<ByteSet>(&writeArgs[0].value)) {
        held = BytesToText(std::move(*bytes));
      }
    }
    return decoded;
  });
}

}  // namespace cr
