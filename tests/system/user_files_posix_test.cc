// Where an installed program keeps the operator's files, and the private
// directory made for them.
#include "system/user_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace cr {
namespace {

namespace fs = std::filesystem;

// Gives each test its own small directory tree under the system's temporary directory, holding the
// layouts a program can be run from: an installed one, a build tree, other prefixes with and
// without manual pages. Tests turn names relative to that tree into absolute paths with At and
// pass them to the functions under test, so links, marker files and permission bits are real ones
// on disk. SetUp rebuilds the tree before each test and TearDown deletes it, so no test sees what
// another made.
class UserFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests running at the same time in separate
    // processes out of each other's trees.
    root_ = fs::temp_directory_path() /
            ("cr_user_files_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died before TearDown may have left a tree under a reused process id. Removing a
    // path that does not exist is no error.
    fs::remove_all(root_);
    fs::create_directories(root_ / "usr/bin");
    fs::create_directories(root_ / "build");
    std::ofstream(root_ / "build/CMakeCache.txt") << "# build tree\n";
    // bin and usr/bin are now two spellings of one directory. The link cases below fail if
    // directories are compared by their text alone.
    fs::create_directory_symlink(root_ / "usr/bin", root_ / "bin");
    // What `cmake --install --prefix` leaves: the programs in PREFIX/bin,
    // their manual pages under PREFIX/share.
    for (const char* prefix : {"local", "gui-only", "built"}) {
      fs::create_directories(root_ / prefix / "bin");
      fs::create_directories(root_ / prefix / "share/man/man1");
    }
    // The pages are empty files, so a prefix is recognised by the page being there and not by its
    // content.
    std::ofstream(root_ / "local/share/man/man1/cache-rebuilder.1.gz") << "";
    std::ofstream(root_ / "gui-only/share/man/man1/cache-rebuilder-gui.1.gz") << "";
    std::ofstream(root_ / "built/share/man/man1/cache-rebuilder.1.gz") << "";
    // This prefix has both the manual page and the build tree's marker. Its case wants an empty
    // result, so the marker must outweigh the page.
    std::ofstream(root_ / "built/bin/CMakeCache.txt") << "# build tree\n";
    fs::create_directories(root_ / "portable/bin");
    fs::create_directories(root_ / "mandir-only/bin");
    // The page's name is given to a directory here, which a check for mere existence would accept.
    fs::create_directories(root_ / "mandir-only/share/man/man1/cache-rebuilder.1.gz");
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string At(const char* relative) const { return (root_ / relative).string(); }
  fs::path root_;
};

// An empty want means that no per-user directory is chosen. The /cfg, /home/op and /h paths are
// not made by the fixture, so the expected answers must not depend on them existing.
TEST_F(UserFilesTest, OnlyAnInstalledProgramUsesTheConfigurationDirectory) {
  const std::string bindir = At("usr/bin");
  struct Case {
    const char* what;
    std::string program;
    std::string installedBindir;
    // A pointer, so that an unset variable (nullptr) and an empty one ("") stay separate cases.
    // Both fall back to home: with "/home/op" the result is "/home/op/.config/cache-rebuilder".
    const char* xdg;
    const char* home;
    std::string want;
  };
  const Case kCases[] = {
      {"installed, XDG_CONFIG_HOME set", bindir, bindir, "/cfg", "/home/op", "/cfg/cache-rebuilder"},
      {"installed, XDG_CONFIG_HOME unset", bindir, bindir, nullptr, "/home/op",
       "/home/op/.config/cache-rebuilder"},
      {"relative XDG_CONFIG_HOME is ignored", bindir, bindir, "cfg", "/home/op",
       "/home/op/.config/cache-rebuilder"},
      {"empty XDG_CONFIG_HOME is ignored", bindir, bindir, "", "/home/op",
       "/home/op/.config/cache-rebuilder"},
      {"no usable home at all", bindir, bindir, nullptr, nullptr, ""},
      {"relative HOME", bindir, bindir, nullptr, "op", ""},
      {"reached through a symbolic link", At("bin"), bindir, nullptr, "/h",
       "/h/.config/cache-rebuilder"},
      {"installed directory given through a link", bindir, At("bin"), nullptr, "/h",
       "/h/.config/cache-rebuilder"},
      {"a build tree", At("build"), At("build"), "/cfg", "/h", ""},
      {"elsewhere than the installed directory", At("build"), bindir, "/cfg", "/h", ""},
      {"copied elsewhere", At("usr"), bindir, "/cfg", "/h", ""},
      {"installed under another prefix", At("local/bin"), bindir, "/cfg", "/h",
       "/cfg/cache-rebuilder"},
      {"another prefix, window only", At("gui-only/bin"), bindir, nullptr, "/h",
       "/h/.config/cache-rebuilder"},
      {"another prefix, nothing compiled in", At("local/bin"), "", "/cfg", "/h",
       "/cfg/cache-rebuilder"},
      {"a bin directory without the install's files", At("portable/bin"), bindir, "/cfg", "/h",
       ""},
      {"a directory where the manual page should be", At("mandir-only/bin"), bindir, "/cfg",
       "/h", ""},
      {"a build tree with an install beside it", At("built/bin"), bindir, "/cfg", "/h", ""},
      {"no installed directory compiled in", bindir, "", "/cfg", "/h", ""},
      {"program directory gone", At("gone"), At("gone"), "/cfg", "/h", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ChooseUserFilesDirectory(c.program, c.installedBindir, c.xdg, c.home,
                                       "cache-rebuilder"),
              c.want)
        << c.what;
  }
}

TEST_F(UserFilesTest, PrivateDirectoriesAreMadeForTheOwnerOnly) {
  // A fixed mask makes the mode check below meaningful: a directory created with 0777 would come
  // out as 0755 and fail, whereas an inherited mask of 077 would hide that.
  const mode_t previous = umask(022);
  // SetUp makes neither home nor .config, so one call has to create three levels, and the loop
  // checks that the parents are as private as the last one.
  const std::string nested = At("home/.config/cache-rebuilder");
  EXPECT_TRUE(MakePrivateDirectory(Text(nested)));
  for (const char* made : {"home", "home/.config", "home/.config/cache-rebuilder"}) {
    struct stat st;
    ASSERT_EQ(stat(At(made).c_str(), &st), 0) << made;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
    // The mask drops the file type and the set-id and sticky bits, leaving the nine permission
    // bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
  // An existing directory is kept as it is.
  chmod(At("usr/bin").c_str(), 0755);
  EXPECT_TRUE(MakePrivateDirectory(Text(At("usr/bin"))));
  struct stat st;
  ASSERT_EQ(stat(At("usr/bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The directory exists by now; a trailing slash must not turn it into a failure.
  EXPECT_TRUE(MakePrivateDirectory(Text(nested + "/")));
  // A file in the way, or no path, is a failure.
  EXPECT_FALSE(MakePrivateDirectory(Text(At("build/CMakeCache.txt"))));
  // Here the file stands where a parent directory is needed, while in the check above it is the
  // last component itself.
  EXPECT_FALSE(MakePrivateDirectory(Text(At("build/CMakeCache.txt/sub"))));
  EXPECT_FALSE(MakePrivateDirectory(Text()));
  umask(previous);
}

TEST_F(UserFilesTest, AFileBesideTheProgramIsCarriedOverOnce) {
  const std::string program = At("portable/bin");
  const std::string user = At("home/.config/cache-rebuilder");
  // High bytes and CR LF line ends, so a copy that re-encoded the text or normalised its line ends
  // would not compare equal.
  const std::string gbk = "[\xc4\xfa\xb5\xc4\xcd\xf8\xd6\xb7]\r\nx=\xa1\xa1\r\n";
  std::ofstream(program + "/shezhi.ini", std::ios::binary) << gbk;
  // A file that cannot be opened reads as an empty string, which then differs from the expected
  // bytes.
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  // The two refusals come before the successful call because they check that the user directory
  // does not exist, and that call creates it.
  EXPECT_FALSE(AdoptFileBesideProgram(Text(program), Text(), "shezhi.ini"));
  EXPECT_FALSE(fs::exists(user)) << "nothing made without a user directory";
  EXPECT_FALSE(AdoptFileBesideProgram(Text(At("local/bin")), Text(user), "shezhi.ini"));
  EXPECT_FALSE(fs::exists(user)) << "nothing to carry over, nothing made";

  ASSERT_TRUE(AdoptFileBesideProgram(Text(program), Text(user), "shezhi.ini"));
  EXPECT_EQ(read(user + "/shezhi.ini"), gbk) << "the same bytes";
  EXPECT_EQ(read(program + "/shezhi.ini"), gbk) << "the original stays";
  struct stat st;
  ASSERT_EQ(stat((user + "/shezhi.ini").c_str(), &st), 0);
  // Read and write for the owner only; a file created with 0666 under the common mask 022 would
  // show 0644.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(user.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The operator's own file is never replaced by the one beside the program.
  std::ofstream(user + "/shezhi.ini", std::ios::binary | std::ios::trunc) << "mine";
  // True although nothing is copied this time: the result tells that the user directory has the
  // file, not that this call put it there.
  EXPECT_TRUE(AdoptFileBesideProgram(Text(program), Text(user), "shezhi.ini"));
  EXPECT_EQ(read(user + "/shezhi.ini"), "mine");
  for (const auto& entry : fs::directory_iterator(user)) {
    EXPECT_EQ(entry.path().filename(), "shezhi.ini") << "no temporary file left";
  }
}

}  // namespace
}  // namespace cr
