// INI files: the read rules, byte-exact results of writes, refused writes,
// malformed files, the settings file's round trip and the atomic
// replacement of the file.
#include "system/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/text_printer.h"
#include "system/codepage.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cr {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// On Windows the platform's own reader and writer run; rows marked as ours
// pin down details of our writer (bytes kept exactly in place) that the
// platform's need not share.
#ifdef _WIN32
constexpr bool kPlatformProfile = true;
#else
// A constant rather than a macro, so the branches it switches off are still compiled on both
// platforms.
constexpr bool kPlatformProfile = false;
#endif

// Gives each test an empty directory of its own and one INI path inside it. Put and Get move raw
// bytes past the code under test, so a test can fix the exact input and compare the exact output,
// while Read goes through the profile call itself.
class ProfileTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("profile_test_" + std::to_string(::testing::UnitTest::GetInstance()
                                                 ->random_seed()) +
            "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
    // The name is built from the seed and the test name, so a later run can meet the same
    // directory. Anything an interrupted run left there has to go first, or Listing would report
    // it.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "shezhi.ini").string();
  }
  void TearDown() override {
    std::error_code ec;
    // ReadOnlyDirectoryLeavesTheOldFile takes the write bit away, and without it the entries
    // inside could not be removed. The error_code overloads keep a failed cleanup from throwing
    // out of TearDown.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  void Put(const std::string& bytes) {
    // Binary mode keeps CR, LF and NUL bytes as given. The temporary stream is destroyed at the
    // end of the statement, so the file is flushed and closed before the caller goes on.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::optional<std::string> Get() const {
    std::ifstream in(path_, std::ios::binary);
    // A missing file gives nullopt, which compares unequal to every string, so it cannot pass for
    // an empty file.
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Names in the directory, so a stray temporary file shows.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
  // The default "DEF" tells a key that was not found from one whose value is empty. Cutting the
  // buffer at the returned length, not at the first NUL, keeps the inner NULs of a name list.
  std::string Read(const char* section, const char* key,
                   unsigned size = 10240) {
    // The filler is not NUL, so the check of buffer[n] below proves that the call wrote the
    // terminator itself, at exactly the length it returned.
    std::string buffer(size, '\x7F');
    const unsigned n = GetPrivateProfileStringA(section, key, "DEF", buffer.data(),
                                                size, path_.c_str());
    EXPECT_EQ(buffer[n], '\0');
    return buffer.substr(0, n);
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(ProfileTest, ReadRules) {
  struct Case {
    const char* name;
    // A std::string, not a char pointer, so a row with the s suffix can carry NUL bytes inside the
    // file.
    std::string file;
    const char* section;
    const char* key;
    std::string expected;
    bool oursOnly = false;
  };
  // Two rows are easy to misread. In "one pair only" the value ""x"" loses just its outer quotes
  // and comes back as "x" with one pair left. In "first section only" [A] does match "a", but the
  // search ended with the first [a], so k=3 is not found and the default comes back.
  const Case kCases[] = {
      {"plain", "[a]\r\nk=v\r\n", "a", "k", "v"},
      {"ascii case ignored", "[Sec]\nKEY=v\n", "sEC", "key", "v"},
      {"blanks trimmed", " \t[ a ] \n \tk \t= v v \t\r\n", "a", "k", "v v"},
      {"names trimmed", "[a]\nk=v\n", " a ", "\tk ", "v"},
      {"double quotes", "[a]\nk= \" v \" \n", "a", "k", " v "},
      {"single quotes", "[a]\nk='x'\n", "a", "k", "x"},
      {"one pair only", "[a]\nk=\"\"x\"\"\n", "a", "k", "\"x\""},
      {"unmatched quote kept", "[a]\nk=\"x\n", "a", "k", "\"x"},
      {"empty quotes", "[a]\nk=\"\"\n", "a", "k", ""},
      {"equals in value", "[a]\nk=a=b\n", "a", "k", "a=b"},
      {"comment skipped", "[a]\n;k=1\nk=2\n", "a", "k", "2"},
      {"comment only", "[a]\n ;k=1\n", "a", "k", "DEF"},
      {"missing section", "[b]\nk=v\n", "a", "k", "DEF"},
      {"missing key", "[a]\nx=v\n", "a", "k", "DEF"},
      {"key of next section", "[a]\nx=1\n[b]\nk=v\n", "a", "k", "DEF"},
      {"before any section", "k=v\n[a]\n", "a", "k", "DEF"},
      {"key without equals", "[a]\nk\n", "a", "k", "DEF"},
      {"first of two keys", "[a]\nk=1\nk=2\n", "a", "k", "1"},
      {"first section only", "[a]\nx=1\n[b]\n[A]\nk=3\n", "a", "k", "DEF"},
      {"header without ]", "[a\nk=v\n", "a", "k", "DEF"},
      {"lone CR line ends", "[a]\rk=v\r", "a", "k", "v"},
      {"after ] ignored", "[a] ; note\nk=v", "a", "k", "v"},
      {"no line break", "[a]k=v", "a", "k", "DEF"},
      {"byte-order mark", "\xEF\xBB\xBF[a]\nk=v\n", "a", "k", "v"},
      {"binary junk", "\0\xFF\x01[\n\0\0\n[a]\nk=v\n"s, "a", "k", "v"},
      // A GBK trail byte that looks like a letter is not case-folded.
      {"gbk trail byte", "[\x81\x41]\nk=v\n", "\x81\x61", "k", "DEF", true},
      // ... nor is one that looks like the closing bracket.
      {"gbk bracket byte", "[\x81\x5D]\nk=v\n", "\x81\x5D", "k", "v", true},
      {"gbk names", "[\xC4\xFA]\r\n\xC4\xFA=\xD6\xD0\r\n", "\xC4\xFA", "\xC4\xFA",
       "\xD6\xD0"},
  };
  for (const auto& c : kCases) {
    if (c.oursOnly && kPlatformProfile) continue;
    SCOPED_TRACE(c.name);
    Put(c.file);
    EXPECT_EQ(Read(c.section, c.key), c.expected);
  }
  // The file of the last row is still there, so it is removed to reach the case of no file at all.
  fs::remove(path_);
  EXPECT_EQ(Read("a", "k"), "DEF") << "missing file";
}

TEST_F(ProfileTest, ReadCutsToBufferAndListsNames) {
  // The value of k is longer than the buffers used below, and [A] repeats [a] in another case, so
  // that cutting and duplicate sections are both covered by one file.
  Put("[a]\r\nk=" + std::string(20000, 'x') + "\r\nj=2\r\n[b]\r\n[A]\r\nm=1\r\n");
  // The size counts the terminator: 4 bytes hold three characters and a NUL, and 1 byte holds the
  // NUL alone.
  EXPECT_EQ(Read("a", "k", 4), "xxx");
  EXPECT_EQ(Read("a", "k", 1), "");
  EXPECT_EQ(Read("a", "missing", 3), "DE") << "the default is cut too";
  // A null section lists the section names, each followed by a NUL. The repeated section is listed
  // again under its own spelling, yet the key list on the next line stops at the first one, so m
  // is absent.
  EXPECT_EQ(Read(nullptr, nullptr), "a\0b\0A\0"s);
  EXPECT_EQ(Read("a", nullptr), "k\0j\0"s);
  // The whole list is k, NUL, j, NUL and a closing NUL, five bytes. With room for four, the call
  // returns two less than the size, 2, so the list still ends in two NULs.
  EXPECT_EQ(Read("a", nullptr, 4), "k\0"s) << "cut list";

  char buffer[8];
  EXPECT_EQ(GetPrivateProfileStringA("a", "none", "d  ", buffer, 8,
                                     path_.c_str()), 1u)
      << "trailing blanks of the default dropped";

  const Text file = Text(path_);
  // ReadIniValue cuts at 10239 characters, one less than the 10240 that Read takes as its default
  // size, so the 20000 characters do not come back whole.
  EXPECT_EQ(ReadIniValue(file, "a", "k").size(), 10239u);
  // Blanks and control characters in front of the path, the section and the key are dropped before
  // the look-up, so this finds j in [a].
  EXPECT_EQ(ReadIniValue(" \t\x01" + file, "\x02 a", "  j"), Text("2"));
  EXPECT_EQ(ReadIniValue(file, "a", " \x01", "dflt"), Text())
      << "an empty key gives empty text, not the default";
  // An empty section or an empty path gives empty text as an empty key does. The default is for a
  // look-up that was well formed and found nothing, as in the last line.
  EXPECT_EQ(ReadIniValue(file, "", "k", "dflt"), Text());
  EXPECT_EQ(ReadIniValue(Text(), "a", "k", "dflt"), Text());
  EXPECT_EQ(ReadIniValue(file, "a", "none", "dflt"), Text("dflt"));
}

TEST_F(ProfileTest, WriteRules) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no file
    const char* section;
    const char* key;
    const char* value;  // nullptr deletes
    std::string after;
    bool oursOnly = false;
  };
  // An existing line keeps its own break when its value changes, while lines the writer adds end
  // in CR LF even in an LF file. On replacement the key keeps the file's spelling but loses the
  // blanks around it: "  K = old " becomes "K=new". A new key goes after the section's last
  // non-blank line, so the blank line before [b] stays where it was.
  const Case kCases[] = {
      {"new file", std::nullopt, "a", "k", "v", "[a]\r\nk=v\r\n"},
      {"empty file", "", "a", "k", "v", "[a]\r\nk=v\r\n"},
      {"empty value", std::nullopt, "a", "k", "", "[a]\r\nk=\r\n"},
      {"value as given", std::nullopt, "a", "k", " \"q\" ",
       "[a]\r\nk= \"q\" \r\n", true},
      {"replaced in place", "; top\r\n[a]\r\nx=1\r\n  K = old \r\ny=2\r\n", "a",
       "k", "new", "; top\r\n[a]\r\nx=1\r\nK=new\r\ny=2\r\n"},
      {"lf-only file kept", "[a]\nk=old\nz=1\n", "a", "k", "new",
       "[a]\nk=new\nz=1\n", true},
      {"after last non-blank line", "[a]\r\nx=1\r\n;c\r\n\r\n[b]\r\ny=2\r\n",
       "a", "k", "v", "[a]\r\nx=1\r\n;c\r\nk=v\r\n\r\n[b]\r\ny=2\r\n", true},
      {"header only", "[a]\r\n", "a", "k", "v", "[a]\r\nk=v\r\n"},
      {"section at end unterminated", "[a]\r\nx=1", "a", "k", "v",
       "[a]\r\nx=1\r\nk=v\r\n"},
      {"new section, no final break", "[b]\r\ny=2", "a", "k", "v",
       "[b]\r\ny=2\r\n[a]\r\nk=v\r\n"},
      {"new section after lf", "[b]\ny=2\n", "a", "k", "v",
       "[b]\ny=2\n[a]\r\nk=v\r\n", true},
      {"first of two sections", "[a]\r\nx=1\r\n[A]\r\ny=1\r\n", "a", "k", "v",
       "[a]\r\nx=1\r\nk=v\r\n[A]\r\ny=1\r\n"},
      {"only the first section counts", "[a]\r\nx=1\r\n[A]\r\nk=1\r\n", "a",
       "k", "2", "[a]\r\nx=1\r\nk=2\r\n[A]\r\nk=1\r\n"},
      {"junk kept", "\0\xFFjunk\r\n[a]\r\nk=1\r\n"s, "a", "k", "2",
       "\0\xFFjunk\r\n[a]\r\nk=2\r\n"s, true},
      {"gbk bracket byte", std::nullopt, "\x81\x5D", "k", "v",
       "[\x81\x5D]\r\nk=v\r\n", true},
      {"lone CRs kept", "[a]\rx=1\r[b]\r", "a", "k", "v",
       "[a]\rx=1\rk=v\r\n[b]\r", true},
      {"delete key", "[a]\r\nx=1\r\nk=1\r\ny=2\r\n", "a", "k", nullptr,
       "[a]\r\nx=1\r\ny=2\r\n"},
      {"delete section", "[a]\r\nk=1\r\n[b]\r\ny=2\r\n", "a", nullptr, nullptr,
       "[b]\r\ny=2\r\n"},
  };
  for (const auto& c : kCases) {
    if (c.oursOnly && kPlatformProfile) continue;
    SCOPED_TRACE(c.name);
    // Rows without a "before" must start with no file, so the previous row's result is removed.
    fs::remove(path_);
    if (c.before) Put(*c.before);
    EXPECT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value,
                                           path_.c_str()));
    EXPECT_EQ(Get(), c.after);
    EXPECT_EQ(Listing(), std::vector<std::string>{"shezhi.ini"});
  }
  if (!kPlatformProfile) {
    fs::remove(path_);
    EXPECT_TRUE(WritePrivateProfileStringA("a", "k", nullptr, path_.c_str()));
    EXPECT_FALSE(fs::exists(path_)) << "deleting from no file creates none";
  }
}

