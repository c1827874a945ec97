// The settings file as the command line meets it: a path that is no
// regular file, a file it may not replace, and two `run --save` at once.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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

// A file written by hand in UTF-8 (with a byte-order mark or without) is
// read as UTF-8, and --save writes it in UTF-8 again; a GBK file stays GBK.
TEST_F(CliSettingsTest, AUtf8FileIsReadAndSavedInItsOwnCodePage) {
  // A character in the site address: the value must be converted too.
  const std::string site = "http://127.0.0.1:1/站/";
  const std::string bom = "\xEF\xBB\xBF";
  auto file = [&](const std::string& mark, bool gbk, const std::string& delay, bool saved) {
    std::string utf8 = "[您的网址]\r\n您的网址=" + site + "\r\n[延时时间]\r\n延时时间=" + delay + "\r\n";
    if (saved) utf8 += "[分页数量]\r\n分页数量=\r\n[接口地址]\r\n接口地址=\r\n";
    return mark + (gbk ? Utf8ToText(utf8).str() : utf8);
  };
  struct Case {
    const char* what;
    std::string mark;
    bool gbk;
  } const kCases[] = {{"UTF-8", "", false}, {"UTF-8 with BOM", bom, false}, {"GBK", "", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string before = file(c.mark, c.gbk, "500", false);
    WriteFileBytes(settings_, before);
    // The site address was read: the run asks for its sitemap (nobody
    // listens there) instead of stopping at "请输入您的网址".
    CliResult r = RunCli({"run", "--settings", settings_, "--quiet"}, 30000);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("sitemap " + site + "sitemapday.txt: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("settings:"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(settings_), before);

    r = RunCli({"run", "--settings", settings_, "--quiet", "--save", "--delay", "700"}, 30000);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(ReadFileBytes(settings_), file(c.mark, c.gbk, "700", true));
  }
}

TEST_F(CliSettingsTest, AFileWithNoneOfTheSectionsIsToldSo) {
  const std::string kNoSite = "请输入您的网址\n";
  for (const std::string& bytes : {std::string("[other]\r\nkey=1\r\n"),
                                   std::string("site=http://127.0.0.1:1/\r\n")}) {
    SCOPED_TRACE(bytes);
    WriteFileBytes(settings_, bytes);
    const CliResult r = RunCli({"run", "--settings", settings_, "--quiet"}, 30000);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, kNoSite);
    EXPECT_NE(r.err.find("settings: " + settings_ + ": none of the sections"), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFileBytes(settings_), bytes);
  }
  // A missing file is a first start, nothing to tell.
  std::filesystem::remove(settings_);
  const CliResult first = RunCli({"run", "--settings", settings_, "--quiet"}, 30000);
  EXPECT_EQ(first.status, 2);
  EXPECT_EQ(first.err.find("settings:"), std::string::npos) << first.err;
}

// --save writes through a symbolic link only when the link and the file it
// leads to belong to the user running the program: a link planted in a
// directory others may write must not let a save (as root) rewrite any file.
TEST_F(CliSettingsTest, SaveFollowsOnlyLinksThatAreTheUsersOwn) {
  const std::string before = Utf8ToText("[延时时间]\r\n延时时间=1000\r\n").str();
  const std::string mine = dir_ + "/mine.ini";
  WriteFileBytes(mine, before);
  const std::vector<std::string> save = {"--site", kNowhere, "--save", "--quiet"};

  // One's own link to one's own file is followed, and stays a link.
  const std::string own = dir_ + "/own.ini";
  ASSERT_EQ(symlink(mine.c_str(), own.c_str()), 0);
  std::vector<std::string> args = {"run", "--settings", own};
  args.insert(args.end(), save.begin(), save.end());
  CliResult r = RunCli(args, 30000);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(ReadFileBytes(mine).find(Utf8ToText("[您的网址]").str()), std::string::npos);
  struct stat st;
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  struct Case {
    std::string what;
    std::string link;
    std::string target;
  };
  std::vector<Case> cases;
  if (geteuid() == 0) {
    // Root can make the other user's files the test needs.
    const uid_t other = 65534;
    const std::string foreign = dir_ + "/foreign.ini";
    WriteFileBytes(foreign, before);
    ASSERT_EQ(chown(foreign.c_str(), other, other), 0);
    cases.push_back({"own link to another user's file", dir_ + "/to-foreign.ini", foreign});
    cases.push_back({"another user's link to one's own file", dir_ + "/planted.ini", mine});
  } else {
    cases.push_back({"own link to another user's file", dir_ + "/to-foreign.ini", "/etc/passwd"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(symlink(c.target.c_str(), c.link.c_str()), 0);
    if (c.target == mine) {
      ASSERT_EQ(lchown(c.link.c_str(), 65534, 65534), 0);
    }
    const std::string target = ReadFileBytes(c.target);
    args = {"run", "--settings", c.link};
    args.insert(args.end(), save.begin(), save.end());
    r = RunCli(args, 30000);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "") << "no run";
    EXPECT_NE(r.err.find(c.link + ": a symbolic link"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(c.target), target);
    ASSERT_EQ(lstat(c.link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

}  // namespace
}  // namespace cr
