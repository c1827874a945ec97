// The process-wide desktop and the free functions that forward to it. The
// rules that hold whatever the front end (the default caption, the
// task-modal bit, button codes outside the known set) are applied here, so
// every Desktop receives the same flags and caption.
#include "system/desktop.h"

#include <atomic>
#include <string>

#include "system/codepage.h"

namespace cr {

namespace {

std::atomic<Desktop*> g_desktop{nullptr};
// The console desktop, looked up once: event processing is asked for after
// every sitemap line, a million times in a large run. Null only while the
// program's static objects are still being made.
Desktop* const g_console = &ConsoleDesktop();

}  // namespace

Desktop* SetDesktop(Desktop* desktop) { return g_desktop.exchange(desktop); }

Desktop& CurrentDesktop() {
  Desktop* desktop = g_desktop.load(std::memory_order_acquire);
  if (desktop != nullptr) return *desktop;
  return g_console != nullptr ? *g_console : ConsoleDesktop();
}

// The value goes through as asked; each desktop counts a negative one as 0.
void SleepMs(int ms) { CurrentDesktop().SleepMs(ms); }

void ProcessEvents() { CurrentDesktop().ProcessEvents(); }

int ShowMessage(const Text& text, int flags) {
  return ShowMessage(text, flags, Utf8ToText("信息："), false);
}

int ShowMessage(const Text& text, int flags, const Text& caption,
                bool ownedByMainWindow) {
  if ((flags & kMessageSystemModal) == 0) flags |= kMessageTaskModal;
  const int answer =
      CurrentDesktop().ShowMessage(text, flags, caption, ownedByMainWindow);
  return (answer >= kButtonOk && answer <= kButtonNo) ? answer : kButtonOk;
}

Text ProgramDirectory() { return CurrentDesktop().ProgramDirectory(); }

void PrintMessageLine(const Text& text, std::FILE* out) {
  const std::string line = TextToUtf8(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace cr
