// The settings file: first start, partial files, values kept as typed, the
// read limit, the file's place and order, and writes that fail.
#include "form/settings.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "form/run_fixture.h"
#include "support/text_printer.h"

namespace cr {
namespace {

using ::testing::ElementsAre;

// Fixture for loads and saves through a fake window and a real file. Every test works on the same
// path, so SetUp and TearDown both delete the file, and a test that needs content writes it first.
// A test that wants another location replaces place_.file before the call, and must clean up there
// itself.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::string(CR_BINARY_DIR) + "/settings_test_shezhi.ini";
    // A run that was cut short may have left its file behind, which would break the first-start
    // test. The result is ignored because the file is normally absent.
    std::remove(file_.c_str());
    place_.file = file_;
  }
  void TearDown() override {
    std::remove(file_.c_str());
  }
  // Replaces the whole file. Binary mode keeps the \r\n pairs and code page 936 bytes as given,
  // and the temporary stream closes at the end of the statement, so a load right after it sees
  // every byte.
  void WriteFile(const std::string& bytes) {
    std::ofstream(file_, std::ios::binary) << bytes;
  }
  // Returns the raw bytes without newline translation; a file that cannot be opened gives an empty
  // string.
  std::string ReadFile() const {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The four fields as UTF-8, in the file's order.
  std::vector<std::string> Fields() {
    std::vector<std::string> out;
    // The expected lists in the tests go by position, so this order matters: {"", "1000", "", ""}
    // means that only the delay is set.
    for (Control c : {Control::您的网址, Control::编辑_延时, Control::编辑_分页,
                      Control::接口地址}) {
      out.push_back(TextToUtf8(window_.GetControlText(c)));
    }
    return out;
  }

  std::string file_;
  FakeWindow window_;
  FakeDesktop desktop_;
  SettingsPlace place_;
};

TEST_F(SettingsTest, FirstStartEmptiesAllFieldsAndSaveWritesFourSectionsInOrder) {
  LoadSettings(window_, place_);
  EXPECT_THAT(Fields(), ElementsAre("", "", "", ""));

  window_.SetControlText(Control::编辑_延时, "200");
  SaveSettings(window_, place_);
  std::string bytes = ReadFile();
  std::vector<std::string> lines;
  std::stringstream in(bytes);
  for (std::string line; std::getline(in, line);) {
    // getline splits at \n and leaves the \r. Dropping it, and blank lines too, makes the check
    // cover the sections and their order but not the spacing between them.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  // Empty fields are written as empty values, not left out.
  EXPECT_THAT(lines, ElementsAre(Gbk("[您的网址]"), Gbk("您的网址="), Gbk("[延时时间]"),
                                 Gbk("延时时间=200"), Gbk("[分页数量]"), Gbk("分页数量="),
                                 Gbk("[接口地址]"), Gbk("接口地址=")));
}

// Each file is loaded into the same window in turn, so a case also shows that nothing of the
// previous file's values survives. Bytes that form no section at all load as four empty fields.
TEST_F(SettingsTest, LoadsWhatTheFileHoldsAndEmptiesTheRest) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> fields;
  } const kCases[] = {
      {"one section", Gbk("[延时时间]\r\n延时时间=1000\r\n"), {"", "1000", "", ""}},
      {"all four",
       Gbk("[您的网址]\r\n您的网址=https://a.example/\r\n[延时时间]\r\n延时时间=5\r\n"
           "[分页数量]\r\n分页数量=7\r\n[接口地址]\r\n接口地址=https://a.example/d.php\r\n"),
       {"https://a.example/", "5", "7", "https://a.example/d.php"}},
      {"letters kept", Gbk("[分页数量]\r\n分页数量=abc\r\n"), {"", "", "abc", ""}},
      {"quotes and spaces dropped", Gbk("[延时时间]\r\n延时时间 =  \"300\"  \r\n"),
       {"", "300", "", ""}},
      {"not an ini file", "\x01\x02garbage\r\n=\r\n[\r\n", {"", "", "", ""}},
  };
  for (const auto& c : kCases) {
    WriteFile(c.file);
    // Gives the load something to clear: in the "one section" case the address must come back as
    // "", not as "design".
    window_.SetControlText(Control::您的网址, "design");
    LoadSettings(window_, place_);
    EXPECT_EQ(Fields(), c.fields) << c.name;
  }
}

TEST_F(SettingsTest, FieldTextsRoundTripUnchanged) {
  // The last value holds characters with a meaning in INI files: ; and # can start a comment and =
  // splits key from value. The address with Chinese text has to survive the code page.
  const Text kValues[] = {"abc", "-5", Utf8ToText("http://例子.cn/中文/"), "a;b#c=d"};
  for (const Text& v : kValues) {
    for (Control c : {Control::您的网址, Control::编辑_延时, Control::编辑_分页,
                      Control::接口地址}) {
      window_.SetControlText(c, v);
    }
    SaveSettings(window_, place_);
    // A window that never held the value, so a match can only have come from the file.
    FakeWindow fresh;
    LoadSettings(fresh, place_);
    EXPECT_EQ(fresh.GetControlText(Control::编辑_延时), v) << TextToUtf8(v);
    EXPECT_EQ(fresh.GetControlText(Control::接口地址), v) << TextToUtf8(v);
  }
}

