// The Win32 window that lists the last run's failures: a hint line, a
// read-only multi-line edit box holding one failure a line (selectable and
// copyable with the keyboard or the mouse), and the buttons "全部复制" and
// "关闭". It is owned by 窗口, is not modal, and is hidden rather than
// destroyed when closed, so it opens again where the operator left it.
#ifndef CACHE_REBUILDER_APP_WIN32_FAILURE_WINDOW_H_
#define CACHE_REBUILDER_APP_WIN32_FAILURE_WINDOW_H_

#include <windows.h>

#include <string>

namespace cr {

class FailureWindow {
 public:
  FailureWindow() = default;
  ~FailureWindow();
  FailureWindow(const FailureWindow&) = delete;
  FailureWindow& operator=(const FailureWindow&) = delete;

  // Shows the window with `text` (lines separated by CR LF), creating it
  // owned by `owner` on the first call. False when it could not be made.
  bool Show(HWND owner, const std::wstring& text);
  // Replaces the list while the window exists.
  void SetText(const std::wstring& text);

  HWND hwnd() const { return hwnd_; }
  HWND edit() const { return edit_; }
  HWND copyButton() const { return copy_; }
  HWND closeButton() const { return close_; }
  bool IsVisible() const { return hwnd_ != nullptr && IsWindowVisible(hwnd_); }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  void Layout();
  void CopyAll();

  HWND hwnd_ = nullptr;
  HWND hint_ = nullptr;
  HWND edit_ = nullptr;
  HWND copy_ = nullptr;
  HWND close_ = nullptr;
  HFONT font_ = nullptr;
  int dpi_ = 96;  // of the monitor the list was opened on
};

}  // namespace cr

#endif  // CACHE_REBUILDER_APP_WIN32_FAILURE_WINDOW_H_