TEST_F(ProfileTest, WritesThatWouldBreakTheFileAreRefused) {
  const std::string before = "[a]\r\nk=1\r\n";
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  // Each row would change the file's structure or could not be read back. A line break adds lines
  // of its own, "a]b" ends the header early, "k=x" would be read as key k, ";k" as a comment and
  // "[k" as a header. In the last row the blank and the lone lead byte are both dropped, which
  // leaves an empty key.
  const Case kCases[] = {
      {"a\r\n[b", "k", "v"}, {"a", "k\n", "v"},  {"a", "k", "v\r\n[x]\r\nk=2"},
      {"a", "k", "v\r"},     {"a]b", "k", "v"},  {"a", "k=x", "v"},
      {"a", "", "v"},        {"a", ";k", "v"},   {"a", "[k", "v"},
      {"a", " \xFE", "v"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.section) + "|" + c.key + "|" + c.value);
    Put(before);
#ifndef _WIN32
    // Our own writer refuses them too; the Windows one is guarded above it.
    EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value,
                                            path_.c_str()));
#endif
    EXPECT_FALSE(WriteIniValue(Text(path_), c.section, c.key, c.value));
    EXPECT_EQ(Get(), before);
    EXPECT_EQ(Listing(), std::vector<std::string>{"shezhi.ini"});
  }
  EXPECT_FALSE(WriteIniValue(Text(path_), "\x01 \x81", "k", "v"))
      << "a section name of nothing but what a look-up drops";
  EXPECT_EQ(Get(), before);
  EXPECT_TRUE(WriteIniValue(Text(path_), "\x81\x5D", "k", "v"))
      << "the trail byte of a GBK character is no bracket";
}

