// The interrupt handler and the interruptible pause on POSIX.
//
// The signal handler sets the flag (which also ends the request in flight,
// through its guard) and writes one byte into a pipe that it
// alone writes to. A pause is one ppoll on the pipe's other end with the
// time left to its deadline, in nanoseconds: it ends when the deadline
// passes or the byte arrives, and nothing else wakes the thread except an
// unrelated signal, after which the wait resumes with what is left. A
// signal that arrives between the flag test and the ppoll still leaves its
// byte in the pipe, so no interrupt is ever slept through.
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

bool OpenWakePipe() {
  if (g_wakeRead >= 0) return true;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  g_wakeRead = fds[0];
  g_wakeWrite = fds[1];
  return true;
}

timespec ToTimespec(std::chrono::nanoseconds left) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(secs.count());
  ts.tv_nsec = static_cast<long>((left - secs).count());
  return ts;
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
}

void InterruptibleSleepUntil(std::chrono::steady_clock::time_point deadline) {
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
