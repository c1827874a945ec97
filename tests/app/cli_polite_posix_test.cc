// `cache-rebuilder run` with the politeness options, as the built binary
// against loopback sites: a 503 with Retry-After holds the next request
// back, --gentle stretches the pause after a slow page, --keep-alive carries
// the whole run over one connection for its pages and one for its
// cache-delete calls (nginx's log names the connection of every request),
// and each --user-agent gets every page once, in order.
#include <chrono>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cli_process.h"
#include "support/loopback_server.h"
#include "support/nginx_fixture.h"

namespace cr {
namespace {

using Clock = std::chrono::steady_clock;

class CliPoliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = CliScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    settings_ = dir_ + "/shezhi.ini";
    ASSERT_TRUE(server_.Start());
  }
  // Serves `body` at `path` and notes when each request for it arrived.
  void ServeTimed(const std::string& path, const std::string& status,
                  const std::vector<std::string>& headers, const std::string& body,
                  RouteOptions options = {}) {
    server_.RespondWith(
        path,
        [this, path, status, headers, body](const RecordedRequest&) {
          std::lock_guard<std::mutex> lock(mu_);
          arrivals_.push_back({path, Clock::now()});
          return HttpResponse("HTTP/1.1 " + status, headers, body);
        },
        options);
  }
  // Milliseconds between the arrivals of the first requests for `from` and `to`.
  long long Gap(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(mu_);
    Clock::time_point a{}, b{};
    for (const auto& [path, at] : arrivals_) {
      if (path == from && a == Clock::time_point{}) a = at;
      if (path == to && b == Clock::time_point{}) b = at;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
  }
  std::vector<std::string> RunArgs(std::vector<std::string> extra) {
    std::vector<std::string> args = {"run", "--settings", settings_, "--all", "--site",
                                     server_.Url("/"), "--delay", "0", "--pages", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  std::string dir_;
  std::string settings_;
  // What the server's thread writes is declared before the server, so it
  // outlives the thread: members are destroyed in reverse order.
  std::mutex mu_;
  std::vector<std::pair<std::string, Clock::time_point>> arrivals_;
  LoopbackServer server_;
};

TEST_F(CliPoliteTest, RetryAfterOf503HoldsTheNextRequestAndIsReported) {
  server_.Respond("/sitemap.txt", SitemapResponse(server_, {"/a.html", "/b.html", "/c.html"}));
  ServeTimed("/a.html", "503 Service Unavailable", {"Retry-After: 2"}, "busy");
  ServeTimed("/b.html", "200 OK", {}, "b");
  ServeTimed("/c.html", "200 OK", {}, "c");

  CliResult r = RunCli(RunArgs({"--quiet"}), 60000);
  // The 503 itself is a failed address.
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "重建完毕。\n");
  EXPECT_GE(Gap("/a.html", "/b.html"), 2000);
  // The run's summary counts the hold.
  EXPECT_NE(r.err.find("; 1 Retry-After hold, 2.0 s;"), std::string::npos) << r.err;

  // On a terminal the progress line shows the hold and the wait.
  CliResult shown = RunCliOnTerminal(RunArgs({"--allow-failures"}), 60000);
  EXPECT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find("503 Service Unavailable, Retry-After 2.0 s"), std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("waiting 2 s"), std::string::npos) << shown.out;
}

TEST_F(CliPoliteTest, CtrlCEndsATenMinuteHoldAtOnce) {
  server_.Respond("/sitemap.txt", SitemapResponse(server_, {"/a.html", "/b.html", "/c.html"}));
  ServeTimed("/a.html", "503 Service Unavailable", {"Retry-After: 3600"}, "busy");
  server_.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
  const auto asked = Clock::now();
  CliResult r = RunCli(RunArgs({"--quiet"}), 60000, [&] {
    // Well into the hold: the pause after the page is over.
    return server_.Requests().size() >= 2 &&
           Clock::now() - asked > std::chrono::milliseconds(1500);
  });
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 130);
  EXPECT_EQ(RequestTargets(server_),
            (std::vector<std::string>{"GET /sitemap.txt", "GET /a.html"}));
  // The totals count the part of the ten minutes that was waited, not all
  // of what was asked.
  std::smatch held;
  ASSERT_TRUE(std::regex_search(r.err, held, std::regex("; 1 Retry-After hold, ([0-9.]+) s;")))
      << r.err;
  EXPECT_GE(std::stod(held[1]), 1.0) << r.err;
  EXPECT_LT(std::stod(held[1]), 60.0) << r.err;
}

