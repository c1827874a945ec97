// The rules that hold whatever the front end (the default caption, the
// task-modal bit, button codes outside the known set) are applied here, so
// every Desktop receives the same flags and caption.
#include "system/desktop.h"

#include <string>

#include "system/codepage.h"

namespace cr {

int ShowMessage(Desktop& desktop, const Text& text, int flags) {
  return ShowMessage(desktop, text, flags, Utf8ToText("信息："), false);
}

int ShowMessage(Desktop& desktop, const Text& text, int flags, const Text& caption,
                bool ownedByMainWindow) {
  if ((flags & kMessageSystemModal) == 0) flags |= kMessageTaskModal;
  const int answer = desktop.ShowMessage(text, flags, caption, ownedByMainWindow);
  return (answer >= kButtonOk && answer <= kButtonNo) ? answer : kButtonOk;
}

void PrintMessageLine(const Text& text, std::FILE* out) {
  const std::string line = TextToUtf8(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace cr
