/*
 * Runs the application's background work on two sets of threads. Short tasks and timer ticks run
 * on workers that drive one io_context, while blocking tasks go through a queue to a pool that
 * grows on demand and shrinks when idle. Timer state is shared between the caller's handle, the
 * pending wait and the runtime, so a handle may outlive the runtime. Shutdown depends on its
 * order: blocking pool, workers, timers, then the io_context.
 */
#include "core/runtime.h"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/processors.h"

namespace core {
namespace {

constexpr std::string_view kTarget = "app_lib::core::runtime";
constexpr std::size_t kMaxBlockingThreads = 256;
constexpr auto kIdleRetirement = std::chrono::seconds(10);

void run_guarded(const std::function<void()>& task, std::string_view kind) {
  // An escaping exception would end a worker thread (or the process); the task's failure stays its own.
  try {
    task();
  } catch (const std::exception& e) {
    log::error(kTarget, "{} task failed: {}", kind, e.what());
  } catch (...) {
    log::error(kTarget, "{} task failed with an unknown exception", kind);
  }
}

// The timer lives here rather than in the handle so that the runtime can destroy it before its io_context,
// whoever still holds the handle.
struct TimerState {
  // Guards the fields below, except that the tick itself is called with the mutex released.
  std::mutex mutex;
  std::optional<asio::steady_timer> timer;
  std::function<bool()> tick;
  std::chrono::milliseconds period{0};
  bool cancelled = false;
};

void arm(const std::shared_ptr<TimerState>& state);

void fire(const std::shared_ptr<TimerState>& state, const std::error_code& ec) {
  {
    std::lock_guard lock(state->mutex);
    // Cancelling a timer cannot recall a completion that is already queued, so the flag is tested
    // as well as the error code.
    if (ec || state->cancelled || !state->timer) return;
  }
  // Unlocked: the tick may cancel its own handle.
  bool again = false;
  // A tick that throws leaves `again` false, so the timer ends instead of repeating the failure.
  try {
    again = state->tick();
  } catch (const std::exception& e) {
    log::error(kTarget, "timer task failed: {}", e.what());
  } catch (...) {
    log::error(kTarget, "timer task failed with an unknown exception");
  }
  std::lock_guard lock(state->mutex);
  // Tested again because a cancel may have arrived while the tick ran unlocked.
  if (!again || state->cancelled || !state->timer) {
    state->cancelled = true;
    state->tick = nullptr;
    return;
  }
  // The period counts from the end of a tick, so the ticks of one timer never overlap: a 100 ms
  // period with a 30 ms tick starts about every 130 ms.
  state->timer->expires_after(state->period);
  arm(state);
}

// Called with state->mutex held.
void arm(const std::shared_ptr<TimerState>& state) {
  // The handler holds a shared reference, so the state lives as long as a wait is pending.
  state->timer->async_wait([state](const std::error_code& ec) { fire(state, ec); });
}

class PeriodicHandle final : public Runtime::Periodic {
 public:
  explicit PeriodicHandle(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
  // Dropping the last reference to the handle cancels the timer, so a caller must keep it for as
  // long as the ticks are wanted. Cancelling does not wait for a tick that is already running.
  ~PeriodicHandle() override { cancel(); }
  void cancel() override {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    if (state_->timer) state_->timer->cancel();
  }

 private:
  std::shared_ptr<TimerState> state_;
};

// A plain pointer that owns nothing; the destructor clears it if it still names that runtime.
std::atomic<Runtime*> g_runtime{nullptr};

}  // namespace

struct Runtime::Impl {
  // Declared first, so it is built before the work guard that needs its executor and destroyed
  // after the other members.
  asio::io_context io;
  // Keeps io.run() from returning while there is nothing to do.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::vector<std::thread> workers;

  // The blocking pool.
  std::mutex pool_mutex;
  std::condition_variable pool_ready;
  std::deque<std::function<void()>> queue;
  std::vector<std::thread> pool_threads;
  // Threads that have left pool_loop but still have to be joined; a thread cannot join itself, so
  // it leaves its id here.
  std::vector<std::thread::id> retired;
  // Threads waiting for work, including those notified that have not yet got the mutex back.
  std::size_t idle = 0;
  bool stopping = false;

  std::mutex timers_mutex;
  // Weak, so that this list does not keep finished timers alive.
  std::vector<std::weak_ptr<TimerState>> timers;

  void pool_loop() {
    std::unique_lock lock(pool_mutex);
    for (;;) {
      ++idle;
      bool woke = pool_ready.wait_for(lock, kIdleRetirement, [&] { return stopping || !queue.empty(); });
      --idle;
      // An empty queue ends the thread on shutdown or after the idle time. A queue with work is
      // served first even while stopping, which is how queued tasks still get done.
      if (queue.empty()) {
        if (stopping || !woke) break;
        continue;
      }
      auto task = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      run_guarded(task, "blocking");
      task = nullptr;  // the task's captures go before the thread waits again
      lock.lock();
    }
    retired.push_back(std::this_thread::get_id());
  }

