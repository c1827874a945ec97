// The interrupt flag and the interruptible pause on Windows.
//
// Ctrl-C and Ctrl-Break reach the C runtime's signal handler on a thread of
// their own; it sets the flag and an event, and a pause is one wait on
// that event for the time left to its deadline, rounded up to whole
// milliseconds so that the wait never returns early and spins.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include "app/cli/console_window.h"

namespace cr {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
HANDLE g_wake = nullptr;

extern "C" void OnInterruptSignal(int signal) {
  g_interrupted = 1;
  if (g_wake != nullptr) SetEvent(g_wake);
  // The next signal of this kind is not caught: a second Ctrl-C ends a run
  // stuck in a slow request at once.
  std::signal(signal, SIG_DFL);
}

}  // namespace

void InstallInterruptHandler() {
  if (g_wake == nullptr) g_wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::signal(SIGINT, OnInterruptSignal);
  std::signal(SIGTERM, OnInterruptSignal);
}

bool Interrupted() { return g_interrupted != 0; }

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