TEST_F(CliPoliteTest, GentlePauseAfterASlowPageIsAtLeastItsTime) {
  server_.Respond("/sitemap.txt", SitemapResponse(server_, {"/slow.html", "/next.html", "/c.html"}));
  ServeTimed("/slow.html", "200 OK", {}, "slow", RouteOptions{900});
  ServeTimed("/next.html", "200 OK", {}, "next");
  server_.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));

  CliResult r = RunCli(RunArgs({"--quiet", "--gentle"}), 60000);
  EXPECT_EQ(r.status, 0) << r.err;
  // The page is answered 900 ms after it was asked for (the handler runs
  // at the end of that), so the next request follows at least 900 ms after
  // the answer; without --gentle it would follow after 300 ms.
  EXPECT_GE(Gap("/slow.html", "/next.html"), 900);
}

TEST_F(CliPoliteTest, EveryPageOnceWithEachUserAgentAndOneCacheDeleteCall) {
  server_.Respond("/sitemapday.txt",
                  SitemapResponse(server_, {"/a.html", "/b.php", "/news/"}));
  server_.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
  server_.Respond("/news_1/", HttpResponse("HTTP/1.1 200 OK", {}, "first"));
  CliResult r = RunCli({"run", "--settings", settings_, "--quiet", "--today", "--site",
                        server_.Url("/"), "--interface", server_.Url("/del.php"), "--delay",
                        "0", "--pages", "2", "--user-agent", "Desk/1 (X11)",
                        "--user-agent=Phone/2"},
                       60000);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> seen;
  for (const RecordedRequest& q : server_.Requests()) {
    seen.push_back(q.method + " " + q.target + " " + q.Header("User-Agent"));
  }
  const std::string del = "POST /del.php Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "GET /sitemapday.txt Desk/1 (X11)",
                      "GET /a.html Desk/1 (X11)", "GET /a.html Phone/2",
                      del, "GET /b.php Desk/1 (X11)", "GET /b.php Phone/2",
                      del, "GET /news/ Desk/1 (X11)", "GET /news/ Phone/2",
                      // news_2/ (the default page) differs from news_1/:
                      // two pages, so the column is walked twice.
                      "GET /news_1/ Desk/1 (X11)", "GET /news_1/ Phone/2",
                      "GET /news_2/ Desk/1 (X11)", "GET /news_2/ Phone/2",
                      "GET /news_1/ Desk/1 (X11)", "GET /news_1/ Phone/2",
                      "GET /news_2/ Desk/1 (X11)", "GET /news_2/ Phone/2"}));
}

TEST_F(CliPoliteTest, WithSeveralUserAgentsEachFailureNamesItsAgent) {
  server_.Respond("/sitemap.txt", SitemapResponse(server_, {"/a.html", "/gone.html", "/c.html"}));
  server_.Respond("/gone.html", HttpResponse("HTTP/1.1 404 Not Found", {}, "gone"));
  server_.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
  const std::string report = dir_ + "/report.json";
  const std::string gone = server_.Url("/gone.html");
  struct Case {
    std::vector<std::string> agents;
    std::vector<std::string> failureLines;
  } const kCases[] = {
      {{"Desk/1", "Phone/2"},
       {"failed: 404 Not Found  " + gone + "  (User-Agent: Desk/1)",
        "failed: 404 Not Found  " + gone + "  (User-Agent: Phone/2)"}},
      // One value (or none) tells nothing apart: the lines stay as they are.
      {{"Desk/1"}, {"failed: 404 Not Found  " + gone}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.agents.size());
    std::vector<std::string> args = RunArgs({"--quiet", "--report", report});
    for (const std::string& agent : c.agents) args.push_back("--user-agent=" + agent);
    CliResult r = RunCli(args, 60000);
    EXPECT_EQ(r.status, 3) << r.err;
    std::vector<std::string> failed;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("failed: ", 0) == 0) failed.push_back(line);
    }
    EXPECT_EQ(failed, c.failureLines) << r.err;
    const std::string json = ReadFileBytes(report);
    const bool several = c.agents.size() > 1;
    EXPECT_EQ(json.find("\"user_agent\": \"Phone/2\"") != std::string::npos, several) << json;
    EXPECT_EQ(json.find("\"user_agent\": \"Desk/1\"") != std::string::npos, several) << json;
  }
}

