// Text primitives at their edges: 1-based positions, -1 for "not found",
// character stepping on the high bit (a search never lands on the second
// byte of a two-byte character), the trims and the number reading. The
// searches are also checked against a direct, slow transcription of the
// stepping rules over random texts, which reaches the paths a table of
// hand-made cases does not (long runs of rejected candidates, the
// automaton that keeps pathological needles linear).
#include "text/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/text_printer.h"

namespace cr {
namespace {

// Two-byte characters used below: 啊 = B0 A1, full-width space = A1 A1.
const std::string kAh = "\xB0\xA1";
const std::string kWideSpace = "\xA1\xA1";

TEST(TextTest, ConstructionStopsAtNul) {
  EXPECT_EQ(Text(std::string("ab\0cd", 5)).str(), "ab");
  EXPECT_EQ(Text(std::string_view("\0x", 2)).str(), "");
  EXPECT_EQ(Text(static_cast<const char*>(nullptr)).str(), "");
  std::string moved("x\0y", 3);
  EXPECT_EQ(Text(std::move(moved)).size(), 1u);
}

TEST(TextTest, LeftRightMid) {
  struct Case {
    const char* op;
    const char* text;
    int a, b;
    const char* want;
  } kCases[] = {
      {"left", "abc", 2, 0, "ab"},   {"left", "abc", 5, 0, "abc"},
      {"left", "abc", 0, 0, ""},     {"left", "abc", -1, 0, ""},
      {"right", "abc", 5, 0, "abc"}, {"right", "abc", 1, 0, "c"},
      {"right", "abc", 0, 0, ""},    {"right", "", 3, 0, ""},
      {"mid", "abc", 0, 2, ""},      {"mid", "abc", 2, 10, "bc"},
      {"mid", "abc", 3, 1, "c"},     {"mid", "abc", 4, 1, ""},
      {"mid", "abc", 1, 0, ""},      {"mid", "abc", 1, INT_MAX, "abc"},
      {"mid", "abc", INT_MAX, 1, ""},
  };
  for (const auto& c : kCases) {
    const std::string op = c.op;
    Text got = op == "left"    ? TextLeft(c.text, c.a)
               : op == "right" ? TextRight(c.text, c.a)
                               : TextMid(c.text, c.a, c.b);
    EXPECT_EQ(got.str(), c.want) << op << " '" << c.text << "' " << c.a << " " << c.b;
  }
}

TEST(TextTest, CharCodeAndCharFromCode) {
  EXPECT_EQ(CharFromCode(0).str(), "");
  EXPECT_EQ(CharFromCode(256).str(), "");  // low byte 0 would be a NUL
  EXPECT_EQ(CharFromCode(0x41).str(), "A");
  EXPECT_EQ(CharFromCode(0x141).str(), "A");
  EXPECT_EQ(CharFromCode(-80).str(), "\xB0");
  EXPECT_EQ(CharCode(Text()), 0);
  EXPECT_EQ(CharCode("\xB0"), -80);
  EXPECT_EQ(CharCode("ab", 2), 'b');
  EXPECT_EQ(CharCode("ab", 0), 0);
  EXPECT_EQ(CharCode("ab", 3), 0);
}

struct FindCase {
  std::string text, sought;
  int start;
  bool ignoreCase;
  int want;
};

TEST(TextTest, FindText) {
  const FindCase kCases[] = {
      {"a,b", ",", 0, false, 2},
      {"a,b", ",", 1, false, 2},
      {"a,b", ",", 3, false, -1},
      {"a,b", ",", -7, false, 2},
      // The empty sought text gives 1, not the start, while anything is left.
      {"abc", "", 2, false, 1},
      {"abc", "", 3, false, 1},
      {"abc", "", 4, false, -1},
      {"", "", 1, false, -1},
      {"", "a", 1, false, -1},
      {"abc", "abcd", 1, false, -1},
      {"abcabc", "bc", 3, false, 5},
      {"abcabc", "abc", 4, false, 4},
      // Candidates are character starts: the 'a' inside B0 61 is skipped...
      {"\xB0" "aa", "a", 1, false, 3},
      {"x" + kAh + "\xA1", "\xA1\xA1", 1, false, -1},
      // ...unless the start itself points at that second byte.
      {"\xB0" "aa", "a", 2, false, 2},
      {"ab\xB0", "\xB0", 1, false, 3},  // lone lead byte at the end
      {kAh + kAh + "x", kAh + "x", 1, false, 3},
      {"xABc", "ab", 1, true, 2},
      {"xABc", "ab", 1, false, -1},
      // Folding is byte-wise ASCII, also on second bytes, never elsewhere.
      {"\xB0\x41z", "\xB0\x61", 1, true, 1},
      {"\xB0\x41", "a", 1, true, -1},
      {"\xC1", "\xE1", 1, true, -1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FindText(c.text, c.sought, c.start, c.ignoreCase), c.want)
        << "'" << c.text << "' '" << c.sought << "' from " << c.start;
  }
}

TEST(TextTest, FindTextReverse) {
  const FindCase kCases[] = {
      {"x.y.z", ".", INT_MIN, false, 4},  // INT_MIN: no start given
      {"x.y.z", ".", 4, false, 2},
      {"x.y.z", ".", 2, false, -1},
      {"x.y.z", ".", 5, false, 4},
      {"x.y.z", ".", 99, false, 4},
      {"x.y.z", ".", 0, false, -1},
      {"x.y.z", "", INT_MIN, false, 1},
      {"x.y.z", "", 3, false, 1},
      {"", "", INT_MIN, false, -1},
      {"abab", "ab", 4, false, 1},  // the second one ends at position 4
      {"abab", "ab", 5, false, 3},
      {"aXbx", "x", INT_MIN, true, 4},
      {"aXb", "x", INT_MIN, true, 2},
      {"a" + kAh + "x", "\xA1", INT_MIN, false, -1},
      {"/" "\xB0/" "x", "/", INT_MIN, false, 1},  // B0 2F is one character
  };
  for (const auto& c : kCases) {
    const int got = c.start == INT_MIN
                        ? FindTextReverse(c.text, c.sought, c.ignoreCase)
                        : FindTextReverse(c.text, c.sought, c.start, c.ignoreCase);
    EXPECT_EQ(got, c.want) << "'" << c.text << "' '" << c.sought << "' before "
                           << c.start;
  }
}

TEST(TextTest, CaseMappingStepsByCharacters) {
  const std::string mixed = "ab\xB0" "aZ" "\xB0";  // B0 61 is one character
  EXPECT_EQ(ToUpperCase(mixed).str(), "AB\xB0" "aZ" "\xB0");
  EXPECT_EQ(ToLowerCase(mixed).str(), "ab\xB0" "az" "\xB0");
  EXPECT_EQ(ToLowerCase("\xB0" "A" "B").str(), "\xB0" "Ab");
  EXPECT_EQ(ToUpperCase("@[`{").str(), "@[`{");
}

TEST(TextTest, TextToInt) {
  struct Case {
    std::string text;
    int want;
  } kCases[] = {
      {" +12px", 12},
      {"-0", 0},
      {"abc", 0},
      {"", 0},
      {"\xA3\xB1\xA3\xB2", 12},                 // full-width 1 2
      {"\xA3\xAD\xA3\xB5", -5},                 // full-width - 5
      {kWideSpace + "\xA3\xAB" "7", 7},         // full-width space, +
      {"3.9", 3},
      {"4294967297", 1},
      {"2147483647", INT_MAX},
      {"2147483648", INT_MIN},
      {"-2147483648", INT_MIN},
      {"\t\r\n\v\f 42", 42},
      {"+-1", 0},
      {"- 1", 0},
      {"0x1F", 0},
      {"12\xB0", 12},        // lone lead byte dropped
      {"\xB0" "1", 0},       // B0 31 is one character, not a digit
      {"1" + kAh + "2", 1},
      {"007", 7},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(TextToInt(c.text), c.want) << "'" << c.text << "'";
  }
}

TEST(TextTest, IntToText) {
  EXPECT_EQ(IntToText(0).str(), "0");
  EXPECT_EQ(IntToText(-5).str(), "-5");
  EXPECT_EQ(IntToText(300).str(), "300");
  EXPECT_EQ(IntToText(INT_MIN).str(), "-2147483648");
  EXPECT_EQ(TextToInt(IntToText(INT_MIN)), INT_MIN);
}

TEST(TextTest, TrimBothEnds) {
  struct Case {
    std::string text, want;
  } kCases[] = {
      {"  " + kWideSpace + " " + kWideSpace, ""},
      {"\t a \r\n", "\t a \r\n"},
      {" " + kWideSpace + "ab c" + kWideSpace + " ", "ab c"},
      {kAh + kWideSpace, kAh},
      // a B0 A1 A1: the pair A1 A1 at the end starts no character, so only
      // the lone lead byte goes.
      {"a\xB0" + kWideSpace, "a" + kAh},
      {kAh + kWideSpace + "\xA1", kAh + kWideSpace},
      // A lone lead byte at the end goes; the spaces before it stay.
      {"ab  \xB0", "ab  "},
      {"x" + kWideSpace + "\xA1", "x" + kWideSpace},
      {" \xB0", ""},
      {"", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(TrimBothEnds(c.text).str(), c.want) << "'" << c.text << "'";
  }
}

TEST(TextTest, ReplaceSubtext) {
  struct Case {
    std::string text, sought, replacement;
    int start, count;
    bool caseSensitive;
    std::string want;
  } kCases[] = {
      {"aXbxc", "x", "", 1, -1, false, "abc"},
      {"aXbxc", "x", "", 1, -1, true, "aXbc"},
      {"aXbxc", "x", "", 3, -1, false, "aXbc"},
      {"a.b.c", ".", "-", 1, 1, true, "a-b.c"},
      {"a.b.c", ".", "-", 0, 2, true, "a-b-c"},
      {"aa", "a", "aa", 1, -1, true, "aaaa"},  // never rescans
      {"aaa", "aa", "b", 1, -1, true, "ba"},
      {"", "a", "b", 1, -1, true, ""},
      {"abc", "", "x", 1, -1, true, "abc"},
      {"abc", "b", "x", 4, -1, true, "abc"},
      {"abc", "b", "x", 1, 0, true, "abc"},
      {"\xB0" "aa", "a", "b", 1, -1, true, "\xB0" "ab"},
      {"\xB0" "aa", "a", "b", 2, -1, true, "\xB0" "bb"},
      // With a one-byte sought text the scan reaches a lone lead byte and
      // leaves it out; a longer one stops before it.
      {"ab\xB0", "a", "", 1, -1, true, "b"},
      {"ab\xB0", "\xB0", "X", 1, -1, true, "abX"},
      {"ab\xB0", "ab", "", 1, -1, true, "\xB0"},
      {"ab\xB0", "a", "", 1, 1, true, "b\xB0"},  // count used up first
      {"a" + kAh + "a", kAh, "-", 1, -1, true, "a-a"},
  };
  for (const auto& c : kCases) {
    // A text the call may take over, and one it must copy.
    const Text kept(c.text);
    for (const Text& result :
         {ReplaceSubtext(Text(c.text), c.sought, c.replacement, c.start, c.count,
                         c.caseSensitive),
          ReplaceSubtext(kept, c.sought, c.replacement, c.start, c.count, c.caseSensitive)}) {
      EXPECT_EQ(result.str(), c.want)
          << "'" << c.text << "' '" << c.sought << "' -> '" << c.replacement << "'";
    }
    EXPECT_EQ(kept.str(), c.text);
  }
  EXPECT_EQ(ReplaceSubtext("a b", " ").str(), "ab");  // defaults
}

std::vector<std::string> Items(const TextArray& array) {
  std::vector<std::string> out;
  for (int i = 1; i <= ArraySize(array); ++i) out.push_back(ArrayItem(array, i).str());
  return out;
}

TEST(TextTest, SplitText) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text, delimiter;
    std::optional<int> maxCount;  // none: every piece
    V want;
  } kCases[] = {
      {"", "\r\n", {}, V{}},
      {"a\r\n\r\nb\r\n", "\r\n", {}, V{"a", "", "b"}},
      {",", ",", {}, V{""}},
      {",a", ",", {}, V{"", "a"}},
      {"x,y,z", ",", 2, V{"x", "y"}},
      {"x,y", ",", 2, V{"x", "y"}},
      {"x,y,", ",", 5, V{"x", "y"}},
      {"x,y", ",", 0, V{}},
      {"x,y", ",", -1, V{}},  // a negative count is taken as 0
      {"x,y", ",", INT_MIN, V{}},
      {"x,y", "", {}, V{"x,y"}},
      {"a\r\n", "\r\n\r\n", {}, V{"a\r\n"}},
      {"\xB0,a,b", ",", {}, V{"\xB0,a", "b"}},  // B0 2C is one character
      {"a\xB0", ",", {}, V{"a\xB0"}},
  };
  for (const auto& c : kCases) {
    const TextArray got = c.maxCount ? SplitText(c.text, c.delimiter, *c.maxCount)
                                     : SplitText(c.text, c.delimiter);
    EXPECT_EQ(Items(got), c.want) << "'" << c.text << "' at '" << c.delimiter
                                  << "' max " << c.maxCount.value_or(-1);
  }
  EXPECT_EQ(Items(SplitText("a,b")), (V{"a", "b"}));
}

TEST(TextTest, CompareText) {
  struct Case {
    std::string a, b;
    bool caseSensitive;
    int sign;
  } kCases[] = {
      {"", "", true, 0},
      {"a", "b", true, -1},
      {"ab", "abc", true, -1},
      {"abc", "ab", true, 1},
      {"ABC", "abc", true, -1},
      {"ABC", "abc", false, 0},
      // Upper case maps to lower, so '_' (5F) sorts before 'A' ignoring case.
      {"_", "A", false, -1},
      {"_", "A", true, 1},
      // Two-byte characters are one unsigned value each.
      {kAh, "z", true, 1},
      {"\xB0\x41", "\xB0\x61", false, -1},  // second bytes are not folded
      {"\xA3\xE1", "\xA3\xC1", false, 0},   // full-width a / A
      {"\xA3\xE1", "\xA3\xC1", true, 1},
      {"\xA6\xC1", "\xA6\xA1", false, 0},   // Greek alpha
      {"\xA7\xD1\xA7\xF1", "\xA7\xA1\xA7\xC1", false, 0},  // Cyrillic
      {"\xA3\xE1", "a", false, 1},           // full-width is not ASCII
      // A lone lead byte still counts, so these differ.
      {"a\xB0", "a", true, 1},
      {"a\xB0", "a\xB0\x41", true, -1},
  };
  for (const auto& c : kCases) {
    const int got = CompareText(c.a, c.b, c.caseSensitive);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << "'" << c.a << "' vs '" << c.b << "'";
  }
}

TEST(TextTest, SmallHelpers) {
  EXPECT_EQ(TextLength("abc"), 3);
  EXPECT_EQ(ConcatText("a", Text(), "bc", std::string("d")).str(), "abcd");
  EXPECT_EQ(BlankText(3).str(), "   ");
  EXPECT_EQ(BlankText(0).str(), "");
  EXPECT_EQ(BlankText(-2).str(), "");
  TextArray array;
  EXPECT_EQ(ArraySize(array), 0);
  Text item = "x";
  ArrayAppend(array, item);
  item += "y";
  ArrayAppend(array, item);
  EXPECT_EQ(Items(array), (std::vector<std::string>{"x", "xy"}));
  EXPECT_EQ(ArrayItem(array, 3).str(), "");  // out of range reads nothing
  // Appending to an array made by a split, and comparing arrays by items
  // whatever their storage holds between them.
  TextArray split = SplitText(Text(",a,,b,"), ",");
  ArrayAppend(split, "c");
  EXPECT_EQ(Items(split), (std::vector<std::string>{"", "a", "", "b", "c"}));
  EXPECT_EQ(split, (TextArray{"", "a", "", "b", "c"}));
  EXPECT_FALSE(split == (TextArray{"", "a", "", "bc"}));
}

// A needle whose rarest byte is everywhere in the text: each candidate
// fails only after a long compare, which is where the search changes
// strategy part-way through the text.
TEST(TextTest, RepetitiveNeedles) {
  std::string s;
  for (int i = 0; i < 2000; ++i) s += std::string(10, 'a') + "b";
  const std::string needle = std::string(100, 'a') + "b";
  EXPECT_EQ(FindText(s, needle), -1);
  EXPECT_EQ(FindText(s + "x" + needle + needle, needle), 22002);
  EXPECT_EQ(FindTextReverse(s + needle + needle, needle), 22102);
  EXPECT_EQ(ArraySize(SplitText(s + needle + "x" + needle, needle)), 2);
  // After the switch the second byte of a character is still no candidate.
  const std::string odd = s + "\xB0" + needle + "\xB0" + "a" + needle;
  EXPECT_EQ(FindText(odd, needle), 22105);
}

// Direct transcriptions of the stepping rules, one candidate at a time.
bool MatchesAt(const std::string& s, size_t p, const std::string& n, bool ic) {
  auto fold = [&](unsigned char b) {
    return ic && b >= 'A' && b <= 'Z' ? b + 0x20 : b;
  };
  for (size_t k = 0; k < n.size(); ++k) {
    if (fold(s[p + k]) != fold(n[k])) return false;
  }
  return true;
}
size_t Step(const std::string& s, size_t p) {
  return (static_cast<unsigned char>(s[p]) & 0x80) ? 2 : 1;
}

int SlowFind(const std::string& s, const std::string& n, int start, bool ic) {
  const size_t from = start < 1 ? 0 : start - 1;
  if (from >= s.size()) return -1;
  if (n.empty()) return 1;
  for (size_t p = from; p + n.size() <= s.size(); p += Step(s, p)) {
    if (MatchesAt(s, p, n, ic)) return static_cast<int>(p) + 1;
  }
  return -1;
}

int SlowFindReverse(const std::string& s, const std::string& n, int start, bool ic) {
  const size_t r = std::min<size_t>(start <= 1 ? 0 : start - 1, s.size());
  if (r == 0) return -1;
  if (n.empty()) return 1;
  int last = -1;
  for (size_t p = 0; p + n.size() <= r; p += Step(s, p)) {
    if (MatchesAt(s, p, n, ic)) last = static_cast<int>(p) + 1;
  }
  return last;
}

std::string SlowReplace(const std::string& s, const std::string& n,
                        const std::string& r, int start, int count, bool cs) {
  const size_t from = start < 1 ? 0 : start - 1;
  if (s.empty() || n.empty() || from >= s.size() || count == 0) return s;
  std::string out = s.substr(0, from);
  size_t p = from;
  while (p + n.size() <= s.size() && count != 0) {
    if (MatchesAt(s, p, n, !cs)) {
      out += r;
      p += n.size();
      if (count > 0) --count;
    } else if (p + Step(s, p) > s.size()) {
      return out;  // lone lead byte
    } else {
      out += s.substr(p, Step(s, p));
      p += Step(s, p);
    }
  }
  return out + s.substr(p);
}

std::vector<std::string> SlowSplit(const std::string& s, const std::string& d, int max) {
  std::vector<std::string> out;
  if (s.empty() || max == 0) return out;
  if (d.empty()) return {s};
  size_t item = 0, p = 0;
  while (p + d.size() <= s.size()) {
    if (MatchesAt(s, p, d, false)) {
      out.push_back(s.substr(item, p - item));
      p += d.size();
      item = p;
      if (max > 0 && --max == 0) return out;
    } else {
      p += Step(s, p);
    }
  }
  if (item < s.size()) out.push_back(s.substr(item));
  return out;
}

// Periodic texts over a few bytes (two of them high, so characters shift
// phase) with needles cut out of the text and sometimes altered: many
// near-misses, which is where a fast search goes wrong or slow.
TEST(TextTest, SearchesAgreeWithTheSteppingRules) {
  std::mt19937 random(20261222);
  const char kBytes[] = {'a', 'b', 'A', '\xB0', '\xA1', ','};
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  for (int round = 0; round < 400; ++round) {
    std::string unit;
    for (int i = 0, n = 1 + pick(6); i < n; ++i) unit += kBytes[pick(6)];
    std::string s;
    const size_t length = 1 + pick(round < 300 ? 200 : 6000);
    while (s.size() < length) {
      s += pick(10) == 0 ? std::string(1, kBytes[pick(6)]) : unit;
    }
    for (int q = 0; q < 8; ++q) {
      const size_t at = pick(static_cast<int>(s.size()));
      std::string n = s.substr(at, 1 + pick(q < 4 ? 4 : 120));
      if (pick(2) == 0) n[pick(static_cast<int>(n.size()))] = kBytes[pick(6)];
      const int start = pick(static_cast<int>(s.size()) + 3) - 1;
      const bool flag = pick(2) == 0;
      const int count = pick(4) - 1;
      const std::string where = "text " + std::to_string(round) + " needle '" + n +
                                "' start " + std::to_string(start);
      ASSERT_EQ(FindText(s, n, start, flag), SlowFind(s, n, start, flag)) << where;
      ASSERT_EQ(FindTextReverse(s, n, start, flag), SlowFindReverse(s, n, start, flag))
          << where;
      ASSERT_EQ(ReplaceSubtext(s, n, "<>", start, count, flag).str(),
                SlowReplace(s, n, "<>", start, count, flag))
          << where;
      // Removal in the text's own storage, as the column crawl cleans pages.
      ASSERT_EQ(ReplaceSubtext(Text(s), n, "", start, count, true).str(),
                SlowReplace(s, n, "", start, count, true))
          << where;
      // SlowSplit takes a negative count as "every piece".
      ASSERT_EQ(Items(count < 0 ? SplitText(s, n) : SplitText(s, n, count)),
                SlowSplit(s, n, count))
          << where;
    }
  }
}

// The split walker is what SplitText and the sitemap reduction stand on:
// its pieces must be SplitText's items, stopping after k pieces must give
// SplitText's items for a maxCount of k, and each piece must be a view into
// the text one delimiter after the previous one (the reduction copies runs
// of neighbouring pieces in one go). Short random texts of line ends, high
// bytes and separators reach every boundary case: CR LF right after a lead
// byte, a lone lead byte at the end, delimiters at both ends and in a row.
TEST(TextTest, SplitWalkerGivesSplitTextsItems) {
  std::mt19937 random(20261223);
  const char kBytes[] = {'a', '\r', '\n', '\xB0', '\xA1', ','};
  const std::string kDelimiters[] = {"\r\n", "\n", ",", "\xB0", "\xA1\r",
                                     "\r\n\r\n", "a\xB0", ""};
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    for (int i = 0, n = pick(round < 2900 ? 24 : 3000); i < n; ++i) {
      s += pick(3) == 0 ? std::string("\r\n") : std::string(1, kBytes[pick(6)]);
    }
    const Text text(s);
    for (const std::string& d : kDelimiters) {
      const Text delimiter(d);
      std::vector<std::string> pieces;
      const char* expected = nullptr;
      bool contiguous = true;
      ForEachSplit(text, delimiter, [&](std::string_view piece) {
        if (expected != nullptr && piece.data() != expected) contiguous = false;
        expected = piece.data() + piece.size() + d.size();
        pieces.emplace_back(piece);
      });
      const std::string where = "text '" + s + "' at '" + d + "'";
      ASSERT_EQ(pieces, Items(SplitText(text, delimiter))) << where;
      ASSERT_EQ(pieces, Items(SplitText(Text(s), delimiter))) << where << " (taken over)";
      ASSERT_EQ(pieces, SlowSplit(s, d, -1)) << where;
      ASSERT_TRUE(contiguous) << where;
      const int k = pick(5) + 1;
      std::vector<std::string> firstK;
      std::string_view piece;
      for (SplitCursor cursor(text, delimiter);
           static_cast<int>(firstK.size()) < k && cursor.Next(piece);) {
        firstK.emplace_back(piece);
      }
      ASSERT_EQ(firstK, Items(SplitText(text, delimiter, k))) << where << " max " << k;
      ASSERT_EQ(firstK, Items(SplitText(Text(s), delimiter, k))) << where << " max " << k;
    }
  }
}

