// Host, port and path of request addresses, and TextBetween.
#include "http/wininet/url.h"

#include <gtest/gtest.h>

#include <random>

#include "support/text_printer.h"
#include "system/codepage.h"

namespace cr {
namespace {

TEST(TextBetweenTest, CutsBetweenFirstLeftAndNextRight) {
  struct Case {
    const char* text;
    const char* left;
    const char* right;
    const char* expected;
  };
  const Case kCases[] = {
      {"a[b]c", "[", "]", "b"},
      {"a[bc", "[", "]", ""},
      {"ab]c", "[", "]", ""},
      {"a]b[c]d", "[", "]", "c"},     // right is searched after left
      {"[]", "[", "]", ""},
      {"x<<y>>z", "<<", ">>", "y"},
      {"", "[", "]", ""},
      {"ab", "a", "b", ""},
      {"User-Agent: X\r\nB\r\n", "User-Agent:", "\r\n", " X"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(TextBetween(c.text, c.left, c.right), Text(c.expected)) << c.text;
  }
}

TEST(TextBetweenTest, QuoteWordStandsForDoubleQuote) {
  const Text quote_word = Utf8ToText("#引号");
  EXPECT_EQ(TextBetween("name=\"v\" rest", quote_word, quote_word), Text("v"));
  EXPECT_EQ(TextBetween("x=\"v\";", Text("=") + quote_word, quote_word + ";"),
            Text("v"));
  // The word itself in the searched text is not a quote.
  EXPECT_EQ(TextBetween(Utf8ToText("a#引号b#引号c"), quote_word, quote_word),
            Text(""));
}

TEST(TextBetweenTest, StepsOverTwoByteCharacters) {
  // "\xB0\x5B" is one character whose second byte is "[".
  EXPECT_EQ(TextBetween("\xB0[a]b[c]", "[", "]"), Text("c"));
}

TEST(UrlPartsTest, HostPortAndPath) {
  struct Case {
    const char* url;
    const char* host;
    const char* host_with_port;
    int port;
    const char* path;
  };
  const Case kCases[] = {
      {"HTTP://Host:8080/A/B", "host", "host:8080", 8080, "/A/B"},
      {"host/x", "host", "host", 80, "/x"},
      {"https://host", "host", "host", 443, "/"},
      {"HTTPS://Host/P", "host", "host", 443, "/P"},
      {"http://host?a=1", "host?a=1", "host?a=1", 80, "/"},
      {"http://host", "host", "host", 80, "/"},
      {"https://host:80/", "host", "host:80", 80, "/"},
      {"http://host:8443", "host", "host:8443", 8443, "/"},
      {"http://host:/x", "host", "host:", 0, "/x"},
      {"http://Host/A?q=1#f", "host", "host", 80, "/A?q=1#f"},
      {"http://host:8080/x", "host", "host:8080", 8080, "/x"},
      {"127.0.0.1:8000/del.php", "127.0.0.1", "127.0.0.1:8000", 8000,
       "/del.php"},
      {"http://www.example.com/api/del.php?k=V&x=1",
       "www.example.com", "www.example.com", 80, "/api/del.php?k=V&x=1"},
      {"http://host:99999999999/", "host", "host:99999999999", 1215752191,
       "/"},  // TextToInt wraps; the connection then fails
      // A bare host that only starts with "https" is plain http.
      {"httpsite.example/x", "httpsite.example", "httpsite.example", 80, "/x"},
      {"", "", "", 80, "/"},
      {"http://", "", "", 80, "//"},  // no host: the cut keeps both "/"
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlHost(c.url, false), Text(c.host));
    EXPECT_EQ(UrlHost(c.url, true), Text(c.host_with_port));
    EXPECT_EQ(UrlPort(c.url), c.port);
    EXPECT_EQ(UrlPath(c.url), Text(c.path));
  }
}

TEST(UrlPartsTest, PathKeepsCaseAndChineseBytes) {
  const Text url = Utf8ToText("http://Site.CN/栏目/Page_2/");
  EXPECT_EQ(UrlHost(url, false), Text("site.cn"));
  EXPECT_EQ(UrlPath(url), Utf8ToText("/栏目/Page_2/"));
}

TEST(UrlPartsTest, ArbitraryAddressesGiveUsableParts) {
  // Whatever the operator typed: the host holds no "/" and, without its
  // port, no ":"; the path starts with "/"; nothing crashes.
  const char kAlphabet[] = "hHtTpPsS:/?#.@1 \xA1\xB0";
  std::mt19937 random(4242);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    const int length = static_cast<int>(random() % 20);
    for (int i = 0; i < length; ++i) {
      bytes.push_back(kAlphabet[random() % (sizeof(kAlphabet) - 1)]);
    }
    SCOPED_TRACE(bytes);
    const Text host = UrlHost(bytes, false);
    EXPECT_EQ(FindText(host, "/"), -1);
    EXPECT_EQ(FindText(host, ":"), -1);
    EXPECT_EQ(FindText(UrlHost(bytes, true), "/"), -1);
    EXPECT_EQ(TextLeft(UrlPath(bytes), 1), Text("/"));
    UrlPort(bytes);
  }
}

}  // namespace
}  // namespace cr