// Whatever the writer accepts, the reader finds under the same names, and
// writing it again changes nothing. A last byte that starts a two-byte
// character without its second byte would take the "]" or "=" after it as
// that byte, so the name would be written and never found; it is dropped,
// as the platform's conversion drops it.
TEST_F(ProfileTest, WrittenNamesReadBack) {
  // section and key are what is written; readSection and readKey are another spelling that must
  // find the same value. An empty readSection marks a row whose write must be refused.
  struct Case {
    std::string section, key, readSection, readKey;
    std::string file = "";  // the file's bytes, where they are ours to fix
  } const kCases[] = {
      {"a\x81", "k", "a", "k", "[a]\r\nk=v\r\n"},
      {"a\xFE \t", "k\x81", "a", "k", "[a]\r\nk=v\r\n"},
      {"s\x84\t\xD6\t\xD6\t", "k", "s", "k", "[s]\r\nk=v\r\n"},
      {"\xC4\xFA\xC4", "\xC4\xFA", "\xC4\xFA", "\xC4\xFA\x81", "[\xC4\xFA]\r\n\xC4\xFA=v\r\n"},
      {"\x01\x02sec", "\x1Fkey", "sec", "key"},
      {" \x01 sec ", "\tkey ", "\x03sec", "key"},
      {"\x81\x5D\xC4\xFA", "\xC4\xFA", "\x81\x5D\xC4\xFA", "\xC4\xFA"},
      {"[x", "k]", "[x", "k]"},
      {"a\x81\x5D" "b", "\x81=", "", ""},  // refused: "=" in the key
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.section + "|" + c.key);
    fs::remove(path_);
    if (c.readSection.empty()) {
      EXPECT_FALSE(WriteIniValue(Text(path_), Text(c.section), Text(c.key), "v"));
      continue;
    }
    ASSERT_TRUE(WriteIniValue(Text(path_), Text(c.section), Text(c.key), "v"));
    const std::optional<std::string> once = Get();
    if (!c.file.empty() && !kPlatformProfile) {
      EXPECT_EQ(once, c.file);
    }
    // If the writer failed to recognise the name it had just written, this would append a second
    // section or key and the bytes would differ.
    ASSERT_TRUE(WriteIniValue(Text(path_), Text(c.section), Text(c.key), "v"));
    EXPECT_EQ(Get(), once) << "a second write adds nothing";
    EXPECT_EQ(ReadIniValue(Text(path_), Text(c.section), Text(c.key)), Text("v"));
    EXPECT_EQ(ReadIniValue(Text(path_), Text(c.readSection), Text(c.readKey)),
              Text("v"));
  }
}

