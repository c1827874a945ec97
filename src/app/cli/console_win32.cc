// The command line's Windows glue: its messages are UTF-8, and a Windows
// console shows output in its own code page unless told otherwise. While
// the program runs, the console it writes to reads UTF-8; the code page the
// console had is restored when the program ends, so the operator's console
// is left as it was. Output redirected to a file or a pipe is untouched.
#include <windows.h>

namespace {

class Utf8Console {
 public:
  Utf8Console() {
    DWORD mode = 0;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return;
    previous_ = GetConsoleOutputCP();
    if (previous_ != 0 && previous_ != CP_UTF8) SetConsoleOutputCP(CP_UTF8);
  }
  ~Utf8Console() {
    if (previous_ != 0 && previous_ != CP_UTF8) SetConsoleOutputCP(previous_);
  }

 private:
  UINT previous_ = 0;
};

const Utf8Console utf8_console;

}  // namespace
