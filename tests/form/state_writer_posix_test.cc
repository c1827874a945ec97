// The state directory's summary files: metrics.prom passes promtool's
// checks and carries each site's series under its label, status.json reads
// back with what was recorded, and both are replaced whole.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "form/json_reader.h"
#include "form/state_writer.h"

namespace cr {
namespace {

using ::testing::HasSubstr;

// Reads the file's exact bytes. A file that cannot be opened gives an empty string, so a missing
// file shows up in the caller's checks on the content.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// promtool's verdict on the file: its output, and whether it passed.
bool PromtoolAccepts(const std::string& path, std::string* output) {
  // The path goes into the shell command in single quotes and so must not contain one. Standard
  // error is joined to the output, so that promtool's complaints, or the shell's if it cannot run
  // promtool, reach the failure message.
  const std::string command = "promtool check metrics < '" + path + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
  // pclose() returns the command's wait status, which is 0 only if it exited normally with code 0.
  return pclose(pipe) == 0;
}

// Gives each test a directory of its own, named after the test, so tests running at the same time
// do not disturb each other. SetUp() removes what an earlier run left and does not create the
// directory; that is left to the test or to Prepare().
class StateWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::string(CR_BINARY_DIR) + "/state_test_tmp/" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

// One site with a finished, failed run and one that has not run. Fields not set here keep their
// defaults, which the test relies on: the first site's state reads back as "waiting" and the
// second has 0 runs.
std::vector<SiteState> TwoSites() {
  SiteState done;
  done.name = "www";
  done.site = "http://www.example/";
  done.lastOutcome = "failed";
  done.lastStarted = WallClock::now() - std::chrono::seconds(90);
  done.lastFinished = WallClock::now();
  // Differs from the 90 seconds between the two times above, so the expected 90.250 shows that the
  // duration comes from this field.
  done.durationMs = 90250;
  done.addresses = 120;
  done.failed = 7;
  done.requests = 131;
  done.runs = 3;
  done.schedule = "today every 1h";
  done.nextRun = WallClock::now() + std::chrono::minutes(58);
  SiteState fresh;  // has not run yet; its name needs escaping as a label
  fresh.name = "odd\"name\\";
  fresh.site = "http://shop.example/";
  fresh.state = "error";
  fresh.error = "shop.toml:3: delay: expected an integer, got a string";
  return {done, fresh};
}

TEST_F(StateWriterTest, MetricsPassPromtoolAndStatusReadsBack) {
  const StateDirectory state(dir_);
  std::string error;
  ASSERT_TRUE(state.Prepare(&error)) << error;
  ASSERT_TRUE(state.WriteSummary(TwoSites(), &error)) << error;

  std::string promtool;
  EXPECT_TRUE(PromtoolAccepts(state.MetricsPath(), &promtool)) << promtool;
  // A pass with remarks is not enough: promtool must print nothing at all.
  EXPECT_EQ(promtool, "");
  const std::string metrics = Slurp(state.MetricsPath());
  for (const char* series :
       {"cache_rebuilder_runs_total{site=\"www\"} 3\n",
        "cache_rebuilder_last_run_success{site=\"www\"} 0\n",
        "cache_rebuilder_last_run_duration_seconds{site=\"www\"} 90.250\n",
        "cache_rebuilder_last_run_requests{site=\"www\"} 131\n",
        "cache_rebuilder_last_run_failed_requests{site=\"www\"} 7\n",
        "cache_rebuilder_last_run_end_timestamp_seconds{site=\"www\"} ",
        "cache_rebuilder_runs_total{site=\"odd\\\"name\\\\\"} 0\n"}) {
    EXPECT_THAT(metrics, HasSubstr(series));
  }
  // A site that has not run has no last-run series.
  EXPECT_THAT(metrics, ::testing::Not(HasSubstr("last_run_success{site=\"odd")));

  const auto doc = ParseJson(Slurp(state.StatusPath()), &error);
  ASSERT_TRUE(doc) << error;
  const auto& sites = doc->Find("sites")->items;
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0].StringAt("name"), "www");
  EXPECT_EQ(sites[0].StringAt("state"), "waiting");
  EXPECT_EQ(sites[0].StringAt("last_outcome"), "failed");
  // Derived from the outcome "failed", and present as a real false, not left out.
  EXPECT_FALSE(sites[0].Find("last_success")->boolean);
  EXPECT_EQ(sites[0].IntegerAt("addresses"), 120);
  EXPECT_EQ(sites[0].IntegerAt("failed"), 7);
  EXPECT_TRUE(sites[0].StringAt("next_run"));
  EXPECT_EQ(sites[1].StringAt("name"), "odd\"name\\");
  EXPECT_EQ(sites[1].StringAt("state"), "error");
  // The keys must be there with a null value: Find() is dereferenced here, so a site without a run
  // still carries every field a reader looks up.
  EXPECT_EQ(sites[1].Find("last_outcome")->type, JsonValue::Type::kNull);
  EXPECT_EQ(sites[1].Find("last_started")->type, JsonValue::Type::kNull);

  // No temporary file is left beside them.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    (void)entry;
    ++files;
  }
  // The listing does not go into sites/, so that directory counts as one entry. A leftover
  // temporary file would make the count 4.
  EXPECT_EQ(files, 3);  // sites/, status.json, metrics.prom
}

TEST_F(StateWriterTest, AnUnwritableDirectoryIsReported) {
  std::filesystem::create_directories(dir_);
  // A file where the directory should be.
  std::ofstream(dir_ + "/blocked") << "x";
  // The stream above is a temporary, closed at the end of its statement, so the file is on disk
  // before Prepare() tries to use its path as a directory.
  const StateDirectory state(dir_ + "/blocked");
  std::string error;
  EXPECT_FALSE(state.Prepare(&error));
  EXPECT_THAT(error, HasSubstr("blocked: cannot make the directory"));
}

TEST(JsonReaderTest, ReadsWhatTheWriterWritesAndRefusesBrokenText) {
  std::string error;
  const auto doc = ParseJson(R"({"a": [1, -2.5e1, true, null, "x\"\u00e9\ud83d\ude00"], "b": {}})",
                             &error);
  ASSERT_TRUE(doc) << error;
  const auto& a = doc->Find("a")->items;
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[1].number, -25);
  EXPECT_EQ(a[4].string, "x\"\xC3\xA9\xF0\x9F\x98\x80");
  // In order: no text, an unclosed object, a trailing comma, a missing colon, a raw control
  // character in a string, a cut-off literal, a second value after the first, and an unknown
  // escape.
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "\"\x01\"", "tru", "1 2", "[\"\\q\"]"}) {
    EXPECT_FALSE(ParseJson(bad, &error)) << bad;
  }
  // Nesting beyond the limit is refused, not followed down the stack.
  EXPECT_FALSE(ParseJson(std::string(100000, '['), &error));
  EXPECT_THAT(error, HasSubstr("nested too deeply"));
}

}  // namespace
}  // namespace cr
