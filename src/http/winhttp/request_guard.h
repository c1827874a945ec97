// The limits every request of the program runs under, and the guard that
// enforces them while a request blocks its thread.
//
// A request has an overall deadline and may be told to stop (the operator
// pressed Ctrl-C, the service is being stopped). The fetches check both
// between the pieces of a body they read, so a server that drips bytes
// ends its request at the deadline with what arrived. A call that blocks
// inside the platform (connecting, waiting for headers, a read on a silent
// connection) cannot check anything itself: the guard, watching from
// another thread, closes the request's handle, which makes the blocked call
// fail at once. Both platforms' request services end a pending call when
// its handle is closed from another thread, and so do the POSIX layers.
#ifndef CACHE_REBUILDER_HTTP_WINHTTP_REQUEST_GUARD_H_
#define CACHE_REBUILDER_HTTP_WINHTTP_REQUEST_GUARD_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace cr {

// The most a request may last, in seconds, when the caller sets nothing.
constexpr int kDefaultRequestSeconds = 120;
// The most bytes of a body that is kept (the sitemap, a column page, the
// command line's fetch); past it the reading stops.
constexpr std::int64_t kDefaultMaxBodyBytes = 256LL << 20;

// A stop request that a signal handler or a console handler may raise.
// Lock-free, so setting it is safe in a signal handler.
using StopFlag = std::atomic<bool>;
static_assert(StopFlag::is_always_lock_free,
              "the stop flag is set from signal handlers");

class RequestGuard {
 public:
  using Clock = std::chrono::steady_clock;

  // Who looks at the stop flag while a call blocks.
  enum class StopLook {
    // The watching thread looks every tenth of a second.
    kWatcher,
    // The guarded calls do: every call of this thread that blocks wakes
    // at least every tenth of a second and calls BlockedCallWoke, which
    // hands a raised flag of this thread's guard over. The watcher then
    // sleeps until the deadline, and a request that ends first costs it
    // nothing: it does not even start before such a guard has been armed
    // for a second.
    kBlockedCalls,
  };

  // Starts watching: once `seconds` (below 1: kDefaultRequestSeconds) have
  // passed plus a second's grace, or once *stop (may be null) is true,
  // `cancel` runs once on the watching thread, unless Disarm ran first.
  RequestGuard(int seconds, const StopFlag* stop, std::function<void()> cancel,
               StopLook look = StopLook::kWatcher);
  // Disarms.
  ~RequestGuard();
  RequestGuard(const RequestGuard&) = delete;
  RequestGuard& operator=(const RequestGuard&) = delete;

  // After this returns `cancel` is not running and never will.
  void Disarm();
  // True when `cancel` ran.
  bool Fired() const;
  // True when the deadline has passed or the stop flag is set: the caller
  // should stop reading now.
  bool Expired() const;

 private:
  // Armed at `now`, read once for the deadline and the watcher's start.
  RequestGuard(Clock::time_point now, int seconds, const StopFlag* stop,
               std::function<void()> cancel, StopLook look);

  Clock::time_point deadline_;
  const StopFlag* stop_;
  std::uint64_t id_ = 0;
  std::atomic<bool> fired_{false};
  // This thread's guard looked at by its blocked calls before this one.
  RequestGuard* outer_ = nullptr;
  bool looked_by_calls_ = false;
  // For a kBlockedCalls guard: when it, or a guard of this thread armed
  // before it, needs the watching thread running.
  Clock::time_point watch_from_ = Clock::time_point::max();
};

// The stop flag of this thread's armed kBlockedCalls guard; null when there
// is none or it has no flag.
const StopFlag* StopFlagOfThisThread();
// Tells the watcher that this thread's guard's stop flag is set, so that
// it runs the guard's `cancel` now, as it would have on its own look.
void HandOverStopOfThisThread();

// What a kBlockedCalls call does each time it wakes: hands this thread's
// raised stop flag over, and starts the watcher once this thread's guard
// has gone a second without it.
void BlockedCallWoke();
// The same, for a call that has just read the clock itself.
void BlockedCallWoke(RequestGuard::Clock::time_point now);

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_WINHTTP_REQUEST_GUARD_H_
