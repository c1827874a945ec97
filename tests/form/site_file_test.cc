// Site files and schedules: what a TOML site file sets, every kind of
// mistake reported with its line and key, settings files as sites, the
// directory listing rules, and when a schedule is next due.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "form/site_file.h"
#include "system/codepage.h"
#include "system/files.h"

namespace cr {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> ErrorsOf(const std::string& toml) {
  SiteFile site;
  std::vector<SiteFileError> errors;
  ParseTomlSite("www.toml", toml, &site, &errors);
  std::vector<std::string> out;
  for (const SiteFileError& e : errors) out.push_back(e.ToString());
  return out;
}

// One file sets each option to a value that can be told from an unset one, then checks where it
// lands. The delay and page count are integers in TOML but are held as Text, while limit, max_time
// and retries become numbers.
TEST(SiteFileTest, EveryRunOptionHasAKey) {
  // In a raw literal the parser receives both backslashes of the .pdf pattern. TOML's own escape
  // turns them into one, which is what the C++ literal "\\.pdf$" further down stands for.
  const std::string toml = R"(
site = "https://www.example.com/"
interface = "https://www.example.com/del.php"
delay = 500
pages = 20
mode = "all"
sitemap = "https://www.example.com/sitemap.xml.gz"
exclude = ["/tag/", "\\.pdf$"]
limit = 100
user_agents = ["agent-a", "agent-b"]
keep_alive = true
gentle = true
max_time = 30
max_failures = "2.5%"
retries = 2

[[schedule]]
every = "1h30m"
mode = "today"

[[schedule]]
at = ["12:00", "03:30"]

[[schedule]]
continuous = true
)";
  SiteFile site;
  std::vector<SiteFileError> errors;
  // The message is built only when the parse fails, so errors[0] relies on a failed parse having
  // reported at least one error.
  ASSERT_TRUE(ParseTomlSite("www.toml", toml, &site, &errors)) << errors[0].ToString();
  const SiteOptions& o = site.options;
  EXPECT_EQ(o.site, Text("https://www.example.com/"));
  EXPECT_EQ(o.interfaceUrl, Text("https://www.example.com/del.php"));
  EXPECT_EQ(o.delay, Text("500"));
  EXPECT_EQ(o.pages, Text("20"));
  EXPECT_TRUE(o.wholeSite);
  EXPECT_EQ(o.sitemap, Text("https://www.example.com/sitemap.xml.gz"));
  EXPECT_THAT(o.exclude, ElementsAre(Text("/tag/"), Text("\\.pdf$")));
  EXPECT_EQ(o.limit, 100);
  EXPECT_THAT(o.userAgents, ElementsAre(Text("agent-a"), Text("agent-b")));
  EXPECT_TRUE(o.keepAlive);
  EXPECT_TRUE(o.gentle);
  EXPECT_EQ(o.maxSeconds, 30);
  // Has to stop the test when the value is missing, since the next line dereferences it.
  ASSERT_TRUE(o.maxFailures);
  EXPECT_EQ(o.maxFailures->ToString(), "2.5%");
  EXPECT_EQ(o.retries, 2);
  ASSERT_EQ(site.schedules.size(), 3u);
  // The schedule's own mode wins over the site's "all".
  EXPECT_EQ(DescribeSchedule(site.schedules[0]), "today every 1h30m");
  // A schedule without a mode takes the site's; times are sorted.
  EXPECT_EQ(DescribeSchedule(site.schedules[1]), "all at 03:30,12:00");
  // 20 pages x 500 ms + 10 minutes.
  EXPECT_EQ(DescribeSchedule(site.schedules[2]), "all continuous (every 10m10s)");
}

// A file without a schedule gets a single continuous one in mode "today". With neither delay nor
// pages set, nothing is added to the 10 minutes.
TEST(SiteFileTest, WithoutScheduleTheSiteRunsAsWatchRunsIt) {
  SiteFile site;
  std::vector<SiteFileError> errors;
  ASSERT_TRUE(ParseTomlSite("a.toml", "site = \"http://a.example/\"\n", &site, &errors));
  ASSERT_EQ(site.schedules.size(), 1u);
  EXPECT_EQ(DescribeSchedule(site.schedules[0]), "today continuous (every 10m)");
  // The Chinese text of a field reaches the run in code page 936.
  ASSERT_TRUE(ParseTomlSite("b.toml", "site = \"http://例子.example/\"\n", &site, &errors));
  // site is reused from the first parse, so this also shows that a second parse replaces the
  // earlier address.
  EXPECT_EQ(site.options.site, Utf8ToText("http://例子.example/"));
}

