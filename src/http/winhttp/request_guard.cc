// RequestGuard: one watching thread for every guarded request of the
// process.
//
// Starting a thread per request would cost more than many loopback
// requests take, so the guards register with one watcher that sleeps until
// the nearest deadline, or in short slices while some guard has a stop
// flag to look at (a flag set by a signal handler cannot wake a thread).
// Most requests end long before their first look is due, so the watcher
// sleeps on an alarm that the requesting threads set and clear themselves:
// such a request wakes no thread at all. Where the platform gives no
// alarm, a condition variable stands in, at the cost of the wake-ups.
// Nor does the watcher start for guards whose blocked calls wake by
// themselves (StopLook::kBlockedCalls) until one of them has been armed
// for a second: a run whose requests all end sooner, as most do, starts
// no thread for them. Their deadlines are at least a second further away.
// The watcher runs `cancel` while it holds its lock, so Disarm, which takes
// the same lock, returns only once a running `cancel` has finished.
#include "http/winhttp/request_guard.h"

#include "http/winhttp/request_guard_alarm.h"

#include <algorithm>
#include <condition_variable>
#include <utility>
#include <vector>
#include <mutex>
#include <thread>

namespace cr {

namespace {

// How often a stop flag is looked at; well inside the second in which a
// stopped request must end.
constexpr auto kStopPollInterval = std::chrono::milliseconds(100);
// A blocked call is cancelled this long after the deadline, so that a body
// still flowing at the deadline ends in the reading loop with its headers
// and bytes, not in a closed handle.
constexpr auto kGrace = std::chrono::seconds(1);
// An alarm further away than this is not taken back when the last guard
// goes (see Watcher::Remove).
constexpr auto kLeaveArmed = std::chrono::seconds(10);
// How long a guard whose blocked calls wake by themselves goes without
// the watcher; well before its deadline plus the grace.
constexpr auto kWatchAfter = std::chrono::seconds(1);

// This thread's armed guard whose blocked calls look at its stop flag.
thread_local RequestGuard* tls_looked_guard = nullptr;
thread_local const StopFlag* tls_looked_stop = nullptr;
// When that guard needs the watcher running (max: no such guard).
thread_local RequestGuard::Clock::time_point tls_watch_from =
    RequestGuard::Clock::time_point::max();

class Watcher {
 public:
  using Clock = RequestGuard::Clock;

  struct Entry {
    Clock::time_point cancel_at;
    const StopFlag* stop;
    std::function<void()> cancel;
    std::atomic<bool>* fired;
    // False when the guarded calls look at `stop` themselves.
    bool polls_stop;
  };

  static Watcher& Get() {
    // Never destroyed: requests may still be guarded while the process
    // exits.
    static Watcher* watcher = new Watcher();
    return *watcher;
  }

  std::uint64_t Add(Entry entry) {
    std::lock_guard<std::mutex> lock(mu_);
    // A guard of blocked calls that wake by themselves starts the watcher
    // through StartIfNeeded once it is needed.
    if (entry.polls_stop) StartLocked();
    const std::uint64_t id = ++last_id_;
    // The watcher is woken only when it would otherwise sleep past this
    // guard's first look: most requests end long before their deadline,
    // and a wake-up per request would cost more than the guard itself.
    Clock::time_point first = entry.cancel_at;
    if (entry.stop != nullptr && entry.polls_stop) {
      first = std::min(first, Clock::now() + kStopPollInterval);
    }
    entries_.emplace_back(id, std::move(entry));
    if (first < next_wake_) {
      if (alarm_.ok()) {
        next_wake_ = first;
        alarm_.ArmAt(first);
      } else {
        cv_.notify_one();
      }
    }
    return id;
  }

  void Remove(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == id) {
        entries_.erase(it);
        break;
      }
    }
    // The alarm set for this guard alone is taken back, so the watcher
    // sleeps on; with other guards left it wakes once and sets it anew.
    // An alarm at a deadline minutes away is left as it is: it wakes the
    // watcher once, and until then it serves the guards that come after
    // this one, whose deadlines are later, without a call to set it.
    if (entries_.empty() && alarm_.ok() && next_wake_ != Clock::time_point::max() &&
        next_wake_ - Clock::now() < kLeaveArmed) {
      next_wake_ = Clock::time_point::max();
      alarm_.Disarm();
    }
  }

  bool Started() const { return started_.load(std::memory_order_acquire); }

  // Starts the watching thread unless it runs already.
  void StartIfNeeded() {
    if (Started()) return;
    std::lock_guard<std::mutex> lock(mu_);
    StartLocked();
  }

  // Makes the watcher look at its guards now.
  void WakeNow() {
    std::lock_guard<std::mutex> lock(mu_);
    StartLocked();
    if (alarm_.ok()) {
      next_wake_ = Clock::now();
      alarm_.ArmAt(next_wake_);
    } else {
      cv_.notify_one();
    }
  }

