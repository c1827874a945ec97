// Screen density for the Win32 windows. The programs declare themselves
// aware of each monitor's DPI, so Windows no longer stretches their bitmap:
// the windows lay themselves out in pixels of the monitor they are on, from
// the designed sizes at 96 DPI.
#ifndef CACHE_REBUILDER_APP_WIN32_DPI_H_
#define CACHE_REBUILDER_APP_WIN32_DPI_H_

#include <windows.h>

namespace cr {

// The DPI of the monitor `window` is on (of the system when `window` is
// null or this Windows cannot tell per window); 96 at 100 %.
int WindowDpi(HWND window);

// A designed length at 96 DPI in pixels at `dpi`.
inline int ScaleToDpi(int length, int dpi) { return MulDiv(length, dpi, 96); }

// The outer size of a window with `style` and `exStyle` whose client area
// is `client` (in pixels at `dpi`), as AdjustWindowRectEx gives it with the
// frame metrics of that DPI.
RECT OuterRectForDpi(RECT client, DWORD style, DWORD exStyle, int dpi);

}  // namespace cr

#endif  // CACHE_REBUILDER_APP_WIN32_DPI_H_
