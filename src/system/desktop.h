// System services the window and the rebuild run use: pauses, pending-event
// processing, message boxes and the program's directory.
//
// The services sit behind the Desktop interface so that each front end (the
// Qt window, the Win32 window, the command line) supplies its own and the
// tests supply a fake that records. There is no process-wide desktop: the
// front end hands its own to the form and the runs, which use the console
// desktop (real sleeps, no events, boxes printed to stdout, OK answered)
// when they were given none.
#ifndef CACHE_REBUILDER_SYSTEM_DESKTOP_H_
#define CACHE_REBUILDER_SYSTEM_DESKTOP_H_

#include <cstdio>

#include "text/text.h"

namespace cr {

// Button codes returned by ShowMessage.
enum MessageButton {
  kButtonOk = 0,
  kButtonCancel = 1,
  kButtonAbort = 2,
  kButtonRetry = 3,
  kButtonIgnore = 4,
  kButtonYes = 5,
  kButtonNo = 6,
};

// Message-box style bits.
constexpr int kMessageOk = 0;
constexpr int kMessageOkCancel = 1;
constexpr int kMessageSystemModal = 0x1000;
constexpr int kMessageTaskModal = 0x2000;

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Pauses the calling thread for `ms` milliseconds; a negative value
  // counts as 0. A window's desktop keeps handling the window's events
  // meanwhile and returns early once the window has been closed; the
  // console desktops just wait.
  virtual void SleepMs(int ms) = 0;
  // Dispatches the pending window events, then returns; a quit request stays
  // pending. A window's desktop may return at once when it dispatched only
  // a few milliseconds ago (a tight loop calls this once per line).
  virtual void ProcessEvents() = 0;
  // Modal box; `flags` are the message-box style bits (the task-modal bit is
  // added unless the system-modal one is set). `ownedByMainWindow` is true
  // when the main window owns the box. Returns a MessageButton code; closing
  // a box that has Cancel counts as Cancel.
  virtual int ShowMessage(const Text& text, int flags, const Text& caption,
                          bool ownedByMainWindow) = 0;
  // The program file's directory, without a trailing separator. The bytes
  // are the platform's own path bytes.
  virtual Text ProgramDirectory() = 0;
};

// The console desktop: the default one, also usable by front ends that
// extend it. It holds no state.
Desktop& ConsoleDesktop();

// A box on `desktop` with the rules every front end's box follows: the
// task-modal bit is added unless the system-modal one is set, and an
// answer outside the button codes counts as OK. The default caption is
// "信息：".
int ShowMessage(Desktop& desktop, const Text& text, int flags);
int ShowMessage(Desktop& desktop, const Text& text, int flags, const Text& caption,
                bool ownedByMainWindow = false);
// The separator between directory and file name on this platform.
Text PathSeparator();

// How the console front ends show a message box: its text as one UTF-8
// line on `out`, flushed at once so it keeps its place among other output.
void PrintMessageLine(const Text& text, std::FILE* out);

}  // namespace cr

#endif  // CACHE_REBUILDER_SYSTEM_DESKTOP_H_
