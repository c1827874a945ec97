// Desktop services for the Win32 front end: the pause that keeps the
// window answering, paced pending-event processing, message boxes owned by 窗口 and the program's directory.
#include <windows.h>

#include <algorithm>
#include <chrono>

#include "app/win32/win32_window.h"

namespace cr {

namespace {

// Milliseconds since start-up; the tick count is read from memory the
// system keeps current, cheap enough for a check per sitemap line.
long long PacingClockMs() { return static_cast<long long>(GetTickCount64()); }

}  // namespace

void Win32Desktop::SleepMs(int ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
  bool quitPending = DispatchPending();
  // Each slice waits for a message or the slice's end, so input is handled
  // as it comes. The time left is rounded up: the last slice never asks for
  // 0 ms and spins on the clock.
  while (!PauseOver()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    const DWORD slice = static_cast<DWORD>(std::min<long long>(left.count(), kPauseSliceMs));
    if (quitPending) {
      // A pending quit message keeps the queue non-empty, so waiting on it
      // would return at once: the rest of the pause is a plain one.
      Sleep(slice);
      continue;
    }
    MsgWaitForMultipleObjectsEx(0, nullptr, slice, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    quitPending = DispatchPending();
  }
}

void Win32Desktop::ProcessEvents() {
  if (PacingClockMs() - lastDispatchMs_ < kEventPacingMs) return;
  DispatchPending();
}

bool Win32Desktop::DispatchPending() {
  MSG msg;
  bool quit = false;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The quit request belongs to the main loop: put it back and stop.
      PostQuitMessage(static_cast<int>(msg.wParam));
      quit = true;
      break;
    }
    HWND top = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (top == nullptr || !IsDialogMessageW(top, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  lastDispatchMs_ = PacingClockMs();
  return quit;
}

bool Win32Desktop::PauseOver() const {
  return owner_ != nullptr && (owner_->IsClosed() || owner_->StopRequested());
}

unsigned MessageBoxStyle(int flags) {
  unsigned style = static_cast<unsigned>(flags);
  if ((style & MB_SYSTEMMODAL) == 0) style |= MB_TASKMODAL;
  return style;
}

int ButtonCodeFromAnswer(int answer) {
  switch (answer) {
    case IDOK: return kButtonOk;
    case IDCANCEL: return kButtonCancel;
    case IDABORT: return kButtonAbort;
    case IDRETRY: return kButtonRetry;
    case IDIGNORE: return kButtonIgnore;
    case IDYES: return kButtonYes;
    case IDNO: return kButtonNo;
    default: return kButtonOk;
  }
}

int Win32Desktop::ShowMessage(const Text& text, int flags, const Text& caption,
                              bool ownedByMainWindow) {
  HWND owner = nullptr;
  if (ownedByMainWindow && owner_ != nullptr && IsWindow(owner_->hwnd())) {
    owner = owner_->hwnd();
  }
  const int answer =
      MessageBoxW(owner, TextToWide(text, codePage_).c_str(),
                  TextToWide(caption, codePage_).c_str(),
                  MessageBoxStyle(flags));
  return ButtonCodeFromAnswer(answer);
}

// The console desktop already knows the program file's directory (stepping
// over double-byte characters, whose second byte can be a backslash).
Text Win32Desktop::ProgramDirectory() {
  return ConsoleDesktop().ProgramDirectory();
}

}  // namespace cr
