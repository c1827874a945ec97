// Several sites rebuilt at once in one process, each run on its own thread
// with its own fields, HTTP port, desktop, window and observer: nothing a
// run uses is shared, so each sees only its own requests, pauses and
// report, and stopping one run leaves the others going.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "form/rebuild.h"
#include "form/run_report.h"
#include "support/fake_desktop.h"
#include "support/fake_http_port.h"
#include "support/fake_window.h"
#include "system/codepage.h"

namespace cr {
namespace {

using ::testing::ElementsAreArray;

constexpr int kAddresses = 4;

// A count-down latch on a mutex and a condition variable (the library's
// std::latch waits on atomics, which some C++ runtimes of the Windows build
// can miss a wake-up of).
class Latch {
 public:
  explicit Latch(int count) : count_(count) {}
  void CountDown() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--count_ <= 0) changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return count_ <= 0; });
  }
  void ArriveAndWait() {
    CountDown();
    Wait();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_;
};

// One site and everything its run is given.
struct Site {
  Site(const std::string& name, int delayMs, bool wholeSite, bool cacheDeletes)
      : root("http://" + name + ".example/") {
    FormFields values;
    values.site = Text(root);
    values.delayMs = delayMs;
    values.wholeSite = wholeSite;
    values.onlyToday = !wholeSite;
    if (cacheDeletes) values.interfaceUrl = Text(root + "del.php");
    fields.values = values;
    std::string list;
    for (int i = 1; i <= kAddresses; ++i) list += Page(i) + "\r\n";
    port.Serve(root + (wholeSite ? "sitemap.txt" : "sitemapday.txt"), 200, list);
    for (int i = 1; i <= kAddresses; ++i) port.Serve(Page(i), 200, "page " + std::to_string(i));
    port.Serve(root + "del.php", 200, "ok");
    context.observer = &report;
    context.fields = &fields;
    context.http = &port;
    context.desktop = &desktop;
    context.stop = &stop;
  }
  std::string Page(int i) const { return root + "p" + std::to_string(i) + ".php"; }
  // What the run should have asked for, up to and including address `last`.
  std::vector<std::string> Expected(int last) const {
    const FormFields& v = fields.values;
    std::vector<std::string> out = {"GET " + root + (v.wholeSite ? "sitemap.txt" : "sitemapday.txt")};
    for (int i = 1; i <= last; ++i) {
      if (!v.interfaceUrl.empty()) {
        out.push_back("POST " + v.interfaceUrl.str() + " shanchuurl=" +
                      EncodeForm(Page(i)));
      }
      out.push_back("GET " + Page(i));
    }
    return out;
  }
  std::vector<int> Pauses(int last) const {
    std::vector<int> out;
    for (int i = 1; i <= last; ++i) {
      if (!fields.values.interfaceUrl.empty()) out.push_back(100);
      out.push_back(fields.values.delayMs);
    }
    return out;
  }
  static std::string EncodeForm(const std::string& s) {
    std::string out;
    for (char c : s) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') {
        out += c;
      } else {
        static const char kHex[] = "0123456789ABCDEF";
        out += '%';
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[c & 0x0F];
      }
    }
    return out;
  }

  const std::string root;
  FixedFields fields;
  FakeHttpPort port;
  FakeDesktop desktop;
  FakeWindow window;
  RunReport report;
  StopFlag stop{false};
  RunContext context;
  RunOutcome outcome = RunOutcome::kNoSitemap;
};

