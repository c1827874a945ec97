// `cache-rebuilder demo`: a run against the bundled sample site that ends
// with the completion box and shows what the site received.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cli_process.h"

namespace cr {
namespace {

// Runs the demo command once per option set and checks what it prints by how its lines begin.
// Searching backwards from position 0 can match only at a line's start, so "  GET /news_3/"
// accepts whatever follows, and the two leading spaces must match too.
bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

TEST(CliDemoTest, RunsAgainstTheSampleSite) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> seen;     // lines the site's log must hold
    std::vector<std::string> notSeen;
  };
  // The cases mirror each other: without options sitemap.txt must stay unrequested and a POST must
  // appear, while --all must fetch sitemap.txt, and the bare "  POST " prefix rules out every POST
  // line.
  const Case kCases[] = {
      {{},
       {"  GET /sitemapday.txt", "  POST /aepiwewoewowe.php shanchuurl=http://127.0.0.1:",
        "  GET /news_3/", "  GET /news_4/"},
       {"  GET /sitemap.txt", "  GET /news_5/"}},
      {{"--all"},
       {"  GET /sitemap.txt", "  GET /products/widget.html", "  GET /products_3/"},
       {"  POST ", "  GET /products_4/"}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"demo", "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliResult r = RunCli(args, 60000);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = r.OutLines();
    // Must stop the test here, since lines[0] below does not exist when nothing was printed.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "重建完毕。");
    EXPECT_TRUE(Has(lines, "the sample site received ")) << r.out;
    for (const std::string& s : c.seen) EXPECT_TRUE(Has(lines, s)) << s << "\n" << r.out;
    for (const std::string& s : c.notSeen) EXPECT_FALSE(Has(lines, s)) << s << "\n" << r.out;
  }
}

}  // namespace
}  // namespace cr
