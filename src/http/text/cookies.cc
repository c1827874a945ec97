// Cookie text of both request operations: collecting the cookies a response
// sets and merging them over the ones that were sent.
//
// Cookie texts hold a handful of entries, so lookups are linear scans and
// results are rebuilt by concatenation. Names and values compare byte for
// byte; entries keep their order.
#include "http/text/cookies.h"

#include <string_view>

namespace cr {

namespace {

const Text kEntrySeparator("; ");

// Trims the text and turns a trailing ";" into "; ", so that a final
// separator written without its space does not stick to the last value.
Text PrepareCookieText(const Text& text) {
  Text t = TrimBothEnds(text);
  if (TextRight(t, 1) == ";") t += " ";
  return t;
}

bool HasEntryNamed(const TextArray& entries, const Text& name) {
  for (int i = 1; i <= ArraySize(entries); ++i) {
    if (CookieName(ArrayItem(entries, i)) == name) return true;
  }
  return false;
}

// True when `line` starts with "set-cookie:" in any letter case. The
// prefix is ASCII, so where it stands at the start, no GBK character can
// take part in it.
bool IsSetCookieLine(std::string_view line) {
  constexpr std::string_view kPrefix = "set-cookie:";
  if (line.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    if (c != static_cast<unsigned char>(kPrefix[i])) return false;
  }
  return true;
}

}  // namespace

Text CookiesFromHeaders(const TextArray& lines) {
  Text result;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Most response lines set no cookie; they are looked at in place.
    const std::string_view view = lines.view(i);
    if (!IsSetCookieLine(view)) continue;
    const Text line(view);
    // Byte 12 is the first byte after "set-cookie:"; the attributes start at
    // the first ";" from there, and a line without one sets nothing we keep.
    const int semicolon = FindText(line, ";", 12);
    if (semicolon == -1) continue;
    if (!result.empty()) result += kEntrySeparator;
    result += TrimBothEnds(TextMid(line, 12, semicolon - 12));
  }
  return result;
}

Text CookieName(const Text& entry) {
  const int equals = FindText(entry, "=");
  if (equals == -1) return TrimBothEnds(entry);
  return TrimBothEnds(TextLeft(entry, equals - 1));
}

Text RemoveDuplicateEntries(const Text& text, const Text& separator) {
  const TextArray entries = SplitText(text, separator);
  TextArray seen;
  Text result;
  for (int i = 1; i <= ArraySize(entries); ++i) {
    const Text& entry = ArrayItem(entries, i);
    bool repeated = false;
    for (int j = 1; j <= ArraySize(seen) && !repeated; ++j) {
      repeated = ArrayItem(seen, j) == entry;
    }
    if (repeated) continue;
    ArrayAppend(seen, entry);
    result += entry;
    result += separator;
  }
  return TextLeft(result, TextLength(result) - TextLength(separator));
}

Text MergeCookies(Text& oldCookies, const Text& newCookies) {
  const TextArray old_entries =
      SplitText(PrepareCookieText(oldCookies), kEntrySeparator);
  TextArray merged = SplitText(PrepareCookieText(newCookies), kEntrySeparator);
  // `merged` grows while the old entries are checked against it, so of
  // several old entries with one name only the first survives, and an old
  // entry that the response set again never does.
  for (int i = 1; i <= ArraySize(old_entries); ++i) {
    const Text& entry = ArrayItem(old_entries, i);
    if (!HasEntryNamed(merged, CookieName(entry))) ArrayAppend(merged, entry);
  }
  Text result;
  for (int i = 1; i <= ArraySize(merged); ++i) {
    const Text& entry = ArrayItem(merged, i);
    if (TextRight(entry, 8) == "=deleted") continue;
    result += entry;
    result += kEntrySeparator;
  }
  result = TextLeft(result, TextLength(result) - 2);
  result = RemoveDuplicateEntries(result, kEntrySeparator);
  oldCookies = result;
  return result;
}

}  // namespace cr
