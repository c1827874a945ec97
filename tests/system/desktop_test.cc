// The desktop services: what every front end's box receives (default
// caption, the task-modal bit), the forwarding to the installed desktop and
// back to the console one, and the console desktop itself (prints boxes,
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
  ScopedDesktop scoped(&desktop);
  for (const auto& c : kCases) ShowMessage("x", c.flags);
  ShowMessage("y", 0, "caption", true);
  const std::vector<MessageCall> boxes = desktop.messages();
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
  ScopedDesktop scoped(&desktop);
  desktop.QueueAnswer(kButtonCancel);
  desktop.QueueAnswer(42);  // not a button code: counts as OK
  EXPECT_EQ(ShowMessage(Utf8ToText("要退出？"), kMessageOkCancel), kButtonCancel);
  EXPECT_EQ(ShowMessage("b", kMessageOkCancel), kButtonOk);
  EXPECT_EQ(ShowMessage("c", kMessageOkCancel), kButtonOk);  // queue empty
  // A hook may script the answer of the box that is up.
  desktop.onMessage = [&] { desktop.QueueAnswer(kButtonNo); };
  EXPECT_EQ(ShowMessage("d", 4), kButtonNo);
  EXPECT_EQ(desktop.messages().back().answer, kButtonNo);
  EXPECT_EQ(desktop.messageTexts().front(), "要退出？");
}

TEST(DesktopTest, ForwardsInOrderAndRestores) {
  Desktop* const before = &CurrentDesktop();
  FakeDesktop outer, inner;
  {
    ScopedDesktop a(&outer);
    SleepMs(300);
    {
      ScopedDesktop b(&inner);
      ProcessEvents();
      EXPECT_EQ(&CurrentDesktop(), &inner);
    }
    ProcessEvents();
    SleepMs(-5);  // passed on as asked; the desktop counts it as 0
    ShowMessage(Utf8ToText("重建完毕。"), 0);
    inner.SetProgramDirectory("/opt/site");
    outer.SetProgramDirectory("/srv/tool");
    EXPECT_EQ(ProgramDirectory().str(), "/srv/tool");
  }
  EXPECT_EQ(&CurrentDesktop(), before);
  EXPECT_EQ(outer.log(), (std::vector<std::string>{
                             "sleep 300", "events", "sleep -5",
                             "message 8192 信息： 重建完毕。"}));
  EXPECT_EQ(outer.sleeps(), (std::vector<int>{300, -5}));
  EXPECT_EQ(outer.totalSleepMs(), 300);
  EXPECT_EQ(outer.processEventsCount(), 1);
  EXPECT_EQ(inner.processEventsCount(), 1);
  EXPECT_EQ(SetDesktop(nullptr), nullptr);
  EXPECT_EQ(&CurrentDesktop(), &ConsoleDesktop());
}

TEST(DesktopTest, HooksRunDuringTheCall) {
  FakeDesktop desktop;
  ScopedDesktop scoped(&desktop);
  std::vector<int> seen;
  desktop.onProcessEvents = [&] { seen.push_back(desktop.processEventsCount()); };
  desktop.onSleep = [&] { seen.push_back(-desktop.sleeps().back()); };
  ProcessEvents();
  SleepMs(7);
  ProcessEvents();
  EXPECT_EQ(seen, (std::vector<int>{1, -7, 2}));
  desktop.Clear();
  EXPECT_TRUE(desktop.events().empty());
  EXPECT_EQ(desktop.processEventsCount(), 0);
}

TEST(ConsoleDesktopTest, PrintsBoxesAndAnswersOk) {
  ScopedDesktop scoped(nullptr);
  testing::internal::CaptureStdout();
  const int answer = ShowMessage(Utf8ToText("重建完毕。"), kMessageOkCancel);
  ShowMessage("second", 0, "caption");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "重建完毕。\nsecond\n");
  EXPECT_EQ(answer, kButtonOk);
}

TEST(ConsoleDesktopTest, SleepsForReal) {
  ScopedDesktop scoped(nullptr);
  const auto begin = std::chrono::steady_clock::now();
  SleepMs(-1000);
  SleepMs(INT_MIN);
  SleepMs(20);
  ProcessEvents();
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(elapsed, std::chrono::milliseconds(20));
}

TEST(ConsoleDesktopTest, ProgramDirectoryHoldsThisTestProgram) {
  const std::string directory = ConsoleDesktop().ProgramDirectory().str();
  ASSERT_FALSE(directory.empty());
  const char last = directory.back();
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
