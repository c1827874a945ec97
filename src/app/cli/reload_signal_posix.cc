// SIGHUP sets a flag that the daemon's loop takes.
#include "app/cli/reload_signal.h"

#include <signal.h>

#include <atomic>

namespace cr {

namespace {

std::atomic<bool> g_reload{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnReloadSignal(int /*signal*/) { g_reload.store(true); }

}  // namespace

void InstallReloadHandler() {
  struct sigaction action {};
  action.sa_handler = OnReloadSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &action, nullptr);
}

bool TakeReload() { return g_reload.exchange(false); }

}  // namespace cr
