// The settings file's guarantees that need POSIX to show: paths that are no
// regular file, oversized files, permissions and ownership, concurrent and
// killed writers, and the temporaries that killed writers leave.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "system/profile.h"

namespace cr {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

class ProfilePosixTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("profile_posix_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "shezhi.ini").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void Put(const std::string& bytes) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string Get() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Four keys in section `section`, all holding `value`.
  static std::vector<IniValue> Set(const std::string& section,
                                   const std::string& value) {
    std::vector<IniValue> set;
    for (const char* key : {"a", "b", "c", "d"}) {
      set.push_back({Text(section), Text(key), Text(value)});
    }
    return set;
  }
  // The four values of `section`; empty when the read failed.
  std::vector<std::string> ReadSet(const std::string& section) const {
    std::vector<IniValue> set = Set(section, "");
    std::vector<std::string> values;
    if (!ReadIniValues(Text(path_), &set).ok()) return values;
    for (const IniValue& v : set) values.push_back(v.value.str());
    return values;
  }

  fs::path dir_;
  std::string path_;
};

// Runs `body` in a child process (as `uid` when not -1) and returns its
// exit status; the body's result is the status.
int InChild(uid_t uid, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (uid != static_cast<uid_t>(-1) && (setgid(uid) != 0 || setuid(uid) != 0)) {
      _exit(99);
    }
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(ProfilePosixTest, PathsThatAreNoRegularFileAreRefusedAtOnce) {
  const std::string fifo = (dir_ / "fifo.ini").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string folder = (dir_ / "folder.ini").string();
  fs::create_directory(folder);
  const std::string socketPath = (dir_ / "socket.ini").string();
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socketPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

  // A FIFO with no writer would block a plain open() for ever, /dev/zero
  // would be read without end.
  for (const std::string& path : {fifo, folder, socketPath, std::string("/dev/zero"),
                                  std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    std::vector<IniValue> set = Set("s", "x");
    EXPECT_EQ(ReadIniValues(Text(path), &set).error, ProfileError::kNotRegularFile);
    EXPECT_EQ(set[0].value, Text());
    EXPECT_EQ(ReadIniValue(Text(path), "s", "a", "dflt"), Text("dflt"));
    const ProfileStatus written = WriteIniValues(Text(path), Set("s", "x"));
    EXPECT_EQ(written.error, ProfileError::kNotRegularFile);
    EXPECT_NE(DescribeProfileStatus(written, Text(path)).find(path), std::string::npos);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  close(sock);

  // A link to nothing is not followed into creating a file somewhere else.
  const std::string dangling = (dir_ / "dangling.ini").string();
  ASSERT_EQ(symlink((dir_ / "nowhere" / "x.ini").c_str(), dangling.c_str()), 0);
  EXPECT_EQ(WriteIniValues(Text(dangling), Set("s", "x")).error,
            ProfileError::kNotRegularFile);
}

TEST_F(ProfilePosixTest, OversizedFileIsNeitherReadNorReplaced) {
  Put("[s]\r\na=1\r\n");
  ASSERT_EQ(truncate(path_.c_str(), kMaxProfileFileBytes + 1), 0);
  std::vector<IniValue> set = Set("s", "");
  EXPECT_EQ(ReadIniValues(Text(path_), &set).error, ProfileError::kTooLarge);
  EXPECT_EQ(set[0].value, Text());
  EXPECT_EQ(WriteIniValues(Text(path_), Set("s", "2")).error, ProfileError::kTooLarge);
  EXPECT_EQ(fs::file_size(path_), kMaxProfileFileBytes + 1);
  EXPECT_EQ(Listing(), std::vector<std::string>{"shezhi.ini"});

  // At the limit it is still a settings file.
  ASSERT_EQ(truncate(path_.c_str(), kMaxProfileFileBytes), 0);
  EXPECT_EQ(ReadSet("s"), (std::vector<std::string>{"1", "", "", ""}));
}

TEST_F(ProfilePosixTest, ReadOnlyFilesStayAndOwnershipIsKept) {
  const std::string before = "[s]\r\na=old\r\n";
  Put(before);
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  // No write bit at all: refused for root too, whom the bits do not bind.
  const ProfileStatus refused = WriteIniValues(Text(path_), Set("s", "new"));
  EXPECT_EQ(refused.error, ProfileError::kNotWritable);
  EXPECT_EQ(Get(), before);
  EXPECT_EQ(Listing(), std::vector<std::string>{"shezhi.ini"});

  if (geteuid() != 0) GTEST_SKIP() << "the other-user cases need root";
  // Root saving over another user's file keeps its owner, group and mode.
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  ASSERT_EQ(chown(path_.c_str(), kNobody, kNobody), 0);
  ASSERT_TRUE(WriteIniValues(Text(path_), Set("s", "root")).ok());
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadSet("s"), (std::vector<std::string>(4, "root")));

  // Another user in a directory open to all: the rename would succeed, but
  // the file is not theirs to write, or not theirs to own.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  struct Case {
    mode_t mode;
    ProfileError expected;
  } const kCases[] = {
      {0644, ProfileError::kNotWritable},
      {0666, ProfileError::kOwnerNotKept},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    Put(before);
    ASSERT_EQ(chown(path_.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(path_.c_str(), c.mode), 0);
    const int error = InChild(kNobody, [&] {
      return static_cast<int>(WriteIniValues(Text(path_), Set("s", "x")).error);
    });
    EXPECT_EQ(error, static_cast<int>(c.expected));
    EXPECT_EQ(Get(), before);
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(Listing(), std::vector<std::string>{"shezhi.ini"});
  }
}

TEST_F(ProfilePosixTest, LeftoverTemporariesGoWithTheNextSave) {
  Put("[s]\r\na=1\r\n");
  for (const char* name : {"shezhi.ini.tmp-a1B2c3", "shezhi.ini.tmp-ZZZZZZ",
                           "shezhi.ini.tmp-short", "other.ini.tmp-a1B2c3",
                           "shezhi.ini.backup"}) {
    std::ofstream(dir_ / name) << "x";
  }
  ASSERT_TRUE(WriteIniValues(Text(path_), Set("s", "2")).ok());
  EXPECT_EQ(Listing(), (std::vector<std::string>{"other.ini.tmp-a1B2c3",
                                                 "shezhi.ini", "shezhi.ini.backup",
                                                 "shezhi.ini.tmp-short"}));
}

// Each child saves its own four keys again and again; before every save
// it checks that its keys still hold what it saved last. A writer that
// replaced the file from a stale reading would roll the other's keys back.
TEST_F(ProfilePosixTest, ConcurrentWritersLoseNothing) {
  Put("; kept\r\n");
  constexpr int kRounds = 150;
  std::vector<pid_t> children;
  for (const char* section : {"first", "second"}) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (int i = 1; i <= kRounds; ++i) {
        const std::vector<std::string> seen = ReadSet(section);
        if (seen != std::vector<std::string>(4, i == 1 ? "" : std::to_string(i - 1))) {
          _exit(10);
        }
        if (!WriteIniValues(Text(path_), Set(section, std::to_string(i))).ok()) {
          _exit(11);
        }
      }
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  // Meanwhile every reading finds whole sets only.
  for (int i = 0; i < 200; ++i) {
    const std::vector<std::string> set = ReadSet("first");
    ASSERT_EQ(set.size(), 4u);
    EXPECT_EQ(std::count(set.begin(), set.end(), set[0]), 4) << set[0];
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(ReadSet("first"), std::vector<std::string>(4, std::to_string(kRounds)));
  EXPECT_EQ(ReadSet("second"), std::vector<std::string>(4, std::to_string(kRounds)));
  EXPECT_EQ(Get().substr(0, 8), "; kept\r\n");
  EXPECT_EQ(Listing(), std::vector<std::string>{"shezhi.ini"});
}

// kill -9 at any moment of a save leaves the old or the new set, never a
// mix, and whatever temporary it left is gone after the next save.
TEST_F(ProfilePosixTest, KilledWritersLeaveWholeSets) {
  for (int round = 0; round < 40; ++round) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0;; ++i) {
        WriteIniValues(Text(path_), Set("s", std::to_string(round) + "." +
                                                 std::to_string(i) +
                                                 std::string(i % 50 * 100, 'x')));
      }
    }
    ASSERT_GT(pid, 0);
    usleep(500 + (round * 997) % 4000);
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    const std::vector<std::string> set = ReadSet("s");
    ASSERT_EQ(set.size(), 4u);
    EXPECT_EQ(std::count(set.begin(), set.end(), set[0]), 4) << "round " << round;
  }
  ASSERT_TRUE(WriteIniValues(Text(path_), Set("s", "last")).ok());
  EXPECT_EQ(Listing(), std::vector<std::string>{"shezhi.ini"});
  EXPECT_EQ(ReadSet("s"), std::vector<std::string>(4, "last"));
}

}  // namespace
}  // namespace cr
