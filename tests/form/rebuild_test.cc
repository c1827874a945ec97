// RebuildOnce against the real WinHttpFetch and a loopback site: the
// requests in order, the pauses, the short-sitemap test, the button state
// and the run's reaction to edits and to the window closing.
#include "form/rebuild.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/winhttp/fetch.h"
#include "form/run_fixture.h"
#include "support/text_printer.h"

namespace cr {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Boxes() gives the box texts as UTF-8, so this constant can be compared with them directly.
const char kNoSitemapUtf8[] = "未获取到网址信息，请检查网址是否填写正确";

TEST_F(RunTest, EmptySiteAddressShowsBoxAndDoesNothingElse) {
  window_.SetControlText(Control::您的网址, "");
  // Drops the changes recorded so far, so that the IsEmpty check on changes() below covers the run
  // alone.
  window_.ClearChanges();
  EXPECT_EQ(RebuildOnce(window_, context_), RunOutcome::kNoSiteAddress);
  EXPECT_THAT(Boxes(), ElementsAre("请输入您的网址"));
  EXPECT_THAT(Attempts(), IsEmpty());
  EXPECT_THAT(window_.changes(), IsEmpty());  // the button keeps its state

  // A text of spaces is not empty: the run goes ahead (and fails on it).
  window_.SetControlText(Control::您的网址, "   ");
  EXPECT_EQ(RebuildOnce(window_, context_), RunOutcome::kNoSitemap);
}

TEST_F(RunTest, WalksEveryLongLineInOrderWithPausesAndRestoresButton) {
  const std::string s = Site();
  // "short" has five characters and is skipped like the empty line, while "123456" has six and
  // counts as an address. The second a.html is there to show that duplicates are requested again.
  Serve("/sitemapday.txt", s + "a.html\r\nshort\r\n\r\n" + s + "b/c.php?x=1\r\n" +
                               s + "a.html\r\n123456\r\n");
  window_.SetControlText(Control::编辑_延时, "1000");
  std::vector<std::string> duringRun;
  // Only the first event processing takes a sample: once duringRun is filled, later calls leave it
  // alone, so the check below sees exactly one button state and one caption from inside the run.
  OnEvents([&](int) {
    if (duringRun.empty()) {
      duringRun.push_back(std::to_string(window_.IsDisabled(Control::按钮_重建静态缓存)));
      duringRun.push_back(TextToUtf8(window_.Caption(Control::按钮_重建静态缓存)));
    }
  });

  EXPECT_EQ(RebuildOnce(window_, context_), RunOutcome::kCompleted);

  // Attempts() comes from the observer and Targets() from the site. "123456" is therefore in this
  // list but not in the next one: the run tries it, yet it never arrives at the site.
  EXPECT_THAT(Attempts(), ElementsAre("GET " + s + "sitemapday.txt", "GET " + s + "a.html",
                                      "GET " + s + "b/c.php?x=1", "GET " + s + "a.html",
                                      "GET 123456"));
  EXPECT_THAT(Targets(), ElementsAre("GET /sitemapday.txt", "GET /a.html",
                                     "GET /b/c.php?x=1", "GET /a.html"));
  // Four addresses give four pauses: none follows the sitemap, but the last address is followed by
  // one, even though its request did not reach the site.
  EXPECT_THAT(Sleeps(), ElementsAre(1000, 1000, 1000, 1000));
  EXPECT_THAT(duringRun, ElementsAre("1", "重建静态缓存中……"));
  EXPECT_FALSE(window_.IsDisabled(Control::按钮_重建静态缓存));
  EXPECT_EQ(TextToUtf8(window_.Caption(Control::按钮_重建静态缓存)), "重建静态缓存");
  EXPECT_THAT(Boxes(), IsEmpty());  // "重建完毕。" belongs to the button
}

TEST_F(RunTest, ObserverFollowsTheRun) {
  const std::string s = Site();
  Serve("/sitemapday.txt", s + "a.php\r\n" + s + "b.php");
  Serve("/a.php", "page a");  // /b.php has no route: the server's 404
  RebuildOnce(window_, context_);
  // The 404 for b.php does not break off the run: both addresses are announced before their
  // requests, and the outcome is still kCompleted.
  EXPECT_THAT(recorder_.log,
              ElementsAre("start", "GET " + s + "sitemapday.txt", "address 1/2 " + s + "a.php",
                          "GET " + s + "a.php", "address 2/2 " + s + "b.php",
                          "GET " + s + "b.php",
                          "end " + std::to_string(int(RunOutcome::kCompleted))));
  EXPECT_THAT(recorder_.statuses, ElementsAre("200 OK", "200 OK", "404 Not Found"));
}

// This test needs the loopback server, because it compares the raw requests as they arrived. The
// direct WinHttpFetch call comes first and is the reference for the two made through FetchForRun.
TEST_F(WireRunTest, RunRequestIsTheOneArgumentFetch) {
  Serve("/p.php", "x");
  WinHttpFetch(Text(server_.Url("/p.php")));
  // The sitemap's body has to come back to the caller, since the run takes its addresses from it.
  EXPECT_EQ(FetchForRun(Text(server_.Url("/p.php")), context_, RequestKind::kSitemap),
            Text("x"));
  // A listed address makes the same request; its body is not kept.
  EXPECT_EQ(FetchForRun(Text(server_.Url("/p.php")), context_, RequestKind::kAddress), Text());
  const auto requests = server_.Requests();
  // An assertion that ends the test here, because the lines below index the list up to 2.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].raw, requests[0].raw);
  EXPECT_EQ(requests[2].raw, requests[0].raw);
}

TEST_F(RunTest, OnlyTheWholeSiteBoxChoosesTheSitemap) {
  struct Case {
    bool wholeSite, todayOnly;
    const char* target;
  } const kCases[] = {
      {true, false, "GET /sitemap.txt"},
      {false, true, "GET /sitemapday.txt"},
      {true, true, "GET /sitemap.txt"},
      {false, false, "GET /sitemapday.txt"},
  };
  // No sitemap is served in this test, so only the first request of each run matters. Clearing the
  // requests makes Targets()[0] belong to the current case.
  for (const auto& c : kCases) {
    server_.ClearRequests();
    window_.SetChecked(Control::选择_重建全部, c.wholeSite);
    window_.SetChecked(Control::选择_仅重建当日, c.todayOnly);
    RebuildOnce(window_, context_);
    ASSERT_FALSE(Targets().empty());
    EXPECT_EQ(Targets()[0], c.target);
  }
}

TEST_F(RunTest, FileNameIsGluedToAnAddressWithoutSlash) {
  // The address is joined to the file name as it stands: "/site" and "sitemapday.txt" become
  // "/sitesitemapday.txt". An operator has to type the closing slash.
  window_.SetControlText(Control::您的网址, server_.Url("/site"));
  RebuildOnce(window_, context_);
  EXPECT_THAT(Targets(), ElementsAre("GET /sitesitemapday.txt"));
}

TEST_F(RunTest, ShortSitemapMustMentionTheSite) {
  const std::string s = Site();
  // The cases mark the limit at three long lines: two foreign lines are refused and three are
  // walked without naming the site. With one or two lines, the site address must occur in them.
  struct Case {
    const char* name;
    std::string sitemap;  // empty: no route, the 404 page answers
    bool walked;
  } const kCases[] = {
      {"two lines with the site", s + "p1.php\r\n" + s + "p2.php", true},
      {"one line with the site", s + "p1.php", true},
      {"two lines elsewhere", "http://elsewhere/a\r\nhttp://elsewhere/b", false},
      {"empty body", "", false},
      {"only short lines", "abc\r\n12345\r\n", false},
      // An error page of 3 long lines passes: its lines are requested.
      {"three foreign lines", "<html>\r\n<body>\r\n</html>", true},
      // LF line ends: two lines that hold the site.
      {"LF only", s + "p1.php\n" + s + "p2.php\n", true},
      {"LF, foreign", "<html>\n</html>\n", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    // Attempts() reads the recorder's log and Boxes() the desktop, so both are emptied, or results
    // of the previous case would count in this one.
    recorder_.log.clear();
    desktop_.Clear();
    Serve("/sitemapday.txt", c.sitemap);
    RunOutcome outcome = RebuildOnce(window_, context_);
    EXPECT_EQ(outcome, c.walked ? RunOutcome::kCompleted : RunOutcome::kNoSitemap);
    // The sitemap request is always the first attempt, so a second one means that a listed address
    // was requested.
    EXPECT_EQ(Attempts().size() > 1, c.walked);
    if (!c.walked) {
      EXPECT_THAT(Boxes(), ElementsAre(kNoSitemapUtf8));
      EXPECT_FALSE(window_.IsDisabled(Control::按钮_重建静态缓存));
      EXPECT_EQ(TextToUtf8(window_.Caption(Control::按钮_重建静态缓存)), "重建静态缓存");
    }
  }
  // An LF sitemap is walked line by line, CR LF and LF mixed; a line
  // never reaches the wire as a header line.
  server_.ClearRequests();
  recorder_.log.clear();
  // Three lines come out of this body although only one ends in CR LF. The last is long enough to
  // count as an address, so it is attempted as one.
  Serve("/sitemapday.txt", s + "p1.php\n" + s + "p2.php\r\nX-Injected: 1\n");
  RebuildOnce(window_, context_);
  EXPECT_THAT(Attempts(), ElementsAre("GET " + s + "sitemapday.txt", "GET " + s + "p1.php",
                                      "GET " + s + "p2.php", "GET X-Injected: 1"));
  for (const auto& r : server_.Requests()) {
    EXPECT_FALSE(r.HasHeader("X-Injected")) << r.raw;
  }
}

TEST_F(RunTest, UnreachableSiteGivesTheFailureBox) {
  // TearDown stops the site again, so Stop has to accept a second call.
  server_.Stop();
  EXPECT_EQ(RebuildOnce(window_, context_), RunOutcome::kNoSitemap);
  EXPECT_THAT(Boxes(), ElementsAre(kNoSitemapUtf8));
  EXPECT_THAT(Attempts().size(), 1u);
}

TEST_F(RunTest, ShortSitemapTestReadsTheSiteAddressAgain) {
  const std::string s = Site();
  Serve("/sitemapday.txt", s + "p1.php");
  // The operator edits the address while the sitemap is being reduced.
  OnEvents([&](int) { window_.Type(Control::您的网址, "http://other/"); });
  EXPECT_EQ(RebuildOnce(window_, context_), RunOutcome::kNoSitemap);
  // The count is exact: a change that reads the control once more, or keeps an earlier value
  // instead, fails here.
  EXPECT_EQ(window_.TextReads(Control::您的网址), 3);
}

TEST_F(RunTest, PauseIsTheDelayWithAFloorOf300) {
  struct Case {
    const char* delay;
    int pause;
  } const kCases[] = {{"", 300}, {"abc", 300}, {"-5", 300},
                      {"299", 300}, {"300", 300}, {"301", 301}};
  const std::string s = Site();
  // One address gives one pause per run, so each case compares a single number.
  Serve("/sitemapday.txt", s + "p1.php");
  for (const auto& c : kCases) {
    desktop_.Clear();
    window_.SetControlText(Control::编辑_延时, c.delay);
    RebuildOnce(window_, context_);
    EXPECT_THAT(Sleeps(), ElementsAre(c.pause)) << "'" << c.delay << "'";
  }
}

TEST_F(RunTest, DelayEditedDuringARunCountsFromTheNextAddress) {
  const std::string s = Site();
  Serve("/sitemapday.txt", s + "1.php\r\n" + s + "2.php\r\n" + s + "3.php");
  window_.SetControlText(Control::编辑_延时, "400");
  int pauses = 0;
  // Events can be processed several times while one pause is on record. The counter lets only the
  // first of these calls type the new delay.
  OnEvents([&](int) {
    // After the first address's pause the operator types a new delay.
    if (Sleeps().size() == 1 && pauses++ == 0) window_.Type(Control::编辑_延时, "700");
  });
  RebuildOnce(window_, context_);
  EXPECT_THAT(Sleeps(), ElementsAre(400, 700, 700));
}

TEST_F(RunTest, ClosingTheWindowStopsBeforeTheNextRequest) {
  const std::string s = Site();
  Serve("/sitemapday.txt", s + "1.php\r\n" + s + "2.php\r\n" + s + "col/");
  Serve("/col_1/", "page one");
  Serve("/col_2/", "page two");
  struct Case {
    const char* name;
    size_t closeAt;  // close once the site has received this many requests
    std::vector<std::string> targets;
    std::vector<int> sleeps;
  } const kCases[] = {
      // Closed while the first address is being fetched: its pause is
      // dropped with the rest of the run.
      {"during an address", 2, {"GET /sitemapday.txt", "GET /1.php"}, {}},
      {"during a column page", 5,
       {"GET /sitemapday.txt", "GET /1.php", "GET /2.php", "GET /col/", "GET /col_1/"},
       {300, 300, 300}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case closes its window, so it gets one of its own, with the settings the fixture
    // otherwise makes on window_. The empty 接口地址 keeps cache-delete requests out of the targets.
    FakeWindow window;
    window.SetControlText(Control::您的网址, s);
    window.SetControlText(Control::编辑_延时, "0");
    window.SetControlText(Control::编辑_分页, "5");
    window.SetControlText(Control::接口地址, "");
    window.SetChecked(Control::选择_仅重建当日, true);
    server_.ClearRequests();
    recorder_.log.clear();
    desktop_.Clear();
    // The hook holds references to this case's window and data and stays installed after the case.
    // The next OnEvents must replace it before another run processes events.
    OnEvents([&](int) {
      if (Targets().size() == c.closeAt) window.Close();
    });
    EXPECT_EQ(RebuildOnce(window, context_), RunOutcome::kStopped);
    EXPECT_THAT(Targets(), ElementsAreArray(c.targets));
    EXPECT_THAT(Sleeps(), ElementsAreArray(c.sleeps));
    // A stopped run still reports its end to the observer, as the last entry.
    EXPECT_EQ(recorder_.log.back(), "end " + std::to_string(int(RunOutcome::kStopped)));
  }
}

TEST_F(RunTest, ListCountIsTakenOnceAndColumnsFollowTheAddresses) {
  const std::string s = Site();
  Serve("/sitemapday.txt", s + "col/\r\n" + s + "x.php");
  // One page per column: only col/, which ends in a slash, gets a page request, and it waits until
  // x.php has been requested.
  window_.SetControlText(Control::编辑_分页, "1");
  RebuildOnce(window_, context_);
  EXPECT_THAT(Targets(), ElementsAre("GET /sitemapday.txt", "GET /col/", "GET /x.php",
                                     "GET /col_1/"));
}

}  // namespace
}  // namespace cr
