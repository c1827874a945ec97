// Host, port and path of a request address as the operator typed it, and
// the text between two markers.
//
// None of these validates the address: a malformed one gives whatever the
// cuts produce, and the request layer refuses what it cannot send.
#include "http/wininet/url.h"

#include "system/codepage.h"

namespace cr {

namespace {

// The scheme marker that UrlHost cuts after, and the lower-cased address
// it cuts from (with "/" at the end and "http://" in front when the address
// names no scheme).
Text LowerAddressWithScheme(const Text& url, Text* marker) {
  Text t = ToLowerCase(url);
  if (TextRight(t, 1) != "/") t += "/";
  if (TextLeft(t, 8) == "https://") {
    *marker = "https://";
  } else {
    *marker = "http://";
    if (FindText(t, "http://") == -1) t = "http://" + t;
  }
  return t;
}

}  // namespace

Text TextBetween(const Text& text, const Text& left, const Text& right) {
  static const Text kQuoteWord = Utf8ToText("#引号");
  const Text l = ReplaceSubtext(left, kQuoteWord, "\"");
  const Text r = ReplaceSubtext(right, kQuoteWord, "\"");
  const int p = FindText(text, l);
  if (p == -1) return Text();
  const int s = p + TextLength(l);
  const int q = FindText(text, r, s);
  if (q == -1) return Text();
  return TextMid(text, s, q - s);
}

Text UrlHost(const Text& url, bool keepPort) {
  Text marker;
  Text t = TextBetween(LowerAddressWithScheme(url, &marker), marker, "/");
  if (!keepPort) {
    const int colon = FindText(t, ":");
    if (colon != -1) t = TextLeft(t, colon - 1);
  }
  return t;
}

int UrlPort(const Text& url) {
  const Text h = UrlHost(url, /*keepPort=*/true);
  const int colon = FindTextReverse(h, ":");
  if (colon == -1) {
    // The default port follows the same scheme test as the host cut and the
    // secure-request test: only a real "https://" prefix means TLS. A bare
    // host that merely starts with "https" ("httpsite.example/") is plain
    // http on port 80.
    return ToLowerCase(TextLeft(url, 8)) == "https://" ? 443 : 80;
  }
  return TextToInt(TextRight(h, TextLength(h) - colon));
}

Text UrlPath(const Text& url) {
  const Text h = UrlHost(url, /*keepPort=*/false);
  const int a = FindText(url, h, 1, /*ignoreCase=*/true);
  const int b = FindText(url, "/", a, /*ignoreCase=*/true);
  if (b <= 0) return "/";
  return TextRight(url, TextLength(url) - b + 1);
}

}  // namespace cr
