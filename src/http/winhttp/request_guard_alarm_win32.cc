// The watcher's alarm on Windows: an auto-reset waitable timer, set with
// the time left to the armed point. A cancelled timer never signals, so a
// wait on it sleeps until the next setting.
#include "http/winhttp/request_guard_alarm.h"

#include <windows.h>

namespace cr {

WatcherAlarm::WatcherAlarm() : timer_(CreateWaitableTimerW(nullptr, FALSE, nullptr)) {}

WatcherAlarm::~WatcherAlarm() {
  if (timer_ != nullptr) CloseHandle(static_cast<HANDLE>(timer_));
}

bool WatcherAlarm::ok() const { return timer_ != nullptr; }

void WatcherAlarm::ArmAt(Clock::time_point when) {
  // A negative due time is relative, in 100-nanosecond units.
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(when - Clock::now());
  LARGE_INTEGER due;
  due.QuadPart = left.count() > 100 ? -(left.count() / 100) : -1;
  SetWaitableTimer(static_cast<HANDLE>(timer_), &due, 0, nullptr, nullptr, FALSE);
}

void WatcherAlarm::Disarm() { CancelWaitableTimer(static_cast<HANDLE>(timer_)); }

void WatcherAlarm::Wait() { WaitForSingleObject(static_cast<HANDLE>(timer_), INFINITE); }

}  // namespace cr
