// Durations, times of day and when a schedule is next due.
#include "form/schedule.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "system/files.h"

namespace cr {

namespace {

// 31,622,400,000 ms, beyond 32 bits, hence the LL at the start of the product. ParseDurationMs
// holds each number, each piece and the total against it.
constexpr std::int64_t kLongestDurationMs = 366LL * 24 * 3600 * 1000;

// `minutes` after the local midnight of the day `days` after the one `t`
// falls on; mktime settles a time that a clock change skips or repeats.
std::optional<WallClock::time_point> LocalTimeOfDay(WallClock::time_point t, int days,
                                                    int minutes) {
  std::tm local{};
  if (!LocalCalendar(WallClock::to_time_t(t), &local)) return std::nullopt;
  // The day may run past the end of the month; mktime carries it over, so January 31 plus one day
  // becomes February 1.
  local.tm_mday += days;
  local.tm_hour = minutes / 60;
  local.tm_min = minutes % 60;
  local.tm_sec = 0;
  // With -1 mktime works out for itself whether daylight saving time applies on the target day.
  // Keeping the flag of the day `t` falls on would move the result by an hour across a clock
  // change.
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;
  return WallClock::from_time_t(when);
}

}  // namespace

// Adds up the pieces from left to right: "1h30m" is 3600000 + 1800000 = 5400000 ms. Units may come
// in any order and may repeat, so "30m1h" gives the same.
std::optional<std::int64_t> ParseDurationMs(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::int64_t total = 0;
  size_t i = 0;
  while (i < text.size()) {
    std::int64_t number = 0;
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      number = number * 10 + (text[i] - '0');
      // Tested after each digit, so `number` is at most the limit when it is next multiplied by
      // ten, and a long row of digits cannot overflow.
      if (number > kLongestDurationMs) return std::nullopt;
      ++i;
    }
    // Refuses a piece without digits ("h") and a number without a unit ("90"); past this point
    // text[i] is a character of the string.
    if (i == digits || i == text.size()) return std::nullopt;
    std::int64_t unit = 0;
    switch (text[i]) {
      case 's': unit = 1000; break;
      case 'm': unit = 60 * 1000; break;
      case 'h': unit = 3600 * 1000; break;
      case 'd': unit = 24 * 3600 * 1000; break;
      default: return std::nullopt;
    }
    ++i;
    // Dividing the limit tests the product before it is computed. For days the quotient is 366, so
    // "366d" passes and "367d" does not.
    if (number > kLongestDurationMs / unit) return std::nullopt;
    total += number * unit;
    if (total > kLongestDurationMs) return std::nullopt;
  }
  // Zero pieces are read like others, so "0s" or "0h0m" gets this far and is refused here.
  if (total <= 0) return std::nullopt;
  return total;
}

std::optional<int> ParseTimeOfDay(const std::string& text) {
  // The exact length makes the fixed positions below valid and the leading zero compulsory:
  // "03:30" gives 210, "3:30" is refused.
  if (text.size() != 5 || text[2] != ':') return std::nullopt;
  for (size_t i : {0, 1, 3, 4}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const int hours = (text[0] - '0') * 10 + (text[1] - '0');
  const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  return hours * 60 + minutes;
}

std::optional<WallClock::time_point> NextDue(const Schedule& schedule,
                                             std::optional<WallClock::time_point> lastDue,
                                             WallClock::time_point now) {
  if (!lastDue) return now;
  switch (schedule.kind) {
    case ScheduleKind::kEvery:
    case ScheduleKind::kContinuous: {
      // Without a period the next due time would be `lastDue` itself, and the schedule would fall
      // due again without end.
      if (schedule.periodMs <= 0) return std::nullopt;
      const WallClock::time_point next = *lastDue + std::chrono::milliseconds(schedule.periodMs);
      // Last due at 10:00 with a period of one hour and seen at 13:20, the answer is 13:20: one
      // run for the three hours missed.
      return std::max(next, now);
    }
    case ScheduleKind::kAt: {
      // The first listed time after both the last due time and now: a
      // daemon that was busy past several of them runs once.
      const WallClock::time_point after = std::max(*lastDue, now);
      std::optional<WallClock::time_point> best;
      // Day 0 finds a time still to come today, day 1 one of tomorrow when today's have passed,
      // and day 2 is a reserve for times that could not be converted. The search ends with the
      // first day that has a match; an empty list gives nullopt.
      for (int days = 0; days <= 2 && !best; ++days) {
        for (int minutes : schedule.atMinutes) {
          const auto t = LocalTimeOfDay(after, days, minutes);
          // Strictly later than `after`, so the time that has just been served is not returned
          // again. Comparing the instants finds the earliest whatever the order of the list.
          if (t && *t > after && (!best || *t < *best)) best = t;
        }
      }
      return best;
    }
  }
  return std::nullopt;
}

std::string FormatScheduleDuration(std::int64_t ms) {
  if (ms <= 0) return "0s";
  std::string out;
  // A value with a fraction of a second is written whole in milliseconds, so 90500 gives "90500ms"
  // and nothing is rounded away.
  if (ms % 1000 != 0) return std::to_string(ms) + "ms";
  std::int64_t s = ms / 1000;
  const std::int64_t d = s / 86400;
  s %= 86400;
  const std::int64_t h = s / 3600;
  s %= 3600;
  const std::int64_t m = s / 60;
  s %= 60;
  // Parts that are zero are left out: 90000 gives "1m30s" and 86400000 gives "1d". At least one
  // part remains, since `ms` is a whole number of seconds above 0 here.
  if (d > 0) out += std::to_string(d) + "d";
  if (h > 0) out += std::to_string(h) + "h";
  if (m > 0) out += std::to_string(m) + "m";
  if (s > 0) out += std::to_string(s) + "s";
  return out;
}

std::string DescribeSchedule(const Schedule& schedule) {
  std::string out = schedule.wholeSite ? "all" : "today";
  switch (schedule.kind) {
    case ScheduleKind::kEvery:
      out += " every " + FormatScheduleDuration(schedule.periodMs);
      break;
    case ScheduleKind::kAt: {
      out += " at ";
      bool first = true;
      for (int minutes : schedule.atMinutes) {
        char buffer[8];
        // The remainder by 100 keeps the hour to two digits, so "HH:MM" and its terminating NUL
        // fit the buffer.
        std::snprintf(buffer, sizeof buffer, "%02d:%02d", minutes / 60 % 100, minutes % 60);
        out += (first ? "" : ",") + std::string(buffer);
        first = false;
      }
      break;
    }
    case ScheduleKind::kContinuous:
      out += schedule.periodMs > 0
                 ? " continuous (every " + FormatScheduleDuration(schedule.periodMs) + ")"
                 : " continuous (one run: the period is not above 0)";
      break;
  }
  return out;
}

}  // namespace cr
