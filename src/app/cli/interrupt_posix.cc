// The interrupt handler on POSIX systems: SIGINT and SIGTERM.
#include <signal.h>

#include "app/cli/console_window.h"

namespace cr {

namespace {

extern "C" void OnInterruptSignal(int signal) {
  NoteInterrupt(signal);
  // The next signal of this kind is not caught: a second Ctrl-C ends a run
  // at once, whatever it is doing.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signal, &dfl, nullptr);
}

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterruptSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls are restarted: the run notices the flag at its
  // next check, and the request in flight through its guard.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace cr
