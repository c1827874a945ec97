// The status bar's texts and the failure list, from real runs against a
// loopback site (fake window and desktop), and the time of the next run.
#include "form/run_status.h"

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "form/run_fixture.h"

namespace cr {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

std::string U8(const Text& text) { return TextToUtf8(text); }

TEST(RunStatusRules, NextRunTimeShowsTheDayOnlyWhenItIsNotToday) {
  std::tm noon{};
  noon.tm_year = 126;
  noon.tm_mon = 11;
  noon.tm_mday = 24;
  noon.tm_hour = 12;
  noon.tm_min = 3;
  noon.tm_sec = 9;
  noon.tm_isdst = -1;
  const std::time_t today = std::mktime(&noon);
  EXPECT_EQ(U8(LocalClockText(today + 60, today)), "12:04:09");
  EXPECT_EQ(U8(LocalClockText(today + 86400, today)), "12-25 12:03:09");
}

TEST(RunStatusRules, TimeLeftShowsAsAClock) {
  struct Clock {
    std::int64_t ms;
    const char* text;
  } kClocks[] = {
      {-5, "0:00"},     {0, "0:00"},        {1, "0:01"},           {59000, "0:59"},
      {59001, "1:00"},  {600000, "10:00"},  {3599000, "59:59"},    {3600000, "1:00:00"},
      {90061000, "25:01:01"},
  };
  for (const Clock& c : kClocks) EXPECT_EQ(DurationClockText(c.ms), c.text) << c.ms;
}

class RunStatusTest : public RunTest {
 protected:
  // One run with the status as its observer.
  RunOutcome Run() {
    return RebuildOnce(window_, MakeContext(&status_, &desktop_));
  }

