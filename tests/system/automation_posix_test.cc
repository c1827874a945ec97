// Tests of the two automation classes the POSIX build supplies itself: the
// regular-expression dialect over PCRE2 (options, groups, offsets, the
// limits that stop hostile patterns) and the stream's character-set
// decoding over iconv.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/automation_helpers.h"
#include "support/text_printer.h"
#include "system/automation.h"
#include "system/codepage.h"

namespace cr {
namespace {

class BuiltinClassTest : public ComApartmentTest {};

// ---- the regular-expression dialect ----

struct Found {
  std::string value;
  int first = -1;
  std::vector<std::string> groups;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
  os << "{" << f.value << "@" << f.first;
  for (const auto& g : f.groups) os << "," << g;
  return os << "}";
}

struct Options {
  bool ignoreCase = false;
  bool global = true;
  bool multiline = false;
};

ComObject NewRegex(const char* pattern, Options o) {
  ComObject regex;
  EXPECT_TRUE(CreateComObject(regex, "VBScript.RegExp", kCodePageGbk));
  ComWriteProperty(regex, "IgnoreCase", VariantValue(o.ignoreCase));
  ComWriteProperty(regex, "Global", VariantValue(o.global));
  ComWriteProperty(regex, "Multiline", VariantValue(o.multiline));
  ComWriteProperty(regex, "Pattern", Utf8ToText(pattern));
  return regex;
}

// nullopt when Execute fails.
std::optional<std::vector<Found>> Execute(const char* pattern,
                                          const VariantValue& subject,
                                          Options o = {}) {
  ComObject regex = NewRegex(pattern, o);
  ComObject matches = ComCallMethodObject(regex, "Execute", {subject});
  if (ComIsEmpty(matches)) return std::nullopt;
  std::vector<Found> found;
  const int count = static_cast<int>(ComReadPropertyNumber(matches, "Count"));
  for (int i = 0; i < count; ++i) {
    ComObject m = ComReadPropertyObject(matches, "Item", {VariantValue(i)});
    Found f;
    f.value = TextToUtf8(ComReadPropertyText(m, "Value"));
    f.first = static_cast<int>(ComReadPropertyNumber(m, "FirstIndex"));
    const VariantValue value = ComReadProperty(m, "Value");
    EXPECT_EQ(ComReadPropertyNumber(m, "Length"),
              std::get<std::u16string>(value.value).size());
    ComObject subs = ComReadPropertyObject(m, "SubMatches");
    const int groups = static_cast<int>(ComReadPropertyNumber(subs, "Count"));
    for (int g = 0; g < groups; ++g) {
      f.groups.push_back(
          TextToUtf8(ComReadPropertyText(subs, "Item", {VariantValue(g)})));
    }
    found.push_back(f);
  }
  return found;
}

std::optional<std::vector<Found>> Execute(const char* pattern,
                                          const char* subject, Options o = {}) {
  return Execute(pattern, Wide(subject), o);
}

TEST_F(BuiltinClassTest, DialectCases) {
  using F = std::vector<Found>;
  struct Case {
    const char* pattern;
    const char* subject;
    Options options;
    F expected;
  };
  const Case kCases[] = {
      // Letter case.
      {"abc", "xABCx", {}, F{}},
      {"abc", "xABCx", {.ignoreCase = true}, F{{"ABC", 1, {}}}},
      // Global: all matches, or only the first.
      {"a", "aaa", {}, F{{"a", 0, {}}, {"a", 1, {}}, {"a", 2, {}}}},
      {"a", "aaa", {.global = false}, F{{"a", 0, {}}}},
      // ^ and $ at line breaks only in multiline mode; $ alone is the end.
      {"^b", "a\nb", {}, F{}},
      {"^b", "a\nb", {.multiline = true}, F{{"b", 2, {}}}},
      {"^b", "a\r\nb", {.multiline = true}, F{{"b", 3, {}}}},
      {"a$", "a\n", {}, F{}},
      {"a$", "a\r\nb", {.multiline = true}, F{{"a", 0, {}}}},
      // "." stops at line breaks.
      {"a.b", "a\nb a\rb", {}, F{}},
      {"a.b", "a-b", {}, F{{"a-b", 0, {}}}},
      // \w is ASCII only; FirstIndex counts UTF-16 units.
      {"\\w+", "中文abc_1。", {}, F{{"abc_1", 2, {}}}},
      {"[^\\w]", "a中", {}, F{{"中", 1, {}}}},
      // Lazy repetition.
      {"<a.+?>", "<a1><a2>", {}, F{{"<a1>", 0, {}}, {"<a2>", 4, {}}}},
      // Groups; one that takes no part is empty.
      {"(\\d+)-(\\d+)?", "12-", {}, F{{"12-", 0, {"12", ""}}}},
      {"(x)|(y)", "y", {}, F{{"y", 0, {"", "y"}}}},
      // Empty matches move on by one character.
      {"x*", "ab", {}, F{{"", 0, {}}, {"", 1, {}}, {"", 2, {}}}},
      // The dialect's escapes.
      {"\\u4e2d", "中文", {}, F{{"中", 0, {}}}},
      {"\\x41", "BA", {}, F{{"A", 1, {}}}},
      {"[^]", "z", {}, F{{"z", 0, {}}}},
      // Non-ASCII case folding with IgnoreCase.
      {"ПРИВЕТ", "привет", {.ignoreCase = true}, F{{"привет", 0, {}}}},
      // The meta pattern of the response decoding.
      {"<meta.+?charset=[^\\w]?([-\\w]+)",
       "<head><META http-equiv=\"Content-Type\" content=\"text/html; "
       "charset=UTF-8\">",
       {.ignoreCase = true},
       F{{"<META http-equiv=\"Content-Type\" content=\"text/html; "
          "charset=UTF-8",
          6,
          {"UTF-8"}}}},
      {"<meta.+?charset=[^\\w]?([-\\w]+)",
       "<meta charset='utf-8'>",
       {.ignoreCase = true},
       F{{"<meta charset='utf-8", 0, {"utf-8"}}}},
  };
  for (const auto& c : kCases) {
    auto found = Execute(c.pattern, c.subject, c.options);
    ASSERT_TRUE(found.has_value()) << c.pattern;
    EXPECT_EQ(*found, c.expected) << c.pattern << " on " << c.subject;
  }
}

TEST_F(BuiltinClassTest, RejectedPatternsFailExecute) {
  for (const char* pattern : {"(", "a)", "[z-a]", "a{2,1}", "(?<", "*"}) {
    EXPECT_FALSE(Execute(pattern, "abc").has_value()) << pattern;
  }
  // The object still works once the pattern is fixed.
  ComObject regex = NewRegex("(", {});
  ASSERT_TRUE(ComIsEmpty(ComCallMethodObject(regex, "Execute", {Wide("a")})));
  ASSERT_TRUE(ComWriteProperty(regex, "Pattern", Text("a")));
  EXPECT_FALSE(ComIsEmpty(ComCallMethodObject(regex, "Execute", {Wide("a")})));
}

// The collection keeps what its matches read after the subject is gone,
// including a group that ends past the whole match, and a subject that is
// not a string is matched as its text.
TEST_F(BuiltinClassTest, MatchesOutliveTheirSubject) {
  ComObject regex = NewRegex("b(?=(c+))", {.global = false});
  std::vector<VariantValue> args{Wide("abccd tail of the subject")};
  ComObject matches = ComCallMethodObject(regex, "Execute", args);
  args.clear();
  ComObject first = ComReadPropertyObject(matches, "Item", {VariantValue(0)});
  EXPECT_EQ(ComReadPropertyText(first, "Value"), Text("b"));
  ComObject subs = ComReadPropertyObject(first, "SubMatches");
  EXPECT_EQ(ComReadPropertyText(subs, "Item", {VariantValue(0)}), Text("cc"));
  auto found = Execute("2(\\d)", VariantValue(12345));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (std::vector<Found>{{"23", 1, {"3"}}}));
}

TEST_F(BuiltinClassTest, MatchCollectionItemsAndDefaults) {
  ComObject regex = NewRegex("(b)(c)?", {});
  ComObject matches = ComCallMethodObject(regex, "Execute", {Wide("abab")});
  ASSERT_EQ(ComReadPropertyNumber(matches, "Count"), 2);
  for (int bad : {-1, 2, 1000}) {
    EXPECT_TRUE(ComIsEmpty(
        ComReadPropertyObject(matches, "Item", {VariantValue(bad)})));
  }
  // Index given as text, and through the default member.
  ComObject second = ComReadPropertyObject(matches, "Item", {Wide("1")});
  EXPECT_EQ(ComReadPropertyNumber(second, "FirstIndex"), 3);
  ComObject viaDefault = ComReadPropertyObject(matches, "", {VariantValue(0)});
  // An object converts to text through its default member (Value).
  EXPECT_EQ(VariantText(VariantValue(viaDefault), kCodePageGbk), Text("b"));
  ComObject subs = ComReadPropertyObject(second, "SubMatches");
  EXPECT_EQ(ComReadPropertyText(subs, "Item", {VariantValue(0)}), Text("b"));
  // A group that took no part is Empty, not an empty string.
  EXPECT_TRUE(ComReadProperty(subs, "Item", {VariantValue(1)}).IsEmpty());
  EXPECT_TRUE(ComReadProperty(subs, "Item", {VariantValue(2)}).IsEmpty());
  // The collection outlives the object that produced it.
  ComClear(regex);
  EXPECT_EQ(ComReadPropertyNumber(matches, "Count"), 2);
}

TEST_F(BuiltinClassTest, ReplaceAndTest) {
  struct Case {
    const char* pattern;
    bool global;
    const char* subject;
    const char* replacement;
    const char* expected;
  };
  const Case kCases[] = {
      {"(\\w+)@(\\w+)", true, "a@b c@d", "$2#$1", "b#a d#c"},
      {"(\\w+)@(\\w+)", false, "a@b c@d", "$2#$1", "b#a c@d"},
      {"b", true, "abc", "[$&$&]", "a[bb]c"},
      {"b", true, "abc", "$`$'", "aacc"},
      {"b", true, "abc", "$$", "a$c"},
      {"(b)", true, "abc", "$2$9$0$", "a$2$9$0$c"},
      {"中", true, "中文中", "汉", "汉文汉"},
      {"x*", true, "ab", "-", "-a-b-"},
  };
  for (const auto& c : kCases) {
    ComObject regex = NewRegex(c.pattern, {.global = c.global});
    EXPECT_EQ(TextToUtf8(ComCallMethodText(
                  regex, "Replace", {Wide(c.subject), Wide(c.replacement)})),
              c.expected)
        << c.pattern << " " << c.replacement;
  }
  ComObject regex = NewRegex("b+", {});
  EXPECT_EQ(ComCallMethod(regex, "Test", {Wide("abbc")}), VariantValue(true));
  EXPECT_EQ(ComCallMethod(regex, "Test", {Wide("ac")}), VariantValue(false));
}

TEST_F(BuiltinClassTest, HostilePatternsAndHugeSubjectsEnd) {
  // Exponential backtracking at one start position: the engine gives up and
  // Execute fails.
  const std::u16string as = std::u16string(40, u'a') + u"!";
  EXPECT_FALSE(Execute("^(a+)+$", VariantValue(as)).has_value());
  EXPECT_FALSE(Execute("(a|aa)+$", VariantValue(as)).has_value());
  EXPECT_FALSE(Execute("((a*)*)*$", VariantValue(as)).has_value());

  // Quadratic over the start positions: all of them together would take
  // hours; the step limit, shared out over the positions, ends the call at
  // the first costly one, on any machine at any speed.
  const std::u16string line(200 * 1000, u'a');
  EXPECT_FALSE(Execute("(?:a|b)*[cd]", VariantValue(line)).has_value());

  // A 10 MB subject on one line: no stack overflow, the match is found.
  std::u16string huge(10 * 1024 * 1024, u'<');
  huge += u"<meta charset=utf-8>";
  auto found = Execute("<meta.+?charset=[^\\w]?([-\\w]+)", VariantValue(huge),
                       {.ignoreCase = true});
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].first, 10 * 1024 * 1024);
  EXPECT_EQ((*found)[0].groups, std::vector<std::string>{"utf-8"});

  // Millions of one-character matches.
  ComObject regex = NewRegex("x", {});
  ComObject matches = ComCallMethodObject(
      regex, "Execute", {VariantValue(std::u16string(2'000'000, u'x'))});
  EXPECT_EQ(ComReadPropertyNumber(matches, "Count"), 2'000'000);
}