TEST_F(CliPoliteTest, WatchSummaryCountsEveryRequestAndTheFailures) {
  server_.Respond("/sitemapday.txt",
                  SitemapResponse(server_, {"/a.php", "/missing.php", "/c.html"}));
  server_.Respond("/missing.php", HttpResponse("HTTP/1.1 404 Not Found", {}, "gone"));
  server_.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
  // A period of 500 ms (5 × -119900 + 600000); two runs of six requests
  // each: the sitemap, two cache-delete calls and three pages.
  CliResult r = RunCli({"watch", "--settings", settings_, "--quiet", "--site", server_.Url("/"),
                        "--interface", server_.Url("/del.php"), "--pages", "5", "--delay",
                        "-119900"},
                       60000, [&] { return server_.Requests().size() >= 12; });
  EXPECT_EQ(r.status, 0) << r.err;
  int posts = 0, missing = 0;
  const std::vector<std::string> targets = RequestTargets(server_);
  for (const std::string& t : targets) {
    posts += t == "POST /del.php";
    missing += t == "GET /missing.php";
  }
  ASSERT_GE(missing, 2);
  std::istringstream lines(r.err);
  std::string last;
  for (std::string line; std::getline(lines, line);) last = line;
  // Everything the site received, the cache-delete calls included.
  EXPECT_NE(last.find("; requests: " + std::to_string(targets.size()) + ";"), std::string::npos)
      << last;
  EXPECT_NE(last.find("; cache-delete calls: " + std::to_string(posts) + ", 0 failed;"),
            std::string::npos)
      << last;
  EXPECT_NE(last.find(", " + std::to_string(missing) + " failed;"), std::string::npos) << last;
}

TEST_F(CliPoliteTest, WatchRunsCarryTheOptionsToo) {
  server_.Respond("/sitemapday.txt", SitemapResponse(server_, {"/a.html", "/b.html", "/c.html"}));
  server_.SetDefault(HttpResponse("HTTP/1.1 200 OK", {}, "page"));
  CliResult r = RunCli({"watch", "--settings", settings_, "--quiet", "--site", server_.Url("/"),
                        "--pages", "0", "--delay", "0", "--user-agent", "Watch/1",
                        "--keep-alive", "--gentle"},
                       60000, [&] { return server_.Requests().size() >= 4; });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<RecordedRequest> requests = server_.Requests();
  ASSERT_GE(requests.size(), 4u);
  for (const RecordedRequest& q : requests) EXPECT_EQ(q.Header("User-Agent"), "Watch/1");
}

// The connection serial numbers nginx logged, one per request, and the
// request targets, once the log has `lines` lines (or after a while).
void ReadLog(const NginxFixture& nginx, size_t lines, std::vector<std::string>* connections,
             std::vector<std::string>* targets) {
  for (const std::string& line : nginx.AccessLogOf(lines)) {
    std::istringstream fields(line);
    std::string port, connection, method, target;
    fields >> port >> connection >> method >> target;
    connections->push_back(connection);
    targets->push_back(method + " " + target);
  }
}

TEST(CliKeepAliveTest, WholeRunTravelsOverOneConnectionPerLayer) {
  NginxFixture nginx;
  std::string error;
  ASSERT_TRUE(nginx.Start(&error)) << error;
  nginx.WriteFile("sitemapday.txt", nginx.Url("/a.html") + "\r\n" + nginx.Url("/b.php") +
                                        "\r\n" + nginx.Url("/news/") + "\r\n");
  nginx.WriteFile("a.html", "a");
  nginx.WriteFile("b.php", "b");
  nginx.WriteFile("news/index.html", "column");
  nginx.WriteFile("news_1/index.html", "first");
  nginx.WriteFile("news_2/index.html", "second");
  nginx.WriteFile("news_3/index.html", "second");
  const std::string settings = CliScratchDir("CliKeepAliveTest") + "/shezhi.ini";
  // The cache-delete calls go to a file nginx does not have (404); the
  // run reports them failed and goes on.
  const std::vector<std::string> expected = {
      "GET /sitemapday.txt", "GET /a.html",  "POST /del.php", "GET /b.php",
      "POST /del.php",       "GET /news/",   "GET /news_1/",  "GET /news_2/",
      "GET /news_3/",        "GET /news_1/", "GET /news_2/",  "GET /news_3/"};

  size_t seen = 0;
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "--keep-alive" : "default");
    std::vector<std::string> args = {"run",    "--settings",     settings,      "--quiet",
                                     "--today", "--site",        nginx.Url("/"), "--interface",
                                     nginx.Url("/del.php"), "--delay", "0", "--pages", "3",
                                     "--allow-failures"};
    if (keep) args.push_back("--keep-alive");
    CliResult r = RunCli(args, 60000);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> connections, targets;
    ReadLog(nginx, seen + expected.size(), &connections, &targets);
    ASSERT_EQ(targets.size(), seen + expected.size()) << nginx.ErrorLog();
    EXPECT_EQ(std::vector<std::string>(targets.begin() + seen, targets.end()), expected);
    std::set<std::string> pages, deletes;
    for (size_t i = seen; i < targets.size(); ++i) {
      (targets[i].rfind("POST", 0) == 0 ? deletes : pages).insert(connections[i]);
    }
    if (keep) {
      // One connection for the page requests, one for the cache-delete calls.
      EXPECT_EQ(pages.size(), 1u);
      EXPECT_EQ(deletes.size(), 1u);
    } else {
      EXPECT_EQ(pages.size() + deletes.size(), expected.size());
    }
    seen = targets.size();
  }
}

}  // namespace
}  // namespace cr