// Each case holds one mistake and must give one error that contains the expected part.
TEST(SiteFileTest, MistakesAreReportedWithLineAndKey) {
  struct Case {
    std::string toml;
    std::string error;  // the part of the one error expected
  };
  const std::string site = "site = \"http://a.example/\"\n";
  const Case kCases[] = {
      {site + "dealy = 500\n", "www.toml:2: dealy: unknown key"},
      {site + "delay = \"500\"\n", "www.toml:2: delay: expected an integer, got a string"},
      {site + "delay = -1\n", "www.toml:2: delay: expected milliseconds from 0"},
      {site + "pages = 2.5\n", "www.toml:2: pages: expected an integer, got a number with a fraction"},
      {site + "mode = \"some\"\n", "www.toml:2: mode: expected \"today\" or \"all\""},
      {site + "gentle = 1\n", "www.toml:2: gentle: expected true or false, got an integer"},
      {site + "exclude = \"x\"\n", "www.toml:2: exclude: expected an array of strings"},
      {site + "exclude = [\"ok\", \"(\"]\n", "www.toml:2: exclude[2]: "},
      {site + "user_agents = [\"caf\u00e9\"]\n", "www.toml:2: user_agents[1]: expected printable ASCII"},
      {site + "limit = -3\n", "www.toml:2: limit: expected a number of addresses from 0"},
      {site + "max_time = 0\n", "www.toml:2: max_time: expected seconds from 1"},
      {site + "max_failures = \"5 %\"\n", "www.toml:2: max_failures: expected a whole number"},
      {site + "retries = 1000\n", "www.toml:2: retries: expected a number of retries from 0 to 100"},
      {site + "sitemap = \"ftp://a.example/s.txt\"\n", "www.toml:2: sitemap: expected an http://"},
      {"site = \"a.example\"\n", "www.toml:1: site: expected an http:// or https:// address"},
      {"site = \"http://a.example/\u0e01\"\n", "www.toml:1: site: the value has characters that code page 936 cannot hold"},
      {"delay = 300\n", "www.toml: site: a site file needs site (or sitemap)"},
      {site + "[[schedule]]\nevery = \"1 hour\"\n", "www.toml:3: schedule[1].every: expected a duration"},
      {site + "[[schedule]]\nevery = \"0m\"\n", "www.toml:3: schedule[1].every: expected a duration"},
      {site + "[[schedule]]\nat = [\"3:30\"]\n", "www.toml:3: schedule[1].at[1]: expected a local time of day"},
      {site + "[[schedule]]\nat = [\"24:00\"]\n", "www.toml:3: schedule[1].at[1]: expected a local time"},
      {site + "[[schedule]]\nmode = \"all\"\n", "www.toml:2: schedule[1]: needs one of every, at or continuous"},
      {site + "[[schedule]]\nevery = \"1h\"\nat = [\"03:00\"]\n", "www.toml:2: schedule[1]: takes only one of"},
      {site + "[[schedule]]\ncontinuous = false\n", "www.toml:3: schedule[1].continuous: only continuous = true"},
      {site + "[[schedule]]\nevery = \"1h\"\nmodus = \"all\"\n", "www.toml:4: schedule[1].modus: unknown key"},
      {site + "schedule = 3\n", "www.toml:2: schedule: expected [[schedule]] tables"},
      {site + "delay = \n", "www.toml:2: not valid TOML"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.toml);
    const std::vector<std::string> errors = ErrorsOf(c.toml);
    // Exactly one, so that a refused value brings no second error: site = "a.example" must not be
    // reported as missing as well. The check also guards errors[0] below.
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_THAT(errors[0], HasSubstr(c.error));
  }
  // Several mistakes in one file are all told, each on its line.
  EXPECT_THAT(ErrorsOf(site + "delay = \"x\"\npages = \"y\"\n"),
              ElementsAre(HasSubstr(":2: delay:"), HasSubstr(":3: pages:")));
}

