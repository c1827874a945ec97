// The interrupt handler and the interruptible pause on POSIX.
//
// The signal handler sets the flag (which also ends the request in flight,
// through its guard). A pause sleeps in clock_nanosleep to its deadline on
// the monotonic clock, as an absolute time: it ends on the dot (within the
// thread's timer slack, 50 us) or when a signal's handler runs, which the
// kernel never resumes the sleep after, and the flag is tested again. A
// signal that lands in the few instructions between the flag test and the
// sleep is seen when that sleep ends, so no sleep is longer than a second:
// an interrupt is never late by more.
//
// Two other waits were tried and cost more: a timerfd armed at the deadline
// and polled with a wake pipe (its arming and its wake-up of its own cost a
// sixth of the CPU of a kept-alive page request), and a timed ppoll on the
// pipe, which the kernel may end late by a thousandth of the wait (0.3 ms
// after every 300 ms pause, a third of a run's time beyond its pauses).
#include <errno.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include "app/cli/console_window.h"

namespace cr {

namespace {

// The longest single sleep of a pause (see above).
constexpr std::chrono::seconds kLongestSleep{1};

extern "C" void OnInterruptSignal(int signal) {
  const int saved = errno;
  NoteInterrupt(signal);
  errno = saved;
}

timespec ToTimespec(std::chrono::nanoseconds t) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(secs.count());
  ts.tv_nsec = static_cast<long>((t - secs).count());
  return ts;
}

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterruptSignal;
  sigemptyset(&action.sa_mask);
  // The next signal of the same kind is not caught: a second Ctrl-C ends a
  // run stuck in a slow request at once.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A hang-up (the terminal or the session went away) and SIGUSR1 would
  // otherwise end the process on the spot, with no summary and no report:
  // they stop the run as SIGTERM does.
  sigaction(SIGHUP, &action, nullptr);
  sigaction(SIGUSR1, &action, nullptr);
}

void InterruptibleSleepUntil(std::chrono::steady_clock::time_point deadline) {
  // steady_clock is CLOCK_MONOTONIC, the clock the sleep's absolute time is
  // on.
  while (!Interrupted()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    const auto until = std::min(deadline, now + kLongestSleep);
    const timespec at = ToTimespec(until.time_since_epoch());
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
  }
}

void InterruptibleSleep(int ms) {
  if (ms <= 0 || Interrupted()) return;
  InterruptibleSleepUntil(std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(ms));
}

}  // namespace cr