// A one-byte split looks at 64 bytes at a time and jumps over stretches
// without the delimiter: delimiters on both sides of every chunk edge, runs
// of lead bytes that cross an edge (so a delimiter right after one is a
// second byte), and stretches of several chunks with no delimiter at all.
TEST(TextTest, OneByteSplitAcrossChunkEdgesAndLongStretches) {
  std::mt19937 random(20261225);
  auto pick = [&](int n) { return static_cast<int>(random() % n); };
  for (const std::string d : {"\n", "\xB0"}) {
    for (int round = 0; round < 300; ++round) {
      std::string s(static_cast<size_t>(64 * (1 + pick(8)) + pick(3) - 1), 'a');
      for (int k = 0, n = pick(12); k < n; ++k) {
        const size_t edge = static_cast<size_t>(64 * pick(9)) + pick(5) - 2;
        if (edge >= s.size()) continue;
        s[edge] = d[0];
        // A run of high bytes that ends at the delimiter, odd or even.
        for (size_t back = 1, run = static_cast<size_t>(pick(4)); back <= run && back <= edge;
             ++back) {
          s[edge - back] = '\xA1';
        }
      }
      if (pick(4) == 0) s.back() = d[0];
      const Text text(s);
      std::vector<std::string> pieces;
      ForEachSplit(text, Text(d), [&](std::string_view piece) { pieces.emplace_back(piece); });
      ASSERT_EQ(pieces, SlowSplit(s, d, -1)) << "round " << round;
      ASSERT_EQ(pieces, Items(SplitText(text, Text(d)))) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace cr
