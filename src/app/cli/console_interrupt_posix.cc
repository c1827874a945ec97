// The interrupt handler and the interruptible pause on POSIX.
//
// The signal handler sets the flag (which also ends the request in flight,
// through its guard) and writes one byte into a pipe that it
// alone writes to. A pause is one poll on the pipe's other end and on a
// timer armed with the pause's deadline on the monotonic clock: it ends
// when the deadline passes or the byte arrives, and nothing else wakes the
// thread except an unrelated signal, after which the wait resumes. A
// signal that arrives between the flag test and the poll still leaves its
// byte in the pipe, so no interrupt is ever slept through. The timer keeps
// the pause to its deadline within the thread's timer slack; a poll
// timeout would be allowed to overshoot by a thousandth of the pause.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "app/cli/console_window.h"
#include "system/clock_timer_posix.h"

namespace cr {

namespace {

int g_wakeRead = -1;
int g_wakeWrite = -1;
// The pauses' timer; the pauses are the main thread's alone.
int g_pauseTimer = -1;

extern "C" void OnInterruptSignal(int signal) {
  const int saved = errno;
  NoteInterrupt(signal);
  if (g_wakeWrite >= 0) {
    const char byte = 1;
    // The pipe never blocks; once it holds a byte, more add nothing.
    [[maybe_unused]] ssize_t ignored = write(g_wakeWrite, &byte, 1);
  }
  errno = saved;
}

timespec ToTimespec(std::chrono::nanoseconds left) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(secs.count());
  ts.tv_nsec = static_cast<long>((left - secs).count());
  return ts;
}

bool OpenWakePipe() {
  if (g_wakeRead >= 0) return true;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  g_wakeRead = fds[0];
  g_wakeWrite = fds[1];
  g_pauseTimer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  return true;
}

// Arms the pause timer at `deadline`; false when there is no timer or it
// cannot be set.
bool ArmPauseTimer(std::chrono::steady_clock::time_point deadline) {
  return g_pauseTimer >= 0 && ArmClockTimerAt(g_pauseTimer, deadline);
}

}  // namespace

void InstallInterruptHandler() {
  // Without the pipe a pause still ends at its deadline; only an interrupt
  // then waits for the next wake-up of the sleep.
  OpenWakePipe();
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
  // steady_clock is CLOCK_MONOTONIC, the timer's clock.
  const bool timed = g_wakeRead >= 0 && ArmPauseTimer(deadline);
  while (!Interrupted()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    const timespec left = ToTimespec(deadline - now);
    if (timed) {
      pollfd wake[2] = {{g_wakeRead, POLLIN, 0}, {g_pauseTimer, POLLIN, 0}};
      poll(wake, 2, -1);
    } else if (g_wakeRead >= 0) {
      pollfd wake{g_wakeRead, POLLIN, 0};
      ppoll(&wake, 1, &left, nullptr);
    } else {
      nanosleep(&left, nullptr);
    }
  }
}

void InterruptibleSleep(int ms) {
  if (ms <= 0 || Interrupted()) return;
  InterruptibleSleepUntil(std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(ms));
}

}  // namespace cr
