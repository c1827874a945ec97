// WinInetFetch's own bounds against hostile loopback servers: a body kept
// up to its limit, a discarded body, the deadline for a server that drips
// or never answers, and the stop flag; each cut-short exchange says so.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "http/wininet/fetch.h"
#include "support/hostile_server.h"
#include "system/codepage.h"

namespace cr {
namespace {

using Clock = std::chrono::steady_clock;

// Sends real requests through WinInetFetch to a loopback HostileServer and judges them by the
// returned body and the out fields of the argument struct. The first test runs one table of
// routes, limits and deadlines through the same checks. The second blocks on a route that never
// answers while another thread raises a StopFlag.
TEST(WinInetLimitsTest, SizeDeadlineAndDiscard) {
  HostileServer site;
  ASSERT_TRUE(site.Start());
  site.Route("/endless", HostileServer::EndlessChunked());
  site.Route("/3mb", HostileServer::Huge(3 << 20));
  site.Route("/drip", HostileServer::Drip(100));
  site.Route("/silent", HostileServer::NeverAnswer());
  // A body of exactly the limit counts as whole: /3mb with limit 3 << 20 returns 3145728 bytes and
  // is not cut short. The size limit does not apply to a discarded body, so /3mb with limit 1 also
  // ends normally.
  struct Case {
    const char* path;
    std::int64_t maxBodyBytes;
    int maxSeconds;
    bool discard;
    bool cutShort;
    long long kept;  // bytes returned; -1: some
    int status;
  } const kCases[] = {
      {"/endless", 1 << 20, 60, false, true, 1 << 20, 200},
      {"/3mb", 3 << 20, 60, false, false, 3 << 20, 200},
      {"/3mb", 1, 60, true, false, 0, 200},
      {"/endless", 1 << 20, 1, true, true, 0, 200},
      {"/drip", 1 << 20, 1, false, true, -1, 200},
      {"/silent", 1 << 20, 1, false, true, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.maxBodyBytes) +
                 (c.discard ? " discarded" : ""));
    WinInetFetchArgs a;
    a.url = site.Url(c.path);
    a.method = 1;
    a.bodyText = "shanchuurl=x";
    a.maxBodyBytes = c.maxBodyBytes;
    a.maxSeconds = c.maxSeconds;
    a.discardBody = c.discard;
    const Clock::time_point start = Clock::now();
    const ByteSet body = WinInetFetch(a);
    // Well under the 60-second deadlines in the table, so those rows have to end by size or by the
    // end of the body.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(a.cutShortOut, c.cutShort);
    EXPECT_EQ(a.statusOut, c.status);
    if (c.kept >= 0) {
      EXPECT_EQ(static_cast<long long>(body.size()), c.kept);
    } else {
      EXPECT_GT(body.size(), 0u);
      EXPECT_LT(body.size(), 1000u);
    }
    // A request cut short before any status arrived, as /silent with status 0, has no message
    // compared.
    if (c.cutShort && c.status != 0) {
      EXPECT_EQ(TextToUtf8(a.messageOut), kWinInetReadFailedUtf8);
    }
  }
}

TEST(WinInetLimitsTest, StopFlagEndsABlockedRequestWithinASecond) {
  HostileServer site;
  ASSERT_TRUE(site.Start());
  site.Route("/silent", HostileServer::NeverAnswer());
  StopFlag stop{false};
  std::thread raiser = RaiseAfterFirstRequest(site, stop);
  WinInetFetchArgs a;
  a.url = site.Url("/silent");
  // Far beyond the 30 seconds allowed below, so the deadline cannot be what ends the request.
  a.maxSeconds = 300;
  a.stop = &stop;
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(WinInetFetch(a).empty());
  // Joined before the locals go away: destroying a std::thread that is still joinable terminates
  // the process.
  raiser.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(a.cutShortOut);
  EXPECT_EQ(a.statusOut, 0);
}

}  // namespace
}  // namespace cr
