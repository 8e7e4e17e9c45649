/*
 * Exercises a runtime that runs short tasks on a set number of workers, blocking tasks on a pool
 * that grows, and timers controlled through handles. Tasks report through atomics that the test
 * thread polls with a deadline. Several tests then sleep a little longer to show that nothing more
 * runs. The later ones cover shutdown, where the runtime's destructor does the work under test,
 * and the process-wide pointer.
 */
#include "core/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Waits for a condition with a generous deadline, so a broken runtime fails the test instead of hanging it.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so one that already holds returns at once without
  // sleeping.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Runtime, RunsManyShortTasks) {
  core::Runtime rt(4);
  std::atomic<int> done{0};
  for (int i = 0; i < 2000; ++i) rt.spawn([&] { ++done; });
  EXPECT_TRUE(eventually([&] { return done == 2000; }));
}

TEST(Runtime, BlockingPoolGrowsPastTheWorkersWhenEveryTaskBlocks) {
  // Each task waits until all have started: with a fixed pool this would never complete.
  core::Runtime rt(2);
  constexpr int kTasks = 40;
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> released{0};
  for (int i = 0; i < kTasks; ++i) {
    rt.spawn_blocking([&] {
      std::unique_lock lock(m);
      ++started;
      cv.notify_all();
      // Waiting gives up the mutex so that the other tasks can count themselves in. The 10s limit
      // lets a pool that is too small end in a failed test, and the 15s below outlasts it.
      if (cv.wait_for(lock, 10s, [&] { return started == kTasks; })) ++released;
    });
  }
  EXPECT_TRUE(eventually([&] { return released == kTasks; }, 15s));
}

TEST(Runtime, RunBlockingCarriesValueAndException) {
  core::Runtime rt(2);
  EXPECT_EQ(rt.run_blocking([] { return 42; }).get(), 42);
  // The exception is kept in the future and thrown again by get(), on the caller's thread.
  auto failing = rt.run_blocking([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(Runtime, ThrowingTasksDoNotStopTheThreads) {
  // With a single worker, a throw that ended its thread would leave nobody to run the next short
  // task. Throwing an int shows that exceptions not derived from std::exception are contained as
  // well.
  core::Runtime rt(1);
  std::atomic<int> done{0};
  rt.spawn([] { throw std::runtime_error("short"); });
  rt.spawn_blocking([] { throw 7; });
  rt.spawn([&] { ++done; });
  rt.spawn_blocking([&] { ++done; });
  EXPECT_TRUE(eventually([&] { return done == 2; }));
}

TEST(Runtime, EveryStopsWhenTickReturnsFalse) {
  core::Runtime rt(2);
  std::atomic<int> ticks{0};
  // Ticks 1 and 2 return true and tick 3 returns false. The 50ms sleep afterwards spans ten
  // periods, enough for a fourth tick to show.
  auto handle = rt.every(0ms, 5ms, [&] { return ++ticks < 3; });
  EXPECT_TRUE(eventually([&] { return ticks == 3; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ticks, 3);
}

TEST(Runtime, EveryStopsOnCancelAndOnDroppedHandle) {
  core::Runtime rt(2);
  std::atomic<int> cancelled_ticks{0};
  std::atomic<int> dropped_ticks{0};
  auto cancelled = rt.every(0ms, 2ms, [&] { return ++cancelled_ticks, true; });
  auto dropped = rt.every(0ms, 2ms, [&] { return ++dropped_ticks, true; });
  ASSERT_TRUE(eventually([&] { return cancelled_ticks > 2 && dropped_ticks > 2; }));
  cancelled->cancel();
  // This is the only owner of the handle, so letting it go must stop the timer just as cancel()
  // does.
  dropped.reset();
  std::this_thread::sleep_for(20ms);  // a tick already running may still finish
  int a = cancelled_ticks, b = dropped_ticks;
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(cancelled_ticks, a);
  EXPECT_EQ(dropped_ticks, b);
}

TEST(Runtime, TickMayCancelItsOwnHandle) {
  core::Runtime rt(2);
  std::atomic<int> ticks{0};
  std::shared_ptr<core::Runtime::Periodic> handle;
  std::mutex m;
  // The first tick is due at once and may run before every() has returned. Holding the mutex
  // across the assignment keeps the tick from reading an empty handle.
  std::unique_lock lock(m);
  handle = rt.every(0ms, 1ms, [&] {
    std::lock_guard l(m);
    handle->cancel();
    return ++ticks, true;
  });
  lock.unlock();
  ASSERT_TRUE(eventually([&] { return ticks == 1; }));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ticks, 1);
}

TEST(Runtime, AfterRunsOnceUnlessCancelled) {
  core::Runtime rt(2);
  std::atomic<int> ran{0};
  std::atomic<int> cancelled_ran{0};
  auto once = rt.after(5ms, [&] { ++ran; });
  auto cancelled = rt.after(100ms, [&] { ++cancelled_ran; });
  cancelled->cancel();
  ASSERT_TRUE(eventually([&] { return ran == 1; }));
  // Sleeps past the 100ms at which the cancelled timer would have fired.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(cancelled_ran, 0);
}

TEST(Runtime, DestructorWaitsForRunningBlockingWorkAndDropsTimers) {
  // These outlive the inner scope because the blocking task writes its flag while the destructor
  // of rt is waiting for it.
  std::atomic<bool> blocking_finished{false};
  std::atomic<int> timer_ran{0};
  std::shared_ptr<core::Runtime::Periodic> outliving;
  {
    core::Runtime rt(2);
    std::atomic<bool> started{false};
    rt.spawn_blocking([&] {
      started = true;
      std::this_thread::sleep_for(100ms);
      blocking_finished = true;
    });
    outliving = rt.after(std::chrono::hours(1), [&] { ++timer_ran; });
    auto periodic = rt.every(0ms, 1ms, [] { return true; });
    for (int i = 0; i < 1000; ++i) rt.spawn([] { std::this_thread::sleep_for(std::chrono::microseconds(10)); });
    // Without this wait the destructor could begin before the blocking task runs, and the test
    // would not show that running work is waited for. It also means the task is done with started,
    // which is destroyed before rt.
    ASSERT_TRUE(eventually([&] { return started.load(); }));
  }
  EXPECT_TRUE(blocking_finished);
  EXPECT_EQ(timer_ran, 0);
  outliving->cancel();  // the handle outlives its runtime safely
}

TEST(Runtime, BlockingTaskMayWaitOnShortTaskDuringShutdown) {
  // Declared outside the scope, since it is written during the destructor. It becomes true only if
  // the workers still take short tasks while blocking work is unfinished; otherwise the wait ends
  // after 5s with false.
  std::atomic<bool> got{false};
  {
    core::Runtime rt(2);
    std::atomic<bool> started{false};
    rt.spawn_blocking([&] {
      started = true;
      std::this_thread::sleep_for(50ms);  // the destructor has begun by now
      std::promise<int> p;
      auto f = p.get_future();
      rt.spawn([&] { p.set_value(1); });
      got = f.wait_for(5s) == std::future_status::ready;
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
  }
  EXPECT_TRUE(got);
}

TEST(Runtime, ProcessWideAccessor) {
  // Relies on no runtime being registered yet; the other tests here never call set_runtime.
  EXPECT_THROW(core::runtime(), std::logic_error);
  {
    core::Runtime rt(1);
    core::set_runtime(&rt);
    EXPECT_EQ(&core::runtime(), &rt);
  }
  // Destroying the registered runtime must also clear the pointer, so that later callers get an
  // exception and not a dangling reference.
  EXPECT_THROW(core::runtime(), std::logic_error);
}

}  // namespace
