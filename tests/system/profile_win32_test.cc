// The Windows private-profile writer: the system's writer works on a copy
// beside the file, and the copy replaces the original in one step, so the
// settings file is never left half written. Reads go to the system reader.
#include "system/profile.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/codepage.h"

namespace cr {
namespace {

namespace fs = std::filesystem;

// The directory is named after the process, so the tests of one run share the path and SetUp
// empties it each time. Put and Contents work on raw bytes, apart from the profile calls being
// tested.
class ProfileWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("cr-profile-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = (dir_ / "shezhi.ini").string();
  }
  void TearDown() override {
    // A test may leave the file read-only, which can stop its deletion, so the attributes are
    // reset before remove_all. If the file does not exist the call fails and the result is
    // ignored.
    SetFileAttributesA(file_.c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(dir_);
  }

  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
  std::string Contents() const {
    std::ifstream f(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  void Put(const std::string& bytes) {
    std::ofstream(file_, std::ios::binary) << bytes;
  }

  fs::path dir_;
  std::string file_;
};

TEST_F(ProfileWin32Test, WritesReplaceTheFileAndLeaveNothingBeside) {
  const Text section = Utf8ToText("您的网址");
  ASSERT_TRUE(WriteIniValue(Text(file_), section, section, "http://a/"));
  EXPECT_EQ(Listing(), std::vector<std::string>{"shezhi.ini"});
  EXPECT_EQ(ReadIniValue(Text(file_), section, section), Text("http://a/"));

  // The first write had no file to start from; this one has to replace an existing file and carry
  // the foreign section [other] across.
  Put("[other]\r\nx=1\r\n[" + section.str() + "]\r\n" + section.str() + "=old\r\n");
  ASSERT_TRUE(WriteIniValue(Text(file_), section, section, "http://b/"));
  EXPECT_EQ(Listing(), std::vector<std::string>{"shezhi.ini"});
  EXPECT_EQ(ReadIniValue(Text(file_), section, section), Text("http://b/"));
  EXPECT_EQ(ReadIniValue(Text(file_), "other", "x"), Text("1"));
  EXPECT_NE(Contents().find("[other]"), std::string::npos);
}

TEST_F(ProfileWin32Test, ReplacingKeepsTheFilesAttributes) {
  Put("[a]\r\nk=1\r\n");
  // The new content arrives as a different file, so the hidden attribute survives just if the
  // writer passes it on from the old one.
  ASSERT_TRUE(SetFileAttributesA(file_.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(WritePrivateProfileStringA("a", "k", "2", file_.c_str()));
  EXPECT_NE(GetFileAttributesA(file_.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(ReadIniValue(Text(file_), "a", "k"), Text("2"));
}

TEST_F(ProfileWin32Test, FailedWritesChangeNothing) {
  // The parent directory does not exist; the write must fail and must not create it.
  const std::string missing = (dir_ / "no-such-dir" / "shezhi.ini").string();
  EXPECT_FALSE(WritePrivateProfileStringA("a", "k", "v", missing.c_str()));
  EXPECT_FALSE(fs::exists(dir_ / "no-such-dir"));

  Put("[a]\r\nk=1\r\n");
  // The refusal has to come without a trace: the old bytes stay, and no working copy remains in
  // the directory.
  ASSERT_TRUE(SetFileAttributesA(file_.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(WritePrivateProfileStringA("a", "k", "2", file_.c_str()));
  EXPECT_EQ(Contents(), "[a]\r\nk=1\r\n");
  EXPECT_EQ(Listing(), std::vector<std::string>{"shezhi.ini"});
}

// The keys of one save go in together; a copy that a killed save left
// beside the file goes with the next save; what is no file on disk is
// refused before the system reader or writer sees it.
TEST_F(ProfileWin32Test, WholeFileWritesLeftoversAndNonFiles) {
  Put("[keep]\r\nx=1\r\n");
  // The two neighbours differ in name pattern: the ".~4242.tmp" file counts as a leftover copy and
  // must go, while ".bak" also begins with the file's name but must stay. Clearing by that prefix
  // alone would delete it.
  std::ofstream(dir_ / "shezhi.ini.~4242.tmp") << "left by a killed save";
  std::ofstream(dir_ / "shezhi.ini.bak") << "kept";
  const std::vector<IniValue> values = {{"a", "k", "1"}, {"b", "k", "2"}};
  ASSERT_TRUE(WriteIniValues(Text(file_), values).ok());
  EXPECT_EQ(Listing(), (std::vector<std::string>{"shezhi.ini", "shezhi.ini.bak"}));
  std::vector<IniValue> read = {{"a", "k", ""}, {"b", "k", ""}, {"keep", "x", ""}};
  ASSERT_TRUE(ReadIniValues(Text(file_), &read).ok());
  EXPECT_EQ(read[0].value, Text("1"));
  EXPECT_EQ(read[1].value, Text("2"));
  EXPECT_EQ(read[2].value, Text("1"));

  const std::string folder = dir_.string();
  // A directory stands for a path that exists but is no file. The whole-file calls report this as
  // an error, while the single read has no error to return and gives the default.
  EXPECT_EQ(WriteIniValues(Text(folder), values).error, ProfileError::kNotRegularFile);
  EXPECT_EQ(ReadIniValues(Text(folder), &read).error, ProfileError::kNotRegularFile);
  EXPECT_EQ(ReadIniValue(Text(folder), "a", "k", "dflt"), Text("dflt"));
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(ProfileWin32Test, LongValuesAreCutAndQuotesDropped) {
  // The 12000 characters come back as 10239, the limit that the portable tests expect too. For q,
  // the blanks around the quotes go first and then the quotes, which leaves "v w"; the look-up
  // under "A" and "Q" shows that case is ignored.
  Put("[a]\r\nlong=" + std::string(12000, 'x') + "\r\nq= \"v w\" \r\n");
  EXPECT_EQ(ReadIniValue(Text(file_), "a", "long").size(), 10239u);
  EXPECT_EQ(ReadIniValue(Text(file_), "A", "Q"), Text("v w"));
  EXPECT_EQ(ReadIniValue(Text(file_), "a", "none", "dflt"), Text("dflt"));
}

}  // namespace
}  // namespace cr