// ---- the stream ----

// The decoding sequence of the response decoding, on raw bytes.
Text ReadAs(const Text& charset, const std::string& bytes) {
  ComObject stream;
  EXPECT_TRUE(CreateComObject(stream, "Adodb.Stream", kCodePageGbk));
  VariantValue data;
  VariantAssign(data, ByteSet(bytes));
  EXPECT_TRUE(ComWriteProperty(stream, "Type", VariantValue(1)));
  EXPECT_TRUE(ComWriteProperty(stream, "Mode", VariantValue(3)));
  ComCallMethod(stream, "Open");
  ComCallMethod(stream, "Write", {data});
  EXPECT_TRUE(ComWriteProperty(stream, "Position", VariantValue(0)));
  EXPECT_TRUE(ComWriteProperty(stream, "Type", VariantValue(2)));
  ComWriteProperty(stream, "Charset", charset);
  Text text = ComCallMethodText(stream, "ReadText");
  ComCallMethod(stream, "Close");
  return text;
}

TEST_F(BuiltinClassTest, StreamDecodesDeclaredCharsets) {
  struct Case {
    const char* charset;
    std::string bytes;
    std::string utf8;  // the expected Text, written in UTF-8
  };
  const std::string kUtf8 = "中文 abc";
  const std::string kBig5 = "\xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5";
  const std::string kSjis =
      "\x93\xFA\x96\x7B\x8C\xEA\x83\x65\x83\x4C\x83\x58\x83\x67";
  const std::string kEucKr = "\xC7\xD1\xB1\xB9\xBE\xEE";
  const Case kCases[] = {
      {"utf-8", kUtf8, "中文 abc"},
      {"UTF-8", kUtf8, "中文 abc"},
      {"utf8", kUtf8, "中文 abc"},
      {" Utf-8\t", kUtf8, "中文 abc"},
      {"unicode-1-1-utf-8", kUtf8, "中文 abc"},
      {"big5", kBig5, "繁體中文"},
      {"x-x-big5", kBig5, "繁體中文"},
      {"Big5-HKSCS", kBig5, "繁體中文"},
      {"shift_jis", kSjis, "日本語テキスト"},
      {"x-sjis", kSjis, "日本語テキスト"},
      {"sjis", kSjis, "日本語テキスト"},
      {"windows-31j", kSjis, "日本語テキスト"},
      {"euc-jp", "\xC6\xFC\xCB\xDC\xB8\xEC", "日本語"},
      {"iso-2022-jp", "\x1B\x24\x42\x46\x7C\x4B\x5C\x1B\x28\x42", "日本"},
      // Hangul is not in code page 936: one "?" per character.
      {"euc-kr", kEucKr, "???"},
      {"ks_c_5601-1987", kEucKr, "???"},
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"iso-8859-1", "caf\xE9", "café"},
      {"latin1", "caf\xE9", "café"},
      {"us-ascii", "caf\xE9", "café"},
      {"windows-1252", "\x93q\x94", "“q”"},
      {"iso-8859-2", "\xA3\xF3\x64\xBC", "?ód?"},
      {"gb18030", "\xD6\xD0\xCE\xC4", "中文"},
      {"GBK", "\xD6\xD0\xCE\xC4", "中文"},
      {"gb2312", "\xD6\xD0\xCE\xC4", "中文"},
      {"cp936", "\xD6\xD0\xCE\xC4", "中文"},
      {"utf-16le", std::string("\x2D\x4E\x87\x65", 4), "中文"},
      {"Unicode", std::string("\xFF\xFE\x2D\x4E\x87\x65", 6), "中文"},
      {"utf-16be", std::string("\x4E\x2D\x65\x87", 4), "中文"},
      // The byte-order mark of a UTF-8 text is dropped.
      {"utf-8",
       "\xEF\xBB\xBF"
       "abc",
       "abc"},
      // Bad bytes never stop the decoding; each becomes U+FFFD, which the
      // code page lacks, so "?".
      {"utf-8",
       "a\xFF"
       "b\xC0\xAF"
       "c",
       "a?b??c"},
      {"utf-8", "ab\xE4\xB8", "ab?"},
      {"utf-8",
       "\xE4\xB8"
       "a",
       "?a"},
      {"utf-8", std::string(100, '\x80') + "z", std::string(100, '?') + "z"},
      {"utf-8", "\xED\xA0\x80", "???"},       // an encoded surrogate
      {"utf-8", "\xE0\x80\x80", "???"},       // overlong
      {"utf-8", "\xF4\x90\x80\x80", "????"},  // above U+10FFFF
      {"shift_jis",
       "\x93\xFA\xFF"
       "x",
       "日?x"},
      {"utf-8", "", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(TextToUtf8(ReadAs(c.charset, c.bytes)), c.utf8) << c.charset;
  }
}

