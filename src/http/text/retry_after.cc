// Retry-After and HTTP dates, parsed strictly by their grammar.
#include "http/text/retry_after.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace cr {

namespace {

// Works out how long to pause from a raw response header block. RetryAfterDelayMs checks the
// status, finds the header with FirstHeader and takes its value either as a run of digits or as a
// date through ParseHttpDate. That function tries three parsers, each of which checks the exact
// layout before passing its numbers to Assemble for the range check and the conversion to seconds.
// The helpers work on views into the caller's text, so those views must not outlive it. Failure is
// an empty optional, which keeps it distinct from the valid time 0.
constexpr std::array<const char*, 7> kDayNames = {"Mon", "Tue", "Wed", "Thu",
                                                  "Fri", "Sat", "Sun"};
constexpr std::array<const char*, 7> kLongDayNames = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
// The order matters: a name's index plus one is its month number. IndexOf compares exactly, so
// "nov" is not found.
constexpr std::array<const char*, 12> kMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, so the result does not depend on the locale.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Exactly `n` digits at `s[pos]`.
bool Digits(std::string_view s, size_t pos, size_t n, int* out) {
  // The range is checked before any byte is read. On failure *out is left unwritten, so callers
  // may use it only after a true result.
  if (pos + n > s.size()) return false;
  int value = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  *out = value;
  return true;
}

template <size_t N>
int IndexOf(const std::array<const char*, N>& names, std::string_view s) {
  for (size_t i = 0; i < N; ++i) {
    if (s == names[i]) return static_cast<int>(i);
  }
  return -1;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int year, int month) {  // month 1..12
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table, so it must already be known to lie in 1..12. February 2000 has 29
  // days and February 1900 has 28.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(int y, int m, int d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps it out of the month arithmetic.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. The adjustment for negative years makes the division
  // round down instead of towards zero.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = static_cast<int>(y - era * 400);
  // The day of a year that starts on 1 March, counted from 0. For 6 November this is (153 * 8 + 2)
  // / 5 + 6 - 1 = 250.
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1994-11-06 the era is 4, yoe is 394 and doe is 144155, so the result is 584388 + 144155 -
  // 719468 = 9075 days.
  return era * 146097 + doe - 719468;
}

// "HH:MM:SS" at `s[pos]`; a leap second counts as the second before it.
bool TimeOfDay(std::string_view s, size_t pos, int* seconds) {
  int h, m, sec;
  // The length test comes before the separators are indexed, so a short text fails without being
  // read past its end.
  if (!Digits(s, pos, 2, &h) || pos + 8 > s.size() || s[pos + 2] != ':' ||
      !Digits(s, pos + 3, 2, &m) || s[pos + 5] != ':' || !Digits(s, pos + 6, 2, &sec)) {
    return false;
  }
  if (h > 23 || m > 59 || sec > 60) return false;
  *seconds = h * 3600 + m * 60 + std::min(sec, 59);
  return true;
}

std::optional<std::int64_t> Assemble(int year, int month, int day, int seconds) {
  // The month is tested before DaysInMonth uses it as an index. A date such as 30 February is
  // refused here and not carried over into March.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  return DaysFromCivil(year, month, day) * 86400 + seconds;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::int64_t> ParseImfFixdate(std::string_view s) {
  int day, year, seconds;
  // The fixed length of 29 keeps every index below in range. The weekday has to be a known name
  // but is not compared with the date.
  if (s.size() != 29 || IndexOf(kDayNames, s.substr(0, 3)) < 0 || s.substr(3, 2) != ", " ||
      !Digits(s, 5, 2, &day) || s[7] != ' ' || s[11] != ' ' || !Digits(s, 12, 4, &year) ||
      s[16] != ' ' || !TimeOfDay(s, 17, &seconds) || s.substr(25) != " GMT") {
    return std::nullopt;
  }
  int month = IndexOf(kMonthNames, s.substr(8, 3));
  if (month < 0) return std::nullopt;
  return Assemble(year, month + 1, day, seconds);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year from 70 on is in the
// 1900s, below it in the 2000s.
std::optional<std::int64_t> ParseRfc850(std::string_view s) {
  size_t comma = s.find(',');
  if (comma == std::string_view::npos || IndexOf(kLongDayNames, s.substr(0, comma)) < 0) {
    return std::nullopt;
  }
  // Long day names differ in length, so the offsets count from the comma; from there the text is
  // always 24 characters.
  std::string_view rest = s.substr(comma);
  int day, yy, seconds;
  if (rest.size() != 24 || rest.substr(0, 2) != ", " || !Digits(rest, 2, 2, &day) ||
      rest[4] != '-' || rest[8] != '-' || !Digits(rest, 9, 2, &yy) || rest[11] != ' ' ||
      !TimeOfDay(rest, 12, &seconds) || rest.substr(20) != " GMT") {
    return std::nullopt;
  }
  int month = IndexOf(kMonthNames, rest.substr(5, 3));
  if (month < 0) return std::nullopt;
  return Assemble(yy >= 70 ? 1900 + yy : 2000 + yy, month + 1, day, seconds);
}

// "Sun Nov  6 08:49:37 1994" (the day padded with a space or a zero).
std::optional<std::int64_t> ParseAsctime(std::string_view s) {
  int day, year, seconds;
  // This form names no zone; its time is taken as UTC like the others.
  if (s.size() != 24 || IndexOf(kDayNames, s.substr(0, 3)) < 0 || s[3] != ' ' ||
      s[7] != ' ' || s[10] != ' ' || !TimeOfDay(s, 11, &seconds) || s[19] != ' ' ||
      !Digits(s, 20, 4, &year)) {
    return std::nullopt;
  }
  if (s[8] == ' ') {
    if (!Digits(s, 9, 1, &day)) return std::nullopt;
  } else if (!Digits(s, 8, 2, &day)) {
    return std::nullopt;
  }
  int month = IndexOf(kMonthNames, s.substr(4, 3));
  if (month < 0) return std::nullopt;
  return Assemble(year, month + 1, day, seconds);
}

// The status code of a status line "HTTP/1.1 503 Service Unavailable".
int StatusCode(std::string_view line) {
  size_t space = line.find(' ');
  int code = 0;
  if (line.compare(0, 5, "HTTP/") != 0 || space == std::string_view::npos ||
      !Digits(line, space + 1, 3, &code)) {
    return 0;
  }
  // Refuses a longer number: "HTTP/1.1 5031" gives 0, not 503.
  if (space + 4 < line.size() && line[space + 4] != ' ') return 0;
  return code;
}

// The value of the first header line named `name` (ignoring case), trimmed.
std::optional<std::string_view> FirstHeader(std::string_view block, std::string_view name) {
  // Starting after the first CRLF skips the status line. A block without a CRLF has no header
  // lines to search.
  size_t pos = block.find("\r\n");
  while (pos != std::string_view::npos) {
    pos += 2;
    size_t end = block.find("\r\n", pos);
    // A last line without a CRLF runs to the end of the block. The blank line that closes the
    // headers has no colon and is passed over.
    std::string_view line = block.substr(pos, end == std::string_view::npos ? end : end - pos);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualsIgnoreCase(line.substr(0, colon), name)) {
      return TrimSpaces(line.substr(colon + 1));
    }
    pos = end;
  }
  return std::nullopt;
}

}  // namespace

