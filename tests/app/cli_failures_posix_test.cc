// End to end: --max-failures and --retries against a PHP site whose pages
// fail on purpose (tests/support/report_site): a page that answers 503
// twice before it answers, one that always answers 503 and a 404. Each case
// shows how the options change the exit status, the summary and what the
// site received; the report keeps every attempt and counts an address as
// failed only by its last one.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cli_process.h"
#include "form/json_reader.h"
#include "support/php_server.h"

namespace cr {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

class CliFailuresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = CliScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    docroot_ = dir_ + "/site";
    std::filesystem::create_directories(docroot_);
    ASSERT_TRUE(php_.Start(docroot_, std::string(CR_SOURCE_DIR) +
                                         "/tests/support/report_site/router.php"))
        << php_.error();
    WriteFileBytes(docroot_ + "/sitemap.txt",
                   "{site}ok.php\n{site}flaky_2.php\n{site}down.php\n{site}missing.php\n");
  }

  CliResult Run(const std::vector<std::string>& extra, const std::string& report) {
    // A fresh count for the flaky page, so it fails twice again.
    std::error_code ignored;
    std::filesystem::remove(dir_ + "/flaky_2.count", ignored);
    std::vector<std::string> args = {"run", "--settings", dir_ + "/shezhi.ini", "--all",
                                     "--site", php_.Url("/"), "--delay", "0", "--pages", "2",
                                     "--quiet", "--report", report};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCli(args);
  }

  std::string dir_;
  std::string docroot_;
  PhpServer php_;
};

TEST_F(CliFailuresTest, ThresholdAndRetriesDecideTheOutcome) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string summaryPart;  // what the summary says of failures
    std::vector<std::string> requested;  // the pages the site saw, in order
  };
  const std::vector<std::string> once = {"/ok.php", "/flaky_2.php", "/down.php", "/missing.php"};
  std::vector<std::string> twice = once;
  for (const char* p : {"/flaky_2.php", "/down.php", "/flaky_2.php", "/down.php"}) {
    twice.push_back(p);
  }
  const Case kCases[] = {
      // Today's behaviour: any failure fails the run.
      {{}, 3, "4 addresses, 3 failed;", once},
      {{"--max-failures", "3"}, 0, "3 failures within --max-failures 3", once},
      {{"--max-failures", "2"}, 3, "3 failures beyond --max-failures 2", once},
      {{"--max-failures", "75%"}, 0, "3 failures within --max-failures 75%", once},
      {{"--max-failures", "74.5%"}, 3, "3 failures beyond --max-failures 74.5%", once},
      // Two more rounds: the flaky page answers in the second, the 503
      // page never does, the 404 is not asked again.
      {{"--retries", "2"}, 3, "4 addresses, 2 failed;", twice},
      {{"--retries", "2", "--max-failures", "2"}, 0, "4 retries; 2 failures within", twice},
      {{"--retries", "1", "--max-failures", "2"}, 3, "2 retries; 3 failures beyond",
       {"/ok.php", "/flaky_2.php", "/down.php", "/missing.php", "/flaky_2.php", "/down.php"}},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const size_t before = php_.Received().size();
    const std::string report = dir_ + "/report" + std::to_string(n++) + ".json";
    const CliResult r = Run(c.args, report);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.summaryPart));
    std::vector<std::string> pages;
    const std::vector<std::string> received = php_.Received();
    for (size_t i = before; i < received.size(); ++i) {
      if (received[i] != "GET /sitemap.txt") pages.push_back(received[i].substr(4));
    }
    EXPECT_THAT(pages, ElementsAreArray(c.requested));
    // The report parses and agrees with the exit status.
    std::string error;
    const auto doc = ParseJson(ReadFileBytes(report), &error);
    ASSERT_TRUE(doc) << error;
    const JsonValue* exceeded = doc->Find("failures_exceed_threshold");
    ASSERT_NE(exceeded, nullptr);
    EXPECT_EQ(exceeded->boolean, c.status == 3);
  }
}

TEST_F(CliFailuresTest, ReportKeepsEveryAttemptAndFailsByTheLast) {
  const std::string report = dir_ + "/report.json";
  const CliResult r = Run({"--retries", "2"}, report);
  EXPECT_EQ(r.status, 3) << r.err;
  const std::string s = php_.Url("/");
  // Only the last attempts' failures are listed, in the order they came.
  EXPECT_THAT(r.err, HasSubstr("failed: 404 Not Found  " + s + "missing.php\n"
                               "failed: 503 Service Unavailable  " + s + "down.php\n"));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr("flaky")));

  std::string error;
  const auto doc = ParseJson(ReadFileBytes(report), &error);
  ASSERT_TRUE(doc) << error;
  std::vector<std::string> attempts;
  for (const JsonValue& a : doc->Find("addresses")->items) {
    const std::string url = *a.StringAt("url");
    attempts.push_back(url.substr(s.size()) + " " + std::to_string(*a.IntegerAt("status")) +
                       " attempt " + std::to_string(*a.IntegerAt("attempt")) +
                       (a.Find("retried")->boolean ? " retried" : "") +
                       (a.Find("failed")->boolean ? " failed" : ""));
  }
  EXPECT_THAT(attempts, ElementsAreArray({
                            "ok.php 200 attempt 1",
                            "flaky_2.php 503 attempt 1 retried failed",
                            "down.php 503 attempt 1 retried failed",
                            "missing.php 404 attempt 1 failed",
                            "flaky_2.php 503 attempt 2 retried failed",
                            "down.php 503 attempt 2 retried failed",
                            "flaky_2.php 200 attempt 3",
                            "down.php 503 attempt 3 failed",
                        }));
  const JsonValue* totals = doc->Find("totals");
  EXPECT_EQ(totals->IntegerAt("addresses"), 4);
  EXPECT_EQ(totals->IntegerAt("failed"), 2);
  EXPECT_EQ(totals->IntegerAt("retries"), 4);
  EXPECT_EQ(doc->Find("failed")->items.size(), 2u);
}

TEST(CliFailuresOptionsTest, BadValuesAreUsageErrors) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--max-failures", "-1"}, {"--max-failures", "101%"}, {"--max-failures", "1.5"},
           {"--max-failures", "2.555%"}, {"--max-failures", "%"}, {"--retries", "101"},
           {"--retries", "x"}}) {
    std::vector<std::string> all = {"run", "--site", "http://127.0.0.1:9/"};
    all.insert(all.end(), args.begin(), args.end());
    const CliResult r = RunCli(all);
    EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
    EXPECT_THAT(r.err, HasSubstr(args[0] + ": expected"));
  }
}

}  // namespace
}  // namespace cr
