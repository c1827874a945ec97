// The request deadline on every platform: a request blocked inside the
// platform's service (a server that takes its time to answer) ends at its
// deadline, through the handle the guard closes from its own thread or the
// step time-outs the deadline caps. (WinINet's and the stop flag's tests
// are the POSIX limits tests: there a closed handle is what ends a blocked
// call, and not every Windows implementation honours that, nor WinINet's
// time-out options.)
#include "http/winhttp/request_guard.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "http/winhttp/fetch.h"
#include "support/loopback_server.h"
#include "system/codepage.h"

namespace cr {
namespace {

using Clock = std::chrono::steady_clock;

// Generous: the guard acts after a second; the server would take a minute.
constexpr auto kBound = std::chrono::seconds(20);

class RequestGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    server_.Respond("/slow", HttpResponse("HTTP/1.1 200 OK", {}, "late"),
                    {.delay_ms = 60000});
  }
  void TearDown() override { server_.Stop(); }
  LoopbackServer server_;
};

TEST_F(RequestGuardTest, DeadlineEndsABlockedRequest) {
  {
    WinHttpFetchArgs a;
    a.url = server_.Url("/slow");
    a.timeoutSeconds = 120;
    a.maxSeconds = 1;
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(WinHttpFetch(a).empty());
    EXPECT_LT(Clock::now() - start, kBound);
    EXPECT_EQ(TextToUtf8(a.messageOut), "712 服务器未响应!");
  }
}

TEST(RequestGuardUnitTest, FiresOnceUnlessDisarmed) {
  std::atomic<int> calls{0};
  {
    RequestGuard guard(300, nullptr, [&] { ++calls; });
    EXPECT_FALSE(guard.Expired());
  }
  EXPECT_EQ(calls.load(), 0);
  StopFlag stop{true};
  RequestGuard guard(300, &stop, [&] { ++calls; });
  EXPECT_TRUE(guard.Expired());
  for (int i = 0; i < 500 && !guard.Fired(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  guard.Disarm();
  EXPECT_TRUE(guard.Fired());
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace cr
