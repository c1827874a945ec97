// A run against a hostile site: servers that refuse, reset, never answer,
// drip, never end, lie about their length, or go away in the middle of the
// run and come back. Each address fails on its own, the failure reaches the
// run's observer, and the run goes on to the next address within the
// request deadline. Time bounds here are generous (the machine is shared);
// what they catch is a request that is held for as long as the server
// pleases.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "form/rebuild.h"
#include "http/wininet/fetch.h"
#include "support/fake_desktop.h"
#include "support/fake_window.h"
#include "support/hostile_server.h"
#include "support/loopback_server.h"
#include "system/codepage.h"

namespace cr {
namespace {

using ::testing::ElementsAreArray;
using Clock = std::chrono::steady_clock;

class Recorder : public RunObserver {
 public:
  void OnRequest(const RequestResult& r) override {
    if (r.kind == RequestKind::kCacheDelete) {
      deletes.push_back(TextToUtf8(r.message));
      return;
    }
    urls.push_back(r.url.str());
    statuses.push_back(TextToUtf8(r.message));
    failed.push_back(r.Failed());
    if (onResponse) onResponse(r.url.str());
  }
  void OnRunEnd(RunOutcome outcome) override { ended = outcome; }
  std::vector<std::string> urls;
  std::vector<bool> failed;
  std::vector<std::string> statuses;
  std::vector<std::string> deletes;  // the cache-delete calls' messages
  RunOutcome ended = RunOutcome::kNoSiteAddress;
  std::function<void(const std::string&)> onResponse;
};

// A port on which nothing listens.
int ClosedPort() {
  LoopbackServer closed;
  if (!closed.Start()) return 1;
  const int port = closed.port();
  closed.Stop();
  return port;
}

long long SecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
}

class HostileRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site_.Start());
    window_.SetControlText(Control::您的网址, site_.Url("/"));
    window_.SetControlText(Control::编辑_延时, "0");
    window_.SetControlText(Control::编辑_分页, "0");
    window_.SetChecked(Control::选择_重建全部, true);
    context_.observer = &recorder_;
    context_.desktop = &desktop_;
    context_.maxSeconds = 2;
  }
  void ServeSitemap(const std::vector<std::string>& urls) {
    std::string body;
    for (const std::string& u : urls) body += u + "\r\n";
    site_.Route("/sitemap.txt", HostileServer::Plain(body));
  }

  HostileServer site_;
  FakeWindow window_;
  FakeDesktop desktop_;
  Recorder recorder_;
  RunContext context_;
};

TEST_F(HostileRunTest, EachHostileAddressFailsAloneAndTheRunGoesOn) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
  struct Case {
    std::string path;
    HostileServer::Behaviour behaviour;
    const char* status;
  } const kCases[] = {
      {"/reset", HostileServer::ResetMidBody(1000), "713 读取数据失败!"},
      {"/silent", HostileServer::NeverAnswer(), "712 服务器未响应!"},
      {"/drip", HostileServer::Drip(200), "713 读取数据失败!"},
      {"/endless", HostileServer::EndlessChunked(), "713 读取数据失败!"},
      {"/longer", HostileServer::WrongLength(100, "only ten b"), "713 读取数据失败!"},
      {"/shorter", HostileServer::WrongLength(5, "more than five"), "200 OK"},
      {"/huge", HostileServer::Huge(64 << 20), "200 OK"},
      {"/ok", HostileServer::Plain("fine"), "200 OK"},
  };
  std::vector<std::string> urls = {refused};
  std::vector<std::string> expected = {"200 OK", "711 发送请求失败!"};
  for (const Case& c : kCases) {
    site_.Route(c.path, c.behaviour);
    urls.push_back(site_.Url(c.path));
    expected.push_back(c.status);
  }
  ServeSitemap(urls);

  const Clock::time_point start = Clock::now();
  EXPECT_EQ(RebuildOnce(window_, context_), RunOutcome::kCompleted);
  // Three requests meet the 2 s deadline (plus a second's grace for the
  // silent one); without it the drip alone would last for days.
  EXPECT_LT(SecondsSince(start), 60);

  urls.insert(urls.begin(), site_.Url("/sitemap.txt"));
  EXPECT_THAT(recorder_.urls, ElementsAreArray(urls));
  EXPECT_THAT(recorder_.statuses, ElementsAreArray(expected));
}

