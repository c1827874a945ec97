// End to end: what `cache-rebuilder run` and `watch` tell about a run,
// against a PHP site on PHP's built-in server (tests/support/report_site)
// whose pages fail in the ways a report must show: a refused connection, a
// 404, a body cut short and a cache-delete script that refuses a call. The
// summary and failure lines on stderr, the exit statuses, the --report
// document (read back by PHP's strict JSON parser) against what the site
// received, the --log file, and every reason a sitemap is refused for.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cli_process.h"
#include "support/child_process.h"
#include "support/nginx_fixture.h"
#include "support/php_server.h"

namespace cr {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The final newline adds no empty last piece, while blank lines in the middle stay and count.
// Empty text gives an empty vector, so callers check the size before they index. A "\r" before the
// line end is kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The columns a terminal gives UTF-8 text: characters from U+3000 to
// U+9FFF (lead bytes E3 to E9) and the full-width forms (EF BC, EF BD)
// take two.
int Columns(const std::string& s) {
  int columns = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Continuation bytes (10xxxxxx) add nothing, so a character is counted once, at its lead byte:
    // "新" is E6 96 B0, where E6 adds two and the other two bytes are skipped.
    if ((c & 0xC0) == 0x80) continue;
    // The bounds check on i + 1 comes before the second byte is read, so text cut off right after
    // an EF byte counts as one column.
    const bool wide = (c >= 0xE3 && c <= 0xE9) ||
                      (c == 0xEF && i + 1 < s.size() &&
                       (static_cast<unsigned char>(s[i + 1]) == 0xBC ||
                        static_cast<unsigned char>(s[i + 1]) == 0xBD));
    columns += wide ? 2 : 1;
  }
  return columns;
}

// The pattern must cover the whole string, so one that describes just the start of a line has to
// end in ".*". Addresses are spliced into patterns unescaped; their dots then match any character,
// including the dot itself.
bool Matches(const std::string& s, const std::string& pattern) {
  return std::regex_match(s, std::regex(pattern));
}

// Single-quotes `s` for the shell. Inside single quotes nothing can be escaped, so a quote in the
// text closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string ShellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The report at `path` read by tests/support/report_site/report_check.php:
// its facts one a line, or "unreadable: ..." when it does not parse.
std::vector<std::string> ReportFacts(const std::string& path) {
  // Stderr is merged into stdout so that PHP's own error text ends up in the "unreadable: ..."
  // line and shows in the failed expectation.
  const std::string command = "php " +
                              ShellQuoted(std::string(CR_SOURCE_DIR) +
                                          "/tests/support/report_site/report_check.php") +
                              " " + ShellQuoted(path) + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {"unreadable: popen"};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // The output has been read to its end before this, so the script cannot be left blocked on a
  // full pipe while pclose waits for it. Any status but 0 makes the result a single line, which
  // cannot pass for a list of facts.
  const int status = pclose(pipe);
  if (status != 0) return {"unreadable: " + out};
  return Lines(out);
}

