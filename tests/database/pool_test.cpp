#include "database/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "database/test_support.h"

namespace database {
namespace {

using namespace std::chrono_literals;

class PoolTest : public ::testing::Test {
 protected:
  PoolTest() {
    OpenOptions create;
    create.create = true;
    auto conn = Connection::open(file, create);
    EXPECT_TRUE(
        conn->execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE parent (id TEXT PRIMARY KEY);"
                            "CREATE TABLE child (parent_id TEXT REFERENCES parent(id) ON DELETE CASCADE)"));
  }

  std::shared_ptr<Pool> open(std::chrono::milliseconds timeout) {
    PoolOptions options;
    options.acquire_timeout = timeout;
    auto pool = Pool::open(file, options);
    EXPECT_TRUE(pool) << pool.error().text();
    return *pool;
  }

  std::vector<PooledConnection> hold(Pool& pool, int n) {
    std::vector<PooledConnection> held;
    for (int i = 0; i < n; ++i) {
      auto conn = pool.acquire();
      EXPECT_TRUE(conn) << conn.error().text();
      held.push_back(std::move(*conn));
    }
    return held;
  }

  testing::TempDir dir;
  std::filesystem::path file = dir / "pool.sqlite";
};

// The pool's connections watch their commits with a log hook of their own, which takes the place of
// SQLite's automatic checkpoint: the log is still merged into the file once it holds a thousand pages.
TEST_F(PoolTest, TheLogIsMergedIntoTheFileAsItGrows) {
  auto pool = open(5s);
  const auto size = [&] { return std::filesystem::file_size(file); };
  const auto before = size();
  auto conn = pool->acquire();
  ASSERT_TRUE((*conn)->execute_batch("CREATE TABLE big (text TEXT)"));
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE((*conn)->execute("INSERT INTO big VALUES (?)", std::string(20'000, static_cast<char>('a' + i % 26))));
  EXPECT_GT(size(), before + 4'000'000);
  EXPECT_LT(std::filesystem::file_size(file.string() + "-wal"), 8'000'000u);
}

TEST_F(PoolTest, TheEleventhRequestTimesOut) {
  auto pool = open(300ms);
  auto held = hold(*pool, 10);
  EXPECT_EQ(pool->size(), 10u);
  const auto started = std::chrono::steady_clock::now();
  auto eleventh = pool->acquire();
  ASSERT_FALSE(eleventh);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(eleventh.error().text(), "pool timed out while waiting for an open connection");

  held.pop_back();
  EXPECT_TRUE(pool->acquire());
}

TEST_F(PoolTest, TryAcquireTakesAFreeConnectionOrNoneAtOnce) {
  auto pool = open(20s);
  auto held = hold(*pool, 9);
  auto tenth = pool->try_acquire();  // opened in the last free slot
  ASSERT_TRUE(tenth);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(pool->try_acquire());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  held.pop_back();
  EXPECT_TRUE(pool->try_acquire());  // the idle one
  pool->close(0ms);
  held.clear();
  EXPECT_FALSE(pool->try_acquire());
}

TEST_F(PoolTest, WaitingRequestsAreServedInArrivalOrder) {
  auto pool = open(20s);
  auto held = hold(*pool, 10);
  std::mutex mutex;
  std::vector<int> served;
  std::vector<PooledConnection> kept;  // each waiter keeps what it got, so one release serves one waiter
  const auto served_count = [&] {
    std::lock_guard lock(mutex);
    return served.size();
  };
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      auto conn = pool->acquire();
      ASSERT_TRUE(conn);
      std::lock_guard lock(mutex);
      served.push_back(i);
      kept.push_back(std::move(*conn));
    });
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (pool->waiting() != static_cast<std::size_t>(i + 1) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
  }
  for (std::size_t released = 1; released <= 5; ++released) {
    held.pop_back();
    // Bounded, so a waiter that failed reports here instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (served_count() < released && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(served_count(), released);
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4}));
}

// Requests that wait longer than the time-out in all, while the one connection goes from one to the next,
// are served in turn: only a line that does not move times out (as TheEleventhRequestTimesOut shows).
TEST_F(PoolTest, ALineThatMovesWaitsPastTheTimeOut) {
  PoolOptions options;
  options.max_connections = 1;
  options.acquire_timeout = 1s;
  auto pool = Pool::open(file, options);
  ASSERT_TRUE(pool) << pool.error().text();
  constexpr int kRequests = 12;
  std::atomic<int> served{0};
  std::vector<std::thread> requests;
  for (int i = 0; i < kRequests; ++i) {
    requests.emplace_back([&] {
      auto conn = (*pool)->acquire();
      ASSERT_TRUE(conn) << conn.error().text();
      ++served;
      std::this_thread::sleep_for(250ms);  // 12 × 250 ms: three times the time-out before the last is served
    });
  }
  for (auto& request : requests) request.join();
  EXPECT_EQ(served.load(), kRequests);
}

