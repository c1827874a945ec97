// The console desktop on POSIX: real pauses, no window events, message
// boxes printed to stdout (as UTF-8) and answered OK, and the program
// directory read from /proc/self/exe.
#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "system/desktop.h"

namespace cr {

namespace {

class PosixConsoleDesktop : public Desktop {
 public:
  void SleepMs(int ms) override {
    if (ms <= 0) return;
    // One sleep to an absolute deadline: a signal that cuts it short
    // resumes to the same deadline, so the pause neither drifts nor ends
    // early.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) ==
           EINTR) {
    }
  }

  void ProcessEvents() override {}

  int ShowMessage(const Text& text, int /*flags*/, const Text& /*caption*/,
                  bool /*ownedByMainWindow*/) override {
    PrintMessageLine(text, stdout);
    return kButtonOk;
  }

  Text ProgramDirectory() override {
    std::string path = ExecutablePath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return CurrentDirectory();
    // The root directory has no name before its separator; the caller's
    // "/" + file name then still forms the right path.
    path.resize(slash);
    return Text(std::move(path));
  }

 private:
  static std::string ExecutablePath() {
    std::string buffer(256, '\0');
    while (true) {
      const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (n < 0) break;
      if (static_cast<size_t>(n) < buffer.size()) {
        buffer.resize(static_cast<size_t>(n));
        return buffer;
      }
      if (buffer.size() >= (1u << 20)) break;
      buffer.resize(buffer.size() * 2);
    }
    return std::string();
  }

  // Without /proc the current directory is the best guess; start-up makes
  // it the program's directory anyway.
  static Text CurrentDirectory() {
    std::string cwd(4096, '\0');
    if (getcwd(cwd.data(), cwd.size()) == nullptr) return Text(".");
    cwd.resize(cwd.find('\0'));
    if (cwd == "/") return Text();
    return Text(std::move(cwd));
  }
};

}  // namespace

Desktop& ConsoleDesktop() {
  static PosixConsoleDesktop desktop;
  return desktop;
}

Text PathSeparator() { return Text("/"); }

}  // namespace cr
