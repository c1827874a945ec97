// The pacing of a run's requests against a loopback site: Retry-After holds
// before the next request (after a listed address, the sitemap and column
// pages), the --gentle pause, and pages requested once per User-Agent.
//
// The fake desktop never really sleeps, so the time between two requests is
// read off the pauses the run asked for in between.
#include "form/pacing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "form/columns.h"
#include "form/main_form.h"
#include "form/rebuild.h"
#include "form/run_fixture.h"

namespace cr {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Records each answer with the pauses asked for before it, and the holds.
class PacingRecorder : public RunObserver {
 public:
  explicit PacingRecorder(const FakeDesktop& desktop) : desktop_(desktop) {}
  void OnRequest(const RequestResult& result) override {
    if (result.kind == RequestKind::kCacheDelete) return;
    const std::string url = result.url.str();
    paths.push_back(url.substr(url.find('/', 8)));
    sleptBefore.push_back(desktop_.totalSleepMs());
  }
  void OnRetryAfter(const Text& /*url*/, const Text& /*status*/, int delayMs) override {
    holds.push_back(delayMs);
  }
  void OnRetryWait(int remainingMs) override { waits.push_back(remainingMs); }
  void Reset() {
    paths.clear();
    sleptBefore.clear();
    holds.clear();
    waits.clear();
  }

  // The pauses between the answer before `path`'s n-th answer and it.
  long long GapBefore(const std::string& path, int nth = 1) const {
    for (size_t i = 0; i < paths.size(); ++i) {
      if (paths[i] == path && --nth == 0) {
        return i == 0 ? -1 : sleptBefore[i] - sleptBefore[i - 1];
      }
    }
    return -1;
  }

  std::vector<std::string> paths;
  std::vector<long long> sleptBefore;
  std::vector<int> holds;
  std::vector<int> waits;

 private:
  const FakeDesktop& desktop_;
};

class PacingTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    context_ = MakeContext(&pacing_, &desktop_);
    window_.SetChecked(Control::选择_仅重建当日, false);
    window_.SetChecked(Control::选择_重建全部, true);
  }
  // A site with two pages and a column news/ whose third page repeats the
  // second; `busy` answers 503 with `retryAfter` instead (same body).
  void ServeSite(const std::string& busy, const std::string& retryAfter) {
    const std::string s = Site();
    const std::map<std::string, std::string> bodies = {
        {"/sitemap.txt", s + "a.html\r\n" + s + "b.html\r\n" + s + "news/\r\n"},
        {"/a.html", "a"}, {"/b.html", "b"}, {"/news/", "n"},
        {"/news_1/", "first"}, {"/news_2/", "second"}, {"/news_3/", "second"}};
    for (const auto& [path, body] : bodies) {
      if (path == busy) {
        server_.Respond(path, HttpResponse("HTTP/1.1 503 Service Unavailable",
                                           {"Retry-After: " + retryAfter}, body));
      } else {
        Serve(path, body);
      }
    }
    window_.SetControlText(Control::编辑_分页, "3");
  }
  PacingRecorder pacing_{desktop_};
};