// Gives each test an empty directory of its own under the system's temporary path. The test's name
// is part of the path, so tests of different names do not see each other's files.
class SiteDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = (std::filesystem::temp_directory_path() /
            ("cr_sites_" + std::string(::testing::UnitTest::GetInstance()
                                           ->current_test_info()->name())))
               .string();
    // Clears what an interrupted earlier run left, since one stray file would change the counts of
    // sites and errors.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string dir_;
};

// The extension decides what is read: the backup copy, the hidden file and README are passed over
// without an error although their content is garbage. Sites come back ordered by name, so shop
// precedes www although it was written later.
TEST_F(SiteDirectoryTest, ReadsTomlAndSettingsFilesAndLeavesOthersAlone) {
  Write("www.toml", "site = \"http://www.example/\"\n");
  // A settings file in code page 936, as the window writes it.
  const std::string gbk =
      Utf8ToText("[您的网址]\r\n您的网址=http://shop.example/\r\n[延时时间]\r\n"
                 "延时时间=1000\r\n[分页数量]\r\n分页数量=6\r\n").str();
  Write("shop.ini", gbk);
  Write("www.toml~", "garbage");
  Write(".hidden.toml", "garbage");
  Write("README", "garbage");
  // The content is valid, so only the space in the name can cause the error. With a .toml
  // extension the file is reported, not skipped.
  Write("bad name.toml", "site = \"http://x.example/\"\n");
  const SiteDirectory d = ReadSiteDirectory(dir_);
  ASSERT_EQ(d.sites.size(), 2u);
  EXPECT_EQ(d.sites[0].name, "shop");
  EXPECT_TRUE(d.sites[0].ini);
  EXPECT_EQ(d.sites[0].options.site, Text("http://shop.example/"));
  ASSERT_EQ(d.sites[0].schedules.size(), 1u);
  // 6 pages x 1000 ms give the 6 seconds on top of the 10 minutes.
  EXPECT_EQ(DescribeSchedule(d.sites[0].schedules[0]), "today continuous (every 10m6s)");
  EXPECT_EQ(d.sites[1].name, "www");
  ASSERT_EQ(d.errors.size(), 1u);
  EXPECT_THAT(d.errors[0].ToString(), HasSubstr("bad name.toml: the site's name"));
  ASSERT_EQ(d.broken.size(), 1u);
  // Broken files are keyed by site name, without the extension.
  EXPECT_EQ(d.broken.begin()->first, "bad name");
}

// The three problems are expected in file name order, not in the order written here. An .ini file
// without an address is an error, although the window would load the same file as empty fields.
TEST_F(SiteDirectoryTest, SettingsFileProblemsAreToldWithAHint) {
  // Written by hand in UTF-8: its section names are not the program's.
  Write("hand.ini", "[您的网址]\n您的网址=http://hand.example/\n");
  Write("empty.ini", "");
  Write("www.ini", Utf8ToText("[您的网址]\r\n您的网址=http://www.example/\r\n").str());
  Write("www.toml", "site = \"http://www.example/\"\n");
  const SiteDirectory d = ReadSiteDirectory(dir_);
  std::vector<std::string> errors;
  for (const SiteFileError& e : d.errors) errors.push_back(e.ToString());
  EXPECT_THAT(errors, ElementsAre(HasSubstr("empty.ini: 您的网址: no site address"),
                                  HasSubstr("hand.ini:1: 您的网址: the section names are UTF-8"),
                                  HasSubstr("www.toml: a second file for site 'www'")));
  ASSERT_EQ(d.sites.size(), 1u);
  EXPECT_TRUE(d.sites[0].ini);
}

TEST_F(SiteDirectoryTest, AMissingDirectoryIsOneError) {
  const SiteDirectory d = ReadSiteDirectory(dir_ + "/nowhere");
  ASSERT_EQ(d.errors.size(), 1u);
  EXPECT_THAT(d.errors[0].ToString(), HasSubstr("cannot read the directory"));
  // The flag tells a directory that cannot be read from one that merely holds no sites: the empty
  // directory made by SetUp must leave it false.
  EXPECT_TRUE(d.unreadable);
  EXPECT_FALSE(ReadSiteDirectory(dir_).unreadable);
}

