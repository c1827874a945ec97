// cache-rebuilder-gui for Windows: sets the code page, makes the program's
// directory the current one, shows 窗口 and runs its message loop.
#include <windows.h>

#include "app/win32/win32_window.h"
#include "system/codepage.h"
#include "system/desktop.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  cr::ActiveCodePage = cr::kCodePageGbk;
  const cr::Text dir = cr::ConsoleDesktop().ProgramDirectory();
  if (!dir.empty()) SetCurrentDirectoryA(dir.c_str());
  cr::Win32Window window;
  cr::Win32Desktop desktop(&window);
  window.UseDesktop(&desktop);
  if (!window.Create(instance)) return 1;
  window.Show(showCommand);
  return cr::Win32Window::RunMessageLoop();
}
