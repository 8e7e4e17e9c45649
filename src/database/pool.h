#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/clock.h"
#include "database/error.h"
#include "database/sqlite.h"
#include "database/token_counts.h"

// The connection pool of the meeting database. A repository borrows a connection for one statement or one
// transaction and gives it back by letting the guard go out of scope:
//
//   auto conn = pool.acquire();
//   if (!conn) return std::unexpected(conn.error());
//   auto tx = database::Transaction::begin(**conn);
//   ...
//   return tx->commit();
//
// Requests are served in arrival order; a request that finds no connection free waits while others are
// served, and fails with the pool's time-out text once `acquire_timeout` passes with no connection handed out.
namespace database {

struct PoolOptions {
  std::size_t max_connections = 10;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds idle_timeout{10 * 60'000};  // an idle connection is closed after this
  std::chrono::milliseconds max_lifetime{30 * 60'000};  // a connection is retired after this
  int busy_timeout_ms = 5000;
  const core::Clock* clock = nullptr;  // for the idle and lifetime limits; null: the system clock
};

namespace detail {
struct PoolState;
}

// A borrowed connection; returns to its pool when destroyed. A connection handed back inside an open
// transaction is rolled back first, so the next borrower never inherits half a write.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection& operator*() { return *connection_; }
  Connection* operator->() { return connection_.get(); }

 private:
  friend class Pool;
  PooledConnection(std::shared_ptr<detail::PoolState> pool, std::unique_ptr<Connection> connection,
                   std::chrono::steady_clock::time_point created)
      : pool_(std::move(pool)), connection_(std::move(connection)), created_(created) {}
  void release();
  std::shared_ptr<detail::PoolState> pool_;
  std::unique_ptr<Connection> connection_;
  std::chrono::steady_clock::time_point created_;
};

class Pool {
 public:
  // Opens the first connection at once (within the acquire time-out) to prove that the file opens, and keeps
  // it idle. Connections never create the file and always enforce foreign keys.
  static Result<std::shared_ptr<Pool>> open(const std::filesystem::path& path, PoolOptions options = {});

  ~Pool();  // closes the pool without waiting
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  Result<PooledConnection> acquire();
  // A connection at once, or none: while requests wait for one, while all are borrowed, or when opening
  // one fails. For work that can do without (help that only speeds up what the caller would do anyway).
  std::optional<PooledConnection> try_acquire();

  // Runs one statement on a borrowed connection; answers the rows changed.
  template <class... A>
  Result<std::uint64_t> execute(std::string_view sql, const A&... args) {
    auto conn = acquire();
    if (!conn) return std::unexpected(conn.error());
    return (*conn)->execute(sql, args...);
  }

  // From now on every acquire fails at once with the closed-pool text; idle connections are closed, and the
  // call waits until every borrowed connection has come back (at most `wait_limit` when given). Answers
  // false when the wait limit passed with connections still out; those are closed when they come back.
  bool close(std::optional<std::chrono::milliseconds> wait_limit = std::nullopt);
  bool is_closed() const;

  std::size_t size() const;  // open connections, idle and borrowed
  std::size_t idle_count() const;
  std::size_t waiting() const;  // requests queued for a connection
  const std::filesystem::path& path() const;

  // The ranking's token counts of this database, shared by its connections, which it watches.
  TokenCounts& token_counts();

 private:
  explicit Pool(std::shared_ptr<detail::PoolState> state) : state_(std::move(state)) {}
  Result<PooledConnection> hand_out(std::unique_lock<std::mutex>& lock);
  std::shared_ptr<detail::PoolState> state_;
};

}  // namespace database
