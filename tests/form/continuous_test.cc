// The continuous mode: the click, the timer ticks and their guard, and what
// such runs leave out (settings, "重建完毕。").
#include "form/continuous.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "form/main_form.h"
#include "form/run_fixture.h"
#include "support/text_printer.h"

namespace cr {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ContinuousTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    const std::string s = Site();
    Serve("/sitemapday.txt", s + "1.php\r\n" + s + "2.php");
  }
  int SitemapRequests() const {
    int n = 0;
    for (const auto& t : Targets()) n += t == "GET /sitemapday.txt";
    return n;
  }
};

TEST_F(ContinuousTest, PeriodIsReadFromTheFieldsAtTheClick) {
  struct Case {
    const char* pages;
    const char* delay;
    int period;  // what the timer is given
  } const kCases[] = {
      {"5", "200", 601000},
      {"", "200", 600000},
      {"abc", "xyz", 600000},
      {"5", "0", 600000},
      {"5", "-200", 599000},
      {"-1", "600000", 0},
      {"-2", "600000", -600000},
      {"100000", "100000", 2147483647},
  };
  for (const auto& c : kCases) {
    FakeWindow window;
    window.SetControlText(Control::您的网址, "");  // keeps the run short
    window.SetControlText(Control::编辑_分页, c.pages);
    window.SetControlText(Control::编辑_延时, c.delay);
    OnContinuousClick(window, MakeContext(nullptr, &desktop_));
    EXPECT_THAT(window.timerCalls(), ElementsAre(c.period)) << c.pages << " " << c.delay;
  }
}

TEST_F(ContinuousTest, ClickWhileIdleStartsARunAtOnceWithoutSavingOrFinalBox) {
  window_.SetControlText(Control::编辑_分页, "5");
  window_.SetControlText(Control::编辑_延时, "200");
  MainForm form(window_, context_);
  window_.AttachForm(&form);
  window_.Click(Control::一直重建);

  EXPECT_TRUE(window_.IsDisabled(Control::一直重建));
  EXPECT_EQ(TextToUtf8(window_.Caption(Control::一直重建)),
            "静态缓存重建中，关闭软件才能停止重建……");
  EXPECT_EQ(window_.TimerPeriod(), 601000);
  EXPECT_EQ(SitemapRequests(), 1);
  EXPECT_THAT(Boxes(), IsEmpty());
  EXPECT_FALSE(std::ifstream(settings_).good());  // nothing saved

  // Every tick while idle starts a run; none saves or shows the final box.
  form.OnTimer();
  form.OnTimer();
  EXPECT_EQ(SitemapRequests(), 3);
  EXPECT_THAT(Boxes(), IsEmpty());
  EXPECT_FALSE(std::ifstream(settings_).good());
  EXPECT_EQ(window_.timerCalls().size(), 1u);  // the period is set once
}

TEST_F(ContinuousTest, ClickDuringARunArmsTheTimerButStartsNothing) {
  MainForm form(window_, context_);
  window_.AttachForm(&form);
  // The operator clicks the continuous button while a manual run pauses.
  OnEvents([&](int) {
    if (!window_.IsDisabled(Control::一直重建)) window_.Click(Control::一直重建);
  });
  RebuildOnce(window_, context_);
  EXPECT_EQ(SitemapRequests(), 1);
  EXPECT_EQ(window_.TimerPeriod(), 600000);
}

TEST_F(ContinuousTest, TickDuringARunIsDropped) {
  MainForm form(window_, context_);
  window_.AttachForm(&form);
  int ticks = 0;
  OnEvents([&](int) {
    ++ticks;
    form.OnTimer();  // a tick falls due at every event processing
  });
  RebuildOnce(window_, context_);
  EXPECT_GT(ticks, 0);
  EXPECT_EQ(SitemapRequests(), 1);

  // The next tick after the run starts the next run.
  OnEvents(nullptr);
  form.OnTimer();
  EXPECT_EQ(SitemapRequests(), 2);
}

TEST_F(ContinuousTest, FailureBoxOfATimerRunStillAppears) {
  Serve("/sitemapday.txt", "");
  OnContinuousTimer(window_, context_);
  EXPECT_THAT(Boxes(), ElementsAre("未获取到网址信息，请检查网址是否填写正确"));
  EXPECT_FALSE(window_.IsDisabled(Control::按钮_重建静态缓存));
}

}  // namespace
}  // namespace cr
