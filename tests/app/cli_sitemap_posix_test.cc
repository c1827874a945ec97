// End to end: `cache-rebuilder run --sitemap` (and --exclude, --limit,
// --dry-run) against a PHP site on PHP's built-in server
// (tests/support/sitemap_site), which records every request it receives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cli_process.h"
#include "support/php_server.h"

namespace cr {
namespace {

// Runs the command line through RunCli and judges each case by exit status, stdout, stderr and the
// exact list of requests the test site logged. The fixture starts one PHP server per test; Run()
// builds a standard `run` command around a sitemap name, and NewRequests() hands back what the
// site received since it was last asked. The tables share that server across their cases, so a
// case has to collect its own requests before the next one starts. The option table at the end
// works without the fixture, because its commands are expected to stop at the arguments.
const char kNoSitemap[] = "未获取到网址信息，请检查网址是否填写正确\n";

// Eight requests per walked column: the repeat at page 4 ends a pass, so page 5 is not requested
// even though the tests pass --pages 5, and the second pass asks for the same four again.
std::vector<std::string> ColumnWalk() {
  // news/ has three distinct list pages; page 4 repeats page 3, and a
  // column with two distinct pages or more is walked twice.
  std::vector<std::string> once = {"GET /news_1/", "GET /news_2/", "GET /news_3/",
                                   "GET /news_4/"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  return twice;
}

// Takes `a` by value, so a braced list in a case table can be extended and returned. The order
// matters: the walk in `b` has to follow the sitemap and page requests, as the lists are compared
// element by element.
std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class CliSitemapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = std::string(CR_SOURCE_DIR) + "/tests/support/sitemap_site";
    // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no case runs
    // against a site that did not start or with an empty settings_.
    ASSERT_TRUE(php_.Start(root, root + "/router.php")) << php_.error();
    settings_ = CliScratchDir("CliSitemapTest") + "/shezhi.ini";
  }

  // `run` with a settings file that does not exist (so no site address),
  // the sitemap `name` of the site, no pause and five pages.
  CliResult Run(const std::string& name, std::vector<std::string> extra = {}) {
    // The caller's options go after these. `extra` must not bring its own --sitemap, since a
    // second one is a usage error (see BadValuesAreUsageErrors).
    std::vector<std::string> args = {"run",     "--settings", settings_, "--quiet",
                                     "--delay", "0",          "--pages", "5",
                                     "--sitemap", php_.Url("/" + name)};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCli(args);
  }