  int changes_ = 0;
  RunStatus status_{[this] { ++changes_; }};
};

TEST_F(RunStatusTest, ProgressDuringTheRunAndSummaryAfterIt) {
  const std::string s = Site();
  Serve("/sitemapday.txt", s + "a.html\r\n" + s + "gone.html\r\n" + s + "news/\r\n");
  Serve("/a.html", "page");
  Serve("/news/", "list");
  Serve("/news_1/", "one");
  Serve("/news_2/", "two");
  Serve("/news_3/", "two");
  window_.SetControlText(Control::编辑_分页, "5");
  EXPECT_EQ(U8(status_.Line()), "就绪");

  // The line at every pause of the run, with the estimate of the time left
  // (which depends on the machine's speed) taken out and noted.
  std::vector<std::string> lines;
  std::vector<bool> estimated;
  const std::regex estimate("  ·  预计还需 [0-9]+:[0-9]{2}(?=  ·  )");
  desktop_.onSleep = [&] {
    const std::string line = U8(status_.Line());
    estimated.push_back(std::regex_search(line, estimate));
    lines.push_back(std::regex_replace(line, estimate, ""));
  };
  EXPECT_EQ(Run(), RunOutcome::kCompleted);
  // From the second address on; not for the column pages.
  EXPECT_THAT(estimated, ElementsAre(false, true, true, false, false, false, false));
  const std::string sep = "  ·  ";
  EXPECT_THAT(lines, ElementsAre("1 / 3" + sep + "最近结果：200 OK" + sep + "当前：" + s + "a.html",
                                 "2 / 3" + sep + "最近结果：404 Not Found" + sep + "当前：" + s +
                                     "gone.html",
                                 "3 / 3" + sep + "最近结果：200 OK" + sep + "当前：" + s + "news/",
                                 // The column's pages: both probes.
                                 "栏目分页 1" + sep + "最近结果：200 OK" + sep + s + "news_1/",
                                 "栏目分页 2" + sep + "最近结果：200 OK" + sep + s + "news_2/",
                                 "栏目分页 4" + sep + "最近结果：200 OK" + sep + s + "news_1/",
                                 "栏目分页 5" + sep + "最近结果：200 OK" + sep + s + "news_2/"));
  EXPECT_GT(changes_, 10);
  EXPECT_FALSE(status_.running());
  EXPECT_THAT(U8(status_.Line()), StartsWith("重建完毕：地址 3 个，失败 1 个；栏目分页 2 页；用时 "));
  ASSERT_EQ(status_.Failures().size(), 1u);
  EXPECT_EQ(U8(status_.FailureListText()), "404 Not Found\t" + s + "gone.html");

  // The next run clears the progress but keeps the last run's failures
  // until it ends itself.
  Serve("/sitemapday.txt", s + "a.html\r\n" + s + "a.html\r\n" + s + "a.html\r\n");
  window_.SetControlText(Control::编辑_分页, "0");
  desktop_.onSleep = [&] {
    EXPECT_EQ(status_.Failures().size(), 1u);
    EXPECT_TRUE(status_.running());
  };
  EXPECT_EQ(Run(), RunOutcome::kCompleted);
  EXPECT_TRUE(status_.Failures().empty());
  EXPECT_EQ(U8(status_.FailureListText()), "");
  EXPECT_THAT(U8(status_.Line()), StartsWith("重建完毕：地址 3 个，失败 0 个；栏目分页 0 页；用时 "));
}

TEST_F(RunStatusTest, RetryAfterHoldShowsWhileWaitedAndInTheSummary) {
  const std::string s = Site();
  Serve("/sitemapday.txt", s + "a.html\r\n" + s + "b.html\r\n" + s + "c.html\r\n");
  server_.Respond("/a.html", HttpResponse("HTTP/1.1 503 Service Unavailable",
                                          {"Retry-After: 2"}, "busy"));
  server_.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
  std::vector<std::string> lines;
  desktop_.onSleep = [&] { lines.push_back(U8(status_.Line())); };
  EXPECT_EQ(Run(), RunOutcome::kCompleted);
  // The pause after a.html, then the hold's first slice: the bar tells of
  // the wait while it lasts.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_THAT(lines[1], ::testing::HasSubstr("服务器要求稍候，还有 2 "));
  EXPECT_THAT(U8(status_.Line()), ::testing::HasSubstr("；服务器要求暂缓 1 次，共 2.0 秒；"));
}

TEST_F(RunStatusTest, SitemapFailureNamesTheAddressAndTheResult) {
  // The server has no sitemap: its default answer is a 404.
  EXPECT_EQ(Run(), RunOutcome::kNoSitemap);
  const std::string refused = "未获取到网址信息：404 Not Found（" + Site() + "sitemapday.txt）";
  EXPECT_EQ(U8(status_.Line()), refused);
  const std::time_t next = std::time(nullptr) + 3600;
  EXPECT_EQ(U8(status_.Line(next)),
            refused + "  ·  下次重建：" + U8(LocalClockText(next, std::time(nullptr))));
}

TEST_F(RunStatusTest, CacheDeleteCallsShowAndTheirFailuresAreListed) {
  const std::string s = Site();
  Serve("/sitemapday.txt", s + "a.php\r\n" + s + "b.html\r\n" + s + "c.php\r\n");
  for (const char* page : {"/a.php", "/b.html", "/c.php"}) Serve(page, "ok");
  server_.Respond("/del.php", HttpResponse("HTTP/1.1 500 Internal Server Error", {}, "no"));
  window_.SetControlText(Control::接口地址, Text(s + "del.php"));
  std::vector<std::string> lines;
  desktop_.onSleep = [&] { lines.push_back(U8(status_.Line())); };
  EXPECT_EQ(Run(), RunOutcome::kCompleted);
  // The pause after a cache-delete call, then after the page.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "1 / 3  ·  最近结果：500 Internal Server Error  ·  当前：" + s + "a.php");
  EXPECT_THAT(U8(status_.Line()),
              StartsWith("重建完毕：地址 3 个，失败 0 个；缓存删除 2 次，失败 2 次；栏目分页 0 页；"));
  EXPECT_EQ(U8(status_.FailureListText()),
            "缓存删除 500 Internal Server Error\t" + s + "a.php\r\n"
            "缓存删除 500 Internal Server Error\t" + s + "c.php");
}

TEST_F(RunStatusTest, ClosedWindowStopsTheRun) {
  const std::string s = Site();
  Serve("/sitemapday.txt", s + "a.html\r\n" + s + "b.html\r\n" + s + "c.html\r\n");
  desktop_.onSleep = [&] { window_.Close(); };
  EXPECT_EQ(Run(), RunOutcome::kStopped);
  EXPECT_THAT(U8(status_.Line()), StartsWith("重建已停止：地址 1 / 3 个，失败 1 个；"));
}

TEST_F(RunStatusTest, StopRequestShowsUntilTheRunEnds) {
  const std::string s = Site();
  Serve("/sitemapday.txt", s + "a.html\r\n" + s + "b.html\r\n" + s + "c.html\r\n");
  // Asked for while idle, there is nothing to stop and nothing to show.
  status_.NoteStopRequested();
  EXPECT_EQ(U8(status_.Line()), "就绪");
  std::vector<std::string> lines;
  desktop_.onSleep = [&] {
    if (lines.empty()) status_.NoteStopRequested();
    lines.push_back(U8(status_.Line()));
  };
  EXPECT_EQ(Run(), RunOutcome::kCompleted);
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    EXPECT_THAT(line, ::testing::EndsWith("  ·  正在停止：等当前请求结束……"));
  }
  EXPECT_THAT(U8(status_.Line()), StartsWith("重建完毕："));
  // The next run starts without it.
  lines.clear();
  desktop_.onSleep = [&] { lines.push_back(U8(status_.Line())); };
  Run();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], ::testing::Not(::testing::HasSubstr("正在停止")));
}