TEST_F(HostileRunTest, ASiteThatGoesAwayMidRunAndComesBack) {
  site_.Route("/a", HostileServer::Plain("a"));
  site_.Route("/b", HostileServer::Drip(100));
  site_.Route("/d", HostileServer::Plain("d"));
  ServeSitemap({site_.Url("/a"), site_.Url("/b"), site_.Url("/c"), site_.Url("/d")});
  const int port = site_.port();
  context_.maxSeconds = 30;
  // The site dies while /b drips, stays down for /c and is back for /d.
  std::thread killer([this] {
    for (int i = 0; i < 3000; ++i) {
      const auto t = site_.Targets();
      if (std::find(t.begin(), t.end(), "/b") != t.end()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    site_.Stop();
  });
  recorder_.onResponse = [&](const std::string& url) {
    if (url == site_.Url("/b")) killer.join();
    if (url == site_.Url("/c")) {
      ASSERT_TRUE(site_.Start(port));
    }
  };

  const Clock::time_point start = Clock::now();
  EXPECT_EQ(RebuildOnce(window_, context_), RunOutcome::kCompleted);
  EXPECT_LT(SecondsSince(start), 25);
  if (killer.joinable()) killer.join();
  EXPECT_THAT(recorder_.statuses,
              ElementsAreArray({"200 OK", "200 OK", "713 读取数据失败!", "711 发送请求失败!",
                                "200 OK"}));
}

TEST_F(HostileRunTest, StopFlagEndsTheRequestInFlightAndTheRun) {
  site_.Route("/drip", HostileServer::Drip(1000));
  site_.Route("/next", HostileServer::Plain("next"));
  ServeSitemap({site_.Url("/drip"), site_.Url("/next"), site_.Url("/next")});
  context_.maxSeconds = 300;
  StopFlag stop{false};
  context_.stop = &stop;
  std::thread raiser([&] {
    for (int i = 0; i < 3000 && site_.Targets().size() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop.store(true);
  });
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(RebuildOnce(window_, context_), RunOutcome::kStopped);
  raiser.join();
  EXPECT_LT(SecondsSince(start), 30);
  EXPECT_EQ(recorder_.ended, RunOutcome::kStopped);
  // The request the stop ended is the operator's doing, not the server's.
  EXPECT_THAT(recorder_.statuses, ElementsAreArray({"200 OK", "stopped"}));
  EXPECT_THAT(recorder_.failed, ElementsAreArray({false, false}));
  EXPECT_THAT(site_.Targets(), ElementsAreArray({"/sitemap.txt", "/drip"}));
}

TEST_F(HostileRunTest, CacheDeleteCallsAreBoundedAndReported) {
  window_.SetChecked(Control::选择_重建全部, false);
  window_.SetChecked(Control::选择_仅重建当日, true);
  window_.SetControlText(Control::接口地址, site_.Url("/script.php"));
  site_.Route("/script.php", HostileServer::EndlessChunked());
  site_.Route("/a", HostileServer::Plain("a"));
  site_.Route("/sitemapday.txt",
              HostileServer::Plain(site_.Url("/a") + "\r\n" + site_.Url("/a") + "\r\n"));
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(RebuildOnce(window_, context_), RunOutcome::kCompleted);
  EXPECT_LT(SecondsSince(start), 60);
  // The script's reply never ends: each call stops at the deadline, is
  // reported as cut short, and the page request follows.
  const std::string cut = kWinInetReadFailedUtf8;
  EXPECT_THAT(recorder_.deletes, ElementsAreArray({cut, cut}));
  EXPECT_THAT(recorder_.statuses, ElementsAreArray({"200 OK", "200 OK", "200 OK"}));
}

TEST_F(HostileRunTest, AnEndlessSitemapStopsAtItsLimit) {
  site_.Route("/sitemap.txt", HostileServer::EndlessChunked());
  context_.maxSeconds = 60;
  context_.maxBodyBytes = 4 << 20;
  const Clock::time_point start = Clock::now();
  // One endless line of "x" cannot name the site: the failure box.
  EXPECT_EQ(RebuildOnce(window_, context_), RunOutcome::kNoSitemap);
  EXPECT_LT(SecondsSince(start), 30);
  EXPECT_THAT(recorder_.statuses, ElementsAreArray({"713 读取数据失败!"}));
}

}  // namespace
}  // namespace cr