 private:
  void StartLocked() {
    if (started_.load(std::memory_order_relaxed)) return;
    std::thread([this] { Loop(); }).detach();
    started_.store(true, std::memory_order_release);
  }

  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (entries_.empty()) {
        next_wake_ = Clock::time_point::max();
        Sleep(lock);
        continue;
      }
      const Clock::time_point now = Clock::now();
      Clock::time_point wake = Clock::time_point::max();
      for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& e = it->second;
        const bool stop = e.stop != nullptr && e.stop->load();
        if (stop || now >= e.cancel_at) {
          e.fired->store(true);
          e.cancel();
          it = entries_.erase(it);
          continue;
        }
        if (e.cancel_at < wake) wake = e.cancel_at;
        if (e.stop != nullptr && e.polls_stop && now + kStopPollInterval < wake) {
          wake = now + kStopPollInterval;
        }
        ++it;
      }
      if (wake == Clock::time_point::max()) continue;
      next_wake_ = wake;
      Sleep(lock);
    }
  }

  // Sleeps until next_wake_ (max: until a guard is added), or less.
  void Sleep(std::unique_lock<std::mutex>& lock) {
    if (!alarm_.ok()) {
      if (next_wake_ == Clock::time_point::max()) {
        cv_.wait(lock);
      } else {
        cv_.wait_until(lock, next_wake_);
      }
      return;
    }
    if (next_wake_ == Clock::time_point::max()) {
      alarm_.Disarm();
    } else {
      alarm_.ArmAt(next_wake_);
    }
    lock.unlock();
    alarm_.Wait();
    lock.lock();
  }

  std::mutex mu_;
  WatcherAlarm alarm_;
  std::condition_variable cv_;
  // Set once, under mu_; read without it by Started.
  std::atomic<bool> started_{false};
  std::uint64_t last_id_ = 0;
  // When the watcher wakes next by itself; max while it waits for a guard.
  Clock::time_point next_wake_ = Clock::time_point::max();
  // The armed guards, oldest first: as many as requests in flight, so a
  // vector searched end to end costs less than a tree node per request.
  std::vector<std::pair<std::uint64_t, Entry>> entries_;
};

}  // namespace

RequestGuard::RequestGuard(int seconds, const StopFlag* stop,
                           std::function<void()> cancel, StopLook look)
    : RequestGuard(Clock::now(), seconds, stop, std::move(cancel), look) {}

RequestGuard::RequestGuard(Clock::time_point now, int seconds, const StopFlag* stop,
                           std::function<void()> cancel, StopLook look)
    : deadline_(now + std::chrono::seconds(seconds >= 1 ? seconds : kDefaultRequestSeconds)),
      stop_(stop) {
  const bool by_calls = look == StopLook::kBlockedCalls;
  id_ = Watcher::Get().Add(
      Watcher::Entry{deadline_ + kGrace, stop, std::move(cancel), &fired_, !by_calls});
  if (by_calls) {
    looked_by_calls_ = true;
    outer_ = tls_looked_guard;
    // The earliest of this thread's guards: an outer one needs the
    // watcher first.
    watch_from_ = now + kWatchAfter;
    if (outer_ != nullptr) watch_from_ = std::min(watch_from_, outer_->watch_from_);
    tls_looked_guard = this;
    tls_looked_stop = stop;
    tls_watch_from = watch_from_;
  }
}

RequestGuard::~RequestGuard() { Disarm(); }

void RequestGuard::Disarm() {
  if (id_ == 0) return;
  Watcher::Get().Remove(id_);
  id_ = 0;
  if (!looked_by_calls_) return;
  if (tls_looked_guard == this) {
    tls_looked_guard = outer_;
    tls_looked_stop = outer_ != nullptr ? outer_->stop_ : nullptr;
    tls_watch_from = outer_ != nullptr ? outer_->watch_from_ : Clock::time_point::max();
    return;
  }
  // A guard armed after this one is still armed: this one leaves the
  // thread's chain, so that none of them is left pointing at it.
  for (RequestGuard* g = tls_looked_guard; g != nullptr; g = g->outer_) {
    if (g->outer_ == this) {
      g->outer_ = outer_;
      break;
    }
  }
}

const StopFlag* StopFlagOfThisThread() { return tls_looked_stop; }

void HandOverStopOfThisThread() { Watcher::Get().WakeNow(); }

void BlockedCallWoke() {
  if (tls_looked_guard == nullptr) return;
  BlockedCallWoke(RequestGuard::Clock::now());
}

void BlockedCallWoke(RequestGuard::Clock::time_point now) {
  if (tls_looked_guard == nullptr) return;
  if (tls_looked_stop != nullptr && tls_looked_stop->load()) {
    HandOverStopOfThisThread();
    return;
  }
  Watcher& watcher = Watcher::Get();
  if (!watcher.Started() && now >= tls_watch_from) watcher.StartIfNeeded();
}

bool RequestGuard::Fired() const { return fired_.load(); }

bool RequestGuard::Expired() const {
  return (stop_ != nullptr && stop_->load()) || Clock::now() >= deadline_;
}

}  // namespace cr