// Several keys go in together or not at all, read back from one reading.
TEST_F(ProfileTest, WholeFileWritesAreAllOrNothing) {
  const Text file(path_);
  Put("[keep]\r\nx=1\r\n");
  // The pair a/k appears twice, and the later entry wins: the file ends with 4, not 1.
  std::vector<IniValue> values = {
      {"a", "k", "1"}, {"b", "k", "2"}, {"a", "j", "3"}, {"a", "k", "4"}};
  ASSERT_TRUE(WriteIniValues(file, values).ok());
  // The "?" placeholders show that each entry is overwritten. A missing section or an empty
  // section name yields empty text and does not make the whole reading fail.
  std::vector<IniValue> read = {{"a", "k", "?"}, {"b", "k", "?"}, {"a", "j", "?"},
                                {"keep", "x", "?"}, {"none", "k", "?"}, {"", "k", "?"}};
  ASSERT_TRUE(ReadIniValues(file, &read).ok());
  std::vector<std::string> got;
  for (const IniValue& v : read) got.push_back(v.value.str());
  EXPECT_EQ(got, (std::vector<std::string>{"4", "2", "3", "1", "", ""}));

  const std::optional<std::string> before = Get();
  // Just the third entry is bad. A partly applied save would show, because the first entry alone
  // would turn a/k from 4 back to 1.
  values[2].value = "line\r\nbreak";
  EXPECT_EQ(WriteIniValues(file, values).error, ProfileError::kBadName);
  EXPECT_EQ(Get(), before);
  EXPECT_EQ(Listing(), std::vector<std::string>{"shezhi.ini"});
}

