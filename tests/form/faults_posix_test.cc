// A run against a hostile site: servers that refuse, reset, never answer,
// drip, never end, lie about their length, or go away in the middle of the
// run and come back. Each address fails on its own, the failure reaches the
// run's observer, and the run goes on to the next address within the
// request deadline. Time bounds here are generous (the machine is shared);
// what they catch is a request that is held for as long as the server
// pleases.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "form/rebuild.h"
#include "form/run_report.h"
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

namespace cr {
namespace {

// A site that keeps its connections open (HTTP/1.1 keep-alive) and reads
// the request numbered `drop` (from 1, over all connections), then closes
// that connection without an answer, as a server whose idle timeout ends
// a kept connection just as the next request arrives.
class KeepAliveSite {
 public:
  explicit KeepAliveSite(int drop) : drop_(drop) {}
  ~KeepAliveSite() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  bool Start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), n) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      return false;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
    return true;
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void Respond(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> lock(mu_);
    bodies_[path] = body;
  }
  // "GET /path" of every request read, in order.
  std::vector<std::string> Requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  // One connection at a time: the client sends one request after another.
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      ServeConnection(fd);
      ::close(fd);
    }
  }
  void ServeConnection(int fd) {
    std::string buffer;
    while (!stop_) {
      const size_t end = buffer.find("\r\n\r\n");
      if (end == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char chunk[4096];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return;
        buffer.append(chunk, static_cast<size_t>(got));
        continue;
      }
      const std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      const size_t space = head.find(' ');
      const std::string target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
      std::string body;
      {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(head.substr(0, space) + " " + target);
        if (static_cast<int>(requests_.size()) == drop_) return;
        body = bodies_.count(target) != 0 ? bodies_[target] : "page";
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
      if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(answer.size())) {
        return;
      }
    }
  }

  const int drop_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> bodies_;
  std::vector<std::string> requests_;
};

TEST(KeptConnectionTest, ARequestSentAgainIsInTheReportAndTheLog) {
  // The sitemap and /a.php go over the kept connection; /b.php is the
  // third request on it, which the site drops, so it goes out again.
  KeepAliveSite site(3);
  ASSERT_TRUE(site.Start());
  site.Respond("/sitemap.txt", site.Url("/a.php") + "\r\n" + site.Url("/b.php") + "\r\n" +
                                   site.Url("/c.php") + "\r\n");
  FakeWindow window;
  FakeDesktop desktop;
  window.SetControlText(Control::您的网址, site.Url("/"));
  window.SetControlText(Control::编辑_延时, "0");
  window.SetControlText(Control::编辑_分页, "0");
  window.SetChecked(Control::选择_重建全部, true);
  RunReport report;
  std::vector<std::string> log;
  struct LogLines : RunObserver {
    std::vector<std::string>* lines;
    void OnRequest(const RequestResult& r) override {
      lines->push_back(RequestLogLine(r, RunReport::Clock::now()));
    }
  } logLines;
  logLines.lines = &log;
  RunObservers observers;
  observers.Add(&report);
  observers.Add(&logLines);
  RunContext context(&observers);
  context.desktop = &desktop;
  context.keepAlive = true;
  context.maxSeconds = 10;
  ASSERT_EQ(RebuildOnce(window, context), RunOutcome::kCompleted);

  const std::vector<std::string> wire = site.Requests();
  EXPECT_THAT(wire, ElementsAreArray({"GET /sitemap.txt", "GET /a.php", "GET /b.php",
                                      "GET /b.php", "GET /c.php"}));
  // One entry per request on the wire; the dropped one is no failure.
  EXPECT_EQ(report.requests(), static_cast<int>(wire.size()));
  EXPECT_EQ(report.addressCountDone(), 3);
  EXPECT_EQ(report.failedCount(), 0);
  ASSERT_EQ(log.size(), wire.size());
  EXPECT_NE(log[2].find("no answer: the kept connection closed; sent again"), std::string::npos)
      << log[2];
  EXPECT_NE(log[3].find("200 OK (re-sent)"), std::string::npos) << log[3];
  const std::string json = report.ToJson();
  EXPECT_NE(json.find("\"resent\": true"), std::string::npos);
  EXPECT_NE(json.find("\"unanswered\": true"), std::string::npos);
}

}  // namespace
}  // namespace cr