  // Called with pool_mutex held; returns the threads that have finished so they can be joined unlocked.
  std::vector<std::thread> take_retired() {
    std::vector<std::thread> done;
    for (auto id : retired) {
      auto it = std::find_if(pool_threads.begin(), pool_threads.end(), [&](auto& t) { return t.get_id() == id; });
      if (it != pool_threads.end()) {
        done.push_back(std::move(*it));
        pool_threads.erase(it);
      }
    }
    retired.clear();
    return done;
  }

  std::shared_ptr<Periodic> add_timer(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                                      std::function<bool()> tick) {
    auto state = std::make_shared<TimerState>();
    state->tick = std::move(tick);
    state->period = period;
    {
      // With a short delay a worker may fire before arm() returns; holding the mutex makes it wait
      // until the setup is complete.
      std::lock_guard lock(state->mutex);
      state->timer.emplace(io, delay);
      arm(state);
    }
    std::lock_guard lock(timers_mutex);
    std::erase_if(timers, [](auto& w) { return w.expired(); });
    timers.push_back(state);
    return std::make_shared<PeriodicHandle>(std::move(state));
  }
};

Runtime::Runtime(unsigned worker_threads) : impl_(std::make_unique<Impl>()) {
  // Zero asks for an automatic count, with at least 2 so that one busy worker does not hold up the
  // rest.
  if (worker_threads == 0) worker_threads = std::max(2u, available_processors());
  for (unsigned i = 0; i < worker_threads; ++i) {
    impl_->workers.emplace_back([io = &impl_->io] { io->run(); });
  }
}

Runtime::~Runtime() {
  // The blocking pool goes first while the workers still run, so that a blocking task waiting on a short
  // task can finish. Work already queued is still done; new blocking work is refused from here on.
  std::vector<std::thread> pool;
  {
    std::lock_guard lock(impl_->pool_mutex);
    impl_->stopping = true;
    pool = std::move(impl_->pool_threads);
    impl_->pool_threads.clear();
  }
  impl_->pool_ready.notify_all();
  // Joined with pool_mutex released, since the threads need it to take their last tasks and to
  // leave.
  for (auto& t : pool) t.join();

  impl_->work.reset();
  // Short tasks that have not started by now are dropped, unlike queued blocking ones.
  impl_->io.stop();
  for (auto& t : impl_->workers) t.join();

  // The workers are joined, so no tick can be running. A handle that outlives the runtime finds no
  // timer and its cancel() merely sets the flag.
  std::lock_guard lock(impl_->timers_mutex);
  for (auto& weak : impl_->timers) {
    if (auto state = weak.lock()) {
      std::lock_guard state_lock(state->mutex);
      state->cancelled = true;
      state->timer.reset();
      state->tick = nullptr;
    }
  }
  Runtime* self = this;
  // Clears the global only if it still points here, so a runtime registered since then stays in
  // place.
  g_runtime.compare_exchange_strong(self, nullptr);
}

// Handlers posted straight to this context bypass run_guarded and must not throw: an exception
// leaving io.run() would end the process.
asio::io_context& Runtime::io() { return impl_->io; }

void Runtime::spawn(std::function<void()> task) {
  asio::post(impl_->io, [task = std::move(task)] { run_guarded(task, "short"); });
}

void Runtime::spawn_blocking(std::function<void()> task) {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(impl_->pool_mutex);
    if (impl_->stopping) {
      log::warn(kTarget, "blocking task refused: the runtime is stopping");
      return;
    }
    impl_->queue.push_back(std::move(task));
    done = impl_->take_retired();
    // Compares waiting tasks with waiting threads: with one idle thread, a second queued task
    // makes 2 > 1 and starts another. At the thread limit tasks simply stay queued.
    if (impl_->queue.size() > impl_->idle && impl_->pool_threads.size() < kMaxBlockingThreads) {
      impl_->pool_threads.emplace_back([impl = impl_.get()] { impl->pool_loop(); });
    }
  }
  impl_->pool_ready.notify_one();
  // Joined outside the lock so that other callers and the pool are not held up.
  for (auto& t : done) t.join();
}

std::shared_ptr<Runtime::Periodic> Runtime::every(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                                                  std::function<bool()> tick) {
  return impl_->add_timer(delay, period, std::move(tick));
}

std::shared_ptr<Runtime::Periodic> Runtime::after(std::chrono::milliseconds delay, std::function<void()> task) {
  // Returning false makes the timer fire once, so the zero period is never used.
  return impl_->add_timer(delay, std::chrono::milliseconds(0), [task = std::move(task)] {
    task();
    return false;
  });
}

void set_runtime(Runtime* runtime) { g_runtime = runtime; }

Runtime& runtime() {
  Runtime* current = g_runtime.load();
  if (!current) throw std::logic_error("the runtime has not been started");
  return *current;
}

}  // namespace core
