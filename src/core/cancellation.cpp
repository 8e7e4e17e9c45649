#include "core/cancellation.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "core/clock_sleepers.h"

namespace core {
namespace {

// How often a wait on a clock other than the real one looks at that clock.
constexpr std::chrono::milliseconds kClockSlice{5};

}  // namespace

struct CancellationToken::State {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t next_id = 1;
  // The callback being run by cancel(), so that a handle dropped meanwhile waits for it to end.
  std::uint64_t running_id = 0;
  std::thread::id running_on;
  std::condition_variable callback_done;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
  std::unique_lock lock(state_->mutex);
  if (state_->cancelled.exchange(true)) return;
  state_->changed.notify_all();
  // Callbacks run without the lock, one after another, so that one may drop other subscriptions.
  while (!state_->callbacks.empty()) {
    auto node = state_->callbacks.extract(state_->callbacks.begin());
    state_->running_id = node.key();
    state_->running_on = std::this_thread::get_id();
    lock.unlock();
    node.mapped()();
    lock.lock();
    state_->running_id = 0;
    state_->callback_done.notify_all();
  }
}

bool CancellationToken::is_cancelled() const { return state_->cancelled.load(); }

void CancellationToken::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->cancelled.load(); });
}

bool CancellationToken::wait_for(std::chrono::milliseconds timeout, const Clock& clock) const {
  const auto deadline = clock.steady_now() + timeout;
  const bool real_time = &clock == &system_clock();
  std::optional<SleepMark> asleep;
  if (!real_time) asleep.emplace(clock);
  std::unique_lock lock(state_->mutex);
  for (;;) {
    if (state_->cancelled.load()) return true;
    const auto now = clock.steady_now();
    if (now >= deadline) return false;
    auto slice = std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline - now);
    if (!real_time) slice = std::min<std::chrono::steady_clock::duration>(slice, kClockSlice);
    state_->changed.wait_for(lock, slice);
  }
}

CancellationToken::Subscription CancellationToken::on_cancel(std::function<void()> callback) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled.load()) {
      const auto id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(callback));
      return Subscription(state_, id);
    }
  }
  callback();
  return {};
}

CancellationToken::Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationToken::Subscription& CancellationToken::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancellationToken::Subscription::~Subscription() { reset(); }

void CancellationToken::Subscription::reset() {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->callbacks.erase(id_);
  // A callback that cancel() is running on another thread may still use what its owner is about to free.
  state_->callback_done.wait(
      lock, [&] { return state_->running_id != id_ || state_->running_on == std::this_thread::get_id(); });
  lock.unlock();
  state_.reset();
  id_ = 0;
}

}  // namespace core
