// The console desktop on Windows: Sleep for pauses, no window events,
// message boxes printed to stdout (as UTF-8) and answered OK, and the
// program directory from GetModuleFileNameA.
#include <windows.h>

#include <cstdio>
#include <string>

#include "system/desktop.h"

namespace cr {

namespace {

class Win32ConsoleDesktop : public Desktop {
 public:
  void SleepMs(int ms) override { ::Sleep(ms <= 0 ? 0 : static_cast<DWORD>(ms)); }

  void ProcessEvents() override {}

  int ShowMessage(const Text& text, int /*flags*/, const Text& /*caption*/,
                  bool /*ownedByMainWindow*/) override {
    PrintMessageLine(text, stdout);
    return kButtonOk;
  }

  Text ProgramDirectory() override {
    std::string path(MAX_PATH, '\0');
    while (true) {
      const DWORD n = ::GetModuleFileNameA(nullptr, path.data(),
                                           static_cast<DWORD>(path.size()));
      if (n == 0) return Text(".");
      if (n < path.size()) {
        path.resize(n);
        break;
      }
      if (path.size() >= 32768) return Text(".");
      path.resize(path.size() * 2);
    }
    // Step by characters: in a double-byte code page a backslash byte can
    // be the second half of a character.
    size_t cut = std::string::npos;
    for (size_t i = 0; i < path.size();) {
      if (path[i] == '\\' || path[i] == '/') cut = i;
      i += ::IsDBCSLeadByte(static_cast<BYTE>(path[i])) && i + 1 < path.size() ? 2 : 1;
    }
    if (cut == std::string::npos) return Text(".");
    path.resize(cut);
    return Text(std::move(path));
  }
};

}  // namespace

Desktop& ConsoleDesktop() {
  static Win32ConsoleDesktop desktop;
  return desktop;
}

Text PathSeparator() { return Text("\\"); }

}  // namespace cr
