// The alarm the request guards' watcher sleeps on.
//
// The watcher must wake at the nearest deadline or stop-flag look, yet a
// request that ends long before it should cost no wake-up at all. A
// condition variable cannot take back a timed wait without waking its
// waiter, so the watcher sleeps on a kernel timer instead: the requesting
// threads arm it earlier or disarm it, which costs them one system call and
// leaves the watcher asleep.
#ifndef CACHE_REBUILDER_HTTP_WINHTTP_REQUEST_GUARD_ALARM_H_
#define CACHE_REBUILDER_HTTP_WINHTTP_REQUEST_GUARD_ALARM_H_

#include <chrono>

namespace cr {

class WatcherAlarm {
 public:
  using Clock = std::chrono::steady_clock;

  WatcherAlarm();
  ~WatcherAlarm();
  WatcherAlarm(const WatcherAlarm&) = delete;
  WatcherAlarm& operator=(const WatcherAlarm&) = delete;

  // False when the platform gave no timer; then none of the calls below
  // may be made and the watcher keeps to its condition variable.
  bool ok() const;
  // Makes Wait return once `when` has passed, replacing any earlier
  // setting. Any thread may call it while another waits.
  void ArmAt(Clock::time_point when);
  // Makes Wait sleep until the next ArmAt. A Wait already woken may still
  // return.
  void Disarm();
  // Sleeps until the armed time has passed; may also return early, so the
  // caller looks at the clock itself.
  void Wait();

 private:
#ifdef _WIN32
  void* timer_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_WINHTTP_REQUEST_GUARD_ALARM_H_
