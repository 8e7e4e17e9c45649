#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/clock.h"

// A one-shot cancellation signal for work that runs on other threads: its owner cancels it once, every
// holder can test it, wait for it, or have a callback run when it fires. Copies share one signal, so a
// token handed to a request, a child-process read or a download is cancelled together with its owner's.
//
//   core::CancellationToken token;                 // the owner keeps one copy
//   worker.run(token);                             // the worker tests or awaits another
//   token.cancel();                                // from any thread, any number of times
//
// HTTP requests (core/http_client.h) and child-process reads (core/child_process.h) take a token and give up
// at once when it fires.
namespace core {

class CancellationToken {
 public:
  CancellationToken();

  // The first call fires the token: waiters wake and the registered callbacks run on this thread. Later
  // calls do nothing.
  void cancel() const;
  bool is_cancelled() const;

  // Blocks until the token fires.
  void wait() const;
  // Blocks until the token fires (true) or `timeout` has passed on `clock` (false). With a clock that tests
  // move by hand the wait notices the moved time within a few milliseconds.
  bool wait_for(std::chrono::milliseconds timeout, const Clock& clock = system_clock()) const;

  // Runs `callback` once when the token fires, or at once (on this thread) when it already has. Dropping
  // the handle unregisters the callback; a callback that is running finishes first.
  class Subscription;
  [[nodiscard]] Subscription on_cancel(std::function<void()> callback) const;

  // Tokens are equal when they are copies of one another.
  bool operator==(const CancellationToken& other) const { return state_ == other.state_; }

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class CancellationToken::Subscription {
 public:
  Subscription() = default;
  Subscription(std::shared_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

 private:
  void reset();
  std::shared_ptr<State> state_;
  std::uint64_t id_ = 0;
};

}  // namespace core