TEST_F(RunStatusTest, SettingsFileThatCannotBeUsedIsNotedUntilASaveSucceeds) {
  // A directory in place of the file: it can be neither read nor replaced.
  RunContext context = MakeContext(&status_, &desktop_);
  context.settingsFile = Text(CR_BINARY_DIR);
  status_.NoteSettings(LoadSettings(window_, SettingsPlaceOf(context)), /*loading=*/true);
  EXPECT_THAT(U8(status_.Line()), StartsWith("就绪  ·  设置文件读取失败："));

  const std::string s = Site();
  Serve("/sitemapday.txt", s + "a.html\r\n" + s + "b.html\r\n" + s + "c.html\r\n");
  window_.SetControlText(Control::您的网址, s);
  OnRebuildButtonClick(window_, context);
  EXPECT_THAT(U8(status_.Line()), ::testing::HasSubstr("设置未保存："));
  EXPECT_THAT(U8(status_.Line()), ::testing::HasSubstr(CR_BINARY_DIR));

  context.settingsFile = Text(settings_);
  OnRebuildButtonClick(window_, context);
  EXPECT_THAT(U8(status_.Line()), ::testing::Not(::testing::HasSubstr("设置")));
}

// A file that holds none of the four sections, in either code page, is
// read all the same, and the bar says why the fields are empty.
TEST_F(RunStatusTest, SettingsFileWithoutTheSectionsIsNoted) {
  const SettingsPlace place{Text(settings_), Text()};
  struct Case {
    std::string bytes;
    bool noted;
  } const kCases[] = {
      {"[other]\r\nkey=1\r\n", true},
      {Utf8ToText("[延时时间]\r\n延时时间=\r\n").str(), false},  // found, though empty
      {"[\xE5\xBB\xB6\xE6\x97\xB6\xE6\x97\xB6\xE9\x97\xB4]\r\n"
       "\xE5\xBB\xB6\xE6\x97\xB6\xE6\x97\xB6\xE9\x97\xB4=900\r\n",
       false},  // 延时时间 in UTF-8
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    std::ofstream(settings_, std::ios::binary | std::ios::trunc) << c.bytes;
    const SettingsResult loaded = LoadSettings(window_, place);
    EXPECT_TRUE(loaded.ok);
    status_.NoteSettings(loaded, /*loading=*/true);
    EXPECT_EQ(U8(status_.Line()).find("设置文件：") != std::string::npos, c.noted)
        << U8(status_.Line());
  }
  EXPECT_EQ(window_.GetControlText(Control::编辑_延时).str(), "900");
}

}  // namespace
}  // namespace cr