// Gives each test its own scratch directory, document root and PHP server. GoogleTest builds a new
// fixture object for every test, so what php_.Received() returns belongs to the current test
// alone.
class CliReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is named after the test and emptied first. The log file is appended to, so
    // lines left by an earlier run would upset the counts below.
    dir_ = CliScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    docroot_ = dir_ + "/site";
    // The document root has to exist before the server is started on it. A failed start is fatal
    // here, and GoogleTest then skips the test body.
    std::filesystem::create_directories(docroot_);
    ASSERT_TRUE(php_.Start(docroot_, std::string(CR_SOURCE_DIR) +
                                         "/tests/support/report_site/router.php"))
        << php_.error();
    site_ = php_.Url("/");
  }

  // Writes `text` as the document root's file `name` ({site} stands for
  // the site's root address when the site serves it).
  void Sitemap(const std::string& name, const std::string& text) {
    // `name` may contain a directory, as "foreign/sitemapday.txt" does; it is created before the
    // file is written, because opening the stream would not create it.
    std::filesystem::create_directories(
        std::filesystem::path(docroot_ + "/" + name).parent_path());
    WriteFileBytes(docroot_ + "/" + name, text);
  }

  // Arguments for a `run` with settings kept in the scratch directory and no pause between
  // requests. The test's own options follow these defaults.
  std::vector<std::string> RunArgs(std::vector<std::string> extra) const {
    std::vector<std::string> args = {"run",     "--settings", dir_ + "/shezhi.ini",
                                     "--delay", "0",          "--pages",
                                     "5"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  std::string dir_;
  std::string docroot_;
  PhpServer php_;
  // The site's root address, ending in "/", so tests append page names to it directly.
  std::string site_;
};

// One run meets every kind of failure, and its stderr, report, received requests and log are then
// checked against each other. The counts add up as 1 sitemap + 5 cache-delete calls + 6 addresses
// + 8 column pages = 20 requests.
TEST_F(CliReportTest, FailedRequestsAreSummedUpListedReportedAndLogged) {
  // Nothing listens on this port, so the connection is refused and the request never reaches the
  // PHP site.
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/r.php";
  // Written on Linux: LF line ends.
  Sitemap("sitemapday.txt", "{site}ok.php\n{site}missing.php\n{site}cut.php\n" + refused +
                                "\n{site}news/\n{site}a.html\n");
  const std::string report = dir_ + "/report.json";
  const std::string log = dir_ + "/requests.log";
  const std::string s = site_;
  CliResult r = RunCli(RunArgs({"--today", "--site", s, "--interface", s + "del.php", "--quiet",
                                "--report", report, "--log", log}));
  // A run that reached its end with failures exits 3, yet it still prints the completion text on
  // stdout.
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "重建完毕。\n");

  // The summary, then the failures in the order they happened. The
  // refused address fails with the connection's numbered failure.
  const std::vector<std::string> err = Lines(r.err);
  // One summary line and four failure lines: three addresses and one cache-delete call. Despite
  // --quiet they are printed, since the run was not clean. The check is fatal because err[0] to
  // err[4] are read next.
  ASSERT_EQ(err.size(), 5u) << r.err;
  EXPECT_TRUE(Matches(err[0],
                      "completed: 6 addresses, 3 failed; 5 cache-delete calls, 1 failed; "
                      "3 column pages; 20 requests; [0-9]+\\.[0-9] s"))
      << err[0];
  EXPECT_EQ(err[1], "failed cache-delete: 500 Internal Server Error  " + s + "missing.php");
  EXPECT_EQ(err[2], "failed: 404 Not Found  " + s + "missing.php");
  EXPECT_EQ(err[3], "failed: 713 读取数据失败!  " + s + "cut.php");
  EXPECT_TRUE(Matches(err[4], "failed: 71[12] .*  " + refused)) << err[4];

  // The report parses and says what the site saw: every address it
  // received in the run's order, every address its script was asked to
  // drop, and the column pages (news_4/ repeats news_3/; a column of
  // three pages is walked twice).
  const std::vector<std::string> facts = ReportFacts(report);
  // Cuts the message out of "failed: MESSAGE  ADDRESS": 8 characters for "failed: ", 2 for the
  // spaces before the address, and the address itself. The number may be 711 or 712, so the report
  // is compared with what stderr said rather than with a fixed text.
  const std::string refusedMessage = err[4].substr(8, err[4].size() - 8 - 2 - refused.size());
  EXPECT_THAT(
      facts,
      ElementsAre("outcome completed", "mode today", "site " + s, "times iso",
                  "sitemap " + s + "sitemapday.txt 200 OK 200 6 null",
                  "address " + s + "ok.php 200 200 OK ms",
                  "address " + s + "missing.php 404 404 Not Found ms",
                  "address " + s + "cut.php 200 713 读取数据失败! ms",
                  "address " + refused + " null " + refusedMessage + " ms",
                  "address " + s + "news/ 200 200 OK ms",
                  "address " + s + "a.html 200 200 OK ms",
                  "cache_delete " + s + "ok.php 200 200 OK",
                  "cache_delete " + s + "missing.php 500 500 Internal Server Error",
                  "cache_delete " + s + "cut.php 200 200 OK",
                  "cache_delete " + refused + " 200 200 OK",
                  "cache_delete " + s + "news/ 200 200 OK", "column " + s + "news/ 3",
                  "failed cache_delete " + s + "missing.php 500 Internal Server Error",
                  "failed address " + s + "missing.php 404 Not Found",
                  "failed address " + s + "cut.php 713 读取数据失败!",
                  "failed address " + refused + " " + refusedMessage,
                  "totals addresses=6 failed=4 requests=20 cache_deletes=5 column_pages=3"));
  std::vector<std::string> seen;
  // Read before the second run below, whose requests would otherwise be in the list too.
  for (const std::string& line : php_.Received()) {
    const size_t space = line.find(' ');
    const std::string method = line.substr(0, space);
    std::string rest = line.substr(space + 1);
    // Drops everything up to and including the field name (11 characters with its "="), leaving
    // the address the script was asked to drop.
    if (method == "POST") rest = rest.substr(rest.find("shanchuurl=") + 11);
    seen.push_back(method + " " + rest);
  }
  const std::string del = "POST ";
  // The refused address has its cache-delete call but no GET, as it points to another port. a.html
  // has a GET but no cache-delete call.
  std::vector<std::string> expected = {"GET /sitemapday.txt",
                                       del + s + "ok.php",      "GET /ok.php",
                                       del + s + "missing.php", "GET /missing.php",
                                       del + s + "cut.php",     "GET /cut.php",
                                       del + refused,           del + s + "news/",
                                       "GET /news/",            "GET /a.html"};
  // Two walks over news_1/ to news_4/ make 8 requests, which brings this list to 19: the run's 20
  // less the refused one.
  for (int walk = 0; walk < 2; ++walk) {
    for (int page = 1; page <= 4; ++page) expected.push_back("GET /news_" + std::to_string(page) + "/");
  }
  EXPECT_THAT(seen, ElementsAreArray(expected));

  // One log line per request: time, kind, result, ms, address (and the
  // script of a cache-delete call).
  const std::vector<std::string> logged = Lines(ReadFileBytes(log));
  // The log has one line more than the site received, since the refused request is logged as well.
  ASSERT_EQ(logged.size(), 20u) << ReadFileBytes(log);
  const std::string time = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}"
                           "[+-][0-9]{2}:[0-9]{2}";
  EXPECT_TRUE(Matches(logged[0], time + "\tsitemap\t200 OK\t[0-9]+\t" + s + "sitemapday.txt"))
      << logged[0];
  EXPECT_TRUE(Matches(logged[3],
                      time + "\tcache_delete\t500 Internal Server Error\t[0-9]+\t" + s +
                          "missing.php\t" + s + "del.php"))
      << logged[3];
  EXPECT_TRUE(Matches(logged[4], time + "\taddress\t404 Not Found\t[0-9]+\t" + s + "missing.php"))
      << logged[4];
  EXPECT_TRUE(Matches(logged[19], time + "\tcolumn_page\t200 OK\t[0-9]+\t" + s + "news_4/"))
      << logged[19];

  // --allow-failures: the same run exits 0, still telling the failures;
  // the log grows by the second run's lines.
  CliResult allowed = RunCli(RunArgs({"--today", "--site", s, "--interface", s + "del.php",
                                      "--quiet", "--allow-failures", "--log", log}));
  // The option changes the exit status from 3 to 0; the summary and the four failure lines stay
  // the same in number.
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(Lines(allowed.err).size(), 5u) << allowed.err;
  // 20 lines from each run: the log is appended to, not started anew.
  EXPECT_EQ(Lines(ReadFileBytes(log)).size(), 40u);
}

