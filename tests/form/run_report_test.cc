// The run report, collected from real runs against a loopback site:
// failing addresses (404, a body cut short, a refused connection), a
// failing cache-delete call, a column, the failure rule, the summaries,
// the reasons and hints for a refused sitemap, and a stopped run.
#include "form/run_report.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <thread>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "form/json_writer.h"
#include "form/run_fixture.h"
#include "http/wininet/fetch.h"
#include "support/text_printer.h"

namespace cr {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ECMAScript regular expressions on every platform (GoogleTest's own are
// too simple on Windows).
MATCHER_P(MatchesRegex, pattern, "matches " + std::string(pattern)) {
  // regex_match needs the whole string to match, so patterns below spell out the full text and end
  // in ".*" where a varying tail such as the duration follows. In this ECMAScript grammar "." does
  // not match a line break, so such a tail also has to stay on one line.
  return std::regex_match(std::string(arg), std::regex(pattern));
}

// Runs the real rebuild against the fixture's server with a RunReport listening. A test sets up
// routes and window controls, calls Run(), then reads report_. Several tests run more than once
// with the same report, so they also check that a new run replaces what the previous one left
// there.
class RunReportTest : public RunTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first; the observers are added afterwards, so both are in place
    // before a test body starts a run.
    RunTest::SetUp();
    observers_.Add(&report_);
    observers_.Add(&recorder_);
  }
  // Uses the plain context. Tests that need a body limit, a named sitemap or filters build their
  // own with MakeContext and call RebuildOnce directly, still passing observers_ so that report_
  // is filled.
  RunOutcome Run() { return RebuildOnce(window_, MakeContext(&observers_, &desktop_)); }

  // Declared before observers_, which is given its address: members are destroyed in reverse
  // order, so the report outlives the list that points to it.
  RunReport report_;
  RunObservers observers_;
};

