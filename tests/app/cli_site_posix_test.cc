// End to end: `cache-rebuilder run` against a PHP site on PHP's built-in
// server (tests/support/cli_site). The site records every request and the
// cache-delete script's $_POST['shanchuurl'] as PHP decoded it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cli_process.h"
#include "support/php_server.h"

namespace cr {
namespace {

std::vector<std::string> ColumnWalk() {
  // news/ has three distinct list pages; page 4 repeats page 3, and a
  // column with two distinct pages or more is walked twice.
  std::vector<std::string> once = {"GET /news_1/", "GET /news_2/", "GET /news_3/",
                                   "GET /news_4/"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  return twice;
}

TEST(CliSiteTest, RunMakesExactlyTheRequestsOfEachMode) {
  PhpServer php;
  const std::string root = std::string(CR_SOURCE_DIR) + "/tests/support/cli_site";
  ASSERT_TRUE(php.Start(root, root + "/router.php")) << php.error();
  const std::string site = php.Url("/");
  const std::string del = "POST /aepiwewoewowe.php shanchuurl=";
  const std::string settings = CliScratchDir("CliSiteTest") + "/shezhi.ini";

  struct Case {
    const char* mode;
    std::vector<std::string> requests;
  };
  std::vector<std::string> today = {
      "GET /sitemapday.txt",
      del + site + "news/",
      "GET /news/",
      "GET /a.html",  // .html pages get no cache-delete call
      del + site + "show.php?id=1&t=a+b",
      "GET /show.php?id=1&t=a+b",
      del + site + "list.php?a=1&b=2%41",
      "GET /list.php?a=1&b=2%41",
      // A GBK address: the script gets its bytes back exactly, while the
      // page request carries the address as UTF-8, percent-encoded.
      del + site + "\xd0\xc2\xce\xc5.php?q=\xd6\xd0 x",
      "GET /%E6%96%B0%E9%97%BB.php?q=%E4%B8%AD%20x",
  };
  std::vector<std::string> all = {"GET /sitemap.txt", "GET /a.html", "GET /b.html",
                                  "GET /news/"};
  for (auto* list : {&today, &all}) {
    std::vector<std::string> walk = ColumnWalk();
    list->insert(list->end(), walk.begin(), walk.end());
  }
  const Case kCases[] = {{"--today", today}, {"--all", all}};

  size_t seen = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    CliResult r = RunCli({"run", "--settings", settings, "--quiet", c.mode, "--site", site,
                          "--interface", php.Url("/aepiwewoewowe.php"), "--delay", "0",
                          "--pages", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "重建完毕。\n");
    const std::vector<std::string> received = php.Received();
    ASSERT_GE(received.size(), seen);
    EXPECT_EQ(std::vector<std::string>(received.begin() + seen, received.end()), c.requests);
    seen = received.size();
  }
}

}  // namespace
}  // namespace cr
