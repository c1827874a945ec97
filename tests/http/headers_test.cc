// Header-name re-casing and header value lookup over CRLF-separated blocks.
#include "http/text/headers.h"

#include <gtest/gtest.h>

#include <random>

#include "support/text_printer.h"
#include "system/codepage.h"

namespace cr {
namespace {

TEST(NormalizeHeaderNamesTest, RecasesNamesAndRebuildsBlock) {
  struct Case {
    const char* block;
    const char* expected;
  };
  const Case kCases[] = {
      {"", ""},
      // Missing space after the colon is not added; no trailing CRLF.
      {"user-agent: X\r\naccept:*/*\r\n", "User-Agent: X\r\nAccept:*/*"},
      {"x-forwarded-for: 1", "X-Forwarded-For: 1"},
      {"ACCEPT: a", "ACCEPT: a"},           // other bytes keep their case
      {"x--y: 1", "X--Y: 1"},               // empty pieces keep their "-"
      {"a-: 1", "A-: 1"},                   // trailing "-" stays
      {"-a: 1", "-A: 1"},                   // leading "-" stays
      {": v", ": v"},                       // empty name
      {"foo\r\nB: 2", "B: 2"},              // line without ":" dropped
      {"\r\n\r\nA: 1", "A: 1"},             // empty lines dropped
      {"A: 1\r\n\r\nb: 2", "A: 1\r\nB: 2"},
      {"referer: http://x/a:b", "Referer: http://x/a:b"},  // value untouched
      {"foo\r\nbar", ""},                   // nothing left
      {"1-a: v", "1-A: v"},
      {"k: a-b-c", "K: a-b-c"},             // only the name is re-cased
      {"  x: y", "  x: y"},                 // leading space is the first byte
      {"a:\r\nb:", "A:\r\nB:"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(NormalizeHeaderNames(c.block), Text(c.expected)) << c.block;
  }
}

TEST(NormalizeHeaderNamesTest, StepsOverTwoByteCharactersInNames) {
  // The second byte of a two-byte character is never taken for a letter to
  // upper-case, even right after a "-". 0x81 0x61 is such a pair.
  const Text name = Text("x-\x81\x61-b: 1");
  EXPECT_EQ(NormalizeHeaderNames(name), Text("X-\x81\x61-B: 1"));
  const Text chinese = Utf8ToText("中文-a: 值");
  EXPECT_EQ(NormalizeHeaderNames(chinese), Utf8ToText("中文-A: 值"));
}

TEST(CapitalizeFirstTest, UpperCasesOnlyAnAsciiFirstByte) {
  EXPECT_EQ(CapitalizeFirst(""), Text(""));
  EXPECT_EQ(CapitalizeFirst("abc"), Text("Abc"));
  EXPECT_EQ(CapitalizeFirst("1bc"), Text("1bc"));
  EXPECT_EQ(CapitalizeFirst(Utf8ToText("中a")), Utf8ToText("中a"));
}

TEST(HeaderValueTest, FirstLineBeginningWithNameDecides) {
  struct Case {
    const char* block;
    const char* name;
    const char* expected;
  };
  const Case kCases[] = {
      {"Connection: keep-alive", "Connection", "keep-alive"},
      {"Connection:keep-alive", "Connection", ""},     // needs ": "
      {"Connection-X: 1\r\nConnection: close", "Connection", ""},
      {"connection: close", "Connection", ""},         // case-sensitive
      {"Connection: close ", "Connection", "close "},  // untrimmed
      {"A: 1\r\nConnection: close\r\n", "Connection", "close"},
      {"", "Connection", ""},
      {"Host: x", "Connection", ""},
      // The last "name: " of the line, so a value repeating it is cut.
      {"Connection: a Connection: b", "Connection", "b"},
      {"Connection: ", "Connection", ""},
      {"Connection:  two", "Connection", " two"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(HeaderValue(c.block, c.name), Text(c.expected))
        << c.block << " / " << c.name;
  }
}

TEST(NormalizeHeaderNamesTest, ArbitraryBytesGiveAStableBlock) {
  // Blocks made of the bytes that matter here, including lone CR/LF and
  // two-byte lead bytes at the end: the result never ends in CRLF, keeps
  // only lines with a colon, and normalising it again changes nothing.
  const char kAlphabet[] = "\r\n:-; aAzZ\xA1\xB0\x81";
  std::mt19937 random(20261222);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) {
      bytes.push_back(kAlphabet[random() % (sizeof(kAlphabet) - 1)]);
    }
    const Text once = NormalizeHeaderNames(bytes);
    SCOPED_TRACE(bytes);
    EXPECT_NE(TextRight(once, 2), Text("\r\n"));
    EXPECT_EQ(NormalizeHeaderNames(once), once);
    const TextArray lines = SplitText(once, "\r\n");
    for (int i = 1; i <= ArraySize(lines); ++i) {
      EXPECT_NE(FindText(ArrayItem(lines, i), ":"), -1);
    }
    HeaderValue(bytes, "Connection");  // defined for any block
  }
}

}  // namespace
}  // namespace cr
