#include "database/pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "database/fts_rank.h"

namespace database {
namespace detail {

struct PoolState {
  using Steady = std::chrono::steady_clock;

  std::filesystem::path path;
  PoolOptions options;
  TokenCounts token_counts;

  mutable std::mutex mutex;
  std::condition_variable changed;

  struct Idle {
    std::unique_ptr<Connection> connection;
    Steady::time_point created;
    Steady::time_point idle_since;
  };
  std::deque<Idle> idle;  // most recently returned at the back
  std::size_t open = 0;   // idle + borrowed + being opened
  std::size_t borrowed = 0;
  bool closed = false;
  std::uint64_t next_ticket = 0;
  std::deque<std::uint64_t> queue;  // tickets of waiting requests, in arrival order
  std::uint64_t handed = 0;         // connections handed out so far: the line moving

  Steady::time_point now() const { return options.clock->steady_now(); }

  bool expired(const Idle& entry, Steady::time_point at) const {
    return at - entry.idle_since >= options.idle_timeout || at - entry.created >= options.max_lifetime;
  }

  // Takes the idle connections past their limits out of the pool; the caller closes them unlocked.
  std::vector<Idle> take_expired_locked(Steady::time_point at) {
    std::vector<Idle> stale;
    for (auto it = idle.begin(); it != idle.end();) {
      if (expired(*it, at)) {
        stale.push_back(std::move(*it));
        it = idle.erase(it);
        --open;
      } else {
        ++it;
      }
    }
    return stale;
  }

  Result<std::unique_ptr<Connection>> connect() {
    OpenOptions open_options;
    open_options.create = false;
    open_options.foreign_keys = true;
    open_options.busy_timeout_ms = options.busy_timeout_ms;
    // The log is merged by the explicit checkpoint at exit; see OpenOptions.
    open_options.checkpoint_on_close = false;
    auto connection = Connection::open(path, open_options);
    if (!connection) return std::unexpected(connection.error());
    // Searches read pages all over a large index: mapped, they come straight from the system's file cache,
    // shared by every connection, instead of being copied into each connection's small page cache.
    if (auto mapped = connection->execute_batch("PRAGMA mmap_size = 1073741824"); !mapped)
      return std::unexpected(mapped.error());
    if (auto ranked = register_fts_rank(*connection); !ranked) return std::unexpected(ranked.error());
    if (auto watched = token_counts.watch(*connection); !watched) return std::unexpected(watched.error());
    return std::make_unique<Connection>(std::move(*connection));
  }
};

}  // namespace detail

namespace {

// A connection left inside a transaction, or one that no longer answers, is not handed out again.
bool alive(Connection& connection) {
  if (connection.in_transaction()) return false;
  return connection.execute_batch("SELECT 1").has_value();
}

}  // namespace

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::move(other.pool_);
    connection_ = std::move(other.connection_);
    created_ = other.created_;
  }
  return *this;
}

PooledConnection::~PooledConnection() { release(); }

void PooledConnection::release() {
  if (!pool_ || !connection_) return;
  if (connection_->in_transaction()) (void)connection_->execute_batch("ROLLBACK");
  auto& state = *pool_;
  std::unique_ptr<Connection> to_close;
  {
    std::lock_guard lock(state.mutex);
    --state.borrowed;
    const auto now = state.now();
    if (state.closed || now - created_ >= state.options.max_lifetime || connection_->in_transaction()) {
      to_close = std::move(connection_);
      --state.open;
    } else {
      state.idle.push_back({std::move(connection_), created_, now});
    }
  }
  state.changed.notify_all();
  to_close.reset();
  pool_.reset();
}

Result<std::shared_ptr<Pool>> Pool::open(const std::filesystem::path& path, PoolOptions options) {
  if (!options.clock) options.clock = &core::system_clock();
  if (options.max_connections == 0) options.max_connections = 1;
  auto state = std::make_shared<detail::PoolState>();
  state->path = path;
  state->options = options;
  auto first = state->connect();
  if (!first) return std::unexpected(first.error());
  const auto now = state->now();
  state->idle.push_back({std::move(*first), now, now});
  state->open = 1;
  return std::shared_ptr<Pool>(new Pool(std::move(state)));
}

