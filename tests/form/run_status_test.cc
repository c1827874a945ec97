// The status bar's texts and the failure list, from real runs against a
// loopback site (fake window and desktop, a clock the test moves), and the
// rules under them: which results count as failures, durations, times.
#include "form/run_status.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "form/run_fixture.h"

namespace cr {
namespace {

using ::testing::ElementsAre;

std::string U8(const Text& text) { return TextToUtf8(text); }

TEST(RunStatusRules, WhatCountsAsAFailure) {
  struct Case {
    const char* status;
    bool failed;
  } const kCases[] = {
      {"200 OK", false},
      {"204 No Content", false},
      {"301 Moved Permanently", false},
      {"399", false},
      {"400 Bad Request", true},
      {"404 Not Found", true},
      {"503 Service Unavailable", true},
      {"711 发送请求失败!", true},
      {"713 读取数据失败!", true},
      {"", true},
      {"OK", true},  // no number: nothing says the request worked
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IsFailedStatus(Utf8ToText(c.status)), c.failed) << c.status;
  }
}

TEST(RunStatusRules, DurationsAndClockTimes) {
  struct Case {
    long long ms;
    const char* text;
  } const kCases[] = {
      {0, "0秒"},          {999, "0秒"},          {5000, "5秒"},
      {65000, "1分05秒"},  {3599999, "59分59秒"}, {3600000, "1小时00分00秒"},
      {3725000, "1小时02分05秒"}, {-10, "0秒"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(U8(DurationText(std::chrono::milliseconds(c.ms))), c.text) << c.ms;
  }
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

class RunStatusTest : public RunTest {
 protected:
  RunStatusTest() {
    status_.SetClock([this] { return now_; });
  }
  // One run with the status as its observer.
  RunOutcome Run() {
    RunContext context{&status_};
    return RebuildOnce(window_, context);
  }

  RunStatus::Clock::time_point now_{};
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

  // The line at every pause of the run, the clock moving 20 s a pause.
  std::vector<std::string> lines;
  desktop_.onSleep = [&] {
    lines.push_back(U8(status_.Line()));
    now_ += std::chrono::seconds(20);
  };
  EXPECT_EQ(Run(), RunOutcome::kCompleted);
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
  EXPECT_EQ(U8(status_.Line()),
            "重建完毕：3 个网址，失败 1 个，栏目分页 6 页，用时 2分20秒。");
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
  EXPECT_EQ(U8(status_.Line()), "重建完毕：3 个网址，失败 0 个，栏目分页 0 页，用时 0秒。");
}

TEST_F(RunStatusTest, SitemapFailureNamesTheAddressAndTheResult) {
  // The server has no sitemap: its default answer is a 404.
  EXPECT_EQ(Run(), RunOutcome::kNoSitemap);
  EXPECT_EQ(U8(status_.Line()), "未获取到网址信息：" + Site() + "sitemapday.txt  404 Not Found");
  const std::time_t next = std::time(nullptr) + 3600;
  EXPECT_EQ(U8(status_.Line(next)), "未获取到网址信息：" + Site() + "sitemapday.txt  404 Not Found" +
                                        "  ·  下次重建：" + U8(LocalClockText(next, std::time(nullptr))));
}

TEST_F(RunStatusTest, CacheDeleteCallsAreCounted) {
  const std::string s = Site();
  Serve("/sitemapday.txt", s + "a.php\r\n" + s + "b.html\r\n" + s + "c.php\r\n");
  for (const char* page : {"/a.php", "/b.html", "/c.php", "/del.php"}) Serve(page, "ok");
  window_.SetControlText(Control::接口地址, Text(s + "del.php"));
  EXPECT_EQ(Run(), RunOutcome::kCompleted);
  EXPECT_EQ(U8(status_.Line()),
            "重建完毕：3 个网址，失败 0 个，缓存删除 2 次，栏目分页 0 页，用时 0秒。");
}

TEST_F(RunStatusTest, ClosedWindowStopsTheRun) {
  const std::string s = Site();
  Serve("/sitemapday.txt", s + "a.html\r\n" + s + "b.html\r\n" + s + "c.html\r\n");
  desktop_.onSleep = [&] { window_.Close(); };
  EXPECT_EQ(Run(), RunOutcome::kStopped);
  EXPECT_EQ(U8(status_.Line()), "重建已停止：完成 1 个网址，用时 0秒。");
}

}  // namespace
}  // namespace cr
