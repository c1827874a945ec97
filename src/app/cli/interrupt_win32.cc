// The interrupt handler on Windows: the console's control events.
//
// Ctrl-C and Ctrl-Break stand for SIGINT, closing the console window (or
// the session ending) for SIGTERM. The handler runs on a thread of its own;
// it sets the flag that ends the request in flight and the run. After a
// close event the system ends the process as soon as the handler returns,
// so the handler waits there, within the few seconds the system allows,
// while the run stops and the command writes what it has to write; the
// process then ends from its main thread.
#include <windows.h>

#include <csignal>

#include "app/cli/console_window.h"

namespace cr {

namespace {

constexpr DWORD kCloseWaitMs = 4500;

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // A second one goes to the default handler, which ends the process.
      if (Interrupted()) return FALSE;
      NoteInterrupt(SIGINT);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      NoteInterrupt(SIGTERM);
      Sleep(kCloseWaitMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void InstallInterruptHandler() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

}  // namespace cr
