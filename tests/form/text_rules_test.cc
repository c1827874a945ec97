// The text rules of a run that need no server: sitemap reduction, column
// addresses, the cache-delete body and the continuous mode's period.
#include <climits>
#include <random>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "form/cache_delete.h"
#include "form/columns.h"
#include "form/continuous.h"
#include "form/rebuild.h"
#include "support/fake_desktop.h"
#include "support/text_printer.h"
#include "system/codepage.h"

namespace cr {
namespace {

TEST(KeepLongLinesTest, KeepsLinesLongerThanFiveBytesInOrder) {
  struct Case {
    const char* in;
    const char* out;
  } const kCases[] = {
      {"", ""},
      {"12345", ""},
      {"123456", "123456"},
      {"\r\n\r\nabcdef\r\n\r\n", "abcdef"},
      {"aaaaaa\r\nbb\r\ncccccc\r\n12345\r\ndddddd", "aaaaaa\r\ncccccc\r\ndddddd"},
      // A line ends at LF; a CR before it goes, a CR elsewhere stays.
      {"http://x/a\nhttp://x/b\n", "http://x/a\r\nhttp://x/b"},
      {"aaaaaa\r\nbbbbbb\ncccc\ndddddd\r\r\n", "aaaaaa\r\nbbbbbb\r\ndddddd\r"},
      {"aaa\rbbb\n", "aaa\rbbb"},
      // A CR that is the second byte of a character ends nothing, with
      // or without the LF after it, as in a CR LF split.
      {"\xB0\r\nabcdef", "\xB0\r\nabcdef"},
      {"\xB0\nabcdef", "\xB0\nabcdef"},
      // A line listed twice stays twice; spaces count as bytes.
      {"      \r\nsame/1\r\nsame/1", "      \r\nsame/1\r\nsame/1"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(KeepLongLines(c.in), Text(c.out)) << c.in;
  }
  // Lengths count bytes: three GBK characters are six bytes.
  EXPECT_EQ(KeepLongLines(Utf8ToText("中文字") + "\r\n" + Utf8ToText("中文")),
            Utf8ToText("中文字"));
}

// The lines of `s` walked character by character (a byte of 0x80 or above
// and the byte after it are one character): an LF character ends a line
// and a CR character just before it is dropped; an LF after a two-byte
// character whose second byte is CR ends nothing, as a CR LF split never
// ended a line there.
std::vector<std::string> ReferenceLines(const std::string& s) {
  std::vector<std::string> lines;
  std::string line;
  bool lastIsCr = false;       // the line's last character is a lone CR
  bool lastIsTrailCr = false;  // ... is two bytes, the second a CR
  for (size_t i = 0; i < s.size();) {
    const bool pair = (static_cast<unsigned char>(s[i]) & 0x80) && i + 1 < s.size();
    const std::string ch = s.substr(i, pair ? 2 : 1);
    i += ch.size();
    if (ch == "\n" && !lastIsTrailCr) {
      if (lastIsCr) line.pop_back();
      lines.push_back(line);
      line.clear();
      lastIsCr = lastIsTrailCr = false;
      continue;
    }
    line += ch;
    lastIsCr = ch == "\r";
    lastIsTrailCr = pair && ch[1] == '\r';
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The reduction copies each run of neighbouring kept lines in one piece,
// so what matters is where runs open and close: lines of 5 and 6 bytes
// side by side, blank lines, CR or LF alone, and CR LF right after a lead
// byte, which does not end a line. Checked against the reduction written
// out over the lines walked one character at a time, including one event
// pass per line, kept or not, for the copying form and the one that
// reduces a text in place (where LF alone becomes CR LF and the result can
// outgrow the text).
TEST(KeepLongLinesTest, AgreesWithSplitFilterJoin) {
  FakeDesktop desktop;
  const auto events = [&desktop] { desktop.ProcessEvents(); };
  std::mt19937 random(7);
  const char kBytes[] = {'a', 'b', '\r', '\n', '\xB0'};
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    for (int line = 0, lines = pick(8); line < lines; ++line) {
      for (int i = 0, n = pick(9); i < n; ++i) s += kBytes[pick(10) == 0 ? 2 + pick(3) : pick(2)];
      if (pick(6) != 0) s += "\r\n";
    }
    const std::vector<std::string> lines = ReferenceLines(s);
    Text want;
    for (const std::string& line : lines) {
      if (line.size() <= 5) continue;
      if (!want.empty()) want += "\r\n";
      want += Text(line);
    }
    // Both forms: into a new text, and inside the text's own storage.
    const Text text(s);
    desktop.Clear();
    ASSERT_EQ(KeepLongLines(text, events), want) << s;
    ASSERT_EQ(desktop.processEventsCount(), static_cast<int>(lines.size())) << s;
    Text owned(s);
    desktop.Clear();
    ASSERT_EQ(KeepLongLines(std::move(owned), events), want) << s;
    ASSERT_EQ(desktop.processEventsCount(), static_cast<int>(lines.size())) << s;
    // A text without lone LFs reads exactly as the CR LF split read it.
    const TextArray crlf = SplitText(s, "\r\n");
    bool loneLf = false;
    for (int i = 1; i <= ArraySize(crlf); ++i) {
      loneLf = loneLf || FindText(ArrayItem(crlf, i), "\n") != -1;
    }
    if (!loneLf) {
      ASSERT_EQ(static_cast<int>(lines.size()), ArraySize(crlf)) << s;
    }
  }
}

TEST(IsColumnAddressTest, DirectoryAddressesWithoutHtml) {
  struct Case {
    const char* line;
    bool column;
  } const kCases[] = {
      {"http://x/news/", true},
      // The site root is no column: its pages would name another host.
      {"http://x/", false},
      {"https://www.example.com:8080/", false},
      {"http://x/?a=b/", true},
      {"http://x/news", false},
      {"http://x/a.html", false},
      {"http://x/news.html/", false},
      {"http://x/a.HTML/", true},  // the marker is case-sensitive
      {"abcd/", false},            // 5 bytes
      {"abcde/", true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsColumnAddress(c.line), c.column) << c.line;
  }
}

TEST(CacheDeleteBodyTest, EncodesTheAddressAsAFormField) {
  struct Case {
    Text address;
    const char* body;
  } const kCases[] = {
      {"", "shanchuurl="},
      {"AZaz09-._*", "shanchuurl=AZaz09-._*"},
      {"http://x/a b", "shanchuurl=http%3A%2F%2Fx%2Fa+b"},
      {"p?a=1&b=2+3", "shanchuurl=p%3Fa%3D1%26b%3D2%2B3"},
      {"100%#top~", "shanchuurl=100%25%23top%7E"},
      {Utf8ToText("中"), "shanchuurl=%D6%D0"},  // the GBK bytes
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CacheDeleteBody(c.address), Text(c.body)) << c.body;
  }
}

TEST(ContinuousPeriodTest, PagesTimesDelayPlusTenMinutesClamped) {
  struct Case {
    int pages, delay, period;
  } const kCases[] = {
      {5, 200, 601000},
      {0, 12345, 600000},
      {5, 0, 600000},
      {-1, 600000, 0},
      {-2, 600000, -600000},  // stays negative: the timer stays stopped
      {1, 2147483647 - 600000, 2147483647},
      {1, 2147483647 - 599999, 2147483647},  // one past the range
      {100000, 100000, 2147483647},          // would wrap to a negative
      {INT_MAX, INT_MAX, 2147483647},
      {INT_MIN, INT_MAX, INT_MIN},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ContinuousPeriodMs(c.pages, c.delay), c.period)
        << c.pages << " x " << c.delay;
  }
}

}  // namespace
}  // namespace cr
