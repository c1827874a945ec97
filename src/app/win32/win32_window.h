// The native Win32 front end of the main window 窗口: real controls made
// with CreateWindowExW at the positions of kFormLayout, the form's handlers
// wired to their messages, and the window operations implemented on the
// controls. Texts cross between Text (code page 936) and the Unicode window
// functions through ActiveCodePage, so the window shows the same characters
// whatever the system's ANSI code page is.
#ifndef CACHE_REBUILDER_APP_WIN32_WIN32_WINDOW_H_
#define CACHE_REBUILDER_APP_WIN32_WIN32_WINDOW_H_

#include <windows.h>

#include <memory>
#include <string>

#include "form/main_form.h"
#include "form/window.h"
#include "system/desktop.h"
#include "text/text.h"

namespace cr {

// Text <-> UTF-16 through ActiveCodePage.
std::wstring TextToWide(const Text& text);
Text WideToText(const std::wstring& wide);

class Win32Window final : public Window {
 public:
  Win32Window();
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates 窗口 (768 x 359, hidden) and its controls, then runs the form's
  // created handler (only-today box checked, fields loaded). False when the
  // window could not be made.
  bool Create(HINSTANCE instance);
  void Show(int showCommand);

  // Dispatches messages until the quit message; returns its exit code.
  static int RunMessageLoop();

  HWND hwnd() const { return hwnd_; }
  // The control's window; null for the timer and once 窗口 is gone.
  HWND ControlHandle(Control control) const;
  // The designed target of the hyperlink labels.
  static const wchar_t* HyperlinkTarget();
  // Timer period now in force (0 when stopped).
  int timer_period() const { return timer_period_; }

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
  void OnCommand(int id, int code);
  bool IsHyperlink(HWND control) const;

  HWND hwnd_ = nullptr;
  HWND controls_[32] = {};
  HFONT font_ = nullptr;
  HFONT link_font_ = nullptr;
  int timer_period_ = 0;
  bool closed_ = false;
  std::unique_ptr<MainForm> form_;
};

// Desktop services of the window: Sleep, a PeekMessage loop for pending
// events, MessageBoxW owned by 窗口, the program file's directory.
class Win32Desktop final : public Desktop {
 public:
  // `owner` may be null (boxes then have no owner); not owned.
  explicit Win32Desktop(Win32Window* owner) : owner_(owner) {}
  void SleepMs(int ms) override;
  void ProcessEvents() override;
  int ShowMessage(const Text& text, int flags, const Text& caption,
                  bool ownedByMainWindow) override;
  Text ProgramDirectory() override;

 private:
  Win32Window* owner_;
};

// The flags MessageBoxW gets for our flags (task-modal unless
// system-modal), and the button code for its answer.
unsigned MessageBoxStyle(int flags);
int ButtonCodeFromAnswer(int answer);

}  // namespace cr

#endif  // CACHE_REBUILDER_APP_WIN32_WIN32_WINDOW_H_
