// The request deadline on every platform: a cache-delete call blocked
// inside the platform's service (a script that takes its time to answer)
// ends at its deadline, through the handle the guard closes from its own
// thread or the step time-outs a short deadline sets. The page fetch and
// the stop flag have their tests in the POSIX limits tests: under Wine a
// WinHTTP call blocked on a silent server ends neither when its handle is
// closed nor at its time-outs.
#include "http/winhttp/request_guard.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "http/wininet/fetch.h"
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

TEST_F(RequestGuardTest, DeadlineEndsABlockedCacheDeleteCall) {
  WinInetFetchArgs a;
  a.url = server_.Url("/slow");
  a.method = 1;
  a.bodyText = "shanchuurl=x";
  a.maxSeconds = 1;
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(WinInetFetch(a).empty());
  EXPECT_LT(Clock::now() - start, kBound);
  EXPECT_EQ(a.statusOut, 0);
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

// Guards that come and go take back the watcher's wake-up; one that stays
// must still be looked at: its stop flag, raised while it waits, fires it.
TEST(RequestGuardUnitTest, GuardAfterShortOnesStillSeesItsStopFlag) {
  StopFlag stop{false};
  for (int i = 0; i < 3; ++i) {
    RequestGuard quick(300, &stop, [] {});
  }
  std::atomic<int> calls{0};
  RequestGuard guard(300, &stop, [&] { ++calls; });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(guard.Fired());
  stop = true;
  const Clock::time_point raised = Clock::now();
  while (!guard.Fired() && Clock::now() - raised < kBound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  guard.Disarm();
  EXPECT_TRUE(guard.Fired());
  EXPECT_EQ(calls.load(), 1);
}

// A guard whose blocked calls look at the stop flag leaves it to them: it
// hands its flag to its own thread alone, and fires once a call hands the
// raised flag over; a guard of the other kind after it is looked at by the
// watcher again.
TEST(RequestGuardUnitTest, BlockedCallsHandTheStopOver) {
  EXPECT_EQ(StopFlagOfThisThread(), nullptr);
  StopFlag stop{true};
  std::atomic<int> calls{0};
  {
    RequestGuard guard(300, &stop, [&] { ++calls; }, RequestGuard::StopLook::kBlockedCalls);
    EXPECT_EQ(StopFlagOfThisThread(), &stop);
    const StopFlag* elsewhere = &stop;
    std::thread([&] { elsewhere = StopFlagOfThisThread(); }).join();
    EXPECT_EQ(elsewhere, nullptr);
    // The watcher's own looks would have come every tenth of a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(guard.Fired());
    HandOverStopOfThisThread();
    const Clock::time_point handed = Clock::now();
    while (!guard.Fired() && Clock::now() - handed < kBound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(guard.Fired());
  }
  EXPECT_EQ(StopFlagOfThisThread(), nullptr);
  EXPECT_EQ(calls.load(), 1);

  RequestGuard watched(300, &stop, [&] { ++calls; });
  const Clock::time_point made = Clock::now();
  while (!watched.Fired() && Clock::now() - made < kBound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(watched.Fired());
  EXPECT_EQ(calls.load(), 2);
}

// The watcher of a guard whose blocked calls wake by themselves starts only
// once the request has lasted a while; the deadline is kept all the same,
// for a lone guard and for an outer one that an inner one outlives.
TEST(RequestGuardUnitTest, BlockedCallsThatKeepWakingStillMeetTheDeadline) {
  const auto look = RequestGuard::StopLook::kBlockedCalls;
  auto wakeUntilFired = [](const RequestGuard& guard) {
    const Clock::time_point start = Clock::now();
    while (!guard.Fired() && Clock::now() - start < kBound) {
      BlockedCallWoke();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Clock::now() - start;
  };
  std::atomic<int> calls{0};
  {
    RequestGuard guard(1, nullptr, [&] { ++calls; }, look);
    const auto took = wakeUntilFired(guard);
    EXPECT_TRUE(guard.Fired());
    EXPECT_GE(took, std::chrono::seconds(1));
  }
  EXPECT_EQ(calls.load(), 1);
  {
    RequestGuard outer(1, nullptr, [&] { ++calls; }, look);
    {
      RequestGuard inner(300, nullptr, [] {}, look);
      wakeUntilFired(outer);
    }
    EXPECT_TRUE(outer.Fired());
  }
  EXPECT_EQ(calls.load(), 2);
}

// Guards of one thread that end in another order than they began: each
// one gone leaves the thread's flag to the guards still armed, and none of
// them is looked at after it went.
TEST(RequestGuardUnitTest, GuardsEndingOutOfOrderLeaveNoFlagBehind) {
  StopFlag first{false}, second{false};
  const auto look = RequestGuard::StopLook::kBlockedCalls;
  auto outer = std::make_unique<RequestGuard>(300, &first, [] {}, look);
  auto inner = std::make_unique<RequestGuard>(300, &second, [] {}, look);
  EXPECT_EQ(StopFlagOfThisThread(), &second);
  outer.reset();
  EXPECT_EQ(StopFlagOfThisThread(), &second);
  inner.reset();
  EXPECT_EQ(StopFlagOfThisThread(), nullptr);
}

}  // namespace
}  // namespace cr