// Many writers at once, each a long transaction, with an engine time-out far shorter than the wait they
// face: they queue for the file and each gets its turn, instead of some answering "database is locked".
TEST_F(PoolTest, ParallelWriteTransactionsQueueInsteadOfTimingOut) {
  PoolOptions options;
  options.busy_timeout_ms = 50;
  options.acquire_timeout = 120s;
  auto pool = Pool::open(file, options);
  ASSERT_TRUE(pool) << pool.error().text();
  constexpr int kWriters = 40;
  std::atomic<int> committed{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      auto fail = [&](const Error& error) {
        std::lock_guard lock(failures_mutex);
        failures.push_back(error.text());
      };
      auto conn = (*pool)->acquire();
      if (!conn) return fail(conn.error());
      auto tx = Transaction::begin(**conn);
      if (!tx) return fail(tx.error());
      for (int row = 0; row < 1000; ++row) {
        if (auto done = (*conn)->execute("INSERT INTO parent (id) VALUES (?)", std::to_string(w * 1000 + row)); !done)
          return fail(done.error());
      }
      std::this_thread::sleep_for(5ms);  // longer than the engine waits, summed over the writers before it
      if (auto done = tx->commit(); !done) return fail(done.error());
      ++committed;
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
  EXPECT_EQ(committed.load(), kWriters);
  auto conn = (*pool)->acquire();
  auto rows = (*conn)->fetch_one<std::int64_t>("SELECT COUNT(*) FROM parent",
                                               [](Row& row) { return Result<std::int64_t>(row.int64_at(0)); });
  EXPECT_EQ(rows.value_or(-1), kWriters * 1000);
}

// A thread that writes on one connection and then on another to the same file is not made to wait for its
// own turn: the second write meets the file's lock and fails after the engine's time-out, as it always did.
TEST_F(PoolTest, ASecondWriteOnTheSameThreadIsNotQueuedBehindItself) {
  PoolOptions options;
  options.busy_timeout_ms = 50;
  auto pool = Pool::open(file, options);
  ASSERT_TRUE(pool);
  auto first = (*pool)->acquire();
  auto second = (*pool)->acquire();
  ASSERT_TRUE(first && second);
  auto outer = Transaction::begin(**first);
  ASSERT_TRUE(outer);
  const auto started = std::chrono::steady_clock::now();
  auto inner = Transaction::begin(**second);
  EXPECT_FALSE(inner);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(outer->commit());
  EXPECT_TRUE(Transaction::begin(**second)) << "the turn came back with the commit";
}

TEST_F(PoolTest, EveryConnectionEnforcesForeignKeys) {
  auto pool = open(1s);
  auto held = hold(*pool, 3);
  for (auto& conn : held) {
    EXPECT_EQ(testing::count(*conn, "PRAGMA foreign_keys"), 1);
    auto orphan = conn->execute("INSERT INTO child VALUES ('nobody')");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().text(), "error returned from database: (code: 787) FOREIGN KEY constraint failed");
  }
}

TEST_F(PoolTest, AConnectionReturnedInsideATransactionIsRolledBack) {
  auto pool = open(1s);
  {
    auto conn = pool->acquire();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute_batch("BEGIN; INSERT INTO parent VALUES ('p');"));
  }
  auto conn = pool->acquire();
  ASSERT_TRUE(conn);
  EXPECT_FALSE((*conn)->in_transaction());
  EXPECT_EQ(testing::count(**conn, "SELECT COUNT(*) FROM parent"), 0);
}

TEST_F(PoolTest, CloseRefusesNewRequestsAndWaitsForBorrowedOnes) {
  auto pool = open(5s);
  auto held = hold(*pool, 1);
  std::atomic<bool> given_back = false;
  std::thread user([&] {
    std::this_thread::sleep_for(150ms);
    given_back = true;
    held.clear();
  });
  EXPECT_TRUE(pool->close());
  EXPECT_TRUE(given_back);
  user.join();
  EXPECT_EQ(pool->size(), 0u);
  auto late = pool->acquire();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "attempted to acquire a connection on a closed pool");
}

TEST_F(PoolTest, CloseWithALimitGivesUpOnAConnectionThatStaysOut) {
  auto pool = open(5s);
  auto held = hold(*pool, 1);
  EXPECT_FALSE(pool->close(50ms));
  held.clear();
  EXPECT_EQ(pool->size(), 0u);
}

TEST_F(PoolTest, AWaiterIsReleasedByClose) {
  auto pool = open(20s);
  auto held = hold(*pool, 10);
  std::optional<Error> failure;
  std::thread waiter([&] {
    auto conn = pool->acquire();
    if (!conn) failure = conn.error();
  });
  while (pool->waiting() == 0) std::this_thread::sleep_for(1ms);
  std::thread closer([&] { pool->close(); });
  waiter.join();
  held.clear();
  closer.join();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, ErrorKind::pool_closed);
}

}  // namespace
}  // namespace database