TEST_F(ProfileTest, MalformedFilesLoseNothing) {
  if (kPlatformProfile) GTEST_SKIP() << "a guarantee of our own writer";
  struct Case {
    const char* name;
    std::string before;
    std::string added;  // what the write of a/k=v appends
  };
  const std::string longLine(1 << 20, 'x');
  // The added text starts with a line break just where the last line has none. A lone CR counts as
  // a line end, so "lone CRs" needs no break, and "[a" is no header, so a new section is added
  // after it.
  const Case kCases[] = {
      {"one long line", longLine, "\r\n[a]\r\nk=v\r\n"},
      {"long line in section", "[a]\r\n" + longLine, "\r\nk=v\r\n"},
      {"header without ]", "[a\r\nx=1\r\n", "[a]\r\nk=v\r\n"},
      {"binary junk", "\x01\0\xFE\xFF\n\r\r\x80"s, "\r\n[a]\r\nk=v\r\n"},
      {"lone CRs", "[b]\ry=1\r", "[a]\r\nk=v\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Put(c.before);
    // The result does not matter here; the call has to come back from malformed input with a
    // proper terminator, which Read checks.
    Read("a", "k");
    EXPECT_TRUE(WritePrivateProfileStringA("a", "k", "v", path_.c_str()));
    EXPECT_EQ(Get(), c.before + c.added);
    EXPECT_EQ(Read("a", "k"), "v");
  }
}

// The settings file: four GBK sections, each with one key of its name.
TEST_F(ProfileTest, SettingsRoundTrip) {
  const Text file(path_);
  const Text names[] = {Utf8ToText("您的网址"), Utf8ToText("延时时间"),
                        Utf8ToText("分页数量"), Utf8ToText("接口地址")};
  // The empty last value is stored as "key=" and must read back as empty text, not as the default
  // "x".
  const Text values[] = {"http://127.0.0.1/", "1000", Utf8ToText("十"), ""};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(WriteIniValue(file, names[i], names[i], values[i]));
  }
  std::string expected;
  for (int i = 0; i < 4; ++i) {
    expected += "[" + names[i].str() + "]\r\n" + names[i].str() + "=" +
                values[i].str() + "\r\n";
  }
  EXPECT_EQ(Get(), expected);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ReadIniValue(file, names[i], names[i], "x"), values[i]);
  }

  // A second save with one change touches only that line.
  EXPECT_TRUE(WriteIniValue(file, names[1], names[1], "250"));
  // The section header holds the same name but is followed by "]", so searching for the name with
  // "=1000" lands on the key line.
  const std::string old = names[1].str() + "=1000";
  expected.replace(expected.find(old), old.size(), names[1].str() + "=250");
  EXPECT_EQ(Get(), expected);
}

