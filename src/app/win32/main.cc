// cache-rebuilder-gui for Windows: chooses the program's code page, makes
// the program's directory the current one, shows 窗口 and runs its message
// loop.
#include <windows.h>

#include "app/win32/win32_window.h"
#include "system/codepage.h"
#include "system/desktop.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
  const unsigned codePage = cr::kCodePageGbk;
  const cr::Text dir = cr::ConsoleDesktop().ProgramDirectory();
  if (!dir.empty()) SetCurrentDirectoryA(dir.c_str());
  cr::Win32Window window(codePage);
  cr::Win32Desktop desktop(&window, codePage);
  window.UseDesktop(&desktop);
  if (!window.Create(instance)) return 1;
  window.Show(showCommand);
  return cr::Win32Window::RunMessageLoop();
}
