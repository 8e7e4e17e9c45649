/*
 * Tests a cancellation token whose copies share one state, along with the callbacks and blocking
 * waits attached to it. Waits run on other threads: a 50 ms look shows that one is still blocked,
 * and a generous limit keeps a failure from going unnoticed. The later tests cover the handle
 * returned by on_cancel, whose lifetime decides whether a callback may still run.
 */
#include "core/cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(CancellationToken, CopiesShareOneSignalThatFiresOnce) {
  core::CancellationToken owner;
  const core::CancellationToken held = owner;
  std::atomic<int> calls{0};
  // The handle has to be kept, since dropping it removes the callback.
  auto subscription = held.on_cancel([&] { ++calls; });
  EXPECT_FALSE(held.is_cancelled());
  owner.cancel();
  owner.cancel();
  held.cancel();
  EXPECT_TRUE(held.is_cancelled());
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(held == owner);
  EXPECT_FALSE(core::CancellationToken() == owner);
}

TEST(CancellationToken, WakesEveryWaiter) {
  core::CancellationToken token;
  std::vector<std::future<void>> waiters;
  for (int i = 0; i < 4; ++i) waiters.push_back(std::async(std::launch::async, [token] { token.wait(); }));
  // The hour is far beyond the 10 seconds allowed below, so only the cancel can end this wait in
  // time. A result of true means cancelled, false means the limit passed.
  auto timed = std::async(std::launch::async, [token] { return token.wait_for(1h); });
  token.cancel();
  for (auto& w : waiters) EXPECT_EQ(w.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(timed.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(timed.get());
}

TEST(CancellationToken, TimedWaitEndsWhenTheInjectedClockPassesItsLimit) {
  core::ManualClock clock;
  core::CancellationToken token;
  auto waiting = std::async(std::launch::async, [&] { return token.wait_for(30s, clock); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  clock.advance(29s);
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  // 29 + 1 reaches the 30 seconds exactly, and reaching the limit is enough to end the wait.
  clock.advance(1s);
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(token.is_cancelled());
}

TEST(CancellationToken, CallbackOfAFiredTokenRunsAtOnceAndADroppedOneNever) {
  core::CancellationToken token;
  bool dropped_ran = false;
  {
    auto gone = token.on_cancel([&] { dropped_ran = true; });
  }
  token.cancel();
  EXPECT_FALSE(dropped_ran);
  bool late_ran = false;
  // The token has already fired, so the callback runs inside on_cancel, before it returns.
  auto late = token.on_cancel([&] { late_ran = true; });
  EXPECT_TRUE(late_ran);
}

// The owner of a callback frees what it uses right after dropping its handle: the drop must wait until a
// callback already running on the cancelling thread has returned.
TEST(CancellationToken, DroppingTheHandleWaitsForARunningCallback) {
  core::CancellationToken token;
  std::promise<void> entered;
  std::promise<void> release;
  auto release_future = release.get_future().share();
  std::atomic<bool> finished{false};
  std::optional<core::CancellationToken::Subscription> subscription = token.on_cancel([&] {
    entered.set_value();
    release_future.wait();
    finished = true;
  });
  std::thread canceller([&] { token.cancel(); });
  // The drop may begin only once the callback is inside; an earlier one would simply unregister it
  // and have nothing to wait for.
  entered.get_future().wait();
  auto dropping = std::async(std::launch::async, [&] { subscription.reset(); });
  EXPECT_EQ(dropping.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  dropping.wait();
  // The flag is the callback's last step, so seeing it set shows that the drop outlasted the
  // callback.
  EXPECT_TRUE(finished.load());
  canceller.join();
}

TEST(CancellationToken, ACallbackMayDropItsOwnHandle) {
  core::CancellationToken token;
  std::optional<core::CancellationToken::Subscription> subscription;
  // This drop happens on the thread running the callback. Waiting here for the callback to return
  // would block forever, so the wait must not apply to a drop from within.
  subscription = token.on_cancel([&] { subscription.reset(); });
  token.cancel();
  EXPECT_FALSE(subscription.has_value());
}

}  // namespace
