// The main window's state without a screen, for the command line: the
// controls' texts, check marks, disabled states, captions and the timer's
// period held in memory, plus a desktop that prints message boxes and an
// interrupt flag (Ctrl-C) that the window reports as "closed".
//
// The timer 时钟1 is emulated: ticks fall due every period from the moment
// it was set; a tick is delivered when the command's loop or a run's event
// processing finds it due, and ticks missed meanwhile are dropped, not
// queued, so at most one is pending.
#ifndef CACHE_REBUILDER_APP_CLI_CONSOLE_WINDOW_H_
#define CACHE_REBUILDER_APP_CLI_CONSOLE_WINDOW_H_

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include "form/window.h"
#include "http/winhttp/request_guard.h"
#include "system/desktop.h"
#include "text/text.h"

namespace cr {

class MainForm;

// SIGINT, SIGTERM, SIGHUP and SIGUSR1 (POSIX) set the interrupt flag; a
// second signal of the same
// kind ends the process as usual. On Windows, Ctrl-C and Ctrl-Break count
// as SIGINT and closing the console as SIGTERM (console_interrupt_*.cc).
void InstallInterruptHandler();
bool Interrupted();
// The flag itself, for the run's requests: set, it ends the one in flight.
const StopFlag& InterruptFlag();
// The signal that set the flag (SIGINT or SIGTERM), 0 while it is clear.
int InterruptSignal();
// Sets the flag for `signal`; the first signal is the one remembered.
// Safe in a signal handler.
void NoteInterrupt(int signal);

class ConsoleWindow : public Window {
 public:
  using Clock = std::chrono::steady_clock;

  // The design-time state: edit boxes hold their designed texts, both
  // check boxes are unchecked, buttons are enabled with their designed
  // captions, the timer is stopped.
  ConsoleWindow();

  void AttachForm(MainForm* form) { form_ = form; }

  Text GetControlText(Control control) override;
  void SetControlText(Control control, const Text& text) override;
  bool IsChecked(Control control) override;
  void SetChecked(Control control, bool checked) override;
  bool IsDisabled(Control control) override;
  void SetDisabled(Control control, bool disabled) override;
  void SetCaption(Control control, const Text& caption) override;
  void SetTimerPeriod(Control timer, int periodMs) override;
  // True once the process has been interrupted.
  bool IsClosed() override { return Interrupted(); }

  // The operator's click: a check box toggles itself first, then the
  // form's handler runs.
  void Click(Control control);

  int TimerPeriod() const { return timerPeriod_; }
  // When the next tick falls due; only meaningful while the period is
  // above 0.
  Clock::time_point NextTick() const { return nextTick_; }
  // Delivers a tick to the form when one is due; true when it did.
  bool DeliverDueTick();

 private:
  std::map<Control, Text> texts_;
  std::map<Control, bool> checked_;
  std::map<Control, bool> disabled_;
  int timerPeriod_ = 0;
  Clock::time_point nextTick_{};
  MainForm* form_ = nullptr;
};

// The command line's desktop: each box's text goes to `out` as one UTF-8
// line and is answered OK; pauses end early once interrupted (the run then
// stops before its next request); event processing delivers a due tick of
// the window's timer.
class CliDesktop : public Desktop {
 public:
  CliDesktop(ConsoleWindow& window, std::FILE* out) : window_(window), out_(out) {}

  // Called before a box's line is printed (the progress line clears
  // itself there).
  void SetBeforePrint(std::function<void()> hook) { beforePrint_ = std::move(hook); }
  // The texts of the boxes shown so far, in order.
  const std::vector<Text>& Messages() const { return messages_; }

  void SleepMs(int ms) override;
  void ProcessEvents() override;
  int ShowMessage(const Text& text, int flags, const Text& caption,
                  bool ownedByMainWindow) override;
  Text ProgramDirectory() override;

 private:
  ConsoleWindow& window_;
  std::FILE* out_;
  std::function<void()> beforePrint_;
  std::vector<Text> messages_;
};

// Sleeps until `ms` milliseconds have passed or the process is interrupted,
// whichever comes first; the thread wakes for nothing else (a negative
// value counts as 0). Returns at once when already interrupted.
void InterruptibleSleep(int ms);
// The same up to a point in time, to the clock's full precision.
void InterruptibleSleepUntil(std::chrono::steady_clock::time_point deadline);

}  // namespace cr

#endif  // CACHE_REBUILDER_APP_CLI_CONSOLE_WINDOW_H_