  // The requests the site received since the last call.
  std::vector<std::string> NewRequests() {
    // Received() returns the log from the start of the server, so seen_ marks where the last call
    // ended. After the first case of the XML test (5 requests plus 8 for the column) it is 13, and
    // the next case begins at index 13. This needs a log that only grows: a shorter one would put
    // the start of the range past its end.
    std::vector<std::string> all = php_.Received();
    std::vector<std::string> fresh(all.begin() + static_cast<long>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  PhpServer php_;
  std::string settings_;
  size_t seen_ = 0;
};

// Each expected list has the sitemap files first, then the pages in sitemap order, then the column
// walk, so a page requested before the last child sitemap was read would fail the comparison. In
// the today case three of the four addresses get a cache-delete call: a.html gets none, and
// neither do the column pages.
TEST_F(CliSitemapTest, XmlSitemapsGoThroughTheWholeRun) {
  const std::string site = php_.Url("/");
  const std::string del = "POST /aepiwewoewowe.php shanchuurl=";
  struct Case {
    const char* name;
    std::string sitemap;
    std::vector<std::string> extra;
    std::vector<std::string> requests;
    const char* summary;  // the addresses line on stderr
  };
  // The summaries can be worked out from the index: it and its two children make 3 sitemaps with 5
  // addresses. Excluding /skip/ leaves 4. In the last case the first pattern matches nothing and
  // the second removes b.html, so 4 remain and --limit 2 puts 2 beyond it. That c.html is the
  // second page requested shows that exclusion comes before the limit; the other way round b.html
  // would have used up a place.
  const std::vector<Case> kCases = {
      {"urlset, entities and CDATA decoded, whole site",
       "urls.xml",
       {"--all"},
       Plus({"GET /urls.xml", "GET /a.html", "GET /show.php?id=1&t=a+b", "GET /list.php?a=1&b=2",
             "GET /news/"},
            ColumnWalk()),
       "addresses: 4 listed in 1 sitemap, 4 to request\n"},
      {"urlset, only today: the cache-delete stage as for the text sitemap",
       "urls.xml",
       {"--today", "--interface", php_.Url("/aepiwewoewowe.php")},
       Plus({"GET /urls.xml", "GET /a.html", del + site + "show.php?id=1&t=a+b",
             "GET /show.php?id=1&t=a+b", del + site + "list.php?a=1&b=2",
             "GET /list.php?a=1&b=2", del + site + "news/", "GET /news/"},
            ColumnWalk()),
       "addresses: 4 listed in 1 sitemap, 4 to request\n"},
      {"index with a gzipped child, one address excluded",
       "index.xml",
       {"--all", "--exclude", "/skip/"},
       Plus({"GET /index.xml", "GET /part1.xml", "GET /part2.xml.gz", "GET /a.html",
             "GET /b.html", "GET /c.html?x=1&y=2", "GET /news/"},
            ColumnWalk()),
       "addresses: 5 listed in 3 sitemaps, 1 excluded, 4 to request\n"},
      {"index, limited: the column beyond the limit is not walked",
       "index.xml",
       {"--all", "--exclude", "^http://nothing/", "--exclude", "b\\.html$", "--limit", "2"},
       {"GET /index.xml", "GET /part1.xml", "GET /part2.xml.gz", "GET /a.html",
        "GET /c.html?x=1&y=2"},
       "addresses: 5 listed in 3 sitemaps, 1 excluded, 2 beyond --limit, 2 to request\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CliResult r = Run(c.sitemap, c.extra);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "重建完毕。\n");
    // Compared whole rather than searched: with --quiet the addresses line has to be all there is
    // on stderr, so a stray warning fails the case.
    EXPECT_EQ(r.err, c.summary);
    // The checks in this loop are EXPECT, not ASSERT, so this call is reached after a failed one
    // too and the requests do not spill into the next case.
    EXPECT_EQ(NewRequests(), c.requests);
  }
}

TEST_F(CliSitemapTest, HostileAndBrokenSitemapsAreRefusedBeforeAnyPage) {
  struct Case {
    const char* sitemap;
    std::vector<std::string> requests;  // only sitemaps: no DTD, entity or page
    const char* reason;
  };
  const std::vector<Case> kCases = {
      {"bomb.xml", {"GET /bomb.xml"}, "DOCTYPE"},
      {"xxe.xml", {"GET /xxe.xml"}, "DOCTYPE"},
      {"loop.xml", {"GET /loop.xml", "GET /part1.xml", "GET /loop2.xml"}, "(a loop); refused"},
      {"missing.xml", {"GET /missing.xml"}, "404"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sitemap);
    CliResult r = Run(c.sitemap, {"--all"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, kNoSitemap);
    EXPECT_NE(r.err.find("sitemap "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    // stdout is pinned to one fixed message above, which leaves stderr as the other stream where
    // this text could show up.
    EXPECT_EQ(r.err.find("SECRET-MARKER"), std::string::npos) << r.err;
    EXPECT_EQ(NewRequests(), c.requests);
  }
}

// The estimate follows from the lists. Five addresses and one cache-delete call make 6 requests;
// the column adds 1 page at least and 2 x 5 = 10 at most, hence 7 to 16. The pauses are 5 x 1000
// ms + 100 ms = 5.1 s, plus up to 10 x 1000 ms for the column pages, hence 15.1 s. Only news/
// counts for cache-delete, as c.html?x=1&y=2 also contains ".html".
TEST_F(CliSitemapTest, DryRunRequestsOnlyTheSitemaps) {
  const std::string site = php_.Url("/");
  for (const char* command : {"run", "watch"}) {
    SCOPED_TRACE(command);
    CliResult r = RunCli({command, "--settings", settings_, "--quiet", "--dry-run", "--today",
                          "--interface", php_.Url("/aepiwewoewowe.php"), "--delay", "1000",
                          "--pages", "5", "--sitemap", php_.Url("/index.xml")},
                         60000);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected =
        "addresses (5):\n"
        "  " + site + "a.html\n"
        "  " + site + "b.html\n"
        "  " + site + "c.html?x=1&y=2\n"
        "  " + site + "skip/me.html\n"
        "  " + site + "news/\n"
        "cache-delete calls (1, one before each address without \".html\") to " +
        php_.Url("/aepiwewoewowe.php") + "\n"
        "columns (1, pages _1/ to _5/ each, walked up to twice):\n"
        "  " + site + "news/\n"
        "estimate: 7 to 16 requests; pauses of 5.1 s to 15.1 s (1000 ms after each address, "
        "100 ms after each cache-delete call, 1000 ms after each column page), plus the time "
        "the requests take\n";
    // Converted to std::string because `command` is a char pointer, and == on two pointers would
    // compare addresses instead of text.
    if (std::string(command) == "watch") {
      expected += "watch: a run now, then one every 10 min 05 s (605000 ms)\n";
    }
    EXPECT_EQ(r.out, expected);
    // The outer parentheses keep the commas of the braced list from being read as separate macro
    // arguments.
    EXPECT_EQ(NewRequests(),
              (std::vector<std::string>{"GET /index.xml", "GET /part1.xml", "GET /part2.xml.gz"}));
  }
}

TEST(CliSitemapOptionsTest, BadValuesAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Positions count characters from 1, not bytes: in "新闻[a-" the bracket is character 3, although
  // it is the seventh byte in UTF-8. In "/a{3,1}/" the fault is reported at the closing brace,
  // character 7, where the reversed range is complete.
  const std::vector<Case> kCases = {
      // A pattern that does not compile: where in it the fault lies.
      {{"run", "--exclude", "news(/"},
       "--exclude 'news(/': not a valid regular expression: the \"(\" at character 5 is never "
       "closed\n"},
      {{"run", "--exclude", "新闻[a-"},
       "not a valid regular expression: the \"[\" at character 3 is never closed\n"},
      {{"run", "--exclude", "a)b"},
       "not a valid regular expression at character 2 (\")\" after \"a\")\n"},
      {{"run", "--exclude", "*.html"}, "not a valid regular expression at character 1 (\"*\")\n"},
      {{"run", "--exclude", "/(?:x[b-a])"},
       "not a valid regular expression at character 9 (\"a\" after \"/(?:x[b-\")\n"},
      {{"run", "--exclude", "/a{3,1}/"},
       "not a valid regular expression at character 7 (\"}\" after \"/a{3,1\")\n"},
      {{"run", "--exclude", ""}, "--exclude '': the pattern is empty"},
      {{"run", "--limit", "-1"}, "--limit: expected a whole number"},
      {{"run", "--limit", "ten"}, "--limit: expected a whole number"},
      {{"run", "--sitemap", "ftp://127.0.0.1/sitemap.xml"}, "--sitemap: expected an http://"},
      {{"run", "--sitemap", "http://127.0.0.1/a.xml", "--sitemap", "http://127.0.0.1/b.xml"},
       "--sitemap: given twice"},
      {{"watch", "--dry-run", "--save"}, "--dry-run changes nothing"},
      {{"run", "--dry-run", "--report", "r.json"}, "takes no --report or --log"},
      {{"fetch", "--limit", "3", "http://127.0.0.1/"}, "does not apply"},
      // Every path option: empty, or not one UTF-8 line.
      {{"run", "--report", ""}, "--report: the path is empty"},
      {{"run", "--log", "a\nb.log"}, "--log: the path is not a valid UTF-8 line"},
      {{"serve", "--sites", "\xB2\xE2", "--state", "s"}, "--sites: the path is not a valid UTF-8"},
      {{"serve", "--sites", "d", "--state", ""}, "--state: the path is empty"},
  };
  const std::string settings = CliScratchDir("CliSitemapOptionsTest") + "/shezhi.ini";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"--settings", settings});
    // The range from 1 to 3 is exactly the pair inserted just above, so `fetch` and `serve` run
    // with the arguments their case lists and are refused for those alone.
    if (args[0] == "fetch" || args[0] == "serve") args.erase(args.begin() + 1, args.begin() + 3);
    CliResult r = RunCli(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace cr
