// The per-monitor DPI functions arrived with Windows 10 (1607); on older
// systems the system DPI and the classic frame metrics stand in.
#include "app/win32/dpi.h"

namespace cr {

namespace {

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

// Looking the function up at run time lets the program start where user32 lacks it; callers must
// check for nullptr. The module handle is borrowed and needs no release.
template <typename Fn>
Fn User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

// Falls back to 96, the DPI of 100 % scaling, when there is no screen context or no usable value.
int SystemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

}  // namespace

int WindowDpi(HWND window) {
  // Looked up once, on the first call; a nullptr result is kept as well.
  static const auto forWindow = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (window != nullptr && forWindow != nullptr) {
    const UINT dpi = forWindow(window);
    if (dpi > 0) return static_cast<int>(dpi);
  }
  return SystemDpi();
}

RECT OuterRectForDpi(RECT client, DWORD style, DWORD exStyle, int dpi) {
  static const auto forDpi = User32Function<AdjustForDpiFn>("AdjustWindowRectExForDpi");
  // The fallback takes no DPI, so its frame does not follow `dpi`. FALSE means the window has no
  // menu bar.
  if (forDpi == nullptr || !forDpi(&client, style, FALSE, exStyle, static_cast<UINT>(dpi))) {
    AdjustWindowRectEx(&client, style, FALSE, exStyle);
  }
  return client;
}

}  // namespace cr