TEST(ScheduleTest, DurationsAndTimesOfDay) {
  struct Case {
    const char* text;
    std::int64_t ms;  // 0: refused
  };
  // Parts add up: "1h30m" is 3600000 + 1800000 = 5400000 ms. 366 days is the longest duration
  // accepted. A number without a unit, a unit without a number, a space and an unknown unit are
  // refused, and so is a number too large for 64 bits, which must not wrap round. The LL is needed
  // because 366 x 86400000 does not fit a 32-bit int.
  const Case kDurations[] = {{"90s", 90000},   {"30m", 1800000}, {"1h30m", 5400000},
                             {"1d", 86400000}, {"366d", 366LL * 86400000},
                             {"367d", 0},      {"0s", 0},        {"1", 0},
                             {"h", 0},         {"1h 30m", 0},    {"", 0},
                             {"1w", 0},        {"99999999999999999999s", 0}};
  for (const Case& c : kDurations) {
    // A refusal is an empty optional, which value_or turns into the table's 0.
    EXPECT_EQ(ParseDurationMs(c.text).value_or(0), c.ms) << c.text;
  }
  // The result counts minutes from midnight: 3 x 60 + 30 = 210.
  EXPECT_EQ(ParseTimeOfDay("03:30"), 210);
  EXPECT_EQ(ParseTimeOfDay("23:59"), 23 * 60 + 59);
  // The form is strict: two digits, a colon, two digits and nothing else, with hours up to 23 and
  // minutes up to 59.
  for (const char* bad : {"3:30", "24:00", "12:60", "12-30", "12:3a", " 12:30"}) {
    EXPECT_FALSE(ParseTimeOfDay(bad)) << bad;
  }
}

TEST(ScheduleTest, NextDueNeitherOverlapsNorCatchesUp) {
  using std::chrono::hours;
  using std::chrono::minutes;
  // Taken once and passed to every call, so the results can be compared exactly.
  const WallClock::time_point now = WallClock::now();
  Schedule every;
  every.kind = ScheduleKind::kEvery;
  every.periodMs = 3600000;
  // The daemon's start runs every schedule at once.
  EXPECT_EQ(NextDue(every, std::nullopt, now), now);
  // Due one period after the last run: 10 minutes ago plus 60 leaves 50 to go.
  EXPECT_EQ(NextDue(every, now - minutes(10), now), now + minutes(50));
  // A run that took longer than its interval is followed at once, once.
  EXPECT_EQ(NextDue(every, now - hours(5), now), now);

  Schedule once;  // a continuous schedule whose period is 0 runs at start only
  once.periodMs = 0;
  EXPECT_FALSE(NextDue(once, now, now));

  Schedule at;
  at.kind = ScheduleKind::kAt;
  // Minutes from midnight in ascending order, 210 and 720, the form that ParseTimeOfDay returns.
  at.atMinutes = {3 * 60 + 30, 12 * 60};
  // A last run 30 hours ago has missed several set times, yet the next one still has to lie after
  // now. Clock times that have passed are dropped, unlike an overdue interval, which runs at once.
  for (const auto last : {now - hours(30), now - minutes(1), now}) {
    const auto next = NextDue(at, last, now);
    ASSERT_TRUE(next);
    EXPECT_GT(*next, now);
    // The longer gap, from 12:00 to 03:30, is 15.5 hours, so 25 hours leaves ample room for a
    // clock change.
    EXPECT_LE(*next, now + hours(25));
    std::tm local{};
    // The set times are local, so the result is checked on the local calendar, whatever zone the
    // machine is in.
    ASSERT_TRUE(LocalCalendar(WallClock::to_time_t(*next), &local));
    const int m = local.tm_hour * 60 + local.tm_min;
    // Which of the two comes next depends on when the test runs, so either is accepted.
    EXPECT_TRUE(m == 210 || m == 720) << m;
  }
}

}  // namespace
}  // namespace cr
