// Arming a timerfd on the monotonic clock (the steady clock's own) at an
// absolute time, for the request guards' watcher.
#ifndef CACHE_REBUILDER_SYSTEM_CLOCK_TIMER_POSIX_H_
#define CACHE_REBUILDER_SYSTEM_CLOCK_TIMER_POSIX_H_

#include <sys/timerfd.h>
#include <time.h>

#include <chrono>

namespace cr {

// Makes the timerfd `fd` (made on CLOCK_MONOTONIC) fire once `when` has
// passed, replacing any earlier setting. A time at or before the clock's
// start fires at once: an all-zero value would disarm the timer instead.
// False when the timer cannot be set.
inline bool ArmClockTimerAt(int fd, std::chrono::steady_clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  itimerspec setting{};
  if (ns.count() <= 0) {
    setting.it_value.tv_nsec = 1;
  } else {
    setting.it_value.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
    setting.it_value.tv_nsec = static_cast<long>(ns.count() % 1000000000);
  }
  return timerfd_settime(fd, TFD_TIMER_ABSTIME, &setting, nullptr) == 0;
}

}  // namespace cr

#endif  // CACHE_REBUILDER_SYSTEM_CLOCK_TIMER_POSIX_H_
