// When a site's runs start: the [[schedule]] tables of a site file. A
// schedule runs once when the daemon starts and then as it says: every
// fixed interval, at given local times of each day, or continuously with the
// window's period (pages x delay + 10 minutes). A site's runs never overlap,
// so a run that falls due while the last one is still going starts when it
// ends, once, however many times it fell due meanwhile.
#ifndef CACHE_REBUILDER_FORM_SCHEDULE_H_
#define CACHE_REBUILDER_FORM_SCHEDULE_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cr {

enum class ScheduleKind {
  kEvery,       // every = "1h"
  kAt,          // at = ["03:30", ...]
  kContinuous,  // continuous = true
};

struct Schedule {
  bool wholeSite = false;  // mode = "all"; else today's updates
  ScheduleKind kind = ScheduleKind::kContinuous;
  // kEvery: the interval; kContinuous: the window's period for the site's
  // delay and pages (ContinuousPeriodMs), which may be 0 or less: then the
  // schedule makes its start run only, as the window's timer would.
  std::int64_t periodMs = 0;
  // kAt: minutes after local midnight, ascending, no repeats.
  std::vector<int> atMinutes;

  bool operator==(const Schedule&) const = default;
};

using WallClock = std::chrono::system_clock;

// A duration as a site file writes it: one or more pieces of a whole number
// and a unit (s, m, h, d), "90s", "30m", "1h30m", "1d". Nullopt for
// anything else, for 0 and for more than 366 days.
std::optional<std::int64_t> ParseDurationMs(const std::string& text);

// "HH:MM" (24-hour, two digits each) as minutes after midnight.
std::optional<int> ParseTimeOfDay(const std::string& text);

// When `schedule` is next due after a run that fell due at `lastDue`
// (nullopt: it has not run yet, so it is due at once, `now`), seen at
// `now`. For an interval that is lastDue + period, or `now` once that has
// passed (a late run does not catch up); for local times the first of
// them after lastDue (or after `now`, when that is later). Nullopt when it
// never runs again (a continuous schedule without a period).
std::optional<WallClock::time_point> NextDue(const Schedule& schedule,
                                             std::optional<WallClock::time_point> lastDue,
                                             WallClock::time_point now);

// "today every 1h", "all at 03:30,12:00", "today continuous (20m 0s)".
std::string DescribeSchedule(const Schedule& schedule);

// A duration as DescribeSchedule writes it: "1h", "1h30m", "45s", "250ms".
std::string FormatScheduleDuration(std::int64_t ms);

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_SCHEDULE_H_
