// The two code-page conversions on Windows: the system's own functions and
// tables. wchar_t is a 16-bit UTF-16 unit on this platform, so our char16_t
// buffers pass straight through.
#include "system/codepage.h"

#include <windows.h>

static_assert(sizeof(wchar_t) == sizeof(char16_t),
              "Windows wide characters are UTF-16 code units");

namespace cr {

int MultiByteToWideChar(unsigned codePage, unsigned flags, const char* source,
                        int sourceLength, char16_t* destination,
                        int destinationSize) {
  if (source == nullptr) return 0;
  return ::MultiByteToWideChar(codePage, flags, source, sourceLength,
                               reinterpret_cast<wchar_t*>(destination),
                               destinationSize);
}

int WideCharToMultiByte(unsigned codePage, unsigned flags,
                        const char16_t* source, int sourceLength,
                        char* destination, int destinationSize,
                        const char* defaultChar, bool* usedDefaultChar) {
  if (source == nullptr) return 0;
  // UTF-8 has no default character: the system refuses the call outright
  // when either pointer is given.
  const bool utf8 = codePage == CP_UTF8 || codePage == CP_UTF7;
  BOOL used = FALSE;
  const int n = ::WideCharToMultiByte(
      codePage, flags, reinterpret_cast<const wchar_t*>(source), sourceLength,
      destination, destinationSize, utf8 ? nullptr : defaultChar,
      (utf8 || usedDefaultChar == nullptr) ? nullptr : &used);
  if (usedDefaultChar != nullptr) *usedDefaultChar = used != FALSE;
  return n;
}

}  // namespace cr