TEST_F(PacingTest, RetryAfterHoldsTheNextRequestWhereverItArrives) {
  struct Case {
    const char* busy;
    const char* next;  // the request held back
    int nth;           // which of its requests
    int pause;         // the designed pause between the two
  } const kCases[] = {
      {"/sitemap.txt", "/a.html", 1, 0},  // no pause after the sitemap
      {"/a.html", "/b.html", 1, 300},
      {"/news/", "/news_1/", 1, 300},     // the last address, then the crawl
      {"/news_1/", "/news_2/", 1, 50},
      {"/news_3/", "/news_1/", 2, 0},     // the repeat ends the probe unpaused
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.busy);
    server_.ClearRequests();
    desktop_.Clear();
    pacing_.Reset();
    ServeSite(c.busy, "2");
    ASSERT_EQ(RebuildOnce(window_, context_), RunOutcome::kCompleted);

    EXPECT_THAT(pacing_.paths,
                ElementsAre("/sitemap.txt", "/a.html", "/b.html", "/news/", "/news_1/",
                            "/news_2/", "/news_3/", "/news_1/", "/news_2/", "/news_3/"));
    // Every answer of the busy page asks again.
    const size_t busyAnswers = std::string(c.busy).find("news_") != std::string::npos ? 2 : 1;
    EXPECT_THAT(pacing_.holds, ElementsAreArray(std::vector<int>(busyAnswers, 2000)));
    // The hold runs from the answer: what the pause already waited counts.
    // (Here the pause takes no time, so the whole hold follows it.)
    const long long gap = pacing_.GapBefore(c.next, c.nth);
    EXPECT_GE(gap, c.pause + 1000);
    EXPECT_LE(gap, c.pause + 2000);
    ASSERT_FALSE(pacing_.waits.empty());
    EXPECT_GE(pacing_.waits.front(), 1000);
    // Elsewhere, the designed pauses only.
    if (std::string(c.next) != "/b.html") {
      EXPECT_EQ(pacing_.GapBefore("/b.html"), 300);
    }
  }
}

TEST_F(PacingTest, WindowsNextRunWaitsOutAHoldTheLastRunWasAskedFor) {
  const std::string s = Site();
  Serve("/sitemap.txt", s + "a.html\r\n" + s + "b.html\r\n" + s + "c.html\r\n");
  Serve("/a.html", "a");
  Serve("/b.html", "b");
  server_.Respond("/c.html", HttpResponse("HTTP/1.1 503 Service Unavailable",
                                          {"Retry-After: 2"}, "busy"));
  // The continuous mode: a run at the click, the next at the timer.
  MainForm form(window_, context_);
  window_.AttachForm(&form);
  form.OnClick(Control::一直重建);
  form.OnTimer();
  EXPECT_GE(pacing_.GapBefore("/sitemap.txt", 2), 300 + 1000);
  EXPECT_LE(pacing_.GapBefore("/sitemap.txt", 2), 300 + 2000);

  // Runs started on their own keep their holds to themselves.
  pacing_.Reset();
  desktop_.Clear();
  RebuildOnce(window_, context_);
  RebuildOnce(window_, context_);
  EXPECT_EQ(pacing_.GapBefore("/sitemap.txt", 2), 300);
}

TEST_F(PacingTest, HoldIsCutToTenMinutesAndWaitedInResponsiveSlices) {
  ServeSite("/a.html", "86400");
  ASSERT_EQ(RebuildOnce(window_, context_), RunOutcome::kCompleted);
  EXPECT_THAT(pacing_.holds, ElementsAre(600000));
  const long long gap = pacing_.GapBefore("/b.html");
  EXPECT_GE(gap, 300 + 590000);
  EXPECT_LE(gap, 300 + 600000);
  // No slice is longer than a second, and events are processed after each.
  for (int ms : Sleeps()) EXPECT_LE(ms, 1000);
  EXPECT_GE(pacing_.waits.size(), 590u);
}

TEST_F(PacingTest, ClosingTheWindowDuringAHoldEndsTheRunBeforeTheNextRequest) {
  ServeSite("/a.html", "120");
  int slices = 0;
  desktop_.onSleep = [&] {
    if (!pacing_.waits.empty() && ++slices == 3) window_.Close();
  };
  EXPECT_EQ(RebuildOnce(window_, context_), RunOutcome::kStopped);
  EXPECT_THAT(Targets(), ElementsAre("GET /sitemap.txt", "GET /a.html"));
  EXPECT_EQ(slices, 3);
}

