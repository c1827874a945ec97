// The watcher's alarm on Linux: a timerfd on the monotonic clock (the
// steady clock's own), armed with absolute times. A blocking read on it
// returns once the armed time has passed and keeps waiting while it is
// disarmed.
#include "http/winhttp/request_guard_alarm.h"

#include <errno.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "system/clock_timer_posix.h"

namespace cr {

WatcherAlarm::WatcherAlarm() : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)) {}

WatcherAlarm::~WatcherAlarm() {
  if (fd_ >= 0) close(fd_);
}

bool WatcherAlarm::ok() const { return fd_ >= 0; }

void WatcherAlarm::ArmAt(Clock::time_point when) { ArmClockTimerAt(fd_, when); }

void WatcherAlarm::Disarm() {
  const itimerspec off{};
  timerfd_settime(fd_, 0, &off, nullptr);
}

void WatcherAlarm::Wait() {
  std::uint64_t expirations = 0;
  while (read(fd_, &expirations, sizeof expirations) < 0 && errno == EINTR) {
  }
}

}  // namespace cr
