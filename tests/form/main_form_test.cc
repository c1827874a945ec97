// The main window's handlers: start-up state, the mode pairing, the exit
// question and the rebuild button's click.
#include "form/main_form.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "form/run_fixture.h"
#include "support/text_printer.h"

namespace cr {
namespace {

using ::testing::ElementsAre;

TEST(MainFormTest, StartsInTheTodayModeWithFieldsFromTheFile) {
  std::string file = std::string(CR_BINARY_DIR) + "/main_form_test_shezhi.ini";
  std::ofstream(file, std::ios::binary) << Gbk("[分页数量]\r\n分页数量=8\r\n");
  FakeDesktop desktop;
  RunContext context = MakeContext(nullptr, &desktop);
  context.settingsFile = file;
  FakeWindow window;
  MainForm form(window, context);
  form.OnCreated();
  EXPECT_TRUE(window.IsChecked(Control::选择_仅重建当日));
  EXPECT_FALSE(window.IsChecked(Control::选择_重建全部));
  // The design-time texts are replaced, also by empty values.
  EXPECT_EQ(window.GetControlText(Control::编辑_分页), Text("8"));
  EXPECT_EQ(window.GetControlText(Control::编辑_延时), Text(""));
  EXPECT_EQ(window.GetControlText(Control::您的网址), Text(""));
  EXPECT_FALSE(window.IsDisabled(Control::按钮_重建静态缓存));
  EXPECT_EQ(window.TimerPeriod(), 0);
  std::remove(file.c_str());
}

TEST(MainFormTest, ModeBoxesKeepExactlyOneChecked) {
  FakeDesktop desktop;
  FakeWindow window;
  MainForm form(window, MakeContext(nullptr, &desktop));
  window.AttachForm(&form);
  window.SetChecked(Control::选择_仅重建当日, true);
  struct Step {
    Control click;
    bool todayOnly, wholeSite;
  } const kSteps[] = {
      {Control::选择_仅重建当日, false, true},  // clicking the checked box moves it
      {Control::选择_重建全部, true, false},
      {Control::选择_重建全部, false, true},    // clicking the unchecked box takes it
      {Control::选择_重建全部, true, false},
      {Control::选择_仅重建当日, false, true},
  };
  for (const auto& s : kSteps) {
    window.Click(s.click);
    EXPECT_EQ(window.IsChecked(Control::选择_仅重建当日), s.todayOnly);
    EXPECT_EQ(window.IsChecked(Control::选择_重建全部), s.wholeSite);
  }
}

TEST(MainFormTest, ExitQuestionClosesOnlyOnOk) {
  struct Case {
    int answer;
    bool closes;
  } const kCases[] = {{kButtonOk, true}, {kButtonCancel, false}};
  for (const auto& c : kCases) {
    FakeDesktop desktop;
    desktop.QueueAnswer(c.answer);
    FakeWindow window;
    MainForm form(window, MakeContext(nullptr, &desktop));
    EXPECT_EQ(form.OnCloseRequested(), c.closes);
    ASSERT_EQ(desktop.messages().size(), 1u);
    EXPECT_EQ(TextToUtf8(desktop.messages()[0].text), "要退出？");
    EXPECT_EQ(TextToUtf8(desktop.messages()[0].caption), "退出？");
    EXPECT_EQ(desktop.messages()[0].flags & 0xFFF, kMessageOkCancel);
    EXPECT_TRUE(desktop.messages()[0].owned);
    EXPECT_TRUE(window.changes().empty());
  }
}

class RebuildButtonTest : public RunTest {};

TEST_F(RebuildButtonTest, SavesThenRunsThenReportsCompletion) {
  MainForm form(window_, context_);
  window_.AttachForm(&form);
  Serve("/sitemapday.txt", Site() + "p.php");
  window_.SetControlText(Control::编辑_延时, "abc");
  window_.Click(Control::按钮_重建静态缓存);
  EXPECT_THAT(Targets(), ElementsAre("GET /sitemapday.txt", "GET /p.php"));
  EXPECT_THAT(Boxes(), ElementsAre("重建完毕。"));
  FakeWindow fresh;
  LoadSettings(fresh, SettingsPlace{Text(settings_), Text()});
  EXPECT_EQ(fresh.GetControlText(Control::编辑_延时), Text("abc"));
  EXPECT_EQ(fresh.GetControlText(Control::您的网址), Text(Site()));
}

TEST_F(RebuildButtonTest, CompletionBoxFollowsTheFailureBoxes) {
  MainForm form(window_, context_);
  window_.AttachForm(&form);
  Serve("/sitemapday.txt", "");
  window_.Click(Control::按钮_重建静态缓存);
  window_.SetControlText(Control::您的网址, "");
  window_.Click(Control::按钮_重建静态缓存);
  EXPECT_THAT(Boxes(), ElementsAre("未获取到网址信息，请检查网址是否填写正确", "重建完毕。",
                                   "请输入您的网址", "重建完毕。"));
  // The empty address is saved before the run turns it down.
  FakeWindow fresh;
  fresh.SetControlText(Control::您的网址, "x");
  LoadSettings(fresh, SettingsPlace{Text(settings_), Text()});
  EXPECT_EQ(fresh.GetControlText(Control::您的网址), Text(""));
}

TEST_F(RebuildButtonTest, ClicksOnDisabledButtonsAreIgnored) {
  MainForm form(window_, context_);
  window_.AttachForm(&form);
  Serve("/sitemapday.txt", Site() + "p.php");
  window_.SetDisabled(Control::按钮_重建静态缓存, true);
  window_.SetDisabled(Control::一直重建, true);
  window_.Click(Control::按钮_重建静态缓存);
  window_.Click(Control::一直重建);
  EXPECT_TRUE(Targets().empty());
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(window_.timerCalls().empty());
}

TEST_F(RebuildButtonTest, CancelledExitKeepsTheRunGoing) {
  MainForm form(window_, context_);
  window_.AttachForm(&form);
  const std::string s = Site();
  Serve("/sitemapday.txt", s + "1.php\r\n" + s + "2.php\r\n" + s + "3.php");
  desktop_.QueueAnswer(kButtonCancel);
  bool asked = false;
  OnEvents([&](int) {
    if (!asked && Targets().size() == 2) {
      asked = true;
      if (form.OnCloseRequested()) window_.Close();
    }
  });
  EXPECT_EQ(OnRebuildButtonClick(window_, context_), RunOutcome::kCompleted);
  EXPECT_EQ(Targets().size(), 4u);
}

class StopTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    const std::string s = Site();
    Serve("/sitemapday.txt", s + "1.php\r\n" + s + "2.php\r\n" + s + "3.php");
    server_.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
    window_.AttachForm(&form_);
  }
  // Asks the form to stop at the first event processing after `requests`
  // requests reached the site (the end of that request's fetch).
  void StopAfter(size_t requests) {
    OnEvents([this, requests](int) {
      if (Targets().size() == requests && form_.CanStop()) form_.OnStop();
    });
  }
  bool Ready() {
    return !window_.IsDisabled(Control::按钮_重建静态缓存) &&
           window_.Caption(Control::按钮_重建静态缓存) == Utf8ToText("重建静态缓存") &&
           !window_.IsDisabled(Control::一直重建) &&
           window_.Caption(Control::一直重建) == Utf8ToText("不停重建静态缓存") &&
           window_.TimerPeriod() == 0 && !form_.CanStop();
  }
  MainForm form_{window_, context_};
};