#ifndef _WIN32
TEST_F(ProfileTest, WriteKeepsModeAndFollowsLinks) {
  Put("[a]\r\nk=1\r\n");
  // A replacement file would get its mode from the umask unless the writer carries the old one
  // over; 0640 makes a difference visible.
  ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
  EXPECT_TRUE(WritePrivateProfileStringA("a", "k", "2", path_.c_str()));
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const std::string link = (dir_ / "link.ini").string();
  // The link target is relative, so it has to be resolved from the link's directory. The write
  // must reach the target and leave the link a link.
  ASSERT_EQ(symlink("shezhi.ini", link.c_str()), 0);
  EXPECT_TRUE(WritePrivateProfileStringA("a", "k", "3", link.c_str()));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Get(), "[a]\r\nk=3\r\n");

  const std::string fresh = (dir_ / "new.ini").string();
  const mode_t mask = umask(022);
  EXPECT_TRUE(WritePrivateProfileStringA("a", "k", "v", fresh.c_str()));
  umask(mask);
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // No old file lends its mode here, so the umask decides: 0666 without the bits of 022 is 0644.
  // The mask belongs to the whole process and is put back before any check.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A write that fails half-way (here: the file-size limit) leaves the old
// file exactly as it was and no temporary file behind.
TEST_F(ProfileTest, FailedWriteLeavesTheOldFile) {
  const std::string before = "[a]\r\nk=1\r\n";
  Put(before);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it turns into
  // an ordinary write error, so this has to come before the limit is lowered.
  auto* oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Lowering just the soft limit lets the test raise it again without privileges. 4096 bytes are
  // plenty for the old file and far too few for the 100000-byte value.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = WriteIniValue(Text(path_), "a", "k",
                                     Text(std::string(100000, 'v')));
  // Restored before the checks, since the limit would also apply to test output sent to a file.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(Get(), before);
  EXPECT_EQ(Listing(), std::vector<std::string>{"shezhi.ini"});
}

TEST_F(ProfileTest, UnwritablePlacesFailCleanly) {
  EXPECT_FALSE(WriteIniValue(Text((dir_ / "no/such/dir.ini").string()), "a",
                             "k", "v"));
  // A path we cannot read as a file is never replaced.
  fs::create_directory(dir_ / "folder.ini");
  EXPECT_FALSE(WriteIniValue(Text((dir_ / "folder.ini").string()), "a", "k",
                             "v"));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.ini"));
}

TEST_F(ProfileTest, ReadOnlyDirectoryLeavesTheOldFile) {
  const std::string before = "[a]\r\nk=1\r\n";
  Put(before);
  // The file itself stays writable; just creating or renaming entries beside it is forbidden. The
  // write must therefore fail and not fall back to changing the file in place.
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  if (access(dir_.c_str(), W_OK) == 0) {
    GTEST_SKIP() << "permission bits do not bind this user (root)";
  }
  EXPECT_FALSE(WriteIniValue(Text(path_), "a", "k", "2"));
  EXPECT_EQ(Get(), before);
  EXPECT_EQ(Listing(), std::vector<std::string>{"shezhi.ini"});
}
#endif

}  // namespace
}  // namespace cr
