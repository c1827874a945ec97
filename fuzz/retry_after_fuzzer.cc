// Retry-After and HTTP dates on any bytes, and on dates made from the
// input's numbers in each of the three forms, checked against the
// standard library's calendar: a valid date parses to its second in every
// form, a day its month lacks in none, and the pause asked for is the
// difference to the response's Date, within 0 and the longest hold.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "fuzz_input.h"
#include "http/text/retry_after.h"
#include "text/text.h"

namespace cr {
namespace {

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Moment {
  int year, month, day, hour, minute, second;
};

// The second of a moment by the standard calendar; nothing for a day the
// month does not have. A leap second counts as the one before it.
std::optional<std::int64_t> Reference(const Moment& m) {
  using namespace std::chrono;
  const year_month_day date{year{m.year}, month{static_cast<unsigned>(m.month)},
                            day{static_cast<unsigned>(m.day)}};
  if (!date.ok()) return std::nullopt;
  const std::int64_t days = sys_days{date}.time_since_epoch().count();
  return days * 86400 + m.hour * 3600 + m.minute * 60 + (m.second > 59 ? 59 : m.second);
}

std::string Format(const char* format, const Moment& m, const char* weekday) {
  char buffer[64];
  const char* month = kMonths[(m.month - 1) % 12];
  if (format[0] == 'I') {
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d GMT", weekday, m.day,
                  month, m.year, m.hour, m.minute, m.second);
  } else if (format[0] == 'R') {
    std::snprintf(buffer, sizeof buffer, "%s, %02d-%s-%02d %02d:%02d:%02d GMT", weekday, m.day,
                  month, m.year % 100, m.hour, m.minute, m.second);
  } else {
    std::snprintf(buffer, sizeof buffer, format[0] == 'A' ? "%s %s %2d %02d:%02d:%02d %04d"
                                                          : "%s %s %02d %02d:%02d:%02d %04d",
                  weekday, month, m.day, m.hour, m.minute, m.second, m.year);
  }
  return buffer;
}

Moment MomentFrom(FuzzInput& in) {
  Moment m;
  m.year = (in.Byte() << 8 | in.Byte()) % 10000;
  m.month = in.Byte() % 12 + 1;
  m.day = in.Byte() % 31 + 1;
  m.hour = in.Byte() % 24;
  m.minute = in.Byte() % 60;
  m.second = in.Byte() % 61;
  return m;
}

int Clamp(std::int64_t seconds) {
  if (seconds <= 0) return 0;
  const std::int64_t most = kLongestRetryAfterMs / 1000;
  return static_cast<int>((seconds < most ? seconds : most) * 1000);
}

void Run(FuzzInput& in) {
  // Any header block and any value.
  const Text block(in.Field());
  const std::int64_t now = static_cast<std::int64_t>(static_cast<int8_t>(in.Byte())) << 28;
  const int any = RetryAfterDelayMs(block, now);
  FUZZ_CHECK(any >= 0 && any <= kLongestRetryAfterMs);
  const std::string value = in.Field();
  if (const std::optional<std::int64_t> t = ParseHttpDate(value)) {
    // Four-digit years at most: from year 0 to the end of 9999.
    FUZZ_CHECK(*t >= -62167219200LL && *t < 253402300800LL);
  }

  // Dates made from the input's numbers, in each form.
  const Moment when = MomentFrom(in);
  const Moment served = MomentFrom(in);
  const int weekday = in.Byte() % 7;
  const std::optional<std::int64_t> expected = Reference(when);
  for (const char* form : {"IMF", "Asctime", "asctime0"}) {
    FUZZ_CHECK(ParseHttpDate(Format(form, when, kDays[weekday])) == expected);
  }
  // Two-digit years: from 70 on in the 1900s, below in the 2000s.
  Moment century = when;
  century.year = (when.year % 100 >= 70 ? 1900 : 2000) + when.year % 100;
  FUZZ_CHECK(ParseHttpDate(Format("RFC850", when, kLongDays[weekday])) == Reference(century));

  // A 503 holding the run back until `when`, measured against its Date.
  const std::optional<std::int64_t> date = Reference(served);
  const std::string head = std::string(in.Byte() & 1 ? "HTTP/1.1 503 Service Unavailable"
                                                     : "HTTP/1.1 429 Too Many Requests");
  const Text response(head + "\r\nDate: " + Format("IMF", served, "Mon") +
                      "\r\nRetry-After: " + Format("IMF", when, "Tue") + "\r\n");
  int wanted = 0;
  if (expected) wanted = Clamp(*expected - (date ? *date : now));
  FUZZ_CHECK(RetryAfterDelayMs(response, now) == wanted);

  // Whole seconds, any number of digits.
  const unsigned seconds = static_cast<unsigned>(in.Byte()) << 4 | in.Byte();
  const Text delay(head + "\r\nRetry-After: " + std::string(in.Byte() % 4, '0') +
                   std::to_string(seconds) + "\r\n");
  FUZZ_CHECK(RetryAfterDelayMs(delay, now) == Clamp(seconds));
}

}  // namespace
}  // namespace cr

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cr::FuzzInput in(data, size);
  cr::Run(in);
  return 0;
}
