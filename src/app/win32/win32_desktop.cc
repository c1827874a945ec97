// Desktop services for the Win32 front end: the pause, pending-event
// processing, message boxes owned by 窗口 and the program's directory.
#include <windows.h>

#include "app/win32/win32_window.h"

namespace cr {

void Win32Desktop::SleepMs(int ms) { Sleep(ms < 0 ? 0 : static_cast<DWORD>(ms)); }

void Win32Desktop::ProcessEvents() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The quit request belongs to the main loop: put it back and stop.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    HWND top = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (top == nullptr || !IsDialogMessageW(top, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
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
      MessageBoxW(owner, TextToWide(text).c_str(), TextToWide(caption).c_str(),
                  MessageBoxStyle(flags));
  return ButtonCodeFromAnswer(answer);
}

// The console desktop already knows the program file's directory (stepping
// over double-byte characters, whose second byte can be a backslash).
Text Win32Desktop::ProgramDirectory() {
  return ConsoleDesktop().ProgramDirectory();
}

}  // namespace cr
