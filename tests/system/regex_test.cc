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
