// The report files on POSIX: local time with its offset, whole-file
// replacement that never leaves a part or a temporary file behind, and an
// append-only log that several processes write whole lines to.
#include "system/files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace cr {
namespace {

std::string Scratch(const std::string& name) {
  const std::string dir = std::string(CR_BINARY_DIR) + "/files_test_tmp/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

TEST(LocalIsoTimeTest, LocalFieldsWithTheirOffset) {
  // 2026-01-15T12:34:56.789Z
  const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1768480496789LL));
  struct Case {
    const char* tz;
    const char* seconds;
    const char* millis;
  } const kCases[] = {
      {"UTC0", "2026-01-15T12:34:56+00:00", "2026-01-15T12:34:56.789+00:00"},
      {"CST-8", "2026-01-15T20:34:56+08:00", "2026-01-15T20:34:56.789+08:00"},
      {"NST3:30", "2026-01-15T09:04:56-03:30", "2026-01-15T09:04:56.789-03:30"},
      // Across midnight and the year's end.
      {"XYZ+13", "2026-01-14T23:34:56-13:00", "2026-01-14T23:34:56.789-13:00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tz);
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(LocalIsoTime(t), c.seconds);
    EXPECT_EQ(LocalIsoTime(t, /*millis=*/true), c.millis);
  }
  ScopedTimeZone zone("UTC0");
  EXPECT_EQ(LocalIsoTime(std::chrono::system_clock::time_point(std::chrono::milliseconds(-1)), true),
            "1969-12-31T23:59:59.999+00:00");
}

TEST(ReplaceFileContentsTest, ReplacesWholeKeepsModeAndLeavesNothingBehind) {
  const std::string dir = Scratch("replace");
  const std::string path = dir + "/report.json";
  std::string error;
  ASSERT_TRUE(ReplaceFileContents(path, "first", &error)) << error;
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(ReplaceFileContents(path, "second, longer", &error)) << error;
  EXPECT_EQ(Read(path), "second, longer");
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(CanReplaceFile(path, &error)) << error;

  // A path that cannot be written: false, a reason, the old file as it was.
  const std::string missing = dir + "/no/such/report.json";
  EXPECT_FALSE(CanReplaceFile(missing, &error));
  EXPECT_FALSE(ReplaceFileContents(missing, "x", &error));
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  EXPECT_FALSE(CanReplaceFile(dir, &error));
  EXPECT_FALSE(ReplaceFileContents(dir, "x", &error));
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
  if (geteuid() != 0) {  // root writes anyway
    EXPECT_FALSE(ReplaceFileContents(path, "third", &error));
    EXPECT_EQ(Read(path), "second, longer");
  }
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) entries += e.exists();
  EXPECT_EQ(entries, 1);  // no temporary file left
}

// A document written in parts as it is made: the parts joined, or, when
// its maker gives up halfway, the old file as it was and nothing left.
TEST(ReplaceFileContentsTest, DocumentsMadeWhileWrittenReplaceOnlyWhenFinished) {
  const std::string dir = Scratch("replace-parts");
  const std::string path = dir + "/report.json";
  std::string error;
  const std::string big(200000, 'x');
  ASSERT_TRUE(ReplaceFileContentsWith(
      path, [&](const ByteSink& sink) { return sink("{") && sink(big) && sink("") && sink("}"); },
      &error))
      << error;
  EXPECT_EQ(Read(path), "{" + big + "}");
  EXPECT_FALSE(ReplaceFileContentsWith(
      path, [](const ByteSink& sink) { return sink("half of a new one") && false; }, &error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_EQ(Read(path), "{" + big + "}");
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) entries += e.exists();
  EXPECT_EQ(entries, 1);
}

TEST(AppendOnlyFileTest, LinesOfSeveralProcessesStayWhole) {
  const std::string dir = Scratch("append");
  const std::string path = dir + "/requests.log";
  constexpr int kWriters = 4;
  constexpr int kLines = 300;
  // Long lines, so that a line split over two writes would show.
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      AppendOnlyFile log;
      std::string error;
      if (!log.Open(path, &error)) _exit(1);
      for (int i = 0; i < kLines; ++i) {
        const std::string line =
            std::to_string(w) + ":" + std::to_string(i) + ":" + std::string(3000, 'a' + w);
        if (!log.AppendLine(line, &error)) _exit(2);
      }
      _exit(0);
    }
  }
  for (int w = 0; w < kWriters; ++w) {
    int status = 0;
    wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream in(Read(path));
  std::string line;
  std::map<int, int> next;  // writer -> its next line number
  int total = 0;
  while (std::getline(in, line)) {
    ++total;
    const size_t a = line.find(':');
    const size_t b = line.find(':', a + 1);
    ASSERT_NE(b, std::string::npos) << line.substr(0, 40);
    const int w = std::stoi(line.substr(0, a));
    EXPECT_EQ(std::stoi(line.substr(a + 1, b - a - 1)), next[w]++);
    EXPECT_EQ(line.substr(b + 1), std::string(3000, 'a' + w));
  }
  EXPECT_EQ(total, kWriters * kLines);

  AppendOnlyFile closed;
  std::string error;
  EXPECT_FALSE(closed.AppendLine("x", &error));
  EXPECT_FALSE(closed.Open(dir, &error));  // a directory
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace cr
