// RunningUnderWine: Wine's ntdll exports wine_get_version; Windows' does not.
#include "support/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace cr {

bool RunningUnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace cr
