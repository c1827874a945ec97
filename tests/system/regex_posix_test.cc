// Regex on the POSIX engine: the parts of the dialect the engine is set up
// for, and its limits, as the RegExp object of the same build has them.
#include "system/regex.h"

#include <gtest/gtest.h>

#include <string>

#include "system/codepage.h"

namespace cr {
namespace {

TEST(RegexPosixTest, DialectAndLimits) {
  struct Case {
    const char* pattern;  // UTF-8
    std::string subject;  // UTF-8
    RegexMatch expected;
  } const kCases[] = {
      {"\\u65B0", "http://a.example/新闻/1", RegexMatch::kMatch},
      {"\\x41", "A", RegexMatch::kMatch},
      // An escape the dialect does not know is its letter.
      {"\\q", "q", RegexMatch::kMatch},
      {"[]", "a", RegexMatch::kNoMatch},
      {"[a-", "a", RegexMatch::kFailed},
      // Exponential backtracking ends under the limits instead of hanging.
      {"^(a+)+$", std::string(72, 'a') + "!", RegexMatch::kFailed},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Regex(Utf8ToText(c.pattern), kCodePageGbk).Test(Utf8ToText(c.subject)), c.expected)
        << c.pattern;
  }
}

}  // namespace
}  // namespace cr
