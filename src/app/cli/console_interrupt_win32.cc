// The interrupt handler and the interruptible pause on Windows.
//
// The console's control events arrive on a thread of their own: Ctrl-C and
// Ctrl-Break stand for SIGINT, closing the console window (or the session
// ending) for SIGTERM. The handler sets the flag, which also ends the
// request in flight through its guard, and an event; a pause is one wait
// on that event for the time left to its deadline, rounded up to whole
// milliseconds so that the wait never returns early and spins.
//
// After a close event the system ends the process as soon as the handler
// returns, so the handler waits there, within the few seconds the system
// allows, while the run stops and the command writes what it has to write;
// the process then ends from its main thread.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include "app/cli/console_window.h"

namespace cr {

namespace {

constexpr DWORD kCloseWaitMs = 4500;

HANDLE g_wake = nullptr;

void Note(int signal) {
  NoteInterrupt(signal);
  if (g_wake != nullptr) SetEvent(g_wake);
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // A second one goes to the default handler, which ends the process.
      if (Interrupted()) return FALSE;
      Note(SIGINT);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      Note(SIGTERM);
      Sleep(kCloseWaitMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void InstallInterruptHandler() {
  if (g_wake == nullptr) g_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void InterruptibleSleepUntil(std::chrono::steady_clock::time_point deadline) {
  while (!Interrupted()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    const DWORD ms = static_cast<DWORD>(
        std::min<long long>(left.count(), static_cast<long long>(INFINITE - 1)));
    if (g_wake != nullptr) {
      WaitForSingleObject(g_wake, ms);
    } else {
      Sleep(ms);
    }
  }
}

void InterruptibleSleep(int ms) {
  if (ms <= 0 || Interrupted()) return;
  InterruptibleSleepUntil(std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(ms));
}

}  // namespace cr