// The same clean run is made with and without --quiet; the quiet one must leave stderr entirely
// empty.
TEST_F(CliReportTest, QuietDropsTheSummaryOfACleanRunOnly) {
  // --all reads sitemap.txt, where --today reads sitemapday.txt. The line ends here are CRLF, in
  // contrast to the LF file of the test above.
  Sitemap("sitemap.txt", "{site}a.php\r\n{site}b.php\r\n{site}c.php\r\n");
  const std::vector<std::string> clean = RunArgs({"--all", "--site", site_});
  CliResult quiet = RunCli(RunArgs({"--all", "--site", site_, "--quiet"}));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  CliResult loud = RunCli(clean);
  EXPECT_EQ(loud.status, 0);
  // Four requests are the sitemap and its three pages. No --interface is given, so the summary has
  // no cache-delete part. The "\n" closing the pattern means nothing may follow the summary.
  EXPECT_TRUE(Matches(loud.err, "completed: 3 addresses, 0 failed; 0 column pages; 4 requests; "
                                "[0-9]+\\.[0-9] s\n"))
      << loud.err;
}

// Each case gives a site address whose sitemap cannot be used, and the exact stderr lines expected
// for it. The reason on stderr must also be the one in the report.
TEST_F(CliReportTest, EveryReasonForARefusedSitemap) {
  const std::string down = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
  const std::string host = site_.substr(7);  // "127.0.0.1:PORT/"
  // This file has content but no address, the next one is empty; both are served, and both must
  // give "no address of the site in it".
  Sitemap("foreign/sitemapday.txt", "<html><body>\n</body></html>\n");
  Sitemap("bare/sitemapday.txt", "");
  NginxFixture nginx;
  std::string nginxError;
  const bool tls = nginx.Start(&nginxError);
  struct Case {
    std::string site;
    std::vector<std::string> lines;  // regexes, stderr line by line
  };
  // The "bare" case lacks the final slash, so "bare" and "sitemapday.txt" join to
  // "baresitemapday.txt" and give a 404, although bare/sitemapday.txt exists.
  std::vector<Case> cases = {
      {down, {"sitemap " + down + "sitemapday.txt: 71[12] .*", "no sitemap: 71[12] .*"}},
      {site_ + "nothere/",
       {"sitemap " + site_ + "nothere/sitemapday.txt: 404 Not Found",
        "no sitemap: 404 Not Found; 1 request; .*"}},
      {site_ + "bare",
       {"sitemap " + site_ + "baresitemapday.txt: 404 Not Found",
        "hint: the site address should end with \"/\": the sitemap name was glued onto its "
        "last part, giving " + site_ + "baresitemapday.txt",
        "no sitemap: 404 Not Found; .*"}},
      {host,
       {"sitemap " + host + "sitemapday.txt: 701 解析URL地址失败!",
        "hint: the site address has no scheme: write it with http:// or https:// in front",
        "no sitemap: 701 .*"}},
      {site_ + "foreign/",
       {"sitemap " + site_ + "foreign/sitemapday.txt: no address of the site in it",
        "no sitemap: no address of the site in it; 1 request; .*"}},
      {site_ + "bare/",
       {"sitemap " + site_ + "bare/sitemapday.txt: no address of the site in it",
        "no sitemap: no address of the site in it; .*"}},
  };
  if (tls) {
    const std::string secure = nginx.TlsUrl("/");
    cases.push_back({secure,
                     {"sitemap " + secure + "sitemapday.txt: 711 发送请求失败!",
                      "hint: a secure site fails this way when its certificate is not trusted "
                      "\\(self-signed, expired or for another name\\)",
                      "no sitemap: 711 .*"}});
  } else {
    // Without nginx the test fails, but the cases that need no TLS are still run.
    ADD_FAILURE() << "nginx: " << nginxError;
  }
  const std::string report = dir_ + "/report.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.site);
    // Removes the previous case's report, so a run that writes none cannot pass on the old one.
    std::remove(report.c_str());
    CliResult r = RunCli(RunArgs({"--site", c.site, "--quiet", "--report", report}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "未获取到网址信息，请检查网址是否填写正确\n");
    const std::vector<std::string> err = Lines(r.err);
    // Fatal, because the loop indexes both lists with the same i.
    ASSERT_EQ(err.size(), c.lines.size()) << r.err;
    for (size_t i = 0; i < err.size(); ++i) {
      EXPECT_TRUE(Matches(err[i], c.lines[i])) << err[i] << "\n  vs " << c.lines[i];
    }
    const std::vector<std::string> facts = ReportFacts(report);
    // The sitemap fact is the fifth, after outcome, mode, site and times. An unreadable report
    // gives fewer lines, and its first one is shown.
    ASSERT_GE(facts.size(), 5u) << (facts.empty() ? "" : facts[0]);
    EXPECT_EQ(facts[0], "outcome no_sitemap");
    const std::string reason = err[0].substr(err[0].find(": ") + 2);
    // The reason becomes part of a pattern, where parentheses would form a group instead of
    // matching themselves, so each is replaced by ".".
    EXPECT_TRUE(Matches(facts[4], "sitemap .* " + std::regex_replace(reason, std::regex("[()]"), ".") + "$"))
        << facts[4];
  }
}

