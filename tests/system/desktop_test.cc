// The desktop services: what every front end's box receives (default
// caption, the task-modal bit) and the console desktop itself (prints boxes,
// answers OK, really pauses, knows the program's directory).
#include "system/desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_desktop.h"
#include "support/text_printer.h"
#include "system/codepage.h"

namespace cr {
namespace {

// Checks ShowMessage and the desktop calls against two implementations. FakeDesktop records calls,
// hands out queued answers and runs hooks, so its tests drive it and then read the records back;
// the console desktop is judged by real effects: captured stdout, elapsed time and a file on disk.
// In the flag table the task-modal bit joins flags that name no modality, so 0x40 gains it while
// kMessageSystemModal stays unchanged.
TEST(DesktopTest, BoxFlagsAndCaption) {
  struct Case {
    int flags, want;
  } kCases[] = {
      {kMessageOk, kMessageTaskModal},
      {kMessageOkCancel, kMessageTaskModal | kMessageOkCancel},
      {0x40, kMessageTaskModal | 0x40},
      {kMessageSystemModal, kMessageSystemModal},
      {kMessageSystemModal | kMessageOkCancel, kMessageSystemModal | kMessageOkCancel},
      {kMessageTaskModal, kMessageTaskModal},
  };
  FakeDesktop desktop;
  for (const auto& c : kCases) ShowMessage(desktop, "x", c.flags);
  ShowMessage(desktop, "y", 0, "caption", true);
  const std::vector<MessageCall> boxes = desktop.messages();
  // The extra box is the captioned one sent after the loop; a wrong count must stop here, since
  // the loop below indexes boxes by case.
  ASSERT_EQ(boxes.size(), std::size(kCases) + 1);
  for (size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_EQ(boxes[i].flags, kCases[i].want) << kCases[i].flags;
    EXPECT_EQ(boxes[i].caption, Utf8ToText("信息："));
    EXPECT_FALSE(boxes[i].owned);
  }
  EXPECT_EQ(boxes.back().caption.str(), "caption");
  EXPECT_TRUE(boxes.back().owned);
}

TEST(DesktopTest, AnswersComeFromTheDesktop) {
  FakeDesktop desktop;
  // Answers leave the queue in the order they went in, one per box.
  desktop.QueueAnswer(kButtonCancel);
  desktop.QueueAnswer(42);  // not a button code: counts as OK
  EXPECT_EQ(ShowMessage(desktop, Utf8ToText("要退出？"), kMessageOkCancel), kButtonCancel);
  EXPECT_EQ(ShowMessage(desktop, "b", kMessageOkCancel), kButtonOk);
  EXPECT_EQ(ShowMessage(desktop, "c", kMessageOkCancel), kButtonOk);  // queue empty
  // A hook may script the answer of the box that is up.
  desktop.onMessage = [&] { desktop.QueueAnswer(kButtonNo); };
  // The queue is empty by now, so kButtonNo can only arrive if the answer is taken after the hook
  // has run.
  EXPECT_EQ(ShowMessage(desktop, "d", 4), kButtonNo);
  EXPECT_EQ(desktop.messages().back().answer, kButtonNo);
  EXPECT_EQ(desktop.messageTexts().front(), "要退出？");
}

TEST(DesktopTest, HooksRunDuringTheCall) {
  FakeDesktop desktop;
  std::vector<int> seen;
  desktop.onProcessEvents = [&] { seen.push_back(desktop.processEventsCount()); };
  // Negated so that a pause can't be mistaken for an event count in the shared list.
  desktop.onSleep = [&] { seen.push_back(-desktop.sleeps().back()); };
  desktop.ProcessEvents();
  desktop.SleepMs(7);
  desktop.ProcessEvents();
  // Both hooks see their own call already recorded: the first count is 1, not 0, and the 7 is in
  // sleeps() by then.
  EXPECT_EQ(seen, (std::vector<int>{1, -7, 2}));
  desktop.Clear();
  EXPECT_TRUE(desktop.events().empty());
  EXPECT_EQ(desktop.processEventsCount(), 0);
}

TEST(ConsoleDesktopTest, PrintsBoxesAndAnswersOk) {
  testing::internal::CaptureStdout();
  const int answer = ShowMessage(ConsoleDesktop(), Utf8ToText("重建完毕。"), kMessageOkCancel);
  ShowMessage(ConsoleDesktop(), "second", 0, "caption");
  // Only the text and a newline come out; neither the default caption nor the given one is
  // printed.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "重建完毕。\nsecond\n");
  EXPECT_EQ(answer, kButtonOk);
}

TEST(ConsoleDesktopTest, SleepsForReal) {
  Desktop& desktop = ConsoleDesktop();
  const auto begin = std::chrono::steady_clock::now();
  // Negative pauses must return at once: -1000 read as an unsigned 32-bit count would last about
  // 49 days.
  desktop.SleepMs(-1000);
  desktop.SleepMs(INT_MIN);
  desktop.SleepMs(20);
  desktop.ProcessEvents();
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  // Only a lower bound, because a sleep may overrun on a busy machine.
  EXPECT_GE(elapsed, std::chrono::milliseconds(20));
}

TEST(ConsoleDesktopTest, ProgramDirectoryHoldsThisTestProgram) {
  const std::string directory = ConsoleDesktop().ProgramDirectory().str();
  // back() on an empty string is undefined, so stop here.
  ASSERT_FALSE(directory.empty());
  const char last = directory.back();
  // Callers add the separator themselves, as the next line does.
  EXPECT_TRUE(last != '/' && last != '\\') << directory;
  const std::string program = directory + PathSeparator().str() + "system_tests";
  EXPECT_TRUE(std::filesystem::is_regular_file(program) ||
              std::filesystem::is_regular_file(program + ".exe"))
      << program;
#ifdef _WIN32
  EXPECT_EQ(PathSeparator().str(), "\\");
#else
  EXPECT_EQ(PathSeparator().str(), "/");
#endif
}

}  // namespace
}  // namespace cr