TEST(ManySitesTest, ThreeRunsAtOnceKeepToThemselvesAndOneStopsAlone) {
  Site a("a", 300, /*wholeSite=*/true, /*cacheDeletes=*/false);
  Site b("b", 400, /*wholeSite=*/false, /*cacheDeletes=*/false);
  Site c("c", 500, /*wholeSite=*/false, /*cacheDeletes=*/true);
  Site* const sites[] = {&a, &b, &c};

  // All three sitemaps are in flight together before any run goes on.
  Latch together(3);
  for (Site* s : sites) {
    s->port.beforeAnswer = [s, &together](const HttpRequest&) {
      if (s->port.requests().size() == 1) together.ArriveAndWait();
    };
  }
  // B is stopped in the pause after its second address; A and C make their
  // third address's request only once B's run has ended.
  Latch bEnded(1);
  b.desktop.onSleep = [&b] {
    if (b.desktop.sleeps().size() == 2) b.stop = true;
  };
  for (Site* s : {&a, &c}) {
    s->port.beforeAnswer = [s, &together, &bEnded](const HttpRequest& r) {
      if (s->port.requests().size() == 1) together.ArriveAndWait();
      if (r.url.str() == s->Page(3) && r.kind == HttpRequest::Kind::kPage) bEnded.Wait();
    };
  }

  std::vector<std::thread> threads;
  for (Site* s : sites) {
    threads.emplace_back([s, &b, &bEnded] {
      s->outcome = RebuildOnce(s->window, s->context);
      if (s == &b) bEnded.CountDown();
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(a.outcome, RunOutcome::kCompleted);
  EXPECT_EQ(b.outcome, RunOutcome::kStopped);
  EXPECT_EQ(c.outcome, RunOutcome::kCompleted);
  const int last[] = {kAddresses, 2, kAddresses};
  for (int i = 0; i < 3; ++i) {
    Site& s = *sites[i];
    SCOPED_TRACE(s.root);
    EXPECT_THAT(s.port.requests(), ElementsAreArray(s.Expected(last[i])));
    EXPECT_THAT(s.desktop.sleeps(), ElementsAreArray(s.Pauses(last[i])));
    EXPECT_TRUE(s.desktop.messages().empty());
    // The report is the run's own: its site, its addresses, nothing failed.
    EXPECT_EQ(s.report.site(), Text(s.root));
    EXPECT_EQ(s.report.addressCountDone(), last[i]);
    EXPECT_EQ(s.report.failedCount(), 0);
    EXPECT_EQ(s.report.cacheDeletes().size(), &s == &c ? size_t{kAddresses} : 0u);
    ASSERT_TRUE(s.report.outcome().has_value());
    EXPECT_EQ(*s.report.outcome(), s.outcome);
    // The fields came from the run's inputs; no window control was read.
    for (Control f : {Control::您的网址, Control::接口地址, Control::编辑_延时, Control::编辑_分页}) {
      EXPECT_EQ(s.window.TextReads(f), 0);
    }
  }
  // Each run set and restored the button of its own window only.
  for (Site* s : sites) {
    EXPECT_FALSE(s->window.IsDisabled(Control::按钮_重建静态缓存)) << s->root;
    EXPECT_FALSE(s->window.changes().empty()) << s->root;
  }
}

// The report's certificate hint and the cache-delete failures read the
// failure's kind, not its text: a run through a port that fails with a kind
// gets the same report as one through the request layers.
TEST(ManySitesTest, FailuresReachTheReportByTheirKind) {
  Site s("d", 0, /*wholeSite=*/false, /*cacheDeletes=*/true);
  s.port.Fail(s.root + "del.php", HttpError::kScriptReadFailed);
  s.port.Fail(s.Page(2), HttpError::kNoResponse);
  s.port.Serve(s.Page(3), 500, "broken");
  EXPECT_EQ(RebuildOnce(s.window, s.context), RunOutcome::kCompleted);
  EXPECT_EQ(s.report.failedAddresses(), 2);
  EXPECT_EQ(s.report.failedCacheDeletes(), kAddresses);
  const std::vector<std::string> lines = s.report.FailureLinesUtf8(3);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "failed cache-delete: 读取数据失败!  " + s.Page(1));
  EXPECT_EQ(lines[2], "failed: 712 服务器未响应!  " + s.Page(2));

  Site secure("e", 0, /*wholeSite=*/false, /*cacheDeletes=*/false);
  secure.fields.values.site = Text("https://e.example/");
  secure.port.Fail("https://e.example/sitemapday.txt", HttpError::kSend);
  EXPECT_EQ(RebuildOnce(secure.window, secure.context), RunOutcome::kNoSitemap);
  EXPECT_EQ(secure.report.SitemapReasonUtf8(), "711 发送请求失败!");
  EXPECT_THAT(secure.report.SitemapHintUtf8(), ::testing::HasSubstr("certificate"));
  EXPECT_THAT(secure.desktop.messageTexts(),
              ElementsAreArray({"未获取到网址信息，请检查网址是否填写正确"}));
}

}  // namespace
}  // namespace cr
