// Tests of the regular-expression object and of the re-decoding of responses
// by their declared character set.
#include "http/winhttp/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/charset_decode_fixture.h"
#include "support/fake_desktop.h"
#include "support/text_printer.h"
#include "system/codepage.h"

namespace cr {
namespace {

Text Gbk(const char* utf8) { return Utf8ToText(utf8); }

// ---- RegexObject ----

TEST(RegexObjectTest, SearchAndItsReaders) {
  RegexObject regex(kCodePageGbk);
  ASSERT_TRUE(regex.Search("(\\w+)=(\\d+)?", "a=1; B=; c=33"));
  EXPECT_EQ(regex.MatchCount(), 3);
  EXPECT_EQ(regex.MatchText(1), Text("a=1"));
  EXPECT_EQ(regex.MatchText(3), Text("c=33"));
  EXPECT_EQ(regex.SubMatchCount(), 2);
  EXPECT_EQ(regex.SubMatchText(2, 1), Text("B"));
  EXPECT_EQ(regex.SubMatchText(2, 2), Text());  // took no part
  EXPECT_EQ(regex.SubMatchText(3, 2), Text("33"));
  // Indexes outside the matches and groups give the empty text.
  for (auto [m, s] : std::vector<std::pair<int, int>>{
           {0, 1}, {4, 1}, {1, 0}, {1, 3}, {-5, -5}}) {
    EXPECT_EQ(regex.SubMatchText(m, s), Text()) << m << "," << s;
  }
  EXPECT_EQ(regex.MatchText(0), Text());
  EXPECT_EQ(regex.PatternText(), Text("(\\w+)=(\\d+)?"));
  EXPECT_EQ(regex.ReplaceMatches("[$1]"), Text("[a]; [B]; [c]"));
}

TEST(RegexObjectTest, OptionsAndQuoteEscape) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool caseSensitive, multiline, global, quoteEscape;
    int count;
  };
  const Case kCases[] = {
      {"abc", "ABC abc", false, true, true, false, 2},
      {"abc", "ABC abc", true, true, true, false, 1},
      {"abc", "abc abc", false, true, false, false, 1},
      {"^x", "x\nx", false, true, true, false, 2},
      {"^x", "x\nx", false, false, true, false, 1},
      // "#引号" stands for a double quote only when asked.
      {"=#引号(\\w+)#引号", "a=\"b\"", false, true, true, true, 1},
      {"=#引号(\\w+)#引号", "a=\"b\"", false, true, true, false, 0},
      {"=#引号(\\w+)#引号", "a=#引号b#引号", false, true, true, false, 1},
  };
  for (const auto& c : kCases) {
    RegexObject regex(kCodePageGbk);
    ASSERT_TRUE(regex.Search(Gbk(c.pattern), Gbk(c.subject), c.caseSensitive,
                             c.multiline, c.global, c.quoteEscape));
    EXPECT_EQ(regex.MatchCount(), c.count) << c.pattern << " " << c.subject;
  }
  RegexObject regex(kCodePageGbk);
  ASSERT_TRUE(regex.Search(Gbk("=#引号(\\w+)#引号"), "a=\"b\"", false, true,
                           true, true));
  EXPECT_EQ(regex.PatternText(), Text("=\"(\\w+)\""));
  EXPECT_EQ(regex.SubMatchText(1, 1), Text("b"));
}

TEST(RegexObjectTest, RejectedPatternAndEmptyObject) {
  RegexObject regex(kCodePageGbk);
  // Nothing searched yet: every reader gives its empty value.
  EXPECT_EQ(regex.PatternText(), Text());
  EXPECT_EQ(regex.MatchCount(), 0);
  EXPECT_EQ(regex.SubMatchText(1, 1), Text());
  EXPECT_EQ(regex.ReplaceMatches("x"), Text());

  ASSERT_TRUE(regex.Search("a", "a"));
  EXPECT_FALSE(regex.Search("(a", "a"));
  // The failed search dropped the previous results.
  EXPECT_EQ(regex.MatchCount(), 0);
  EXPECT_EQ(regex.MatchText(1), Text());
  EXPECT_EQ(regex.PatternText(), Text("(a"));
  // A search with no match still ran.
  EXPECT_TRUE(regex.Search("z", "a"));
  EXPECT_EQ(regex.MatchCount(), 0);
}

// The declared charset is what the RegExp object's search finds, for heads
// made of the pieces a declaration is read from (in both code pages whose
// ASCII bytes are themselves): cases, quotes, line breaks, a "charset="
// that does not finish, GBK characters whose trail bytes are ASCII letters,
// and bytes that are no character.
TEST(DeclaredCharsetTest, IsWhatTheRegExpObjectFinds) {
  const std::string kPieces[] = {
      "<meta", "<META", "<mEta", "<me", "ta", " ", "a", "charset=", "CharSet=", "charset",
      "\"", "'", "-", "=", "utf-8", "gbk", "_x", "\r", "\n", ">", "<", "<meta charset=",
      Gbk("栏目").str(), "\x81" "charset=", "\x81\x63harset=", "\xa3\xc1", "\xc0\xbc",
      "\xff", "\xc5\xbf", "\xe2\x84\xaa",
  };
  const size_t n = sizeof kPieces / sizeof kPieces[0];
  unsigned seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (unsigned codePage : {kCodePageGbk, kCodePageUtf8}) {
    RegexObject object(codePage);
    for (int i = 0; i < 400; ++i) {
      std::string bytes;
      const unsigned count = 1 + next() % 9;
      for (unsigned k = 0; k < count; ++k) bytes += kPieces[next() % n];
      const Text head(bytes);
      Text found("unwritten");
      const bool ran = FindDeclaredCharset(head, codePage, &found);
      ASSERT_TRUE(object.Search(kMetaCharsetPattern, head));
      EXPECT_TRUE(ran);
      EXPECT_EQ(found, object.SubMatchText(1, 1)) << codePage << ": " << bytes;
    }
  }
}

