// Tests of the automation holders on every platform: the value
// conversions, the sharing and copying of holders, the apartment count and
// the silent failures of late-bound calls.
#include "system/automation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/automation_helpers.h"
#include "support/text_printer.h"
#include "system/codepage.h"

namespace cr {
namespace {

class AutomationTest : public ComApartmentTest {};

// ---- holders and conversions ----

TEST_F(AutomationTest, VariantTextConversions) {
  struct Case {
    VariantValue value;
    const char* utf8;
  };
  const Case kCases[] = {
      {VariantValue(), ""},
      {VariantValue(VariantNull()), ""},
      {VariantValue(42), "42"},
      {VariantValue(-7), "-7"},
      {VariantValue(1.5), "1.5"},
      {VariantValue(0.1), "0.1"},
      {VariantValue(2.0), "2"},
      {VariantValue(1e20), "1E+20"},
      {VariantValue(true), "-1"},
      {VariantValue(false), "0"},
      {VariantValue(std::u16string(u"\u4E2D\u6587")), "中文"},
      {VariantValue(ByteSet(std::string("abc"))), ""},
      {VariantValue(ComObject()), ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(VariantText(c.value, kCodePageGbk), Utf8ToText(c.utf8)) << c.utf8;
  }
  // A character the code page lacks becomes "?".
  EXPECT_EQ(VariantText(VariantValue(std::u16string(u"a\uD55Cb")), kCodePageGbk),
            Text("a?b"));
}

TEST_F(AutomationTest, TextCrossesInTheCodePageItIsGiven) {
  VariantValue v;
  ASSERT_TRUE(VariantAssign(v, Utf8ToText("重建"), kCodePageGbk));
  EXPECT_EQ(v, VariantValue(std::u16string(u"\u91CD\u5EFA")));
  EXPECT_EQ(VariantText(v, kCodePageGbk), Utf8ToText("重建"));
  // The conversions follow the code page passed, not a fixed one.
  EXPECT_EQ(VariantText(v, kCodePageUtf8).str(), std::string("重建"));
  ASSERT_TRUE(VariantAssign(v, Text("重建"), kCodePageUtf8));
  EXPECT_EQ(v, VariantValue(std::u16string(u"\u91CD\u5EFA")));
}

TEST_F(AutomationTest, AHolderAndTheObjectsReadFromItConvertInItsCodePage) {
  // Two holders of one class, made for two code pages, side by side: each
  // takes its pattern and gives its matches in its own.
  for (unsigned codePage : {kCodePageGbk, kCodePageUtf8}) {
    SCOPED_TRACE(codePage);
    const Text word = codePage == kCodePageUtf8 ? Text("重建") : Utf8ToText("重建");
    ComObject regex;
    ASSERT_TRUE(CreateComObject(regex, "VBScript.RegExp", codePage));
    EXPECT_EQ(regex.codePage(), codePage);
    ASSERT_TRUE(ComWriteProperty(regex, "Pattern", word));
    EXPECT_EQ(ComReadPropertyText(regex, "Pattern"), word);
    VariantValue subject;
    VariantAssign(subject, Text("<") + word + ">", codePage);
    const ComObject matches = ComCallMethodObject(regex, "Execute", {subject});
    EXPECT_EQ(matches.codePage(), codePage);
    const ComObject first = ComReadPropertyObject(matches, "Item", {VariantValue(0)});
    EXPECT_EQ(ComReadPropertyText(first, "Value"), word);
  }
}

TEST_F(AutomationTest, VariantAssignCopyAndClear) {
  VariantValue bytes;
  const ByteSet body(std::string("a\0b", 3));
  ASSERT_TRUE(VariantAssign(bytes, body));
  EXPECT_EQ(bytes, VariantValue(body));

  VariantValue copy;
  VariantCopy(copy, bytes);
  VariantClear(bytes);
  EXPECT_TRUE(bytes.IsEmpty());
  EXPECT_EQ(copy, VariantValue(body));

  // Assigning clears what was held before.
  ASSERT_TRUE(VariantAssign(copy, Text("x"), kCodePageGbk));
  EXPECT_EQ(copy, VariantValue(std::u16string(u"x")));
}

TEST_F(AutomationTest, HoldersShareOneObject) {
  ComObject a;
  EXPECT_TRUE(ComIsEmpty(a));
  ASSERT_TRUE(CreateComObject(a, "vbscript.REGEXP", kCodePageGbk));  // ProgIDs ignore case
  ComObject b;
  ComCopy(b, a);
  EXPECT_EQ(a, b);
  ASSERT_TRUE(ComWriteProperty(a, "Pattern", Text("x+")));
  ComClear(a);
  EXPECT_TRUE(ComIsEmpty(a));
  EXPECT_EQ(ComReadPropertyText(b, "pattern"), Text("x+"));  // names too
}

TEST_F(AutomationTest, UnknownClassKeepsWhatTheHolderHeld) {
  ComObject holder;
  ASSERT_TRUE(CreateComObject(holder, "Adodb.Stream", kCodePageGbk));
  const ComObject before = holder;
  for (const char* name :
       {"No.Such.Class", "", "VBScript.RegExp.", "{}", "Adodb.Stream\xFF"}) {
    EXPECT_FALSE(CreateComObject(holder, name, kCodePageGbk)) << name;
    EXPECT_EQ(holder, before);
  }
}

TEST(AutomationDepthTest, InitialiseNestsAndCreationNeedsIt) {
  const int base = ComInitializeDepth();
  ASSERT_EQ(base, 0);
  ComObject holder;
  EXPECT_FALSE(CreateComObject(holder, "VBScript.RegExp", kCodePageGbk));
  ComInitialize();
  ComInitialize();
  EXPECT_EQ(ComInitializeDepth(), 2);
  EXPECT_TRUE(CreateComObject(holder, "VBScript.RegExp", kCodePageGbk));
  ComUninitialize();
  ComUninitialize();
  EXPECT_EQ(ComInitializeDepth(), 0);
  ComUninitialize();  // unpaired: the count does not go negative
  EXPECT_EQ(ComInitializeDepth(), 0);
}

TEST_F(AutomationTest, FailuresGiveEmptyValues) {
  ComObject regex;
  ASSERT_TRUE(CreateComObject(regex, "VBScript.RegExp", kCodePageGbk));
  ComObject empty;
  for (const ComObject* holder : {&regex, &empty}) {
    EXPECT_TRUE(ComReadProperty(*holder, "NoSuchThing").IsEmpty());
    EXPECT_EQ(ComReadPropertyText(*holder, "NoSuchThing"), Text());
    EXPECT_EQ(ComReadPropertyNumber(*holder, "NoSuchThing"), 0);
    EXPECT_TRUE(ComIsEmpty(ComReadPropertyObject(*holder, "NoSuchThing")));
    EXPECT_FALSE(ComWriteProperty(*holder, "NoSuchThing", VariantValue(1)));
    EXPECT_TRUE(ComCallMethod(*holder, "NoSuchThing").IsEmpty());
    EXPECT_TRUE(ComIsEmpty(ComCallMethodObject(*holder, "Execute")));
  }
  // The dialect has no Singleline; writing it fails and changes nothing.
  EXPECT_FALSE(ComWriteProperty(regex, "Singleline", VariantValue(true)));
  // Wrong argument counts and kinds.
  EXPECT_TRUE(ComReadProperty(regex, "Pattern", {VariantValue(1)}).IsEmpty());
  EXPECT_TRUE(
      ComCallMethod(regex, "Execute", {Wide("a"), Wide("b")}).IsEmpty());
  EXPECT_FALSE(ComWriteProperty(regex, "Global", VariantValue(VariantNull())));
  EXPECT_FALSE(ComWriteProperty(regex, "Global", Text("maybe")));
  // A read of a property as a number that is not one.
  ASSERT_TRUE(ComWriteProperty(regex, "Pattern", Text("abc")));
  EXPECT_EQ(ComReadPropertyNumber(regex, "Pattern"), 0);
  // Boolean properties take automation booleans from text and numbers.
  ASSERT_TRUE(ComWriteProperty(regex, "Global", Text("True")));
  EXPECT_EQ(ComReadPropertyText(regex, "Global"), Text("-1"));
  ASSERT_TRUE(ComWriteProperty(regex, "Global", VariantValue(0)));
  EXPECT_EQ(ComReadPropertyText(regex, "Global"), Text("0"));
}

}  // namespace
}  // namespace cr