TokenCounts& Pool::token_counts() { return state_->token_counts; }

Pool::~Pool() {
  std::deque<detail::PoolState::Idle> idle;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->open -= state_->idle.size();
    idle.swap(state_->idle);
  }
  state_->changed.notify_all();
}

Result<PooledConnection> Pool::acquire() {
  auto& state = *state_;
  auto deadline = std::chrono::steady_clock::now() + state.options.acquire_timeout;
  std::unique_lock lock(state.mutex);
  if (state.closed) return std::unexpected(Error::pool_closed());

  const std::uint64_t ticket = state.next_ticket++;
  state.queue.push_back(ticket);
  const auto my_turn = [&] {
    return state.closed ||
           (state.queue.front() == ticket && (!state.idle.empty() || state.open < state.options.max_connections));
  };
  // A pool that handed a connection out meanwhile is busy, not stuck: the wait goes on while the line moves.
  for (std::uint64_t seen = state.handed; !state.changed.wait_until(lock, deadline, my_turn);) {
    if (state.handed != seen) {
      seen = state.handed;
      deadline = std::chrono::steady_clock::now() + state.options.acquire_timeout;
      continue;
    }
    state.queue.erase(std::find(state.queue.begin(), state.queue.end(), ticket));
    lock.unlock();
    state.changed.notify_all();  // the next request may be servable now
    return std::unexpected(Error::pool_timed_out());
  }
  state.queue.erase(std::find(state.queue.begin(), state.queue.end(), ticket));
  if (state.closed) {
    lock.unlock();
    state.changed.notify_all();
    return std::unexpected(Error::pool_closed());
  }

  return hand_out(lock);
}

std::optional<PooledConnection> Pool::try_acquire() {
  std::unique_lock lock(state_->mutex);
  auto& state = *state_;
  if (state.closed || !state.queue.empty()) return std::nullopt;
  if (state.idle.empty() && state.open >= state.options.max_connections) return std::nullopt;
  auto handed = hand_out(lock);
  if (!handed) return std::nullopt;
  return std::move(*handed);
}

// With the lock held and a connection free (idle, or a slot to open one in): takes it and unlocks.
Result<PooledConnection> Pool::hand_out(std::unique_lock<std::mutex>& lock) {
  auto& state = *state_;
  auto stale = state.take_expired_locked(state.now());
  std::optional<detail::PoolState::Idle> reused;
  if (!state.idle.empty()) {
    reused = std::move(state.idle.back());
    state.idle.pop_back();
  } else {
    ++state.open;  // reserve the slot before opening outside the lock
  }
  ++state.borrowed;
  ++state.handed;
  lock.unlock();
  state.changed.notify_all();
  stale.clear();

  if (reused && alive(*reused->connection)) {
    return PooledConnection(state_, std::move(reused->connection), reused->created);
  }
  reused.reset();  // a dead connection is replaced by a fresh one in the same slot
  auto fresh = state.connect();
  if (!fresh) {
    {
      std::lock_guard relock(state.mutex);
      --state.open;
      --state.borrowed;
    }
    state.changed.notify_all();
    return std::unexpected(fresh.error());
  }
  return PooledConnection(state_, std::move(*fresh), state.now());
}

bool Pool::close(std::optional<std::chrono::milliseconds> wait_limit) {
  auto& state = *state_;
  std::deque<detail::PoolState::Idle> idle;
  {
    std::lock_guard lock(state.mutex);
    state.closed = true;
    state.open -= state.idle.size();
    idle.swap(state.idle);
  }
  state.changed.notify_all();
  idle.clear();

  std::unique_lock lock(state.mutex);
  const auto returned = [&] { return state.borrowed == 0; };
  if (!wait_limit) {
    state.changed.wait(lock, returned);
    return true;
  }
  return state.changed.wait_for(lock, *wait_limit, returned);
}

bool Pool::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

std::size_t Pool::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

std::size_t Pool::idle_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle.size();
}

std::size_t Pool::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

const std::filesystem::path& Pool::path() const { return state_->path; }

}  // namespace database
