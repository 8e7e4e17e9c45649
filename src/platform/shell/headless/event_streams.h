#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The open Server-Sent-Event streams, one per page connection, each bound to a window label.
namespace platform::shell::headless {

class EventStream {
 public:
  explicit EventStream(std::string window) : window_(std::move(window)) {}
  const std::string& window() const { return window_; }

  void push(std::string frame);
  void close();
  // The next frames, waiting at most `wait`; empty when the wait ran out. nullopt once closed.
  std::optional<std::string> next(std::chrono::milliseconds wait);

 private:
  const std::string window_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> frames_;
  bool closed_ = false;
};

class EventStreams {
 public:
  std::shared_ptr<EventStream> open(const std::string& window);
  void remove(const std::shared_ptr<EventStream>& stream);
  // One `data:` frame of {"event","id","payload"} to every stream, or to the streams of one window.
  void publish(const std::optional<std::string>& window, const std::string& frame);
  void close_all();
  std::size_t count() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<EventStream>> streams_;
  bool closed_ = false;
};

}  // namespace platform::shell::headless