// Two kinds of unusable path are tried for each option: a file in a directory that does not exist,
// and a directory in place of a file.
TEST_F(CliReportTest, BadReportOrLogPathStopsBeforeAnyRequest) {
  Sitemap("sitemapday.txt", "{site}a.php\n{site}b.php\n{site}c.php\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;  // regex
  } const kCases[] = {
      {{"--report", dir_ + "/no/such/dir/r.json"}, "cache-rebuilder: --report: .*"},
      {{"--report", dir_}, "cache-rebuilder: --report: .*"},
      {{"--log", dir_}, "cache-rebuilder: --log: .*"},
      {{"--log", dir_ + "/no/such/dir/l.log"}, "cache-rebuilder: --log: .*"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = RunArgs({"--site", site_});
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliResult r = RunCli(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // at() throws on empty stderr, which GoogleTest reports as a failure of this test.
    EXPECT_TRUE(Matches(Lines(r.err).at(0), c.message)) << r.err;
  }
  // Checked once after all four runs: not even the sitemap was requested by any of them.
  EXPECT_TRUE(php_.Received().empty());
}

TEST_F(CliReportTest, StoppedRunStillWritesItsReportAndSummary) {
  std::string sitemap;
  for (int i = 0; i < 30; ++i) sitemap += "{site}p" + std::to_string(i) + ".php\n";
  Sitemap("sitemapday.txt", sitemap);
  const std::string report = dir_ + "/report.json";
  const std::string log = dir_ + "/requests.log";
  // Interrupts once the log holds three lines, the sitemap and two addresses. This relies on the
  // log being written while the run goes on; until the file exists it reads as empty and counts 0
  // lines.
  CliResult r = RunCli(RunArgs({"--site", site_, "--quiet", "--report", report, "--log", log}),
                       60000, [&] { return Lines(ReadFileBytes(log)).size() >= 3; });
  // 130 is 128 plus SIGINT's number 2, and it is a real exit status: RunCli would leave -1 had the
  // signal itself ended the child.
  EXPECT_EQ(r.status, 130) << r.err;
  const std::vector<std::string> err = Lines(r.err);
  ASSERT_FALSE(err.empty());
  // The number of addresses is left open, since the run goes on between the poll that sees the
  // third line and the arrival of the signal.
  EXPECT_TRUE(Matches(err[0], "stopped: [0-9]+ of 30 addresses, 0 failed; .*")) << r.err;
  const std::vector<std::string> facts = ReportFacts(report);
  ASSERT_FALSE(facts.empty());
  EXPECT_EQ(facts[0], "outcome stopped");
  // The report lists exactly the addresses the log has lines for.
  int reported = 0;
  // Adds 1 for each line that begins with "address "; the "failed address" lines begin differently
  // and are not counted.
  for (const std::string& f : facts) reported += f.rfind("address ", 0) == 0;
  // The extra 1 is the sitemap's own log line: two reported addresses go with three lines.
  EXPECT_EQ(reported + 1, static_cast<int>(Lines(ReadFileBytes(log)).size()));
}

TEST_F(CliReportTest, WatchTellsEachRunAndItsNextAndKeepsTheFiles) {
  Sitemap("sitemapday.txt", "{site}a.php\n{site}missing.php\n{site}c.php\n");
  const std::string report = dir_ + "/report.json";
  const std::string log = dir_ + "/requests.log";
  // The interrupt waits for the report to exist, so the first run has reached its end by then. An
  // interrupted `watch` exits 0, even with a failed address, where an interrupted `run` exits 130.
  CliResult r = RunCli({"watch", "--settings", dir_ + "/shezhi.ini", "--site", site_, "--delay",
                        "0", "--pages", "1", "--quiet", "--report", report, "--log", log},
                       60000, [&] { return std::filesystem::exists(report); });
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> err = Lines(r.err);
  // The first line tells of the run and the last sums up the watch; the failure may be listed
  // between them, so the total is not fixed.
  ASSERT_GE(err.size(), 2u) << r.err;
  const std::string iso = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}";
  EXPECT_TRUE(Matches(err[0], iso + " completed: 3 addresses, 1 failed; 0 column pages; "
                                    "4 requests; [0-9.]+ s; next run " + iso))
      << err[0];
  EXPECT_THAT(err.back(), HasSubstr("runs: 1 completed of 1 started"));
  const std::vector<std::string> facts = ReportFacts(report);
  ASSERT_FALSE(facts.empty());
  EXPECT_EQ(facts[0], "outcome completed");
  // The sitemap and three addresses of one run: no second run began before the interrupt.
  EXPECT_EQ(Lines(ReadFileBytes(log)).size(), 4u);
}

TEST_F(CliReportTest, ProgressLineNeverWrapsWithWideCharacters) {
  // Addresses of Chinese text take two columns a character.
  std::string sitemap;
  // Each name has 22 Chinese characters, 44 columns, so the address alone is wider than the
  // 40-column terminal and the line has to be cut.
  for (int i = 0; i < 3; ++i) {
    sitemap += "{site}" + std::string("新闻中心栏目页面地址很长很长很长很长很长很长") +
               std::to_string(i) + ".php\n";
  }
  // The site serves its sitemaps in code page 936.
  std::string gbk;
  {
    // printf '%s' passes the text on without reading "%" or backslashes in it and without adding a
    // newline. The {site} mark is ASCII and comes through the conversion unchanged.
    const std::string command = "printf '%s' " + ShellQuoted(sitemap) + " | iconv -f UTF-8 -t GBK";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) gbk.append(buffer, n);
    // The shell returns the status of the pipeline's last command, so this fails when iconv meets
    // a character it cannot convert.
    ASSERT_EQ(pclose(pipe), 0);
  }
  Sitemap("sitemapday.txt", gbk);
  // One even and one odd width, so that the edge falls differently against characters two columns
  // wide.
  for (unsigned short columns : {40, 61}) {
    SCOPED_TRACE(columns);
    CliResult r = RunCliOnTerminal(RunArgs({"--site", site_}), 60000, columns);
    EXPECT_EQ(r.status, 0) << r.out;
    // Every drawing of the line starts with "\r\x1b[K"; none may reach the
    // last column.
    size_t drawn = 0;
    // Goes from one erase sequence to the next. The sequence is 4 bytes long, so the drawn text
    // starts at at + 4 and runs to the next "\r" or "\n", or to the end of the output.
    for (size_t at = r.out.find("\r\x1b[K"); at != std::string::npos;) {
      const size_t next = r.out.find_first_of("\r\n", at + 4);
      const std::string line = r.out.substr(at + 4, next == std::string::npos ? std::string::npos
                                                                              : next - at - 4);
      // Strictly less: on 40 columns a drawing may take 39 at most.
      EXPECT_LT(Columns(line), columns) << line;
      // A bare erase draws nothing and is not counted.
      drawn += !line.empty();
      at = r.out.find("\r\x1b[K", at + 1);
    }
    // Without this the test would pass on output with no progress line at all; three addresses
    // must give at least three drawings.
    EXPECT_GE(drawn, 3u) << r.out;
  }
}

}  // namespace
}  // namespace cr
