// Turns at reading a sitemap: no more runs hold one than there are, a turn
// given back goes to a run waiting for one, and no run waits beyond the
// longest wait or once it is told to stop.
#include "form/sitemap_turns.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace cr {
namespace {

using std::chrono::milliseconds;

TEST(SitemapTurnsTest, AtMostTheTurnsAreHeldAndAWaiterGetsOneGivenBack) {
  SitemapTurns turns(2, std::chrono::minutes(10));
  ASSERT_TRUE(turns.Take(nullptr));
  ASSERT_TRUE(turns.Take(nullptr));
  std::atomic<int> taken{0};
  std::thread waiter([&] { taken = turns.Take(nullptr) ? 1 : -1; });
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(taken.load(), 0);  // both turns are held
  turns.Give();
  waiter.join();
  EXPECT_EQ(taken.load(), 1);
}

TEST(SitemapTurnsTest, NoRunWaitsLongerThanTheLongestWaitOrOnceStopped) {
  // Every turn held and none given back: the runs go ahead without one.
  SitemapTurns turns(1, milliseconds(300));
  ASSERT_TRUE(turns.Take(nullptr));
  EXPECT_FALSE(turns.Take(nullptr));  // after the longest wait
  SitemapTurns longWait(1, std::chrono::minutes(10));
  ASSERT_TRUE(longWait.Take(nullptr));
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(100));
    stop = true;
  });
  EXPECT_FALSE(longWait.Take([&] { return stop.load(); }));
  stopper.join();
}

TEST(SitemapTurnsTest, ARunGivesItsTurnBackOnceItsListIsMadeOrItEnds) {
  SitemapTurns turns(1, milliseconds(300));
  {
    SitemapTurn turn(turns, nullptr);
    EXPECT_TRUE(turn.held());
    turn.OnAddressList(AddressListSummary{});
    EXPECT_FALSE(turn.held());
    SitemapTurn next(turns, nullptr);  // the turn given back
    EXPECT_TRUE(next.held());
    next.OnRunEnd(RunOutcome::kNoSitemap);
    turn.OnRunEnd(RunOutcome::kCompleted);  // given back once only
  }
  // Given back when it goes as well; each turn once.
  { SitemapTurn held(turns, nullptr); }
  SitemapTurn first(turns, nullptr);
  SitemapTurn second(turns, nullptr);
  EXPECT_TRUE(first.held());
  EXPECT_FALSE(second.held());
}

}  // namespace
}  // namespace cr