TEST_F(PacingTest, GentlePauseIsAtLeastAsLongAsThePageTook) {
  ServeSite("", "");
  server_.Respond("/b.html", HttpResponse("HTTP/1.1 200 OK", {}, "b"), RouteOptions{700});
  server_.Respond("/news_2/", HttpResponse("HTTP/1.1 200 OK", {}, "second"), RouteOptions{400});
  struct Case {
    bool gentle;
    const char* delay;
  } const kCases[] = {{false, "0"}, {true, "0"}, {true, "1000"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.gentle ? "gentle " : "") + "delay " + c.delay);
    desktop_.Clear();
    pacing_.Reset();
    context_.gentle = c.gentle;
    window_.SetControlText(Control::编辑_延时, c.delay);
    ASSERT_EQ(RebuildOnce(window_, context_), RunOutcome::kCompleted);
    const int delay = std::atoi(c.delay);
    // The pause after a slow page covers its time; fast pages keep the
    // floors (300 ms after an address, 50 ms after a column page).
    const long long afterAddress = pacing_.GapBefore("/news/");
    const long long afterColumnPage = pacing_.GapBefore("/news_3/");
    if (c.gentle) {
      EXPECT_GE(afterAddress, std::max(delay, 700));
      EXPECT_GE(afterColumnPage, std::max(delay, 400));
    } else {
      EXPECT_EQ(afterAddress, 300);
      EXPECT_EQ(afterColumnPage, 50);
    }
    EXPECT_GE(pacing_.GapBefore("/b.html"), std::max(delay, 300));
    EXPECT_GE(pacing_.GapBefore("/news_2/"), std::max(delay, 50));
  }
}

TEST_F(PacingTest, EachPageOnceWithEachUserAgentInOrder) {
  const std::string s = Site();
  Serve("/sitemap.txt", s + "a.html\r\n" + s + "b.html\r\n" + s + "news/\r\n");
  Serve("/a.html", "a");
  Serve("/b.html", "b");
  Serve("/news/", "n");
  // The mobile variant of the column has one page; the desktop variant
  // three, the third repeating the second. The walk goes on while one of
  // them still brings a new page.
  for (int n = 1; n <= 5; ++n) {
    server_.RespondWith("/news_" + std::to_string(n) + "/", [n](const RecordedRequest& r) {
      const bool mobile = r.Header("User-Agent") == "Phone/2";
      return HttpResponse("HTTP/1.1 200 OK", {},
                          mobile ? "m" : (n == 1 ? "first" : n == 2 ? "second" : "second"));
    });
  }
  window_.SetControlText(Control::编辑_分页, "5");
  context_.userAgents = {Text("Desk/1"), Text("Phone/2")};
  ASSERT_EQ(RebuildOnce(window_, context_), RunOutcome::kCompleted);

  std::vector<std::string> seen;
  for (const RecordedRequest& r : server_.Requests()) {
    seen.push_back(r.target + " " + r.Header("User-Agent"));
    EXPECT_EQ(r.raw.find("MSIE"), std::string::npos);  // the default line stays out
  }
  std::vector<std::string> expected = {"/sitemap.txt Desk/1"};
  for (const char* page : {"/a.html", "/b.html", "/news/"}) {
    expected.push_back(std::string(page) + " Desk/1");
    expected.push_back(std::string(page) + " Phone/2");
  }
  for (int probe = 0; probe < 2; ++probe) {
    for (const char* page : {"/news_1/", "/news_2/", "/news_3/"}) {
      expected.push_back(std::string(page) + " Desk/1");
      expected.push_back(std::string(page) + " Phone/2");
    }
  }
  EXPECT_THAT(seen, ElementsAreArray(expected));
  // A pause after every request but the last of a probe.
  std::vector<int> pauses(6, 300);
  for (int probe = 0; probe < 2; ++probe) {
    for (int i = 0; i < 5; ++i) pauses.push_back(50);
  }
  EXPECT_THAT(Sleeps(), ElementsAreArray(pauses));
}

}  // namespace
}  // namespace cr