// A request or failure flattened to plain strings and a number, so that a whole list can be
// compared in one expectation. The defaulted comparison covers all four members.
struct Row {
  std::string kind;
  std::string url;
  std::string message;
  int status;
  bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a Row in a failed
// expectation; it has to stay in the namespace of Row for that.
void PrintTo(const Row& r, std::ostream* os) {
  *os << r.kind << " " << r.url << " " << r.message << " " << r.status;
}

TEST_F(RunReportTest, CollectsEveryRequestAndCountsTheFailures) {
  const std::string s = Site();
  LoopbackServer closed;
  ASSERT_TRUE(closed.Start());
  // The address is taken while the server is still listening, then the server is stopped, which
  // leaves a well-formed address whose connection is refused.
  const std::string refused = closed.Url("/r.php");
  closed.Stop();
  // Six addresses, one for each way a request can go: fine, 404, cut short, refused, a column, and
  // a static page that does not exist. The expectations below rely on this order.
  Serve("/sitemapday.txt", s + "ok.php\n" + s + "missing.php\n" + s + "cut.php\n" + refused +
                               "\n" + s + "news/\n" + s + "a.html\n");
  Serve("/ok.php", "ok");
  Serve("/news/", "news");
  Serve("/news_1/", "list one");
  Serve("/news_2/", "list two");
  Serve("/news_3/", "list two");
  // The header promises 99 bytes but four arrive, so the read fails after a good status line. This
  // gives a request that has status 200 and still counts as failed.
  server_.Respond("/cut.php", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\nsome");
  // /missing.php has no route: the server's 404. The script refuses the
  // call for it.
  server_.RespondWith("/del.php", [](const RecordedRequest& r) {
    // The script decides by the request body, which carries the address to delete: the call for
    // missing.php gets a 500, the others get a 200.
    return r.body.find("missing") != std::string::npos
               ? HttpResponse("HTTP/1.1 500 Internal Server Error", {}, "no")
               : HttpResponse("HTTP/1.1 200 OK", {}, "ok");
  });
  window_.SetControlText(Control::接口地址, server_.Url("/del.php"));
  // Allows up to five pages for a column, but the walk ends earlier: news_3/ has the same content
  // as news_2/, and news_4/ is not requested.
  window_.SetControlText(Control::编辑_分页, "5");

  ASSERT_EQ(Run(), RunOutcome::kCompleted);

  ASSERT_EQ(report_.outcome(), RunOutcome::kCompleted);
  EXPECT_EQ(report_.site(), Text(s));
  EXPECT_FALSE(report_.wholeSite());
  // A fatal check, because the next line dereferences the optional.
  ASSERT_TRUE(report_.sitemapRequest().has_value());
  EXPECT_EQ(report_.sitemapRequest()->status, 200);
  ASSERT_TRUE(report_.sitemap().has_value());
  EXPECT_EQ(report_.sitemap()->addresses, 6);

  std::vector<Row> addresses;
  for (const RequestResult& r : report_.addresses()) {
    // Failed() is recorded next to the status because the two can disagree: cut.php has status 200
    // and is a failure, and the refused address has status 0 since no answer came.
    addresses.push_back({r.Failed() ? "failed" : "ok", r.url.str(), TextToUtf8(r.message),
                         r.status});
  }
  // Index 3 is the refused address. Its message is taken from the report because the code may be
  // 711 or 712; it is checked against that pattern first and then reused as the expected text in
  // the exact comparisons.
  const std::string refusedMessage = TextToUtf8(report_.addresses()[3].message);
  // The status text hides the broken body; the report does not.
  const Row cut{"failed", s + "cut.php", "713 读取数据失败!", 200};
  EXPECT_THAT(refusedMessage, MatchesRegex("71[12] .*"));
  EXPECT_THAT(addresses,
              ElementsAre(Row{"ok", s + "ok.php", "200 OK", 200},
                          Row{"failed", s + "missing.php", "404 Not Found", 404},
                          cut, Row{"failed", refused, refusedMessage, 0},
                          Row{"ok", s + "news/", "200 OK", 200},
                          Row{"failed", s + "a.html", "404 Not Found", 404}));

  std::vector<Row> deletes;
  for (const RequestResult& r : report_.cacheDeletes()) {
    deletes.push_back({r.Failed() ? "failed" : "ok", r.url.str(), TextToUtf8(r.message),
                       r.status});
  }
  // Five calls for six addresses: a.html gets none. Deleting is independent of the page's own
  // fate, so the calls for cut.php and the refused address succeed although the pages themselves
  // fail.
  EXPECT_THAT(deletes, ElementsAre(Row{"ok", s + "ok.php", "200 OK", 200},
                                   Row{"failed", s + "missing.php",
                                       "500 Internal Server Error", 500},
                                   Row{"ok", s + "cut.php", "200 OK", 200},
                                   Row{"ok", refused, "200 OK", 200},
                                   Row{"ok", s + "news/", "200 OK", 200}));

  // Failures in the order they happened, the call before its page.
  std::vector<Row> failures;
  for (const RunFailure& f : report_.failures()) {
    failures.push_back({RequestKindName(f.kind), f.url.str(), TextToUtf8(f.message), f.status});
  }
  // Column pages do not appear here. For missing.php both the call and the page failed, giving two
  // entries for one address, with the delete first.
  std::vector<Row> expected = {
      Row{"cache_delete", s + "missing.php", "500 Internal Server Error", 500},
      Row{"address", s + "missing.php", "404 Not Found", 404},
      Row{"address", s + "cut.php", "713 读取数据失败!", 200},
      Row{"address", refused, refusedMessage, 0},
      Row{"address", s + "a.html", "404 Not Found", 404}};
  EXPECT_EQ(failures, expected);

  // news_3/ repeats news_2/: two pages found, the column walked twice.
  ASSERT_EQ(report_.columns().size(), 1u);
  EXPECT_EQ(report_.columns()[0].url, Text(s + "news/"));
  EXPECT_EQ(report_.columns()[0].pages, 2);
  // A walk requests news_1/, news_2/ and the repeating news_3/, which makes three requests, and
  // two walks make six. The repeated page counts as a request but not as a page found.
  EXPECT_EQ(report_.columnPageRequests(), 6);
  // One sitemap, six addresses, five cache-delete calls and six column pages: 18, the total the
  // English summary gives.
  EXPECT_EQ(report_.requests(), 1 + 6 + 5 + 6);
  // The four are missing.php, cut.php, the refused address and a.html. The failed delete call is
  // counted separately and does not raise this number.
  const std::string failed = "4";
  EXPECT_EQ(report_.failedAddresses(), 4);
  EXPECT_EQ(report_.failedCacheDeletes(), 1);

  EXPECT_THAT(report_.SummaryUtf8(),
              MatchesRegex("completed: 6 addresses, " + failed +
                           " failed; 5 cache-delete calls, 1 failed; "
                           "2 column pages; 18 requests; [0-9]+\\.[0-9] s"));
  // The Chinese summary carries the same counts but leaves out the total number of requests.
  EXPECT_THAT(TextToUtf8(report_.Summary()),
              MatchesRegex("重建完毕：地址 6 个，失败 " + failed +
                           " 个；缓存删除 5 次，失败 1 次；"
                           "栏目分页 2 页；用时 [0-9]+\\.[0-9] 秒"));
  // The reason is empty when the sitemap was usable, so a caller can test it for emptiness.
  EXPECT_EQ(report_.SitemapReasonUtf8(), "");
}

TEST_F(RunReportTest, ColumnErrorPagesAndSitemapAreNoFailures) {
  const std::string s = Site();
  // Every page of the column is the server's 404 page: page 2 repeats
  // page 1 and the column ends, failing nothing.
  Serve("/sitemap.txt", s + "col/\r\n" + s + "b.php\r\n");
  Serve("/col/", "c");
  Serve("/b.php", "b");
  // Whole-site mode reads /sitemap.txt, where the daily mode reads /sitemapday.txt. Both choices
  // are set by hand so that exactly one of them is checked.
  window_.SetChecked(Control::选择_重建全部, true);
  window_.SetChecked(Control::选择_仅重建当日, false);
  window_.SetControlText(Control::编辑_分页, "3");
  ASSERT_EQ(Run(), RunOutcome::kCompleted);
  EXPECT_TRUE(report_.wholeSite());
  EXPECT_TRUE(report_.failures().empty());
  // The column's pages 1 and 2 are both requested and both get the server's 404; the second is
  // needed to notice the repeat. One page is therefore reported from two requests, below the limit
  // of 3.
  EXPECT_EQ(report_.columnPageRequests(), 2);
  ASSERT_EQ(report_.columns().size(), 1u);
  EXPECT_EQ(report_.columns()[0].pages, 1);
  // One sitemap, two addresses and two column pages make five requests. No delete script is set
  // here, so the summary has no cache-delete part, and "1 column page" is in the singular.
  EXPECT_THAT(report_.SummaryUtf8(),
              MatchesRegex("completed: 2 addresses, 0 failed; 1 column page; 5 requests; .*"));
}

TEST_F(RunReportTest, ASitemapCutShortRunsWhatArrivedAndCountsAsAFailure) {
  const std::string s = Site();
  // The body stops at the run's body limit, in its third line.
  const std::string body = s + "a.php\r\n" + s + "b.php\r\n" + s + "cu";
  Serve("/a.php", "a");
  Serve("/b.php", "b");
  Serve("/sitemapday.txt", body + "t.php\r\n");
  RunContext capped = MakeContext(&observers_, nullptr);
  // The limit is exactly the length of body, so the served text is cut between "cu" and "t.php".
  // Both complete lines before it survive.
  capped.maxBodyBytes = static_cast<int64_t>(body.size());
  ASSERT_EQ(RebuildOnce(window_, capped), RunOutcome::kCompleted);
  // The line it broke off in is no address.
  EXPECT_THAT(Targets(), ElementsAre("GET /sitemapday.txt", "GET /a.php", "GET /b.php"));
  EXPECT_TRUE(report_.sitemapCut());
  // failedCount() includes the cut sitemap, while failedAddresses() counts page requests and stays
  // at 0. The run still ends as completed.
  EXPECT_EQ(report_.failedCount(), 1);
  EXPECT_EQ(report_.failedAddresses(), 0);
  EXPECT_THAT(report_.SummaryUtf8(),
              MatchesRegex("completed: 2 addresses, 0 failed; the sitemap was cut short, only "
                           "what arrived was requested; 0 column pages; 3 requests; .*"));
  // A cut sitemap gets its own wording in the failure lines, with the read error and the sitemap's
  // address, so it cannot be mistaken for a failed page.
  EXPECT_THAT(report_.FailureLinesUtf8(20),
              ElementsAre("failed sitemap (cut short): 713 读取数据失败!  " + s + "sitemapday.txt"));
  const std::string json = report_.ToJson();
  EXPECT_NE(json.find("\"cut\": true"), std::string::npos) << json;
  EXPECT_NE(json.find("\"kind\": \"sitemap\""), std::string::npos) << json;

  // Whole, the same bytes end in an address of their own (which the site
  // does not have).
  server_.ClearRequests();
  Serve("/sitemapday.txt", body);
  // Run() builds a fresh context without the small limit. The same bytes now arrive complete, so
  // the unterminated last line "cu" is taken as an address and requested.
  ASSERT_EQ(Run(), RunOutcome::kCompleted);
  EXPECT_FALSE(report_.sitemapCut());
  EXPECT_THAT(Targets(), ElementsAre("GET /sitemapday.txt", "GET /a.php", "GET /b.php", "GET /cu"));
  // The one failure is the 404 for /cu; the sitemap adds nothing this time, so both counts agree.
  EXPECT_EQ(report_.failedCount(), report_.failedAddresses());
}

TEST_F(RunReportTest, RetryAfterHoldsAreListedAndSummed) {
  const std::string s = Site();
  Serve("/sitemap.txt", s + "a.php\r\n" + s + "b.php\r\n" + s + "c.php\r\n");
  // The two status codes that carry a Retry-After, with different delays, so that the list order
  // and the sum can be told apart from a single repeated value.
  server_.Respond("/a.php", HttpResponse("HTTP/1.1 503 Service Unavailable",
                                         {"Retry-After: 2"}, "busy"));
  server_.Respond("/b.php", HttpResponse("HTTP/1.1 429 Too Many Requests",
                                         {"Retry-After: 1"}, "slow down"));
  Serve("/c.php", "c");
  window_.SetChecked(Control::选择_重建全部, true);
  window_.SetChecked(Control::选择_仅重建当日, false);
  ASSERT_EQ(Run(), RunOutcome::kCompleted);

  ASSERT_EQ(report_.retryHolds().size(), 2u);
  EXPECT_EQ(report_.retryHolds()[0].url.str(), s + "a.php");
  EXPECT_EQ(report_.retryHolds()[0].message.str(), "503 Service Unavailable");
  EXPECT_EQ(report_.retryHolds()[0].delayMs, 2000);
  EXPECT_EQ(report_.retryHolds()[1].delayMs, 1000);
  // 2000 ms plus 1000 ms, shown as "3.0 s" in the summaries.
  EXPECT_EQ(report_.RetryHoldMs(), 3000);
  // Four requests: the sitemap and three pages. The two refused pages are counted as failed and
  // are not requested again in this run.
  EXPECT_THAT(report_.SummaryUtf8(),
              MatchesRegex("completed: 3 addresses, 2 failed; 0 column pages; "
                           "2 Retry-After holds, 3.0 s; 4 requests; .*"));
  EXPECT_THAT(TextToUtf8(report_.Summary()), HasSubstr("；服务器要求暂缓 2 次，共 3.0 秒；用时"));
  const std::string json = report_.ToJson();
  EXPECT_THAT(json, HasSubstr("\"delay_ms\": 2000"));
  EXPECT_THAT(json, HasSubstr("\"message\": \"429 Too Many Requests\""));
  EXPECT_THAT(json, HasSubstr("\"retry_after_holds\": 2"));
  EXPECT_THAT(json, HasSubstr("\"retry_after_ms\": 3000"));
}

TEST_F(RunReportTest, RefusedSitemapGetsItsReasonAndHints) {
  const std::string s = Site();
  LoopbackServer closed;
  ASSERT_TRUE(closed.Start());
  const std::string down = closed.Url("/");
  closed.Stop();
  Serve("/sitemapday.txt", "<html>\r\n</html>\r\n");
  Serve("/empty/sitemapday.txt", "");
  // A site address to enter, the reason expected for the refusal and the hints in order. An empty
  // hint list means that SitemapHintUtf8() must return an empty string.
  struct Case {
    std::string site;
    std::string reason;  // a regex
    std::vector<std::string> hints;
  } const kCases[] = {
      {down, "71[12] .*", {}},
      {s + "missing/", "404 Not Found", {}},
      {s, "no address of the site in it", {}},
      {s + "empty/", "no address of the site in it", {}},
      {s + "empty", "404 Not Found",
       {"hint: the site address should end with \"/\": the sitemap name was glued onto its "
        "last part, giving " + s + "emptysitemapday.txt"}},
      {s.substr(7), "701 解析URL地址失败!",
       {"hint: the site address has no scheme: write it with http:// or https:// in front"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.site);
    window_.SetControlText(Control::您的网址, c.site);
    ASSERT_EQ(Run(), RunOutcome::kNoSitemap);
    EXPECT_THAT(report_.SitemapReasonUtf8(), MatchesRegex(c.reason));
    EXPECT_THAT(report_.SummaryUtf8(), HasSubstr("no sitemap: " + report_.SitemapReasonUtf8()));
    std::vector<std::string> hints;
    std::string all = report_.SitemapHintUtf8();
    // Splits the hints at line breaks. The check for an empty string keeps "no hints" from
    // becoming one empty hint, and because the loop still runs when from equals the size, a
    // trailing line break would show up as an extra empty hint and fail the comparison.
    for (size_t from = 0; !all.empty() && from <= all.size();) {
      const size_t nl = all.find('\n', from);
      hints.push_back(all.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
      if (nl == std::string::npos) break;
      from = nl + 1;
    }
    EXPECT_EQ(hints, c.hints);
    EXPECT_TRUE(report_.addresses().empty());
  }
  // The report still holds the last case, the address without a scheme.
  EXPECT_EQ(TextToUtf8(report_.Summary()), "未获取到网址信息：701 解析URL地址失败!");
}

TEST_F(RunReportTest, NoSiteAddressAndStoppedRunsEndTheirReport) {
  window_.SetControlText(Control::您的网址, "");
  EXPECT_EQ(Run(), RunOutcome::kNoSiteAddress);
  EXPECT_EQ(report_.outcome(), RunOutcome::kNoSiteAddress);
  // With no site address the run ends before any request, so there is no sitemap request to
  // report, yet the outcome is still set and the summary asks for the address.
  EXPECT_FALSE(report_.sitemapRequest().has_value());
  EXPECT_EQ(TextToUtf8(report_.Summary()), "请输入您的网址");
  EXPECT_THAT(report_.ToJson(), HasSubstr("\"outcome\": \"no_site_address\""));

  const std::string s = Site();
  window_.SetControlText(Control::您的网址, s);
  Serve("/sitemapday.txt", s + "1.php\r\n" + s + "2.php\r\n" + s + "3.php\r\n");
  OnEvents([&](int) {
    // The third request to reach the server is 2.php, after the sitemap and 1.php. Closing the
    // window at that point stops the run before 3.php.
    if (Targets().size() == 3) window_.Close();
  });
  EXPECT_EQ(Run(), RunOutcome::kStopped);
  EXPECT_EQ(report_.outcome(), RunOutcome::kStopped);
  EXPECT_EQ(report_.addresses().size(), 2u);  // the report starts afresh
  // Neither page has a route, so both count as failed. The summary gives "2 of 3" because a
  // stopped run did not get through its list, where a completed run gives one number.
  EXPECT_THAT(report_.SummaryUtf8(),
              MatchesRegex("stopped: 2 of 3 addresses, 2 failed; 0 column pages; 3 requests; .*"));
  EXPECT_THAT(TextToUtf8(report_.Summary()), HasSubstr("重建已停止：地址 2 / 3 个"));
}

TEST_F(RunReportTest, NamedSitemapsAndFiltersShowInTheReport) {
  const std::string s = Site();
  const std::string ns = " xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"";
  Serve("/index.xml", "<sitemapindex" + ns + "><sitemap><loc>" + s +
                          "a.xml</loc></sitemap></sitemapindex>");
  // Five entries: p1, skip, p2, p3 and one with an empty <loc>. The empty one is unusable and not
  // counted as listed, leaving four; "skip" is excluded; the limit of 2 keeps p1 and p2 and leaves
  // p3 beyond it.
  Serve("/a.xml", "<urlset" + ns + "><url><loc>" + s + "p1.html</loc></url><url><loc>" + s +
                      "skip.html</loc></url><url><loc>" + s + "p2.html</loc></url><url><loc>" +
                      s + "p3.html</loc></url><url><loc></loc></url></urlset>");
  Serve("/p1.html", "one");
  Serve("/p2.html", "two");
  RunContext context = MakeContext(&observers_, &desktop_);
  // The named sitemap is used in place of the one derived from the site address in the window.
  context.sitemapUrl = Text(server_.Url("/index.xml"));
  context.excludePatterns = {Text("skip")};
  context.limit = 2;
  ASSERT_EQ(RebuildOnce(window_, context), RunOutcome::kCompleted);

  // The index and the sitemap it points to are both recorded. sitemapRequest() gives the first of
  // them, the index.
  ASSERT_EQ(report_.sitemapRequests().size(), 2u);
  EXPECT_EQ(report_.sitemapRequest()->url.str(), server_.Url("/index.xml"));
  ASSERT_TRUE(report_.addressList().has_value());
  EXPECT_EQ(report_.addressList()->kept, 2);
  EXPECT_EQ(report_.addressCountDone(), 2);
  EXPECT_THAT(report_.SummaryUtf8(),
              HasSubstr("2 addresses, 0 failed (of 4 listed, 1 excluded, 1 beyond the limit)"));
  // The document without its layout.
  const std::string json = std::regex_replace(
      std::regex_replace(report_.ToJson(), std::regex("\n *"), ""), std::regex("\": "), "\":");
  EXPECT_THAT(json, HasSubstr("\"address_list\":{\"named_sitemap\":true,\"listed\":4,"
                              "\"left_out_unusable\":1,\"excluded\":1,\"left_out_unmatched\":0,"
                              "\"beyond_limit\":1,\"kept\":2,\"exclude\":[\"skip\"],\"limit\":2}"));
  EXPECT_THAT(json, HasSubstr("\"sitemap_notes\":[{\"url\":\"" + s +
                              "a.xml\",\"note\":\"left out 1 unusable <loc> value"));
  EXPECT_THAT(json, HasSubstr("\"sitemaps\":[{\"url\":\"" + server_.Url("/index.xml") + "\""));

  // Refused: the reason names the document and why, without the hints
  // about a site address the run did not use.
  Serve("/a.xml", "<html><body>maintenance</body></html>");
  ASSERT_EQ(RebuildOnce(window_, context), RunOutcome::kNoSitemap);
  EXPECT_EQ(report_.SitemapReasonUtf8(),
            s + "a.xml: the root element is <html>, not <urlset> or <sitemapindex>: not a sitemap");
  EXPECT_EQ(report_.SitemapHintUtf8(), "");
  // The list of the previous run must not linger: this run got no addresses, so there is no
  // summary of them.
  EXPECT_FALSE(report_.addressList().has_value());
}

// Feeds the report by hand, without a server. With 21 failures and room for 20, there are 20 lines
// plus "and 1 more failure", so 21 lines; with room for 0, the count stands alone. At exactly the
// limit no count line is added.
TEST(RunReportLinesTest, FirstFailuresListedThenCounted) {
  struct Case {
    int failures;
    int listed;
    size_t lines;
    const char* last;
  } const kCases[] = {
      {0, 20, 0, ""},
      {20, 20, 20, "failed: 404 Not Found  http://x/19.php"},
      {21, 20, 21, "and 1 more failure"},
      {23, 20, 21, "and 3 more failures"},
      {2, 0, 1, "and 2 more failures"},
  };
  for (const Case& c : kCases) {
    RunReport report;
    report.OnRunStart(Text("http://x/"), false);
    for (int i = 0; i < c.failures; ++i) {
      RequestResult r;
      r.kind = RequestKind::kAddress;
      r.url = Text("http://x/" + std::to_string(i) + ".php");
      r.message = Text("404 Not Found");
      r.status = 404;
      report.OnRequest(r);
    }
    report.OnRunEnd(RunOutcome::kCompleted);
    const std::vector<std::string> lines = report.FailureLinesUtf8(c.listed);
    ASSERT_EQ(lines.size(), c.lines) << c.failures;
    // With no failures there are no lines, and back() on an empty vector would be undefined.
    if (!lines.empty()) {
      EXPECT_EQ(lines.back(), c.last);
    }
  }
}

// The report keeps its requests compactly, their addresses as places in
// the run's list where they are listed; each comes back with every field
// it was given, and a retry takes back the latest earlier attempt of
// the same address and User-Agent, also when the address is listed twice.
TEST(RunReportStorageTest, RequestsComeBackWithEveryField) {
  // Fills the fields common to the requests below; the rest keep their defaults until a case sets
  // them.
  auto request = [](RequestKind kind, const char* url, const char* message, int status) {
    RequestResult r;
    r.kind = kind;
    r.url = Text(url);
    r.message = Utf8ToText(message);
    r.status = status;
    return r;
  };
  std::vector<RequestResult> fed;
  RequestResult call = request(RequestKind::kCacheDelete, "http://x/a/", "接口地址未响应!", 0);
  call.script = Text("http://x/del.php");
  call.transportFailed = true;
  call.error = HttpError::kScriptNoResponse;
  // Larger than a 16-bit field can hold, so a duration stored too narrowly would come back
  // changed.
  call.ms = 1234567;
  fed.push_back(call);
  RequestResult page = request(RequestKind::kAddress, "http://x/a/", "503 Service Unavailable", 503);
  page.userAgent = Text("agent one");
  fed.push_back(page);
  // The same object is reused for the second User-Agent. This success must not take back the 503
  // above, since that belongs to the other agent.
  page.userAgent = Text("agent two");
  page.message = Text("200 OK");
  page.status = 200;
  page.ms = 3;
  fed.push_back(page);
  RequestResult gone = request(RequestKind::kAddress, "http://x/b.php", "", 0);
  gone.unanswered = true;
  gone.userAgent = Text("agent one");
  fed.push_back(gone);
  RequestResult again = request(RequestKind::kAddress, "http://x/b.php", "stopped", 0);
  // Marks this as the request sent again after the unanswered one for the same address and agent,
  // which makes the earlier one count as retried.
  again.resent = true;
  again.stopped = true;
  again.transportFailed = true;
  again.error = HttpError::kNoResponse;
  again.userAgent = Text("agent one");
  fed.push_back(again);
  RequestResult twice = request(RequestKind::kAddress, "http://x/a/", "404 Not Found", 404);
  twice.userAgent = Text("agent one");
  fed.push_back(twice);  // the same address later in the list
  RequestResult retry = request(RequestKind::kAddress, "http://x/a/", "200 OK", 200);
  retry.userAgent = Text("agent one");
  retry.attempt = 2;
  fed.push_back(retry);

  // Each request's place in the run's list, when it has one: the report
  // then refers to the list's copy of the address. The stopped request
  // comes while the run is at another address.
  const int place[] = {1, 1, 1, 2, 3, 3, 3};
  auto list = std::make_shared<CompactTextList>();
  for (const char* url : {"http://x/a/", "http://x/b.php", "http://x/a/"}) list->Append(url);

  RunReport report;
  report.OnRunStart(Text("http://x/"), false);
  AddressListSummary summary;
  summary.addresses = list;
  report.OnAddressList(summary);
  for (size_t i = 0; i < fed.size(); ++i) {
    // OnAddress tells the report where the run is, so it comes before the request. Places count
    // from 1 and At() from 0, hence the subtraction.
    report.OnAddress(place[i], 3, Text(list->At(static_cast<size_t>(place[i]) - 1)));
    report.OnRequest(fed[i]);
  }
  report.OnRunEnd(RunOutcome::kCompleted);

  // Packs the fields into a tuple so that one comparison covers them together. A field added to
  // RequestResult has to be added here too, or its loss would go unnoticed.
  auto fields = [](const RequestResult& r) {
    return std::make_tuple(r.kind, r.url.str(), r.script.str(), r.message.str(), r.status,
                           r.transportFailed, r.error, r.stopped, r.ms, r.attempt,
                           r.userAgent.str(), r.unanswered, r.resent);
  };
  ASSERT_EQ(report.cacheDeleteCount(), 1u);
  EXPECT_EQ(fields(report.CacheDeleteRequest(0)), fields(fed[0]));
  ASSERT_EQ(report.addressRequestCount(), fed.size() - 1);
  for (size_t i = 0; i < report.addressRequestCount(); ++i) {
    // fed[0] is the cache-delete call, which is kept separately, so address request i corresponds
    // to fed[i + 1].
    EXPECT_EQ(fields(report.AddressRequest(i)), fields(fed[i + 1])) << i;
  }
  // The retry took back the 404 of the later listing, not the 503.
  std::vector<bool> retried;
  for (size_t i = 0; i < report.addressRequestCount(); ++i) retried.push_back(report.Retried(i));
  // In order: the 503, the second agent's 200, the unanswered request, the stopped one, the 404
  // and its retry. The third is taken back by the resent request and the fifth by the second
  // attempt; the 503 stands.
  EXPECT_THAT(retried, ElementsAre(false, false, true, false, true, false));
  // The stopped request is not among the failures, but FailureLinesUtf8 still lists it after them
  // as stopped in flight.
  ASSERT_EQ(report.failures().size(), 2u);
  EXPECT_EQ(report.failures()[0].kind, RequestKind::kCacheDelete);
  EXPECT_EQ(TextToUtf8(report.failures()[1].message), "503 Service Unavailable");
  EXPECT_THAT(report.FailureLinesUtf8(20),
              ElementsAre("failed cache-delete: 接口地址未响应!  http://x/a/",
                          "failed: 503 Service Unavailable  http://x/a/  (User-Agent: agent one)",
                          "stopped in flight: http://x/b.php  (User-Agent: agent one)"));
}

// The listed addresses are referred to, never copied, whatever order the
// run visits them in: in order, several requests at one place, a jump far
// ahead, then a retry round going back; one that is not the list's item at
// its place is copied.
TEST(RunReportStorageTest, ListedAddressesAreReferredToInAnyOrder) {
  auto list = std::make_shared<CompactTextList>();
  const int kListed = 60;
  for (int i = 1; i <= kListed; ++i) {
    // Gives neighbouring addresses different directories that repeat after seven, for instance
    // 1001/1.html and 1001/8.html.
    list->Append("http://x/p/" + std::to_string(1000 + i % 7) + "/" + std::to_string(i) + ".html");
  }
  std::vector<int> visits;
  // In total 42 visits: 1 to 20, 20 again, 45 to 60, then 3, 17, 18, 59 and 1.
  for (int i = 1; i <= 20; ++i) visits.push_back(i);
  visits.push_back(20);
  for (int i = 45; i <= kListed; ++i) visits.push_back(i);
  for (int i : {3, 17, 18, 59, 1}) visits.push_back(i);

  RunReport report;
  report.OnRunStart(Text("http://x/"), false);
  AddressListSummary summary;
  summary.addresses = list;
  report.OnAddressList(summary);
  std::vector<std::string> fed;
  for (int place : visits) {
    const std::string url = list->At(static_cast<size_t>(place) - 1);
    report.OnAddress(place, kListed, Text(url));
    RequestResult r;
    r.kind = RequestKind::kAddress;
    r.url = Text(url);
    r.status = 200;
    report.OnRequest(r);
    fed.push_back(url);
  }
  EXPECT_EQ(report.copiedAddressCount(), 0u);
  RequestResult other;
  other.kind = RequestKind::kAddress;
  other.url = Text("http://x/elsewhere");
  // No OnAddress comes before this one, so the report is still at place 1, whose address differs;
  // the text has to be copied, and the count goes from 0 to 1.
  report.OnRequest(other);
  fed.push_back(other.url.str());
  EXPECT_EQ(report.copiedAddressCount(), 1u);
  report.OnRunEnd(RunOutcome::kCompleted);

  ASSERT_EQ(report.addressRequestCount(), fed.size());
  for (size_t i = 0; i < fed.size(); ++i) {
    EXPECT_EQ(report.AddressRequest(i).url.str(), fed[i]) << i;
  }
}

// A long run's document is handed out in parts of bounded size, which
// join to the whole document; a sink that fails stops the writing.
TEST(RunReportStorageTest, LongReportsAreWrittenInParts) {
  RunReport report;
  report.OnRunStart(Text("http://x/"), true);
  for (int i = 0; i < 3000; ++i) {
    RequestResult r;
    r.url = Text("http://x/page/" + std::to_string(i) + ".html");
    r.message = Text("200 OK");
    r.status = 200;
    report.OnRequest(r);
  }
  report.OnRunEnd(RunOutcome::kCompleted);
  std::vector<size_t> parts;
  std::string joined;
  // The sink returns true to go on. The joined parts are compared with ToJson(), so nothing may be
  // lost or repeated where one part ends and the next begins.
  EXPECT_TRUE(report.WriteJson([&](std::string_view part) {
    parts.push_back(part.size());
    joined.append(part);
    return true;
  }));
  EXPECT_EQ(joined, report.ToJson());
  EXPECT_GT(parts.size(), 4u);
  for (size_t size : parts) EXPECT_LT(size, 66u * 1024);
  int calls = 0;
  // The sink accepts the first part and refuses the second. WriteJson must return false, and the
  // count of 2 shows that it did not call the sink again.
  EXPECT_FALSE(report.WriteJson([&](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

// A long run's requests past a few hundred go to a scratch file in the
// given directory and come back unchanged: the document, the failures and
// the retries that take back failures written out long before are those
// of the report that kept everything in memory, while the memory the
// requests hold stays bounded. A directory that cannot take the file
// keeps them in memory and says why.
TEST(RunReportStorageTest, ALongRunsRequestsSpillToAScratchFileAndComeBack) {
  const std::string dir =
      (std::filesystem::temp_directory_path() / "cr_report_spill").string();
  // The directory name is fixed, so anything an interrupted earlier run left there is removed
  // first; the emptiness check at the end depends on it.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  constexpr int kAddresses = 700;
  auto list = std::make_shared<CompactTextList>();
  for (int i = 1; i <= kAddresses; ++i) list->Append("http://x/p/" + std::to_string(i) + ".php");
  AddressListSummary summary;
  summary.addresses = list;
  const Text agents[] = {Text("agent one"), Text("agent two")};

  // Drives a report through one fixed sequence, so that the in-memory and the spilling report
  // receive identical input and any difference comes from the storage.
  auto feed = [&](RunReport& report) {
    report.OnRunStart(Text("http://x/"), false);
    report.OnAddressList(summary);
    auto page = [&](int i, int agent, int attempt) {
      RequestResult r;
      r.url = Text(list->At(static_cast<size_t>(i) - 1));
      r.userAgent = agents[agent];
      r.attempt = attempt;
      // Differs for each pair of address and agent, so a record read back in place of another
      // would not match.
      r.ms = i * 7 + agent;
      // First attempts fail at multiples of 97, from 97 to 679: seven addresses, each for two
      // agents, so 14 failures. The second attempts succeed.
      const bool fails = attempt == 1 && i % 97 == 0;
      r.status = fails ? 503 : 200;
      r.message = Text(fails ? "503 Service Unavailable" : "200 OK");
      return r;
    };
    for (int i = 1; i <= kAddresses; ++i) {
      report.OnAddress(i, kAddresses, Text(list->At(static_cast<size_t>(i) - 1)));
      RequestResult call;
      call.kind = RequestKind::kCacheDelete;
      call.url = Text(list->At(static_cast<size_t>(i) - 1));
      call.script = Text("http://x/del.php");
      // Seven calls fail, at 89, 178 and on to 623. Nothing retries them, so they remain in the
      // failure lines.
      call.status = i % 89 == 0 ? 500 : 200;
      call.message = Text(i % 89 == 0 ? "500 Internal Server Error" : "200 OK");
      report.OnRequest(call);
      if (i % 151 == 0) {
        RequestResult gone = page(i, 0, 1);
        gone.unanswered = true;
        report.OnRequest(gone);
      }
      for (int agent = 0; agent < 2; ++agent) report.OnRequest(page(i, agent, 1));
    }
    // The retries at the end, of failures written out long ago.
    for (int i = 97; i <= kAddresses; i += 97) {
      report.OnAddress(i, kAddresses, Text(list->At(static_cast<size_t>(i) - 1)));
      for (int agent = 0; agent < 2; ++agent) report.OnRequest(page(i, agent, 2));
    }
    report.OnRunEnd(RunOutcome::kCompleted);
  };
  auto document = [](const RunReport& report) {
    // The clock's fields are the only ones that differ from one report to the other.
    static const std::regex times(R"re("(started|finished)": *"[^"]*"|"elapsed_ms": *[0-9]+)re");
    // Masks the start, the finish and the elapsed time. Any further field that depends on the
    // clock would have to be added to the pattern, or the documents would differ.
    return std::regex_replace(report.ToJson(), times, "TIME");
  };
  auto retried = [](const RunReport& report) {
    std::vector<bool> flags;
    for (size_t i = 0; i < report.addressRequestCount(); ++i) flags.push_back(report.Retried(i));
    return flags;
  };

  RunReport inMemory;
  feed(inMemory);
  // Two agents for 700 addresses give 1400, the unanswered requests at 151, 302, 453 and 604 add
  // 4, and the retries add 14: 1418.
  ASSERT_EQ(inMemory.addressRequestCount(), 2u * kAddresses + 4 + 14);
  EXPECT_EQ(inMemory.failedAddresses(), 0);  // every 503 was answered by its retry
  // Shows that the input is large enough for the limit checked below to mean something: held in
  // memory it takes more than 40 KiB, against less than 20 KiB when spilled.
  EXPECT_GT(inMemory.RequestMemoryBytes(), 40u * 1024);

  for (const bool usable : {true, false}) {
    SCOPED_TRACE(usable ? "a directory" : "a directory that is not there");
    {
      RunReport spilled;
      // Set before the run is fed. The second case names a subdirectory that was not created, so
      // the scratch file cannot be opened there.
      spilled.SetSpillDirectory(usable ? dir : dir + "/missing");
      feed(spilled);
      // (Compared whole: the documents are too long to print.)
      EXPECT_TRUE(document(spilled) == document(inMemory));
      EXPECT_EQ(retried(spilled), retried(inMemory));
      EXPECT_EQ(spilled.FailureLinesUtf8(50), inMemory.FailureLinesUtf8(50));
      EXPECT_EQ(spilled.SummaryUtf8(), inMemory.SummaryUtf8());
      if (usable) {
        EXPECT_EQ(spilled.SpillError(), "");
        EXPECT_FALSE(spilled.SpillLost());
        EXPECT_LT(spilled.RequestMemoryBytes(), 20u * 1024);
      } else {
        EXPECT_THAT(spilled.SpillError(), HasSubstr("missing"));
        EXPECT_FALSE(spilled.SpillLost());  // kept in memory, nothing lost
        // When the file cannot be used, the report must hold as much as one that was given no
        // directory at all.
        EXPECT_EQ(spilled.RequestMemoryBytes(), inMemory.RequestMemoryBytes());
      }
    }
    // Nothing is left behind once the report is gone.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  std::filesystem::remove_all(dir);
}

TEST(JsonWriterTest, EscapesAndKeepsTheDocumentUtf8) {
  struct Case {
    std::string in;
    std::string out;
  } const kCases[] = {
      {"plain", "plain"},
      {"q\"b\\s", "q\\\"b\\\\s"},
      {"\t\r\n\x01\x7f", "\\t\\r\\n\\u0001\\u007f"},
      {"中文", "中文"},
      {"bad \xB0\xFF end", "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"cut \xE4\xB8", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : kCases) EXPECT_EQ(JsonWriter::Escape(c.in), c.out) << c.in;

  JsonWriter json;
  json.BeginObject();
  json.Key("a");
  json.BeginArray();
  json.Number(-1);
  json.Null();
  json.BeginObject();
  json.EndObject();
  json.EndArray();
  json.Key("b");
  json.Bool(true);
  json.EndObject();
  // Checks the layout as well as the values: two spaces per level, an empty object kept on one
  // line, commas between items, and a line break after the outermost closing brace.
  EXPECT_EQ(json.str(), "{\n  \"a\": [\n    -1,\n    null,\n    {}\n  ],\n  \"b\": true\n}\n");
}

TEST(RequestLogLineTest, OneLineOfTabSeparatedFields) {
  RequestResult r;
  r.kind = RequestKind::kCacheDelete;
  r.url = Text("http://x/a\tb\r\n");
  r.script = Text("http://x/del.php");
  r.message = Utf8ToText("接口地址未响应!");
  r.ms = 42;
  const std::string line = RequestLogLine(r, RunReport::Clock::now());
  // The time of the call varies, so its shape is checked: date, time with milliseconds and the
  // offset from UTC, followed by the kind.
  EXPECT_THAT(line, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}"
                                 "[+-][0-9]{2}:[0-9]{2}\tcache_delete\t.*"));
  EXPECT_THAT(line, HasSubstr("\tcache_delete\t接口地址未响应!\t42\thttp://x/a b??\thttp://x/del.php"));
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

// The estimate of the time left comes from the addresses done so far, and
// only while the run requests its addresses.
TEST(RunEstimateTest, TimeLeftFollowsTheAddressesDone) {
  RunReport report;
  report.OnRunStart(Text("http://x/"), true);
  EXPECT_FALSE(report.EstimatedRemainingMs().has_value()) << "before the addresses";
  // Reports that address 1 is starting, so none is finished and there is no duration to estimate
  // from.
  report.OnAddress(1, 10, Text("http://x/1"));
  EXPECT_FALSE(report.EstimatedRemainingMs().has_value()) << "nothing done yet";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  report.OnAddress(2, 10, Text("http://x/2"));
  // Nine addresses to go at about 50 ms each.
  const std::optional<int64_t> left = report.EstimatedRemainingMs();
  ASSERT_TRUE(left.has_value());
  // One address took at least the 50 ms slept, and addresses 2 to 10 remain, so about 450 ms; the
  // bound of 400 leaves some room for rounding. The upper bound is wide because a busy machine can
  // sleep much longer.
  EXPECT_GE(*left, 9 * 50 - 50);
  EXPECT_LT(*left, 60000);
  report.OnRunEnd(RunOutcome::kCompleted);
  EXPECT_FALSE(report.EstimatedRemainingMs().has_value()) << "after the run";
}

}  // namespace
}  // namespace cr
