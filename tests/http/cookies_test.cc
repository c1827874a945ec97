// Collecting response cookies and merging them over the sent ones.
#include "http/text/cookies.h"

#include <gtest/gtest.h>

#include "support/text_printer.h"

namespace cr {
namespace {

// A line counts only when it starts with "Set-Cookie:" in any letter case, and it gives the
// trimmed text between that colon and the first ";". The "; " joiner goes in only once something
// has been collected, so an empty entry leaves a trailing "; " after "a=1" but no trace before it.
TEST(CookiesFromHeadersTest, TakesNameValueOfSetCookieLines) {
  struct Case {
    TextArray lines;
    const char* expected;
  };
  const Case kCases[] = {
      {{"HTTP/1.1 200 OK", "Set-Cookie: a=1; path=/", "SET-COOKIE:b=2;HttpOnly"},
       "a=1; b=2"},
      {{"Set-Cookie: a=1"}, ""},                      // no ";": nothing
      {{"Set-Cookie2: x=1; path=/"}, ""},
      {{"Set-Cookie:  c=3 ; path=/"}, "c=3"},
      {{"Set-Cookie: a=1; p", "Set-Cookie: ;"}, "a=1; "},  // empty entry
      {{"Set-Cookie: ;", "Set-Cookie: a=1; p"}, "a=1"},    // first is empty
      {{"X-Set-Cookie: a=1;"}, ""},                   // must start the line
      {{"set-cookie:"}, ""},
      {{"set-cookie:;"}, ""},
      {{"Set-Cookie: a=b=c; x", "", "Set-Cookie: d=; y"}, "a=b=c; d="},
      {{}, ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CookiesFromHeaders(c.lines), Text(c.expected));
  }
}

// Old entries survive only if the new list doesn't name them, and names compare case-sensitively.
// With old "a=1; b=2; c=3" and new "b=deleted; d=4", b goes from both sides, leaving "d=4; a=1;
// c=3". Repeated names collapse to the first among old entries, while new ones lose only exact
// repeats.
TEST(MergeCookiesTest, NewEntriesFirstThenSurvivingOldOnes) {
  struct Case {
    const char* old_cookies;
    const char* new_cookies;
    const char* expected;
  };
  const Case kCases[] = {
      {"a=1; b=2", "b=3", "b=3; a=1"},
      {"a=1; c=3", "a=deleted", "c=3"},
      {"a=1;", "", "a=1"},
      {"a=1;b=2", "", "a=1;b=2"},     // one entry, named "a"
      {"a=1;b=2", "a=5", "a=5"},
      {"x=1; x=2", "", "x=1"},
      {"", "a=1; a=2", "a=1; a=2"},
      {"", "a=1; a=1", "a=1"},
      {"A=1", "a=2", "a=2; A=1"},
      {"", "", ""},
      {"  a=1 ; ", "", "a=1 "},       // trim, then "; " splits
      {"a=1", "b=2;", "b=2; a=1"},
      {"a=deleted", "", ""},          // old deleted entries go too
      {"a", "b=1", "b=1; a"},         // entry without "="
      {" a =1", "a=2", "a=2"},        // names are trimmed
      {"a=1; b=2; c=3", "b=deleted; d=4", "d=4; a=1; c=3"},
      {"a=1; b=2", "b=2", "b=2; a=1"},
  };
  for (const auto& c : kCases) {
    // Built afresh for each row because the call overwrites its first argument.
    Text old_cookies = c.old_cookies;
    const Text merged = MergeCookies(old_cookies, c.new_cookies);
    EXPECT_EQ(merged, Text(c.expected))
        << "'" << c.old_cookies << "' + '" << c.new_cookies << "'";
    EXPECT_EQ(old_cookies, merged);  // written back to the caller
  }
}

// The first argument is also the output, so writing it must not disturb the new cookies read
// through the second.
TEST(MergeCookiesTest, SameObjectAsBothArguments) {
  Text cookies = "a=1; b=2";
  EXPECT_EQ(MergeCookies(cookies, cookies), Text("a=1; b=2"));
  EXPECT_EQ(cookies, Text("a=1; b=2"));
}

// Later "=" signs belong to the value; without one, the whole trimmed text is the name.
TEST(CookieNameTest, PartBeforeFirstEqualsTrimmed) {
  EXPECT_EQ(CookieName("a=1"), Text("a"));
  EXPECT_EQ(CookieName(" a =1=2"), Text("a"));
  EXPECT_EQ(CookieName(" flag "), Text("flag"));
  EXPECT_EQ(CookieName("=v"), Text(""));
  EXPECT_EQ(CookieName(""), Text(""));
}

// "a,,a," splits into "a", "", "a", "", so the two first occurrences rejoin as "a,".
TEST(RemoveDuplicateEntriesTest, KeepsFirstOccurrenceInOrder) {
  struct Case {
    const char* text;
    const char* separator;
    const char* expected;
  };
  const Case kCases[] = {
      {"a; b; a; c; b", "; ", "a; b; c"},
      {"", "; ", ""},
      {"a,,a,", ",", "a,"},  // the empty entry is kept once
      {"x", "", "x"},
      {"a=1; a=2", "; ", "a=1; a=2"},  // exact text, not names
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(RemoveDuplicateEntries(c.text, c.separator), Text(c.expected))
        << c.text;
  }
}

}  // namespace
}  // namespace cr