// ReadText asked for as Text goes from UTF-8 straight to the program's code
// page; it must give what the automation string converted afterwards
// gives. Random texts of the pieces where the two could part: ASCII runs
// of every length around the eight-byte steps, GBK and non-GBK characters
// (two- and three-byte ones, those that become one byte, private-use ones),
// four-byte ones, truncated, overlong and invalid sequences, NUL,
// byte-order marks.
TEST_F(BuiltinClassTest, StraightUtf8ReadingAgreesWithTheAutomationString) {
  const std::string kPieces[] = {"a", "abcdefgh", "0123456", "中", "文字", "한",  "€",
                                 "😀", "\xEF\xBB\xBF", "\xE4\xB8", "\xFF", "\xC0\xAF",
                                 "\xED\xA0\x80", "\xF4\x90\x80\x80", std::string(1, '\0'),
                                 "\xC2\xA0", "\x80\x80", "\xC2\xB7", "\xEF\xA3\xB5",
                                 "\xEE\x80\x80", "\xE0\x9F\xBF"};
  std::mt19937 random(1224);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    for (int i = 0, n = static_cast<int>(random() % 12); i < n; ++i) {
      bytes += kPieces[random() % std::size(kPieces)];
    }
    for (const char* charset : {"utf-8", "UTF8"}) {
      ComObject stream;
      ASSERT_TRUE(CreateComObject(stream, "Adodb.Stream", kCodePageGbk));
      std::vector<VariantValue> args(1);
      VariantAssign(args[0], ByteSet(bytes));
      ComWriteProperty(stream, "Type", VariantValue(1));
      ComCallMethod(stream, "Open");
      ComCallMethod(stream, "Write", args);
      ComWriteProperty(stream, "Position", VariantValue(0));
      ComWriteProperty(stream, "Type", VariantValue(2));
      ComWriteProperty(stream, "Charset", Text(charset));
      const Text general = VariantText(ComCallMethod(stream, "ReadText"), kCodePageGbk);
      ComWriteProperty(stream, "Position", VariantValue(0));
      Text straight("unchanged");
      ASSERT_TRUE(ComCallMethodText(stream, "ReadText", {}, &straight));
      ASSERT_EQ(straight, general) << testing::PrintToString(bytes);
      // Converted where the bytes lie, for a caller that closes the stream
      // next, the page reads the same.
      ComWriteProperty(stream, "Position", VariantValue(0));
      Text inPlace("unchanged");
      ASSERT_TRUE(ComCallMethodTextUsingUp(stream, "ReadText", {}, &inPlace));
      ASSERT_EQ(inPlace, general) << testing::PrintToString(bytes);
    }
  }
}

