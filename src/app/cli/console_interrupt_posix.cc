// The interrupt handler and the interruptible pause on POSIX.
//
// The signal handler sets the flag (which also ends the request in flight,
// through its guard) and writes one byte into a pipe that it
// alone writes to. A pause is one ppoll on the pipe's other end with the
// time left to the pause's deadline on the monotonic clock: it ends when
// the time is up or the byte arrives, and nothing else wakes the thread
// except an unrelated signal, after which the wait resumes with the time
// then left. A signal that arrives between the flag test and the ppoll
// still leaves its byte in the pipe, so no interrupt is ever slept through.
//
// The kernel may end a timed ppoll late by its timer slack, a thousandth of
// the wait (0.3 ms on the least page pause) and never more than 100 ms; a
// pause is a least time, so that is kept. A timer armed at the deadline
// instead (a timerfd beside the pipe) ends on the dot, but its arming and
// its wake-up of its own cost a sixth of the CPU of a kept-alive page
// request, whose every pause paid it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "app/cli/console_window.h"

namespace cr {

namespace {

int g_wakeRead = -1;
int g_wakeWrite = -1;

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
  return true;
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
  // steady_clock is CLOCK_MONOTONIC, the clock of ppoll's and nanosleep's
  // relative waits.
  while (!Interrupted()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    const timespec left = ToTimespec(deadline - now);
    if (g_wakeRead >= 0) {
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
