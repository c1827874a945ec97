// The command line against hostile servers, as a separate process whose
// memory and ending the kernel reports: pages that never end or run to a
// gigabyte leave the run's memory flat, a kept body costs about its size
// (an endless one the cap once), and SIGTERM or SIGINT ends a run stuck in
// a dripping request at once with the status of the signal. Bounds are generous; the figures
// themselves are printed for the record.
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cli_process.h"
#include "support/hostile_server.h"

namespace cr {
namespace {

std::string ToHex(size_t n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%zx", n);
  return buffer;
}

bool Saw(const HostileServer& site, const std::string& target) {
  const std::vector<std::string> t = site.Targets();
  return std::find(t.begin(), t.end(), target) != t.end();
}

class CliFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site_.Start());
    dir_ = CliScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void ServeSitemap(const std::vector<std::string>& paths) {
    std::string body;
    for (const std::string& p : paths) body += site_.Url(p) + "\r\n";
    site_.Route("/sitemap.txt", HostileServer::Plain(body));
  }
  std::vector<std::string> RunArgs(const std::string& maxTime) const {
    return {"run",     "--settings", dir_ + "/shezhi.ini", "--quiet", "--all", "--site",
            site_.Url("/"), "--delay", "0", "--pages", "0", "--max-time", maxTime};
  }

  HostileServer site_;
  std::string dir_;
};

TEST_F(CliFaultsTest, PagesThatNeverEndOrRunToAGigabyteLeaveMemoryFlat) {
  site_.Route("/endless", HostileServer::EndlessChunked());
  site_.Route("/huge", HostileServer::Huge(1LL << 30));
  site_.Route("/ok", HostileServer::Plain("ok"));
  // The cache-delete script's reply never ends either.
  site_.Route("/script.php", HostileServer::EndlessChunked());
  ServeSitemap({"/endless", "/huge", "/ok"});
  site_.Route("/sitemapday.txt", HostileServer::Plain(site_.Url("/endless") + "\r\n" +
                                                      site_.Url("/huge") + "\r\n" +
                                                      site_.Url("/ok") + "\r\n"));
  std::vector<std::string> args = RunArgs("2");
  args[4] = "--today";
  args.insert(args.end(), {"--interface", site_.Url("/script.php")});
  const CliMeasure m = RunCliMeasured(args, 120000);
  EXPECT_FALSE(m.timedOut);
  // The run reached its end (with failed addresses, which may count).
  EXPECT_TRUE(m.status == 0 || m.status == 3) << m.status << "\n" << m.err;
  EXPECT_TRUE(Saw(site_, "/ok")) << "the run went on past both pages";
  // The bodies are dropped as they arrive: a few buffers, not the pages.
  EXPECT_LT(m.peakRssKb, 100 * 1024);
  const std::vector<std::string> targets = site_.Targets();
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/script.php"), 3);
  std::printf("run over an endless and a 1 GiB page, endless cache-delete replies: "
              "peak RSS %ld KiB, %lld ms\n", m.peakRssKb,
              m.wallMs);
}

TEST_F(CliFaultsTest, ASitemapCutShortRunsWhatArrivedAndFailsTheRun) {
  site_.Route("/a", HostileServer::Plain("a"));
  const std::string body = site_.Url("/a") + "\r\n" + site_.Url("/a") + "\r\n" +
                           site_.Url("/a") + "\r\n" + site_.Url("/cut-he");
  site_.Route("/sitemap.txt",
              HostileServer::WrongLength(static_cast<std::int64_t>(body.size()) + 100, body));
  struct Case {
    bool allowFailures;
    int status;
  } const kCases[] = {{false, 3}, {true, 0}};
  for (const Case& c : kCases) {
    std::vector<std::string> args = RunArgs("20");
    if (c.allowFailures) args.push_back("--allow-failures");
    const CliMeasure m = RunCliMeasured(args, 60000);
    EXPECT_EQ(m.status, c.status) << m.err;
    EXPECT_NE(m.err.find("completed: 3 addresses, 0 failed; the sitemap was cut short"),
              std::string::npos) << m.err;
    EXPECT_NE(m.err.find("failed sitemap (cut short): 713 "), std::string::npos) << m.err;
  }
  EXPECT_FALSE(Saw(site_, "/cut-he")) << "the line the body broke off in was requested";
}

