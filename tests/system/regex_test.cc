// Regex answers as the system's RegExp object's Test does, pattern for
// pattern, and fails (rather than hangs or matches) where the object fails.
#include "system/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "support/automation_helpers.h"
#include "system/codepage.h"

namespace cr {
namespace {

class RegexTest : public ComApartmentTest {};

// The RegExp object's own answer, set up as a Regex sets it up.
RegexMatch ObjectTest(const Text& pattern, const Text& subject, RegexOptions options) {
  ComObject regex;
  if (!CreateComObject(regex, "VBScript.RegExp", kCodePageGbk)) return RegexMatch::kFailed;
  ComWriteProperty(regex, "IgnoreCase", VariantValue(options.ignoreCase));
  ComWriteProperty(regex, "Global", VariantValue(false));
  ComWriteProperty(regex, "Multiline", VariantValue(options.multiline));
  ComWriteProperty(regex, "Pattern", pattern);
  VariantValue value;
  VariantAssign(value, subject, kCodePageGbk);
  const VariantValue result = ComCallMethod(regex, "Test", {value});
  const bool* matched = std::get_if<bool>(&result.value);
  if (matched == nullptr) return RegexMatch::kFailed;
  return *matched ? RegexMatch::kMatch : RegexMatch::kNoMatch;
}

TEST_F(RegexTest, AnswersAsTheRegExpObject) {
  constexpr RegexMatch kYes = RegexMatch::kMatch;
  constexpr RegexMatch kNo = RegexMatch::kNoMatch;
  constexpr RegexMatch kFailed = RegexMatch::kFailed;
  struct Case {
    const char* pattern;  // UTF-8
    const char* subject;  // UTF-8
    bool ignoreCase;
    bool multiline;
    RegexMatch expected;
  } const kCases[] = {
      {"/skip/", "http://a.example/skip/1", false, false, kYes},
      {"/skip/", "http://a.example/SKIP/1", false, false, kNo},
      {"/skip/", "http://a.example/SKIP/1", true, false, kYes},
      {"^https?://[^/]+/b\\.", "https://a.example/b.html", false, false, kYes},
      {"list/$", "http://a.example/list/", false, false, kYes},
      // $ outside multiline mode is the very end only.
      {"list/$", "http://a.example/list/\n", false, false, kNo},
      {"list/$", "http://a.example/list/\n", false, true, kYes},
      // \w is ASCII only; a Chinese address matches by its characters.
      {"^\\w+$", "abc_1", false, false, kYes},
      {"^\\w+$", "重建", false, false, kNo},
      {"/新闻/", "http://a.example/新闻/1", false, false, kYes},
      // A rejected pattern.
      {"(", "anything", false, false, kFailed},
  };
  for (const Case& c : kCases) {
    const Text pattern = Utf8ToText(c.pattern);
    const Text subject = Utf8ToText(c.subject);
    const RegexOptions options{c.ignoreCase, c.multiline};
    const Regex regex(pattern, kCodePageGbk, options);
    EXPECT_EQ(regex.Test(subject), c.expected) << c.pattern << " on " << c.subject;
    EXPECT_EQ(regex.Test(subject), ObjectTest(pattern, subject, options))
        << c.pattern << " on " << c.subject;
  }
}

// The first match's group as the RegExp object's Execute gives it, with
// Global set: kFailed when Execute gives no collection.
RegexMatch ObjectFirstGroup(const Text& pattern, const Text& subject, RegexOptions options,
                            int index, Text* group) {
  ComObject regex;
  if (!CreateComObject(regex, "VBScript.RegExp", kCodePageGbk)) return RegexMatch::kFailed;
  ComWriteProperty(regex, "IgnoreCase", VariantValue(options.ignoreCase));
  ComWriteProperty(regex, "Global", VariantValue(options.global));
  ComWriteProperty(regex, "Multiline", VariantValue(options.multiline));
  ComWriteProperty(regex, "Pattern", pattern);
  VariantValue value;
  VariantAssign(value, subject, kCodePageGbk);
  const ComObject matches = ComCallMethodObject(regex, "Execute", {value});
  if (ComIsEmpty(matches)) return RegexMatch::kFailed;
  const ComObject item = ComReadPropertyObject(matches, "Item", {VariantValue(0)});
  const ComObject subMatches = ComReadPropertyObject(item, "SubMatches");
  *group = ComReadPropertyText(subMatches, "Item", {VariantValue(index - 1)});
  return ComReadPropertyNumber(matches, "Count") >= 1 ? RegexMatch::kMatch
                                                      : RegexMatch::kNoMatch;
}

TEST_F(RegexTest, FirstMatchGroupIsWhatExecuteGives) {
  constexpr RegexMatch kYes = RegexMatch::kMatch;
  constexpr RegexMatch kNo = RegexMatch::kNoMatch;
  constexpr RegexMatch kFailed = RegexMatch::kFailed;
  const char* const kMeta = "<meta.+?charset=[^\\w]?([-\\w]+)";
  struct Case {
    const char* pattern;  // UTF-8
    const char* subject;  // UTF-8
    int index;
    const char* group;  // UTF-8
    RegexMatch expected;
  } const kCases[] = {
      {kMeta, "<META http-equiv=x content=\"text/html; Charset=UTF-8\">", 1, "UTF-8", kYes},
      // The first declaration wins, and the group stops at the first
      // character that is neither a word character nor "-".
      {kMeta, "<meta charset=\"gb2312\"><meta charset=utf-8>", 1, "gb2312", kYes},
      {kMeta, "<p>栏目</p>\n<meta name=\"标题\" charset='big5-hkscs'>", 1, "big5-hkscs", kYes},
      // "." stops at a line end.
      {kMeta, "<meta\ncharset=utf-8>", 1, "", kNo},
      {kMeta, "<html>no declaration</html>", 1, "", kNo},
      // A group that took no part, and one the pattern does not have.
      {"(a)|(b)", "b", 1, "", kYes},
      {"(a)|(b)", "b", 2, "b", kYes},
      {"(a)|(b)", "b", 3, "", kYes},
      {"新(闻)", "新闻", 1, "闻", kYes},
      {"(", "anything", 1, "", kFailed},
  };
  for (const Case& c : kCases) {
    for (bool global : {true, false}) {
      const Text pattern = Utf8ToText(c.pattern);
      const Text subject = Utf8ToText(c.subject);
      const RegexOptions options{true, true, global};
      const Regex regex(pattern, kCodePageGbk, options);
      Text group("unwritten"), expected("unwritten");
      EXPECT_EQ(regex.FirstMatchGroup(subject, c.index, &group), c.expected)
          << c.pattern << " on " << c.subject;
      EXPECT_EQ(ObjectFirstGroup(pattern, subject, options, c.index, &expected), c.expected);
      if (c.expected != kFailed) {
        EXPECT_EQ(group, Utf8ToText(c.group)) << c.pattern << " on " << c.subject;
        EXPECT_EQ(group, expected) << c.pattern << " on " << c.subject;
      } else {
        EXPECT_EQ(group, Text("unwritten"));
      }
    }
  }
}

TEST_F(RegexTest, OneRegexTestsManySubjectsAndMoves) {
  Regex regex(Text("/b/"), kCodePageGbk);
  EXPECT_EQ(regex.Test(Text("http://a/b/")), RegexMatch::kMatch);
  EXPECT_EQ(regex.Test(Text("http://a/c/")), RegexMatch::kNoMatch);
  Regex moved(std::move(regex));
  EXPECT_EQ(moved.Test(Text("http://a/b/c")), RegexMatch::kMatch);
  const int depth = ComInitializeDepth();
  { Regex another(Text("x"), kCodePageGbk); }
  EXPECT_EQ(ComInitializeDepth(), depth);
}

}  // namespace
}  // namespace cr
