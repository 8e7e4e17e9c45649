#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

// The asynchronous runtime: one io_context on a few worker threads for short tasks and timers, and a
// growing pool for work that blocks (command bodies, file and network I/O, inference).
namespace core {

class Runtime {
 public:
  explicit Runtime(unsigned worker_threads = 0);  // 0: one per core, at least 2
  ~Runtime();                                       // stops the workers and joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io();

  // Short, non-blocking work on the worker threads.
  void spawn(std::function<void()> task);
  // Work that may block for long; threads are added on demand and retire when idle.
  void spawn_blocking(std::function<void()> task);

  template <class F>
  auto run_blocking(F&& f) -> std::future<decltype(f())> {
    auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::forward<F>(f));
    auto future = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return future;
  }

  // Calls tick after `delay`, then every `period` until tick returns false or the handle is dropped.
  class Periodic;
  std::shared_ptr<Periodic> every(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                                  std::function<bool()> tick);
  // Calls task once after `delay` unless the handle is cancelled first.
  std::shared_ptr<Periodic> after(std::chrono::milliseconds delay, std::function<void()> task);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

class Runtime::Periodic {
 public:
  virtual ~Periodic() = default;
  virtual void cancel() = 0;
};

// The application's runtime, installed by the app at start-up (and cleared by the runtime's destructor);
// runtime() throws std::logic_error while none is installed.
void set_runtime(Runtime* runtime);
Runtime& runtime();

}  // namespace core