TEST_F(CliFaultsTest, AKeptBodyCostsAboutItsSize) {
  constexpr long kPageKb = 64 * 1024;
  site_.Route("/page", HostileServer::Huge(kPageKb * 1024));
  const CliMeasure m = RunCliMeasured({"fetch", "--max-time", "100", site_.Url("/page")}, 120000);
  EXPECT_EQ(m.status, 0) << m.err;
  EXPECT_EQ(m.err.substr(0, 7), "200 OK\n");
  // The body once; some room for the program itself and libcurl's buffers.
  EXPECT_LT(m.peakRssKb, kPageKb + 48 * 1024);
  std::printf("fetch of a 64 MiB page: peak RSS %ld KiB\n", m.peakRssKb);
}

TEST_F(CliFaultsTest, EndlessKeptBodiesCostTheCapOnce) {
  constexpr long kCapKb = 256 * 1024;
  // An endless sitemap of addresses, in chunks of 4,000 lines.
  site_.Route("/lines/sitemap.txt", [this](HostileServer::Connection& c) {
    std::string lines;
    for (int i = 0; i < 4000; ++i) lines += site_.Url("/p/") + std::to_string(100000 + i) + "\n";
    std::string chunk = ToHex(lines.size()) + "\r\n" + lines + "\r\n";
    if (!c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    while (c.Send(chunk)) {
    }
  });
  site_.Route("/endless", HostileServer::EndlessChunked());
  site_.Route("/column/sitemap.txt", HostileServer::Plain(site_.Url("/column/news/") + "\r\n"));
  site_.Route("/column/news/", HostileServer::Plain("news"));
  site_.Route("/column/news_1/", HostileServer::EndlessChunked());
  auto run = [&](const std::string& site) {
    return std::vector<std::string>{"run",   "--settings", dir_ + "/shezhi.ini", "--quiet",
                                    "--all", "--site",     site_.Url(site),      "--delay",
                                    "0",     "--pages",    "1",                  "--max-time",
                                    "100"};
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  const Case kCases[] = {
      // Cut at the cap: 713, with the bytes that arrived.
      {"fetch", {"fetch", "--max-time", "100", site_.Url("/endless")}, 1},
      // Cut at the cap, it lists far more than 1,000,000 addresses: refused.
      {"sitemap", run("/lines/"), 1},
      // The column's only page is cut at the cap (713): no failure of its own.
      {"column page", run("/column/"), 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CliMeasure m = RunCliMeasured(c.args, 120000);
    EXPECT_FALSE(m.timedOut);
    EXPECT_EQ(m.status, c.status) << m.err;
    EXPECT_LT(m.peakRssKb, kCapKb + 64 * 1024);
    std::printf("endless body, %s: peak RSS %ld KiB (the cap is %ld KiB)\n", c.name,
                m.peakRssKb, kCapKb);
  }
}

// A UTF-8 page near the cap that declares its character set is re-decoded
// to the program's code page: that costs the page once, as keeping it does,
// not once for the page, once for the stream and once for the result.
TEST_F(CliFaultsTest, AReDecodedPageNearTheCapCostsItOnce) {
  constexpr long kCapKb = 256 * 1024;
  constexpr long long kPageBytes = 240LL << 20;
  const HostileServer::Behaviour page = [](HostileServer::Connection& c) {
    const std::string head = "<html><head><meta charset=\"utf-8\"></head><body>";
    std::string piece;
    while (piece.size() < (1 << 20)) piece += "<p>中文页面 text 😀</p>\n";
    const long long pieces = (kPageBytes - static_cast<long long>(head.size())) /
                             static_cast<long long>(piece.size());
    const long long length = static_cast<long long>(head.size()) +
                             pieces * static_cast<long long>(piece.size());
    if (!c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                std::to_string(length) + "\r\n\r\n" + head)) {
      return;
    }
    for (long long i = 0; i < pieces && c.Send(piece); ++i) {
    }
  };
  site_.Route("/page", page);
  site_.Route("/column/sitemap.txt", HostileServer::Plain(site_.Url("/column/news/") + "\r\n"));
  site_.Route("/column/news/", HostileServer::Plain("news"));
  site_.Route("/column/news_1/", page);
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case kCases[] = {
      {"fetch --decoded", {"fetch", "--decoded", "--max-time", "100", site_.Url("/page")}},
      {"column page",
       {"run", "--settings", dir_ + "/shezhi.ini", "--quiet", "--all", "--site",
        site_.Url("/column/"), "--delay", "0", "--pages", "1", "--max-time", "100"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CliMeasure m = RunCliMeasured(c.args, 120000);
    EXPECT_FALSE(m.timedOut);
    EXPECT_EQ(m.status, 0) << m.err.substr(0, 2000);
    EXPECT_LT(m.peakRssKb, kCapKb + 64 * 1024);
    std::printf("re-decoded UTF-8 page of %lld MiB, %s: peak RSS %ld KiB\n", kPageBytes >> 20,
                c.name, m.peakRssKb);
  }
}

TEST_F(CliFaultsTest, ASignalEndsARunStuckInADrippingRequest) {
  site_.Route("/drip", HostileServer::Drip(1000));
  site_.Route("/next", HostileServer::Plain("next"));
  ServeSitemap({"/drip", "/next", "/next"});
  struct Case {
    const char* command;
    int signal;
    int status;
  } const kCases[] = {
      {"run", SIGTERM, 143},
      {"run", SIGINT, 130},
      // A hang-up and SIGUSR1 stop the run as SIGTERM does, with their
      // own statuses, instead of killing it without a word.
      {"run", SIGHUP, 129},
      {"run", SIGUSR1, 138},
      // The continuous mode ends like a stopped service, with its summary.
      {"watch", SIGTERM, 0},
      {"watch", SIGINT, 0},
      {"watch", SIGHUP, 0},
      // A single request ends the same way.
      {"fetch", SIGTERM, 143},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.signal));
    const size_t before = site_.Targets().size();
    std::vector<std::string> args = RunArgs("600");
    args[0] = c.command;
    const std::string log = dir_ + "/requests.log";
    const std::string report = dir_ + "/report.json";
    std::remove(log.c_str());
    std::remove(report.c_str());
    args.insert(args.end(), {"--log", log, "--report", report});
    const bool fetch = std::string(c.command) == "fetch";
    if (fetch) args = {"fetch", "--max-time", "600", site_.Url("/drip")};
    std::chrono::steady_clock::time_point dripping{};
    const CliMeasure m = RunCliMeasured(args, 60000, c.signal, [&] {
      // Well into the drip: headers and a byte or two are through.
      const std::vector<std::string> t = site_.Targets();
      if (t.size() < before + (fetch ? 1 : 2) || t.back() != "/drip") return false;
      const auto now = std::chrono::steady_clock::now();
      if (dripping == std::chrono::steady_clock::time_point{}) dripping = now;
      return now - dripping > std::chrono::milliseconds(1500);
    });
    EXPECT_FALSE(m.timedOut);
    EXPECT_EQ(m.status, c.status) << m.err;
    EXPECT_GE(m.signalToExitMs, 0);
    EXPECT_LT(m.signalToExitMs, 10000) << "the request in flight was not ended";
    if (std::string(c.command) == "watch") {
      EXPECT_NE(m.err.find("runs: "), std::string::npos) << m.err;
    }
    if (!fetch) {
      // The request the signal ended is "stopped" everywhere, and no
      // failure of the server's.
      const std::string drip = site_.Url("/drip");
      EXPECT_NE(m.err.find("stopped in flight: " + drip), std::string::npos) << m.err;
      EXPECT_EQ(m.err.find("failed: "), std::string::npos) << m.err;
      EXPECT_EQ(m.err.find("712"), std::string::npos) << m.err;
      EXPECT_NE(ReadFileBytes(log).find("\taddress\tstopped\t"), std::string::npos)
          << ReadFileBytes(log);
      const std::string json = ReadFileBytes(report);
      EXPECT_NE(json.find("\"message\": \"stopped\""), std::string::npos) << json;
      EXPECT_NE(json.find("\"failed_addresses\": 0"), std::string::npos) << json;
    }
    const std::vector<std::string> t = site_.Targets();
    EXPECT_EQ(t.back(), "/drip") << "no request after the signal";
    std::printf("%s, %s during a dripping request: exit %d after %lld ms\n", c.command,
                strsignal(c.signal), m.status, m.signalToExitMs);
  }
}

}  // namespace
}  // namespace cr