TEST(RegexObjectTest, ComStaysBalancedAcrossCopies) {
  const int base = ComInitializeDepth();
  {
    RegexObject a(kCodePageGbk);
    EXPECT_EQ(ComInitializeDepth(), base + 1);
    ASSERT_TRUE(a.Search("(b)", "abc"));
    {
      RegexObject b(a);
      EXPECT_EQ(ComInitializeDepth(), base + 2);
      // The copy holds the same results, and keeps them when the original
      // searches again.
      ASSERT_TRUE(a.Search("(c)", "abc"));
      EXPECT_EQ(b.SubMatchText(1, 1), Text("b"));
      EXPECT_EQ(b.ReplaceMatches("-"), Text("a-c"));
      EXPECT_EQ(a.SubMatchText(1, 1), Text("c"));
      RegexObject c(kCodePageGbk);
      c = b;
      EXPECT_EQ(ComInitializeDepth(), base + 3);
      EXPECT_EQ(c.MatchText(1), Text("b"));
    }
    EXPECT_EQ(ComInitializeDepth(), base + 1);
  }
  EXPECT_EQ(ComInitializeDepth(), base);
}

// ---- DecodeResponseText ----

class DecodeTest : public CharsetDecodeFixture {};

TEST_F(DecodeTest, RedecodesDeclaredCharsets) {
  struct Case {
    std::string body;
    std::string expectedUtf8;
  };
  const std::string kBig5 = "\xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5";
  const Case kCases[] = {
      // The optional non-word character after charset= takes the quote.
      {Page("<meta charset='utf-8'>", "中文"),
       Page("<meta charset='utf-8'>", "中文")},
      {Page("<meta http-equiv=\"Content-Type\" "
            "content=\"text/html; charset=UTF-8\" />",
            "重建完毕。"),
       Page("<meta http-equiv=\"Content-Type\" "
            "content=\"text/html; charset=UTF-8\" />",
            "重建完毕。")},
      {Page("<META CHARSET=\"utf-8\">", "한국어 ok"),
       Page("<META CHARSET=\"utf-8\">", "??? ok")},
      {Page("<meta charset=big5>", kBig5),
       Page("<meta charset=big5>", "繁體中文")},
      {Page("<meta charset=shift_jis>", "\x93\xFA\x96\x7B"),
       Page("<meta charset=shift_jis>", "日本")},
      {Page("<meta charset=euc-kr>", "\xC7\xD1 x"),
       Page("<meta charset=euc-kr>", "? x")},
      // The UTF-8 byte-order mark goes.
      {"\xEF\xBB\xBF" + Page("<meta charset=utf-8>", "中"),
       Page("<meta charset=utf-8>", "中")},
  };
  for (const auto& c : kCases) {
    desktop_.Clear();
    EXPECT_EQ(TextToUtf8(Decode(c.body)), c.expectedUtf8) << c.body;
    EXPECT_EQ(desktop_.processEventsCount(), 1);
  }
}

TEST_F(DecodeTest, OwnCharsetNamesKeepTheTextAsItIs) {
  // The body differs from the text, so a stream that ran would show.
  const std::string other = "different body";
  for (const char* meta : {"<meta content=\"text/html; charset=gb2312\">",
                           "<meta charset=gbk>", "<meta charset=\"gbk\">"}) {
    desktop_.Clear();
    const Text text(Page(meta, GbkBytes("中文")));
    EXPECT_EQ(Decode(other, text), text) << meta;
    EXPECT_EQ(desktop_.processEventsCount(), 1);
  }
  // Compared byte for byte: 'GBK' is another name, and the body is decoded.
  const std::string body = Page("<meta charset=GBK>", GbkBytes("正文"));
  const Text text(Page("<meta charset=GBK>", "placeholder"));
  EXPECT_EQ(TextToUtf8(Decode(body, text)), Page("<meta charset=GBK>", "正文"));
}

TEST_F(DecodeTest, OnlyTheFirst1024BytesAreSearched) {
  struct Case {
    size_t padding;  // bytes before "<meta charset=utf-8>"
    bool decoded;
  };
  const Case kCases[] = {
      {0, true},          {1024 - 20, true},  // the whole tag ends at byte 1024
      {1024 - 10, false},                     // cut inside the tag
      {1024, false},                          // starts after byte 1024
      {5000, false},
  };
  for (const auto& c : kCases) {
    const std::string body =
        std::string(c.padding, ' ') + "<meta charset=utf-8>" + "中文";
    const Text text(body);
    const Text result = Decode(body, text);
    if (c.decoded) {
      EXPECT_EQ(TextToUtf8(result), body) << c.padding;
    } else {
      EXPECT_EQ(result, text) << c.padding;
    }
  }
}

TEST_F(DecodeTest, NoDeclarationAndEmptyResponse) {
  struct Case {
    std::string body;
  };
  const Case kCases[] = {
      {Page("<meta name=keywords content=x>", GbkBytes("中文"))},
      {"plain sitemap\nhttp://127.0.0.1/a.html\n"},
      {""},
      {"<meta charset=>"},
      {"<meta charset=\"\">"},
      {"<meta\ncharset=utf-8>"},  // "." does not cross the line break
  };
  for (const auto& c : kCases) {
    desktop_.Clear();
    const Text text(c.body);
    EXPECT_EQ(Decode("other", text), text) << c.body;
    // The search ran, so the window's events were processed once.
    EXPECT_EQ(desktop_.processEventsCount(), 1) << c.body;
  }
}

}  // namespace
}  // namespace cr
