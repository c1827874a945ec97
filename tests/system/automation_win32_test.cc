// The Windows automation runtime: system objects through IDispatch late
// binding, value conversions both ways, the apartment count, and our own
// "Adodb.Stream" for systems whose class is missing or binds no names.
#include "system/automation_win32.h"

#include <gtest/gtest.h>

#include "support/platform.h"
#include "system/automation.h"
#include "system/automation_internal.h"
#include "system/codepage.h"

namespace cr {
namespace {

// Drives late-bound objects by member name, both system classes and the built-in stream, and
// checks that a failed call comes back as false or an empty value. The fixture holds one
// initialisation open around each of its tests, because CreateComObject fails without it; the
// apartment test does its own counting and so stays outside the fixture. DecodeWithStream runs a
// whole write, rewind and read cycle on whichever stream creation returns, and the built-in stream
// test then pins the state rules that make that order necessary.
class ComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ComInitialize();
  }
  // The test body's locals are destroyed before this runs, so its holders let go of their objects
  // while the apartment is still initialised.
  void TearDown() override { ComUninitialize(); }
};

TEST_F(ComTest, RegExpThroughLateBinding) {
  ComObject re;
  ASSERT_TRUE(CreateComObject(re, "VBScript.RegExp", kCodePageGbk));
  EXPECT_NE(SystemDispatchOf(re), nullptr);
  EXPECT_TRUE(ComWriteProperty(re, "IgnoreCase", VariantValue(true)));
  // Without this, Execute would stop at the first match and Count below would be 1. The lower-case
  // name also shows that member names bind in any case.
  EXPECT_TRUE(ComWriteProperty(re, "global", VariantValue(true)));
  EXPECT_TRUE(ComWriteProperty(re, "Pattern", Text("charset=([-\\w]+)")));
  // A property the class lacks binds nothing and changes nothing.
  EXPECT_FALSE(ComWriteProperty(re, "Singleline", VariantValue(true)));

  // "<meta " is 6 units, the two Chinese characters 2 and the space 1, so the first match starts
  // at 9; counted in GBK bytes it would be 11.
  const Text subject = Utf8ToText("<meta 中文 CHARSET=utf-8> charset=big5");
  ComObject matches = ComCallMethodObject(
      re, "Execute", {VariantValue(TextToAutomationString(subject, kCodePageGbk))});
  ASSERT_FALSE(ComIsEmpty(matches));
  EXPECT_EQ(ComReadPropertyNumber(matches, "Count"), 2.0);
  ComObject first = ComReadPropertyObject(matches, "Item", {VariantValue(0)});
  EXPECT_EQ(ComReadPropertyText(first, "Value"), Text("CHARSET=utf-8"));
  // Counted in UTF-16 units, not bytes.
  EXPECT_EQ(ComReadPropertyNumber(first, "FirstIndex"), 9.0);
  ComObject groups = ComReadPropertyObject(first, "SubMatches");
  // Item 0 of the submatches is the first parenthesised group, not the whole match.
  EXPECT_EQ(ComReadPropertyText(groups, "Item", {VariantValue(0)}), Text("utf-8"));
  // Out of range: the call fails silently with the empty value.
  EXPECT_EQ(ComReadPropertyText(groups, "Item", {VariantValue(5)}), Text());
  EXPECT_EQ(ComReadPropertyText(re, "NoSuchMember"), Text());

  // Text arguments and results cross in code page 936.
  EXPECT_EQ(ComCallMethodText(re, "Replace",
                              {VariantValue(std::u16string(u"charset=gbk")),
                               VariantValue(std::u16string(u"字符集"))}),
            Utf8ToText("字符集"));
}

TEST_F(ComTest, CreationFailuresKeepTheHolder) {
  ComObject holder;
  ASSERT_TRUE(CreateComObject(holder, "VBScript.RegExp", kCodePageGbk));
  // Shares the first object and keeps it alive, so the comparisons below test identity: a second
  // object of the same class must compare unequal.
  const ComObject before = holder;
  EXPECT_FALSE(CreateComObject(holder, "No.SuchClass", kCodePageGbk));
  // Well formed but unregistered, so this fails on the class lookup rather than on the syntax of
  // the id.
  EXPECT_FALSE(CreateComObject(holder, "{00000000-0000-0000-0000-000000000001}", kCodePageGbk));
  EXPECT_FALSE(CreateComObject(holder, "", kCodePageGbk));
  EXPECT_TRUE(holder == before);
  // By class id, braces and all.
  EXPECT_TRUE(CreateComObject(holder, "{3F4DACA4-160D-11D2-A8E9-00104B365C9F}", kCodePageGbk));
  EXPECT_FALSE(holder == before);
}

TEST(ComApartmentTest, ObjectsNeedAnInitialisedThreadAndCountsBalance) {
  const int depth = ComInitializeDepth();
  ComObject holder;
  EXPECT_FALSE(CreateComObject(holder, "VBScript.RegExp", kCodePageGbk));
  ComInitialize();
  ComInitialize();
  EXPECT_EQ(ComInitializeDepth(), depth + 2);
  EXPECT_TRUE(CreateComObject(holder, "VBScript.RegExp", kCodePageGbk));
  // The object has to be released before the last ComUninitialize, since the holder itself lives
  // until the end of the test.
  ComClear(holder);
  ComUninitialize();
  ComUninitialize();
  ComUninitialize();  // unpaired: ignored
  EXPECT_EQ(ComInitializeDepth(), depth);
}

