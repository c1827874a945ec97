// The settings file as the command line meets it: a path that is no
// regular file, a file it may not replace, and two `run --save` at once.
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/cli_process.h"
#include "system/codepage.h"

namespace cr {
namespace {

class CliSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = CliScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    settings_ = dir_ + "/shezhi.ini";
  }
  std::string dir_;
  std::string settings_;
};

// Nothing listens on port 1 of the loopback address: the sitemap request
// fails at once and the run ends with status 1, after its save.
const char kNowhere[] = "http://127.0.0.1:1/";

TEST_F(CliSettingsTest, UnusableSettingsFileStopsBeforeAnyRequest) {
  const std::string fifo = dir_ + "/fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string readOnly = settings_;
  const std::string before = Utf8ToText("[延时时间]\r\n延时时间=1000\r\n").str();
  WriteFileBytes(readOnly, before);
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);

  struct Case {
    std::vector<std::string> args;
    const char* reason;
  } const kCases[] = {
      {{"run", "--settings", fifo}, "not a regular file"},
      {{"watch", "--settings", fifo, "--site", kNowhere}, "not a regular file"},
      {{"run", "--settings", "/dev/zero"}, "not a regular file"},
      {{"run", "--settings", dir_}, "not a regular file"},
      {{"run", "--settings", readOnly, "--site", kNowhere, "--save"}, "may not be written"},
      {{"watch", "--settings", readOnly, "--site", kNowhere, "--save"}, "may not be written"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    std::vector<std::string> args = c.args;
    args.push_back("--quiet");
    const CliResult r = RunCli(args, 30000);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "") << "no box: the run never started";
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.args[2]), std::string::npos) << "names the file: " << r.err;
  }
  EXPECT_EQ(ReadFileBytes(readOnly), before);
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // Without --save the read-only file is only read.
  const CliResult r = RunCli({"run", "--settings", readOnly, "--site", kNowhere, "--quiet"});
  EXPECT_EQ(r.status, 1) << r.err;
}

// Two savers at once: each round the file holds exactly one of the two
// complete sets, byte for byte.
TEST_F(CliSettingsTest, ConcurrentSavesLeaveOneCompleteSet) {
  struct Saver {
    std::vector<std::string> args;
    std::string file;  // what the file holds when this saver was last
  };
  Saver savers[2];
  const char* values[2][4] = {{"http://127.0.0.1:1/a/", "301", "11", "http://127.0.0.1:1/a.php"},
                              {"http://127.0.0.1:1/b/", "302", "22", ""}};
  const char* names[4] = {"您的网址", "延时时间", "分页数量", "接口地址"};
  for (int i = 0; i < 2; ++i) {
    savers[i].args = {"run",     "--settings", settings_,     "--save",      "--quiet",
                      "--site",  values[i][0], "--delay",     values[i][1],  "--pages",
                      values[i][2], "--interface", values[i][3]};
    for (int k = 0; k < 4; ++k) {
      const std::string name = Utf8ToText(names[k]).str();
      savers[i].file += "[" + name + "]\r\n" + name + "=" + values[i][k] + "\r\n";
    }
  }
  for (int round = 0; round < 20; ++round) {
    std::filesystem::remove(settings_);
    CliResult results[2];
    std::thread other([&] { results[1] = RunCli(savers[1].args, 60000); });
    results[0] = RunCli(savers[0].args, 60000);
    other.join();
    for (const CliResult& r : results) EXPECT_EQ(r.status, 1) << r.err;
    const std::string file = ReadFileBytes(settings_);
    EXPECT_TRUE(file == savers[0].file || file == savers[1].file)
        << "round " << round << ":\n" << file;
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1)
      << "no temporary left";
}

}  // namespace
}  // namespace cr
