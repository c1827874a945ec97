// `check --sites DIR` and `status --state DIR` as the operator runs them.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cli_process.h"
#include "form/state_writer.h"

namespace cr {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Runs `check` and `status` on directories the tests fill themselves. Each test gets a scratch
// directory named after it, with sites.d inside. The check test adds TOML files step by step, so
// later steps see the earlier files as well; the status test has StateDirectory write a summary
// and then reads it back through the command. Fixed output is compared exactly, while lines that
// depend on the clock or on column widths are matched by pattern.
class CliSitesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = CliScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    sites_ = dir_ + "/sites.d";
    std::filesystem::create_directories(sites_);
  }
  std::string dir_;
  std::string sites_;
};

TEST_F(CliSitesTest, CheckSummarisesGoodSitesAndPointsAtEveryMistake) {
  WriteFileBytes(sites_ + "/www.toml",
                 "site = \"https://www.example.com/\"\n"
                 "[[schedule]]\nevery = \"1h\"\n"
                 "[[schedule]]\nmode = \"all\"\nat = [\"03:30\"]\n");
  WriteFileBytes(sites_ + "/blog.toml", "sitemap = \"https://blog.example.com/sitemap.xml\"\n");
  CliResult r = RunCli({"check", "--sites", sites_});
  EXPECT_EQ(r.status, 0) << r.err;
  // MatchesRegex has to match the whole line, so the pattern needs no anchors. [0-9:]{8} covers a
  // time such as 03:30:00, and the UTC offset follows.
  const std::string time = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}[+-][0-9]{2}:[0-9]{2}";
  EXPECT_THAT(r.OutLines(),
              ElementsAre(MatchesRegex("blog: https://blog.example.com/sitemap.xml; today "
                                       "continuous \\(every 10m\\); next run at start, then " +
                                       time),
                          MatchesRegex("www: https://www.example.com/; today every 1h, all at "
                                       "03:30; next run at start, then " + time)));

  // A planted mistake: the file, its line and the key, and status 2.
  WriteFileBytes(sites_ + "/shop.toml",
                 "site = \"https://shop.example.com/\"\ndelay = 500\npages = \"ten\"\n");
  // The two good files are still there, yet stdout must be empty: one bad file suppresses the
  // summary of the others. The reported line is 3 because `site` and `delay` take the first two.
  r = RunCli({"check", "--sites", sites_});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, sites_ + "/shop.toml:3: pages: expected an integer, got a string\n"
                   "check: 1 error in " + sites_ + "\n");

  r = RunCli({"check", "--sites", dir_ + "/missing"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("cannot read the directory"));
  r = RunCli({"check"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("check needs --sites DIR"));
}

TEST_F(CliSitesTest, StatusShowsOneLinePerSite) {
  const StateDirectory state(dir_ + "/state");
  std::string error;
  ASSERT_TRUE(state.Prepare(&error)) << error;
  SiteState www;
  www.name = "www";
  www.site = "http://www.example/";
  www.lastOutcome = "completed";
  www.lastStarted = WallClock::now();
  www.lastFinished = WallClock::now();
  www.durationMs = 12345;
  www.addresses = 120;
  www.failed = 2;
  www.runs = 1;
  // The fields left unset here test the placeholders: counts print as 0, and the missing outcome,
  // duration and times as "-".
  SiteState shop;
  shop.name = "shop";
  shop.state = "error";
  shop.error = "shop.toml:3: pages: expected an integer, got a string";
  ASSERT_TRUE(state.WriteSummary({www, shop}, &error)) << error;

  CliResult r = RunCli({"status", "--state", state.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = r.OutLines();
  // A header, two sites, one error line and the closing time make five. ASSERT is needed because
  // the lines are indexed below.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_THAT(lines[0], MatchesRegex("NAME +STATE +LAST +ADDRESSES +FAILED +DURATION +LAST RUN +NEXT RUN"));
  // www was given no state and shows as waiting; its 12345 ms print as 12.3 s.
  EXPECT_THAT(lines[1], MatchesRegex("www +waiting +completed +120 +2 +12.3 s +[0-9T:+-]+ +-"));
  EXPECT_THAT(lines[2], MatchesRegex("shop +error +- +0 +0 +- +- +-"));
  EXPECT_EQ(lines[3], "error: shop: shop.toml:3: pages: expected an integer, got a string");
  EXPECT_THAT(lines[4], MatchesRegex("as of .*"));

  r = RunCli({"status", "--state", state.path(), "--json"});
  EXPECT_EQ(r.status, 0);
  // --json has to pass the status file through byte for byte, not format it anew.
  EXPECT_EQ(r.out, ReadFileBytes(state.StatusPath()));

  r = RunCli({"status", "--state", dir_ + "/nothing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("status: cannot read"));
  // Cut-off JSON replaces the good document, so this step must come after the checks that read it.
  // A missing file and an unreadable document both give status 1, with different messages.
  WriteFileBytes(state.StatusPath(), "{\"sites\": [");
  r = RunCli({"status", "--state", state.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("is not a status document"));
}

}  // namespace
}  // namespace cr