// The decoding steps the response re-decoding runs, on whichever stream the
// system gives us.
Text DecodeWithStream(const ByteSet& body, const Text& charset) {
  ComObject stream;
  // The marker equals no expected text, so a missing stream shows up as a readable mismatch.
  if (!CreateComObject(stream, "Adodb.Stream", kCodePageGbk)) return Text("(no stream)");
  VariantValue bytes;
  VariantAssign(bytes, body);
  // Type 1 lets Write take raw bytes; Type 2 further down makes ReadText decode those same bytes.
  ComWriteProperty(stream, "Type", VariantValue(1));
  ComWriteProperty(stream, "Mode", VariantValue(3));
  ComCallMethod(stream, "Open");
  ComCallMethod(stream, "Write", {bytes});
  // Write leaves the position after the last byte, and Type can only change at 0, so the rewind
  // must come before the switch to text.
  ComWriteProperty(stream, "Position", VariantValue(0));
  ComWriteProperty(stream, "Type", VariantValue(2));
  ComWriteProperty(stream, "Charset", charset);
  const Text text = ComCallMethodText(stream, "ReadText");
  ComCallMethod(stream, "Close");
  return text;
}

TEST_F(ComTest, StreamDecodesDeclaredCharsets) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* charset;
    const char* utf8;
  } const kCases[] = {
      {"utf-8", "\xE4\xB8\xAD\xE6\x96\x87 ok", "utf-8", "中文 ok"},
      {"utf-8 bom dropped", "\xEF\xBB\xBF\xE4\xB8\xAD", "UTF-8", "中"},
      {"big5", "\xA4\xA4\xA4\xE5", "big5", "中文"},
      {"utf-16le", std::string("\x2D\x4E\x87\x65", 4), "unicode", "中文"},
      {"gbk unchanged", "\xD6\xD0", "gb2312", "中"},
      {"latin-1", "caf\xE9", "iso-8859-1", "café"},
      {"thai letter gbk lacks", "\xA1!", "windows-874", "?!"},
      {"invalid utf-8", "a\xFF" "b", "utf-8", "a?b"},
      {"empty", "", "utf-8", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Text is converted twice: the charset turns bytes into UTF-16, then the holder's code page
    // turns that into GBK. Thai byte A1 decodes properly but has no GBK code, hence "?", while "!"
    // survives.
    EXPECT_EQ(DecodeWithStream(ByteSet(c.bytes), Text(c.charset)), Utf8ToText(c.utf8));
  }
}

TEST_F(ComTest, OwnStreamStandsInWhereTheSystemClassBindsNothing) {
  ComObject stream;
  ASSERT_TRUE(CreateComObject(stream, "Adodb.Stream", kCodePageGbk));
  if (RunningUnderWine()) {
    // Wine creates the class but registers no type library for it.
    EXPECT_TRUE(IsBuiltinStream(stream));
  }
  // Made directly, so these rules are checked even where the system supplies a working class.
  ComObject own(NewBuiltinStream());
  // State rules of the system class.
  VariantValue result;
  // ComInvoke reports success separately from the result, which tells a refused call from one that
  // returns nothing.
  EXPECT_FALSE(ComInvoke(own, "ReadText", InvokeKind::kCall, {}, &result));  // not open
  EXPECT_FALSE(ComInvoke(own, "Write", InvokeKind::kCall,
                         {VariantValue(ByteSet(std::string("x")))}, &result));
  ComCallMethod(own, "Open");
  EXPECT_TRUE(ComWriteProperty(own, "Type", VariantValue(1)));
  ComCallMethod(own, "Write", {VariantValue(ByteSet(std::string("abc")))});
  EXPECT_EQ(ComReadPropertyNumber(own, "Size"), 3.0);
  EXPECT_EQ(ComReadPropertyNumber(own, "Position"), 3.0);
  EXPECT_FALSE(ComWriteProperty(own, "Type", VariantValue(2)));  // not at 0
  // Size is 3, so 3 is the furthest position allowed and 4 is refused.
  EXPECT_FALSE(ComWriteProperty(own, "Position", VariantValue(4)));
  EXPECT_TRUE(ComWriteProperty(own, "Position", VariantValue(0)));
  EXPECT_TRUE(ComWriteProperty(own, "Type", VariantValue(2)));
  // An unknown character set fails like a raised error: empty text.
  EXPECT_TRUE(ComWriteProperty(own, "Charset", Text("x-no-such")));
  EXPECT_EQ(ComCallMethodText(own, "ReadText"), Text());
  // No rewind is needed here: the failed read left the position at 0, so the next one still
  // returns all of "abc".
  EXPECT_TRUE(ComWriteProperty(own, "Charset", Text("us-ascii")));
  EXPECT_EQ(ComCallMethodText(own, "ReadText"), Text("abc"));
  EXPECT_EQ(ComReadPropertyText(own, "Charset"), Text("us-ascii"));
  VariantValue ignored;
  EXPECT_FALSE(ComInvoke(own, "Nonsense", InvokeKind::kCall, {}, &ignored));
}

TEST(CharsetTableTest, NamesIgnoreCase) {
  struct Case {
    const char* name;
    // 0 is the answer for a name with no known code page, the empty name included.
    unsigned code_page;
  } const kCases[] = {{"UTF-8", 65001}, {"gb2312", 936}, {"GBK", 936},
                      {"Big5", 950},    {"Shift_JIS", 932}, {"euc-kr", 949},
                      {"ISO-8859-1", 28591}, {"windows-1251", 1251},
                      {"unicode", 1200}, {"x-unknown", 0}, {"", 0}};
  for (const auto& c : kCases) EXPECT_EQ(CodePageForCharset(c.name), c.code_page) << c.name;
}

}  // namespace
}  // namespace cr
