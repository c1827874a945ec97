// The column crawl against a loopback site whose column pages are scripted:
// the number of requests per probe, the second probe, the cleaning before
// the comparison, the pauses and the page count as text.
#include "form/columns.h"

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "form/run_fixture.h"
#include "support/text_printer.h"

namespace cr {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class ColumnsTest : public RunTest {
 protected:
  // Serves news_n/ with bodies[n-1]; "{self}" in a body becomes the page's
  // own address.
  void ServePages(const std::vector<std::string>& bodies) {
    for (size_t i = 0; i < bodies.size(); ++i) {
      std::string page = "/news_" + std::to_string(i + 1) + "/";
      std::string body = bodies[i];
      for (size_t at; (at = body.find("{self}")) != std::string::npos;) {
        body.replace(at, 6, server_.Url(page));
      }
      Serve(page, body);
    }
  }
  Text Base() const { return Text(server_.Url("/news")); }
  std::string Page(int n) const {
    return server_.Url("/news_" + std::to_string(n) + "/");
  }
  std::vector<std::string> Pages(std::initializer_list<int> ns) const {
    std::vector<std::string> out;
    for (int n : ns) out.push_back("GET /news_" + std::to_string(n) + "/");
    return out;
  }
};

TEST_F(ColumnsTest, ProbeStopsAtTheFirstRepeatOrAtTheCount) {
  // Pages over a megabyte are remembered by a digest, not a copy.
  const std::string big(3 << 20, 'p');
  std::string bigOther = big;
  bigOther[bigOther.size() / 2] = 'q';
  struct Case {
    const char* name;
    std::vector<std::string> bodies;
    const char* count;
    std::initializer_list<int> requested;
    std::initializer_list<int> collected;
  } const kCases[] = {
      {"large pages, page 3 repeats", {big, bigOther, bigOther}, "5", {1, 2, 3}, {2}},
      {"large pages, cleaned alike", {big + "{self}", big + "{self}"}, "5", {1, 2}, {}},
      {"a large page after a small one", {"a", big, big + "x"}, "3", {1, 2, 3}, {2, 3}},
      {"count 1", {"a", "b", "c"}, "1", {1}, {}},
      {"page 2 repeats page 1", {"a", "a", "b"}, "5", {1, 2}, {}},
      {"page 3 repeats page 2", {"a", "b", "b", "c"}, "5", {1, 2, 3}, {2}},
      {"all differ", {"a", "b", "c", "d"}, "4", {1, 2, 3, 4}, {2, 3, 4}},
      {"empty first page", {"", "b"}, "5", {1}, {}},
      // Missing pages (404 bodies) repeat each other.
      {"past the last page", {"a", "b"}, "9", {1, 2, 3, 4}, {2, 3}},
      // Pages that differ only in their own address and number repeat.
      {"own address cut", {"list {self} _1", "list {self} _2", "more"}, "5", {1, 2}, {}},
      // On page 1 the mark "_1" is also cut out of "_12".
      {"mark inside a longer number", {"x_12", "x2"}, "5", {1, 2}, {}},
      {"count empty", {"a", "b"}, "", {}, {}},
      {"count zero", {"a", "b"}, "0", {}, {}},
      {"count negative", {"a", "b"}, "-3", {}, {}},
      {"count letters", {"a", "b"}, "abc", {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    for (int n = 1; n <= 9; ++n) server_.Respond("/news_" + std::to_string(n) + "/",
                                                 HttpResponse("HTTP/1.1 404 Not Found", {}, "missing"));
    ServePages(c.bodies);
    window_.SetControlText(Control::编辑_分页, c.count);
    Text result = ProbeColumnPages(window_, Base(), context_);
    EXPECT_THAT(Targets(), ElementsAreArray(Pages(c.requested)));
    std::string expected;
    for (int n : c.collected) expected += Page(n) + "\r\n";
    EXPECT_EQ(result.str(), expected);
  }
}

TEST_F(ColumnsTest, PauseAfterEachNewPageHasAFloorOf50) {
  struct Case {
    const char* delay;
    int pause;
  } const kCases[] = {{"", 50}, {"0", 50}, {"49", 50}, {"51", 51}, {"400", 400}};
  ServePages({"a", "b", "b"});
  window_.SetControlText(Control::编辑_分页, "5");
  for (const auto& c : kCases) {
    desktop_.Clear();
    window_.SetControlText(Control::编辑_延时, c.delay);
    ProbeColumnPages(window_, Base(), context_);
    // Two new pages; no pause after the repeat.
    EXPECT_THAT(Sleeps(), ElementsAre(c.pause, c.pause)) << "'" << c.delay << "'";
  }
}

TEST_F(ColumnsTest, ColumnWithTwoPagesIsWalkedTwice) {
  ServePages({"a", "b", "b"});
  window_.SetControlText(Control::编辑_分页, "5");
  const std::string s = Site();
  Text sitemap(s + "news/\r\n" + s + "news\r\n" + s + "a.html\r\n" + s + "news.html/");
  Text result = CrawlColumns(window_, sitemap, context_);
  EXPECT_THAT(Targets(), ElementsAreArray(Pages({1, 2, 3, 1, 2, 3})));
  EXPECT_EQ(result.str(), "\r\n" + Page(2) + "\r\n");
}

TEST_F(ColumnsTest, ColumnWithOnePageIsWalkedOnce) {
  ServePages({"a", "a"});
  window_.SetControlText(Control::编辑_分页, "5");
  EXPECT_TRUE(CrawlColumns(window_, Text(Site() + "news/"), context_).empty());
  EXPECT_THAT(Targets(), ElementsAreArray(Pages({1, 2})));
}

TEST_F(ColumnsTest, SiteRootIsNotWalked) {
  // Its pages would be "http://127.0.0.1:PORT_1/", a host that cannot exist.
  window_.SetControlText(Control::编辑_分页, "3");
  EXPECT_TRUE(CrawlColumns(window_, Text(Site() + "\r\n" + Site() + "a.html"), context_).empty());
  EXPECT_THAT(Attempts(), IsEmpty());
}

TEST_F(ColumnsTest, SecondProbeReadsTheCountAgain) {
  ServePages({"a", "b", "c", "d"});
  window_.SetControlText(Control::编辑_分页, "4");
  // Between the two probes the operator lowers the page count.
  OnEvents([&](int) {
    if (Targets().size() == 4) window_.Type(Control::编辑_分页, "2");
  });
  Text result = CrawlColumns(window_, Text(Site() + "news/"), context_);
  EXPECT_THAT(Targets(), ElementsAreArray(Pages({1, 2, 3, 4, 1, 2})));
  EXPECT_EQ(result.str(), "\r\n" + Page(2) + "\r\n");
}

}  // namespace
}  // namespace cr