TEST_F(SettingsTest, LongValueIsCutTo10239Bytes) {
  // Of the 12000 bytes the last 1761 are dropped. The value is plain ASCII, so the cut cannot fall
  // inside a two-byte character.
  std::string value(12000, 'x');
  WriteFile(Gbk("[您的网址]\r\n您的网址=") + value + "\r\n");
  LoadSettings(window_, place_);
  EXPECT_EQ(window_.GetControlText(Control::您的网址).str(), std::string(10239, 'x'));
}

// A save merges the fields into what is there: sections it does not know must survive next to the
// new value.
TEST_F(SettingsTest, SaveKeepsOtherContent) {
  WriteFile("[other]\r\nkey=1\r\n");
  window_.SetControlText(Control::编辑_分页, "9");
  SaveSettings(window_, place_);
  std::string bytes = ReadFile();
  EXPECT_NE(bytes.find("[other]"), std::string::npos);
  EXPECT_NE(bytes.find("key=1"), std::string::npos);
  EXPECT_NE(bytes.find(Gbk("分页数量=9")), std::string::npos);
}

// A save that fails shows no box, leaves the file as it was and says why;
// the rebuild button's click hands that to the observer and runs anyway.
TEST_F(SettingsTest, FailedSaveIsReportedAndTheClickRunsAnyway) {
  // The parent folders do not exist, so this part relies on SaveSettings not creating them for an
  // explicitly given file.
  const std::string missingDir = std::string(CR_BINARY_DIR) + "/no/such/dir/shezhi.ini";
  place_.file = missingDir;
  SettingsResult saved = SaveSettings(window_, place_);
  EXPECT_FALSE(saved.ok);
  EXPECT_NE(saved.message.find(missingDir), std::string::npos) << saved.message;
  EXPECT_TRUE(desktop_.messages().empty());
  EXPECT_TRUE(LoadSettings(window_, place_).ok) << "a missing file loads as empty fields";
  EXPECT_THAT(Fields(), ElementsAre("", "", "", ""));

  place_.file = file_;
  const std::string before = Gbk("[延时时间]\r\n延时时间=1000\r\n");
  WriteFile(before);
  // Written as it is, the break would end the key's line and leave "break" as a line of its own,
  // so the save is refused before the file is touched.
  window_.SetControlText(Control::编辑_延时, "line\r\nbreak");
  saved = SaveSettings(window_, place_);
  EXPECT_FALSE(saved.ok);
  EXPECT_NE(saved.message.find("line break"), std::string::npos) << saved.message;
  EXPECT_EQ(ReadFile(), before) << "no field is saved unless all are";

  struct NoteRecorder : RunObserver {
    void OnSettingsNotSaved(const std::string& message) override { notes.push_back(message); }
    std::vector<std::string> notes;
  } recorder;
  // The window still holds the line break and the context names the same file, so the click's own
  // save fails in the same way and its note must equal saved.message.
  RunContext context(&recorder);
  context.desktop = &desktop_;
  context.settingsFile = place_.file;
  // The load from the missing file emptied the address, so this outcome shows that the run did
  // start after the failed save.
  EXPECT_EQ(OnRebuildButtonClick(window_, context), RunOutcome::kNoSiteAddress);
  ASSERT_EQ(recorder.notes.size(), 1u);
  EXPECT_EQ(recorder.notes[0], saved.message);
  EXPECT_EQ(desktop_.messages().size(), 2u) << "请输入您的网址, then 重建完毕。";
}

#ifndef _WIN32
// A folder in the file's place exists but cannot be read as a file. Unlike a missing file this is
// a failure, yet the fields are emptied all the same.
TEST_F(SettingsTest, UnreadableFileLoadsEmptyAndSaysSo) {
  const std::string folder = std::string(CR_BINARY_DIR) + "/settings_test_folder.ini";
  std::filesystem::create_directories(folder);
  place_.file = folder;
  window_.SetControlText(Control::您的网址, "design");
  const SettingsResult loaded = LoadSettings(window_, place_);
  // TearDown deletes only file_, so the folder has to go here, ahead of the checks.
  std::filesystem::remove(folder);
  EXPECT_FALSE(loaded.ok);
  EXPECT_NE(loaded.message.find("not a regular file"), std::string::npos) << loaded.message;
  EXPECT_THAT(Fields(), ElementsAre("", "", "", ""));
}
#endif

// With settingsFile left unset in the context, the path comes from the program directory that the
// fake desktop reports.
TEST_F(SettingsTest, FileSitsBesideTheProgramWithoutAnOverride) {
  RunContext context;
  context.desktop = &desktop_;
  const SettingsPlace place = SettingsPlaceOf(context);
  EXPECT_EQ(place.programDirectory, desktop_.ProgramDirectory());
  EXPECT_EQ(SettingsFile(place), desktop_.ProgramDirectory() + PathSeparator() + "shezhi.ini");
}

}  // namespace
}  // namespace cr
