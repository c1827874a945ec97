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

namespace cr {

WatcherAlarm::WatcherAlarm() : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)) {}

WatcherAlarm::~WatcherAlarm() {
  if (fd_ >= 0) close(fd_);
}

bool WatcherAlarm::ok() const { return fd_ >= 0; }

void WatcherAlarm::ArmAt(Clock::time_point when) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  itimerspec spec{};
  if (ns.count() <= 0) {
    // Zero would disarm: the earliest time that still fires.
    spec.it_value.tv_nsec = 1;
  } else {
    spec.it_value.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(ns.count() % 1000000000);
  }
  timerfd_settime(fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void WatcherAlarm::Disarm() {
  const itimerspec spec{};
  timerfd_settime(fd_, 0, &spec, nullptr);
}

void WatcherAlarm::Wait() {
  std::uint64_t expirations = 0;
  while (read(fd_, &expirations, sizeof expirations) < 0 && errno == EINTR) {
  }
}

}  // namespace cr
