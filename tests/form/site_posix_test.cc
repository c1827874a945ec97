// End to end against a PHP site on the built-in server: the site records
// every request it receives and every address its cache-delete script was
// asked to drop, so the test sees exactly what a run does to a real site.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "form/cache_delete.h"
#include "form/rebuild.h"
#include "support/fake_desktop.h"
#include "support/fake_window.h"
#include "support/php_server.h"
#include "support/text_printer.h"
#include "system/codepage.h"

namespace cr {
namespace {

using ::testing::ElementsAreArray;

class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string site = std::string(CR_SOURCE_DIR) + "/tests/support/site";
    ASSERT_TRUE(php_.Start(site, site + "/router.php")) << php_.error();
    window_.SetControlText(Control::您的网址, php_.Url("/"));
    window_.SetControlText(Control::编辑_延时, "0");
    window_.SetControlText(Control::编辑_分页, "5");
    window_.SetControlText(Control::接口地址, php_.Url("/aepiwewoewowe.php"));
  }
  // What the site recorded: "REQ METHOD URI" and "DEL ADDRESS" lines.
  std::vector<std::string> Recorded() const { return php_.Received(); }
  std::string Req(const std::string& uri) const { return "REQ GET " + uri; }
  std::vector<std::string> NewsTwice() const {
    std::vector<std::string> out;
    for (int probe = 0; probe < 2; ++probe) {
      // Pages 1 to 3 differ, page 4 repeats page 3.
      for (int n = 1; n <= 4; ++n) out.push_back(Req("/news_" + std::to_string(n) + "/"));
    }
    return out;
  }

  // A run on the fake desktop.
  RunContext Context() {
    RunContext context;
    context.desktop = &desktop_;
    return context;
  }

  PhpServer php_;
  FakeWindow window_;
  FakeDesktop desktop_;
};

TEST_F(SiteTest, TodayRunDeletesThenRebuildsEveryAddress) {
  window_.SetChecked(Control::选择_仅重建当日, true);
  ASSERT_EQ(RebuildOnce(window_, Context()), RunOutcome::kCompleted);

  const std::string site = php_.Url("/");
  const std::string list = site + "list.php?a=1&b=2+3%41";
  std::vector<std::string> expected = {
      Req("/sitemapday.txt"),
      "REQ POST /aepiwewoewowe.php", "DEL " + site + "news/", Req("/news/"),
      Req("/c.html"),  // a page: no cache-delete call
      "REQ POST /aepiwewoewowe.php", "DEL " + list, Req("/list.php?a=1&b=2+3%41"),
      "REQ POST /aepiwewoewowe.php", "DEL " + site + "d.HTML", Req("/d.HTML"),
  };
  for (const auto& r : NewsTwice()) expected.push_back(r);
  EXPECT_THAT(Recorded(), ElementsAreArray(expected));
  EXPECT_TRUE(desktop_.messages().empty());
}

TEST_F(SiteTest, WholeSiteRunWalksTheSitemapAndColumns) {
  window_.SetChecked(Control::选择_重建全部, true);
  ASSERT_EQ(RebuildOnce(window_, Context()), RunOutcome::kCompleted);

  std::vector<std::string> expected = {
      Req("/sitemap.txt"), Req("/"),       Req("/a.html"), Req("/news/"),
      Req("/about/"),      Req("/show.php?id=1&t=a+b"), Req("/b.html"),
  };
  // The root is no column; news is walked twice; about has one page and is
  // walked once.
  for (const auto& r : NewsTwice()) expected.push_back(r);
  expected.push_back(Req("/about_1/"));
  expected.push_back(Req("/about_2/"));
  EXPECT_THAT(Recorded(), ElementsAreArray(expected));
}

TEST_F(SiteTest, ScriptReceivesExactlyTheAddress) {
  window_.SetChecked(Control::选择_仅重建当日, true);
  const std::string site = php_.Url("/");
  const std::string kAddresses[] = {
      site + "a?x=1&y=2+3", site + "100%25 off#top", site + "p;q=r/", Utf8ToText("中文/").str(),
  };
  for (const auto& a : kAddresses) CacheDeleteStage(window_, a, Context());
  std::vector<std::string> deleted;
  for (const auto& line : Recorded()) {
    if (line.rfind("DEL ", 0) == 0) deleted.push_back(line.substr(4));
  }
  EXPECT_THAT(deleted, ElementsAreArray(kAddresses));
}

}  // namespace
}  // namespace cr