TEST_F(StopTest, RunEndsAfterTheRequestInFlightAndTheWindowIsReadyAgain) {
  EXPECT_FALSE(form_.CanStop());
  StopAfter(2);
  window_.Click(Control::按钮_重建静态缓存);
  // 1.php was answered and counted as it came; its pause and the rest were
  // dropped, and no "重建完毕。" follows a stopped run.
  EXPECT_THAT(Targets(), ElementsAre("GET /sitemapday.txt", "GET /1.php"));
  EXPECT_THAT(recorder_.statuses, ElementsAre("200 OK", "200 OK"));
  EXPECT_THAT(Sleeps(), ::testing::IsEmpty());
  EXPECT_EQ(recorder_.log.back(), "end " + std::to_string(static_cast<int>(RunOutcome::kStopped)));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(Ready());

  // The next run is not held back by the last one's stop.
  OnEvents(nullptr);
  window_.Click(Control::按钮_重建静态缓存);
  EXPECT_EQ(Targets().size(), 6u);
  EXPECT_THAT(Boxes(), ElementsAre("重建完毕。"));
}

TEST_F(StopTest, ContinuousModeEndsDuringARunAndBetweenRuns) {
  StopAfter(3);
  window_.Click(Control::一直重建);
  EXPECT_EQ(Targets().size(), 3u);
  EXPECT_TRUE(Ready());
  // A tick already on its way when the timer stopped finds nothing to stop
  // and runs in full.
  OnEvents(nullptr);
  form_.OnTimer();
  EXPECT_EQ(Targets().size(), 7u);

  // Between two runs of the mode only the timer has to go.
  window_.Click(Control::一直重建);
  EXPECT_EQ(Targets().size(), 11u);
  EXPECT_TRUE(form_.CanStop());
  EXPECT_EQ(window_.TimerPeriod(), 600000);
  form_.OnStop();
  EXPECT_TRUE(Ready());
  EXPECT_FALSE(form_.StopRequested());
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace
}  // namespace cr
