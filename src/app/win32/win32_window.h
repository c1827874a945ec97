// The native Win32 front end of the main window 窗口: real controls made
// with CreateWindowExW at the positions of kFormLayout, the form's handlers
// wired to their messages, and the window operations implemented on the
// controls. Texts cross between Text and the Unicode window functions in
// the code page the window was made with (the program's, 936), so the
// window shows the same characters whatever the system's ANSI code page is.
#ifndef CACHE_REBUILDER_APP_WIN32_WIN32_WINDOW_H_
#define CACHE_REBUILDER_APP_WIN32_WIN32_WINDOW_H_

#include <windows.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "app/win32/failure_window.h"
#include "form/main_form.h"
#include "form/run_status.h"
#include "form/window.h"
#include "http/port.h"
#include "system/desktop.h"
#include "text/text.h"

namespace cr {

// Text in `codePage` <-> UTF-16.
std::wstring TextToWide(const Text& text, unsigned codePage);
Text WideToText(const std::wstring& wide, unsigned codePage);

class Win32Window final : public Window {
 public:
  // `codePage`: the code page of the program's Text, for the window's
  // texts, its form and its runs, which share one HTTP port of the window's.
  explicit Win32Window(unsigned codePage);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates 窗口 (hidden) with a client area of 764 x 320 for the controls
  // and the status bar below them, then runs the form's created handler
  // (only-today box checked, fields loaded). False when the window could
  // not be made.
  bool Create(HINSTANCE instance);
  void Show(int showCommand);
  // The desktop the window's form and runs pause, process events and show
  // boxes on (not owned; null: the console desktop), and the settings file
  // they use (empty: the default one). Call before Create.
  void UseDesktop(Desktop* desktop, const Text& settingsFile = Text());

  // Dispatches messages until the quit message; returns its exit code.
  static int RunMessageLoop();

  HWND hwnd() const { return hwnd_; }
  unsigned codePage() const { return codePage_; }
  // The control's window; null for the timer and once 窗口 is gone.
  HWND ControlHandle(Control control) const;
  // What the hyperlink labels open: README.txt beside the program.
  static const wchar_t* HyperlinkTarget();
  // Timer period now in force (0 when stopped).
  int timer_period() const { return timer_period_; }
  // The status bar: its text control and the button that opens the failure
  // list; the whole text it shows; the list window (not made before the
  // button's first click).
  HWND status_label() const { return status_label_; }
  HWND failures_button() const { return failures_button_; }
  // The stop control, enabled while a run or the continuous mode can be
  // stopped (MainForm::CanStop).
  HWND stop_button() const { return stop_button_; }
  // The run in progress was asked to stop and has not ended yet.
  bool StopRequested() const { return form_ != nullptr && form_->StopRequested(); }
  Text StatusText() const { return status_text_; }
  const FailureWindow& failure_window() const { return failures_; }
  const RunStatus& status() const { return status_; }
  // Wall-clock time of the continuous mode's next run while 时钟1 runs.
  std::optional<std::time_t> next_run_time() const { return next_run_at_; }

  Text GetControlText(Control control) override;
  void SetControlText(Control control, const Text& text) override;
  bool IsChecked(Control control) override;
  void SetChecked(Control control, bool checked) override;
  bool IsDisabled(Control control) override;
  void SetDisabled(Control control, bool disabled) override;
  void SetCaption(Control control, const Text& caption) override;
  void SetTimerPeriod(Control timer, int periodMs) override;
  bool IsClosed() override { return closed_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  void CreateControls(HINSTANCE instance);
  // Places the controls and makes their fonts for the DPI in force.
  void ApplyDpi();
  // The window's outer rectangle (at 0, 0) for the designed client area.
  RECT OuterClientRect() const;
  void CreateStatusBar(HINSTANCE instance);
  void UpdateStatusBar();
  // The context every run of the form gets: the status bar, the code page
  // and the window's port.
  RunContext FormContext();
  void UpdateStopButton();
  void Stop();
  void ShowFailures();
  std::wstring FailureListWide() const;
  std::time_t NextTickTime() const;
  void OnCommand(int id, int code);
  bool IsHyperlink(HWND control) const;

  HWND hwnd_ = nullptr;
  HWND controls_[32] = {};
  HFONT font_ = nullptr;
  HFONT link_font_ = nullptr;
  int dpi_ = 96;  // of the monitor 窗口 is on
  int timer_period_ = 0;
  bool closed_ = false;
  HWND status_label_ = nullptr;
  HWND failures_button_ = nullptr;
  HWND stop_button_ = nullptr;
  Text status_text_;
  std::optional<std::time_t> next_run_at_;
  FailureWindow failures_;
  // Declared before the form, whose runs report to it.
  RunStatus status_;
  const unsigned codePage_;
  const std::unique_ptr<HttpPort> port_;
  std::unique_ptr<MainForm> form_;
};

// Desktop services of the window: MessageBoxW owned by 窗口, the program
// file's directory, a PeekMessage loop for pending events, paced so that a
// tight loop (one call per sitemap line) pays for it only every few
// milliseconds, and a pause that keeps dispatching messages while it waits
// and ends early once 窗口 has been closed.
class Win32Desktop final : public Desktop {
 public:
  // `owner` may be null (boxes then have no owner); not owned. The boxes'
  // texts are Text in `codePage`.
  Win32Desktop(Win32Window* owner, unsigned codePage) : owner_(owner), codePage_(codePage) {}
  // Waits until `ms` milliseconds have passed (negative counts as 0),
  // dispatching messages as they arrive and at least every kPauseSliceMs;
  // ends at once when 窗口 is closed or its stop control has asked the run
  // to stop.
  void SleepMs(int ms) override;
  // Dispatches the pending messages, unless the last dispatch (here or in
  // a pause) was less than kEventPacingMs ago. A quit message stays queued.
  void ProcessEvents() override;
  int ShowMessage(const Text& text, int flags, const Text& caption,
                  bool ownedByMainWindow) override;
  Text ProgramDirectory() override;

  static constexpr int kEventPacingMs = 5;
  static constexpr int kPauseSliceMs = 20;

 private:
  // True when a quit message is next (put back for the main loop).
  bool DispatchPending();
  // 窗口 was closed, or its run was asked to stop.
  bool PauseOver() const;

  Win32Window* owner_;
  unsigned codePage_;
  long long lastDispatchMs_ = -kEventPacingMs;
};

// The flags MessageBoxW gets for our flags (task-modal unless
// system-modal), and the button code for its answer.
unsigned MessageBoxStyle(int flags);
int ButtonCodeFromAnswer(int answer);

}  // namespace cr

#endif  // CACHE_REBUILDER_APP_WIN32_WIN32_WINDOW_H_