TEST_F(BuiltinClassTest, UnknownCharsetsReadInTheProgramsCodePage) {
  const std::string gbk = TextToBytes(Utf8ToText("中文 abc")).str();
  for (const char* name : {"no-such-charset", "utf-9", "", "   ", "x",
                           "\xD6\xD0", "utf-8; x", "replacement"}) {
    EXPECT_EQ(TextToUtf8(ReadAs(name, gbk)), "中文 abc") << name;
  }
  const std::string longName(5000, 'u');
  EXPECT_EQ(TextToUtf8(ReadAs(longName, gbk)), "中文 abc");
}

TEST_F(BuiltinClassTest, StreamRefusesOutOfOrderSteps) {
  ComObject stream;
  ASSERT_TRUE(CreateComObject(stream, "Adodb.Stream", kCodePageGbk));
  const VariantValue data(ByteSet(std::string("abcd")));
  // Nothing reads or writes before Open.
  EXPECT_TRUE(ComCallMethod(stream, "Write", {data}).IsEmpty());
  EXPECT_FALSE(ComWriteProperty(stream, "Position", VariantValue(0)));
  EXPECT_FALSE(ComWriteProperty(stream, "Type", VariantValue(3)));
  EXPECT_FALSE(ComWriteProperty(stream, "Mode", VariantValue(std::nan(""))));
  ASSERT_TRUE(ComWriteProperty(stream, "Type", VariantValue(1)));
  ComCallMethod(stream, "Open");
  EXPECT_EQ(ComReadPropertyNumber(stream, "State"), 1);
  // Write takes a byte array only; the mode changes only while closed.
  ComCallMethod(stream, "Write", {Wide("abcd")});
  EXPECT_EQ(ComReadPropertyNumber(stream, "Size"), 0);
  EXPECT_FALSE(ComWriteProperty(stream, "Mode", VariantValue(3)));
  ComCallMethod(stream, "Write", {data});
  EXPECT_EQ(ComReadPropertyNumber(stream, "Size"), 4);
  EXPECT_EQ(ComReadPropertyNumber(stream, "Position"), 4);
  // The type changes only at position 0; the position stays within Size.
  EXPECT_FALSE(ComWriteProperty(stream, "Type", VariantValue(2)));
  EXPECT_FALSE(ComWriteProperty(stream, "Position", VariantValue(5)));
  EXPECT_FALSE(ComWriteProperty(stream, "Position", VariantValue(-1)));
  EXPECT_FALSE(ComWriteProperty(stream, "Position", VariantValue(1.5)));
  for (const char* notANumber : {"nan", "inf", "-inf", "1e999", "2x", ""}) {
    EXPECT_FALSE(ComWriteProperty(stream, "Position", Text(notANumber)))
        << notANumber;
  }
  EXPECT_EQ(ComReadPropertyNumber(stream, "Position"), 4);
  // A text read in binary mode fails, and so does a partial one.
  EXPECT_TRUE(ComCallMethod(stream, "ReadText").IsEmpty());
  ASSERT_TRUE(ComWriteProperty(stream, "Position", VariantValue(2)));
  EXPECT_EQ(ComCallMethod(stream, "Read"),
            VariantValue(ByteSet(std::string("cd"))));
  ASSERT_TRUE(ComWriteProperty(stream, "Position", VariantValue(0)));
  ASSERT_TRUE(ComWriteProperty(stream, "Type", VariantValue(2)));
  ASSERT_TRUE(ComWriteProperty(stream, "Charset", Text("ascii")));
  EXPECT_TRUE(ComCallMethod(stream, "ReadText", {VariantValue(2)}).IsEmpty());
  EXPECT_EQ(ComCallMethodText(stream, "ReadText", {VariantValue(-1)}),
            Text("abcd"));
  EXPECT_EQ(ComReadPropertyText(stream, "Charset"), Text("ascii"));
  // Opening twice fails (it would have emptied the stream); after Close
  // nothing reads.
  ComCallMethod(stream, "Open");
  EXPECT_EQ(ComReadPropertyNumber(stream, "Size"), 4);
  ComCallMethod(stream, "Close");
  EXPECT_EQ(ComReadPropertyNumber(stream, "State"), 0);
  EXPECT_TRUE(ComCallMethod(stream, "ReadText").IsEmpty());
  EXPECT_FALSE(ComWriteProperty(stream, "Position", VariantValue(0)));
}

}  // namespace
}  // namespace cr
