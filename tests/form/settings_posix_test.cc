// The settings file of an installed program: the first load takes over the
// file a portable copy left beside the program, so an upgrade shows the
// operator's fields instead of empty ones.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "form/settings.h"
#include "form/run_fixture.h"
#include "support/text_printer.h"

namespace cr {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class InstalledSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cr-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    bin_ = root_ / "prefix/bin";
    fs::create_directories(bin_);
    fs::create_directories(root_ / "prefix/share/man/man1");
    std::ofstream(root_ / "prefix/share/man/man1/cache-rebuilder.1.gz") << "";
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
    setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
    fs::remove_all(root_);
  }

  fs::path root_;
  fs::path bin_;
  std::optional<std::string> saved_;
};

TEST_F(InstalledSettingsTest, FirstLoadTakesOverTheFileBesideTheProgram) {
  const std::string portable =
      Gbk("[您的网址]\r\n您的网址=http://www.example.com/\r\n[延时时间]\r\n延时时间=800\r\n"
          "[分页数量]\r\n分页数量=12\r\n[接口地址]\r\n接口地址=\r\n");
  std::ofstream(bin_ / "shezhi.ini", std::ios::binary) << portable;
  const SettingsPlace place{Text(), Text(bin_.string())};
  const fs::path adopted = root_ / "cfg/cache-rebuilder/shezhi.ini";
  ASSERT_EQ(SettingsFile(place).str(), adopted.string());

  SettingsFields fields;
  EXPECT_TRUE(LoadSettings(&fields, place).ok);
  EXPECT_EQ(fields.site.str(), "http://www.example.com/");
  EXPECT_EQ(fields.delay.str(), "800");
  EXPECT_EQ(fields.pages.str(), "12");
  EXPECT_EQ(ReadBytes(adopted), portable);
  EXPECT_EQ(ReadBytes(bin_ / "shezhi.ini"), portable);

  // The operator's own file wins from then on; the one beside stays as it was.
  fields.delay = Text("500");
  ASSERT_TRUE(SaveSettings(fields, place).ok);
  SettingsFields again;
  EXPECT_TRUE(LoadSettings(&again, place).ok);
  EXPECT_EQ(again.delay.str(), "500");
  EXPECT_EQ(ReadBytes(bin_ / "shezhi.ini"), portable);
}

}  // namespace
}  // namespace cr
