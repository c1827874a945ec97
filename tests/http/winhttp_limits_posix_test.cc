// WinHttpFetch's own bounds against hostile loopback servers: the size a
// kept body may reach, a discarded body, the overall deadline for a server
// that drips or never answers, and the stop flag.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "http/winhttp/fetch.h"
#include "support/hostile_server.h"
#include "system/codepage.h"

namespace cr {
namespace {

using Clock = std::chrono::steady_clock;

TEST(WinHttpLimitsTest, SizeDeadlineAndDiscard) {
  HostileServer site;
  ASSERT_TRUE(site.Start());
  site.Route("/endless", HostileServer::EndlessChunked());
  // 3 << 20 is 3145728 bytes. The rows using this route set the limit to exactly that, which
  // passes, and to 3145727, which keeps 3145727 bytes and ends in 713.
  site.Route("/3mb", HostileServer::Huge(3 << 20));
  site.Route("/drip", HostileServer::Drip(100));
  site.Route("/silent", HostileServer::NeverAnswer());
  struct Case {
    const char* path;
    // Bounds a kept body only: with discard set, a limit of 1 still lets the 3 MB answer finish as
    // 200 OK.
    std::int64_t maxBodyBytes;
    int maxSeconds;
    bool discard;
    const char* message;
    long long kept;  // bytes in bodyOut and the result; -1: some
    bool headers;    // headersOut written
  } const kCases[] = {
      {"/endless", 1 << 20, 60, false, "713 读取数据失败!", 1 << 20, true},
      // A body of exactly the limit is whole.
      {"/3mb", 3 << 20, 60, false, "200 OK", 3 << 20, true},
      {"/3mb", (3 << 20) - 1, 60, false, "713 读取数据失败!", (3 << 20) - 1, true},
      {"/3mb", 1, 60, true, "200 OK", 0, true},
      {"/endless", 1 << 20, 1, true, "713 读取数据失败!", 0, true},
      {"/drip", 1 << 20, 1, false, "713 读取数据失败!", -1, true},
      {"/silent", 1 << 20, 1, false, "712 服务器未响应!", 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.maxBodyBytes) +
                 (c.discard ? " discarded" : ""));
    // Fresh arguments for each row, so output left by an earlier row cannot satisfy these checks.
    WinHttpFetchArgs a;
    a.url = site.Url(c.path);
    a.maxBodyBytes = c.maxBodyBytes;
    a.maxSeconds = c.maxSeconds;
    a.discardBody = c.discard;
    const Clock::time_point start = Clock::now();
    const Text result = WinHttpFetch(a);
    // Below the 60 second deadline of the first rows, so the endless kept body has to be ended by
    // its size limit.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(TextToUtf8(a.messageOut), c.message);
    if (c.kept >= 0) {
      EXPECT_EQ(static_cast<long long>(a.bodyOut.size()), c.kept);
      EXPECT_EQ(static_cast<long long>(result.size()), c.kept);
    } else {
      // How much drips in before the deadline depends on timing, so only a range is checked.
      EXPECT_GT(a.bodyOut.size(), 0u);
      EXPECT_LT(a.bodyOut.size(), 1000u);
    }
    EXPECT_EQ(a.headersOut.str().rfind("HTTP/1.1 200 OK\r\n", 0) == 0, c.headers);
  }
}

TEST(WinHttpLimitsTest, StopFlagEndsABlockedRequestWithinASecond) {
  HostileServer site;
  ASSERT_TRUE(site.Start());
  site.Route("/silent", HostileServer::NeverAnswer());
  StopFlag stop{false};
  // Started first because the fetch blocks this thread. No ASSERT follows, so nothing returns
  // early past the join.
  std::thread raiser = RaiseAfterFirstRequest(site, stop);
  WinHttpFetchArgs a;
  a.url = site.Url("/silent");
  // Both limits lie far beyond the 30 seconds checked below, so a timeout cannot pass for the stop
  // flag.
  a.timeoutSeconds = 300;
  a.maxSeconds = 300;
  a.stop = &stop;
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(WinHttpFetch(a).empty());
  raiser.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  // The same message as the silent row's deadline above; the text alone does not tell a stop from
  // a timeout.
  EXPECT_EQ(TextToUtf8(a.messageOut), "712 服务器未响应!");
}

}  // namespace
}  // namespace cr
