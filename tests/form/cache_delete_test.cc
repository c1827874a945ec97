// Cache-delete calls inside a run, against the real WinInetFetch and a
// loopback site: which addresses get a call, the order on the wire, the
// 100 ms pause, the encoded body, and fields changed during a run.
#include "form/cache_delete.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "form/run_fixture.h"
#include "support/text_printer.h"

namespace cr {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Exercises the cache-delete step both directly, through CacheDeleteStage, and inside whole runs
// by RebuildOnce. The window's fields are the input; the server's request log and the recorded
// sleeps are the evidence. SetUp fills in the script address on top of the base fixture, which
// leaves the only-today mode on, so a test that wants the whole site has to switch the boxes
// itself.
class CacheDeleteTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    window_.SetControlText(Control::接口地址, server_.Url("/del.php"));
    Serve("/del.php", "ok");
  }
};

// The rule is a search for ".html" anywhere in the address, not a test of its ending: "x.htmlfoo/"
// and "a.html?x=1" are skipped, while "A.HTML" gets a call.
TEST_F(CacheDeleteTest, HtmlPagesAreSkippedCaseSensitively) {
  struct Case {
    std::string address;
    bool called;
  } const kCases[] = {
      {Site() + "news/", true},
      {Site() + "a.html", false},
      {Site() + "a.html?x=1", false},
      {Site() + "x.htmlfoo/", false},
      {Site() + "A.HTML", true},
      {Site() + "show.php?id=1", true},
  };
  for (const auto& c : kCases) {
    // Both logs are emptied for each case, since the checks below expect exactly one request and
    // one pause, or none.
    server_.ClearRequests();
    desktop_.Clear();
    EXPECT_EQ(CacheDeleteStage(window_, c.address, context_), c.called) << c.address;
    if (c.called) {
      ASSERT_EQ(server_.Requests().size(), 1u) << c.address;
      const RecordedRequest r = server_.Requests()[0];
      EXPECT_EQ(r.method + " " + r.target, "POST /del.php");
      EXPECT_EQ(r.body, CacheDeleteBody(c.address).str());
      EXPECT_THAT(Sleeps(), ElementsAre(100));
    } else {
      EXPECT_THAT(Targets(), IsEmpty()) << c.address;
      EXPECT_THAT(Sleeps(), IsEmpty()) << c.address;
    }
  }
}

// The first case meets both conditions; each of the others breaks just one, so a failure tells
// whether the mode or the script address was ignored.
TEST_F(CacheDeleteTest, OnlyInTheTodayModeWithAScriptAddress) {
  struct Case {
    bool todayOnly;
    const char* script;  // "-" keeps the server's script
    bool called;
  } const kCases[] = {
      {true, "-", true},
      {false, "-", false},
      {true, "", false},
  };
  for (const auto& c : kCases) {
    server_.ClearRequests();
    window_.SetChecked(Control::选择_仅重建当日, c.todayOnly);
    window_.SetControlText(Control::接口地址,
                           std::string(c.script) == "-" ? server_.Url("/del.php") : c.script);
    EXPECT_EQ(CacheDeleteStage(window_, Site() + "news/", context_), c.called);
    EXPECT_EQ(server_.Requests().size(), c.called ? 1u : 0u);
  }
}

TEST_F(CacheDeleteTest, EachCallPrecedesItsPageRequestInTheRun) {
  const std::string s = Site();
  Serve("/sitemapday.txt", s + "a.html\r\n" + s + "p.php?a=1&b=2+3\r\n" + s + "q/");
  RebuildOnce(window_, context_);
  EXPECT_THAT(Targets(), ElementsAre("GET /sitemapday.txt", "GET /a.html", "POST /del.php",
                                     "GET /p.php?a=1&b=2+3", "POST /del.php", "GET /q/"));
  std::vector<std::string> bodies;
  for (const auto& r : server_.Requests()) {
    if (r.method == "POST") bodies.push_back(r.body);
  }
  // The first body is spelled out by hand, so the encoding is checked independently of
  // CacheDeleteBody: "+" must be sent as %2B here, while the page request above carries it as it
  // is.
  EXPECT_THAT(bodies, ElementsAre("shanchuurl=" + std::string("http%3A%2F%2F127.0.0.1%3A") +
                                      std::to_string(server_.port()) +
                                      "%2Fp.php%3Fa%3D1%26b%3D2%2B3",
                                  CacheDeleteBody(s + "q/").str()));
  // a.html pauses 300 ms only; p.php and q/ each pause 100 ms after their call and 300 ms after
  // the page.
  EXPECT_THAT(Sleeps(), ElementsAre(300, 100, 300, 100, 300));
}

// The script address from SetUp stays in place, so the missing POST requests are due to the mode
// alone.
TEST_F(CacheDeleteTest, WholeSiteRunMakesNoCalls) {
  const std::string s = Site();
  Serve("/sitemap.txt", s + "p.php\r\n" + s + "q/");
  window_.SetChecked(Control::选择_仅重建当日, false);
  window_.SetChecked(Control::选择_重建全部, true);
  RebuildOnce(window_, context_);
  EXPECT_THAT(Targets(), ElementsAre("GET /sitemap.txt", "GET /p.php", "GET /q/"));
}

// The count n includes the sitemap. At 2, 1.php has been requested, so the box takes effect for
// 2.php; its call and page bring n to 4, and the new script address is used for 3.php. The address
// list itself stays the one read from sitemap.txt.
TEST_F(CacheDeleteTest, FieldsChangedDuringARunCountFromTheNextAddress) {
  const std::string s = Site();
  Serve("/sitemap.txt", s + "1.php\r\n" + s + "2.php\r\n" + s + "3.php");
  Serve("/other.php", "ok");
  window_.SetChecked(Control::选择_仅重建当日, false);
  window_.SetChecked(Control::选择_重建全部, true);
  OnEvents([&](int) {
    size_t n = Targets().size();
    // After the first address the operator checks the only-today box (the
    // box toggles itself; the pairing is not needed for the run); after the
    // second one points the script field elsewhere.
    if (n == 2) window_.SetChecked(Control::选择_仅重建当日, true);
    if (n == 4) window_.Type(Control::接口地址, server_.Url("/other.php"));
  });
  RebuildOnce(window_, context_);
  EXPECT_THAT(Targets(), ElementsAre("GET /sitemap.txt", "GET /1.php", "POST /del.php",
                                     "GET /2.php", "POST /other.php", "GET /3.php"));
}

// The failed calls go to port 1 and not to server_, so they leave no trace in Targets(). Both
// pages must still be requested, and no message box may appear.
TEST_F(CacheDeleteTest, UnreachableScriptDoesNotStopTheRun) {
  const std::string s = Site();
  Serve("/sitemapday.txt", s + "p.php\r\n" + s + "q.php");
  window_.SetControlText(Control::接口地址, "http://127.0.0.1:1/del.php");
  EXPECT_EQ(RebuildOnce(window_, context_), RunOutcome::kCompleted);
  EXPECT_THAT(Targets(), ElementsAre("GET /sitemapday.txt", "GET /p.php", "GET /q.php"));
  EXPECT_THAT(Boxes(), IsEmpty());
}

}  // namespace
}  // namespace cr
