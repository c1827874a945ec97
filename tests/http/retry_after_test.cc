// Retry-After of 429 and 503 answers and the three HTTP date forms.
#include "http/text/retry_after.h"

#include <gtest/gtest.h>

namespace cr {
namespace {

// 1994-11-06 08:49:37 UTC.
constexpr std::int64_t kSunday = 784111777;

// Each text either gives its second count or is refused as a whole. The refused ones mostly change
// one thing in a valid form, such as a letter's case, a missing digit or a trailing blank.
TEST(HttpDateTest, ParsesTheThreeFormsAndRefusesAnythingElse) {
  struct Case {
    const char* text;
    // Optional, because 0 is a real answer: the start of 1970 must parse to 0 and not look like a
    // refusal.
    std::optional<std::int64_t> seconds;
  };
  // A second of 60 is accepted and gives the same count as 59: 1767225599 is one less than the
  // start of 2026. Two-digit years split at 70, so "70" is 1970 and "27" is 2027. A day is checked
  // against its month and year, which refuses 31 November.
  const Case kCases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kSunday},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kSunday},
      {"Sun Nov  6 08:49:37 1994", kSunday},
      {"Sun Nov 06 08:49:37 1994", kSunday},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tue, 29 Feb 2028 23:59:59 GMT", 1835481599},  // a leap day
      {"Wed, 31 Dec 2025 23:59:60 GMT", 1767225599},  // a leap second
      {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
      {"Friday, 01-Jan-27 00:00:00 GMT", 1798761600},  // two digits below 70: 2000s
      // Wrong forms, names, fields and calendars.
      {"", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Mon, 29 Feb 2100 00:00:00 GMT", std::nullopt},  // 2100 is no leap year
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 8:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:3x GMT", std::nullopt},
      {"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt},
      {"Sundae, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun Nov  6 08:49:37 94", std::nullopt},
      {"Sun Nov x6 08:49:37 1994", std::nullopt},
      {"120", std::nullopt},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ParseHttpDate(c.text), c.seconds) << "'" << c.text << "'";
  }
}

// Builds a minimal answer head. Each header in lines must bring its own CR LF, since the next
// header follows directly; an empty string gives an answer without extra headers.
std::string Response(const std::string& status, const std::string& lines) {
  return "HTTP/1.1 " + status + "\r\n" + lines + "Content-Length: 0\r\n\r\n";
}

// Covers both forms of the header, seconds and date, and checks that whatever cannot be used gives
// a delay of 0.
TEST(RetryAfterTest, DelayOfBusyAnswersOnly) {
  // A fixed clock of 08:49:37 makes the date cases exact. 08:50:07 is 30 seconds later, so 30000;
  // with the answer's own Date of 08:49:57 it is 10000. An unreadable Date falls back to this
  // clock. 09:49:37 is 3600 seconds away and is cut to 600000, and 08:49:00 has passed, so 0.
  const std::int64_t now = kSunday;
  struct Case {
    std::string headers;
    // Zero covers several cases that the caller cannot tell apart: no header, an unusable value,
    // another status, a moment already past, or a server asking for no wait.
    int delayMs;
  };
  const Case kCases[] = {
      {Response("503 Service Unavailable", "Retry-After: 2\r\n"), 2000},
      {Response("429 Too Many Requests", "retry-after:7\r\n"), 7000},
      {Response("503 Service Unavailable", "Retry-After:  \t3 \r\n"), 3000},
      {Response("503 Service Unavailable", "Retry-After: 0\r\n"), 0},
      // At most ten minutes, also for numbers far beyond any integer.
      {Response("503 Service Unavailable", "Retry-After: 601\r\n"), 600000},
      {Response("503 Service Unavailable", "Retry-After: 99999999999999999999999\r\n"), 600000},
      // Other statuses ask for nothing.
      {Response("200 OK", "Retry-After: 5\r\n"), 0},
      {Response("301 Moved Permanently", "Retry-After: 5\r\n"), 0},
      {Response("500 Internal Server Error", "Retry-After: 5\r\n"), 0},
      {Response("5031 Odd", "Retry-After: 5\r\n"), 0},
      // Garbage is ignored; only the first Retry-After line counts.
      {Response("503 Service Unavailable", "Retry-After: 1.5\r\n"), 0},
      {Response("503 Service Unavailable", "Retry-After: -1\r\n"), 0},
      {Response("503 Service Unavailable", "Retry-After: +4\r\n"), 0},
      {Response("503 Service Unavailable", "Retry-After: 4s\r\n"), 0},
      {Response("503 Service Unavailable", "Retry-After: 2 3\r\n"), 0},
      {Response("503 Service Unavailable", "Retry-After:\r\n"), 0},
      {Response("503 Service Unavailable", "Retry-After: soon\r\nRetry-After: 4\r\n"), 0},
      {Response("503 Service Unavailable", "X-Retry-After: 4\r\n"), 0},
      {Response("503 Service Unavailable", "Retry-After : 4\r\n"), 0},
      {Response("503 Service Unavailable", ""), 0},
      // A date: measured against the answer's own Date when it has one.
      {Response("503 Service Unavailable", "Retry-After: Sun, 06 Nov 1994 08:50:07 GMT\r\n"),
       30000},
      {Response("503 Service Unavailable",
                "Date: Sun, 06 Nov 1994 08:49:57 GMT\r\n"
                "Retry-After: Sun, 06 Nov 1994 08:50:07 GMT\r\n"),
       10000},
      {Response("503 Service Unavailable",
                "Date: yesterday\r\nRetry-After: Sunday, 06-Nov-94 08:50:07 GMT\r\n"),
       30000},
      {Response("503 Service Unavailable", "Retry-After: Sun Nov  6 09:49:37 1994\r\n"),
       600000},
      {Response("503 Service Unavailable", "Retry-After: Sun, 06 Nov 1994 08:49:00 GMT\r\n"),
       0},
      {Response("503 Service Unavailable", "Retry-After: Sun, 06 Nov 1994 08:50:07\r\n"), 0},
      // Not a response at all.
      {"", 0},
      {"503 Service Unavailable\r\nRetry-After: 2\r\n\r\n", 0},
  };
  for (const Case& c : kCases) {
    // The headers are printed on failure because the cases have no names of their own.
    EXPECT_EQ(RetryAfterDelayMs(Text(c.headers), now), c.delayMs) << c.headers;
  }
}

}  // namespace
}  // namespace cr