// The order of the attempts does not affect the result, since the text before the first comma or
// space fits at most one form.
std::optional<std::int64_t> ParseHttpDate(std::string_view value) {
  if (auto t = ParseImfFixdate(value)) return t;
  if (auto t = ParseRfc850(value)) return t;
  return ParseAsctime(value);
}

int RetryAfterDelayMs(const Text& headers, std::int64_t nowSeconds) {
  std::string_view block = headers.view();
  // Without a CRLF, find returns npos and the whole block is taken as the status line.
  int status = StatusCode(block.substr(0, block.find("\r\n")));
  if (status != 429 && status != 503) return 0;
  std::optional<std::string_view> value = FirstHeader(block, "Retry-After");
  if (!value || value->empty()) return 0;

  constexpr std::int64_t kLongestSeconds = kLongestRetryAfterMs / 1000;
  std::int64_t seconds = 0;
  if (std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    for (char c : *value) {
      seconds = seconds * 10 + (c - '0');
      // Stopping early does not change the answer: "86400" stops at 864, which the cap below turns
      // into 600.
      if (seconds > kLongestSeconds) break;  // no overflow on long digit runs
    }
  } else if (std::optional<std::int64_t> when = ParseHttpDate(*value)) {
    std::int64_t reference = nowSeconds;
    if (auto date = FirstHeader(block, "Date")) {
      // A malformed Date header leaves the caller's clock as the reference.
      if (auto served = ParseHttpDate(*date)) reference = *served;
    }
    // With a Date of 08:49:37 and a Retry-After of 08:51:37 on the same day, the pause is 120
    // seconds, returned as 120000.
    seconds = *when - reference;
  } else {
    return 0;
  }
  if (seconds <= 0) return 0;
  // The cap is applied before the multiplication, so the product is at most 600000 and fits an
  // int.
  return static_cast<int>(std::min(seconds, kLongestSeconds) * 1000);
}

}  // namespace cr
