/*
 * Hands event frames from publishing threads to the threads that write them out to pages.
 * EventStreams::publish pushes a frame into each matching stream's queue, and a waiting next()
 * wakes and takes the whole backlog as one string. Locks nest one way: the list's mutex first,
 * then a stream's.
 */
#include "platform/shell/headless/event_streams.h"

#include <algorithm>

namespace platform::shell::headless {

// A page that stops reading must not grow the server without bound; it loses its oldest events.
constexpr std::size_t kMaxQueuedFrames = 10'000;

void EventStream::push(std::string frame) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // With 10'000 frames queued, the next push drops the front one, so the size stays at 10'000.
    if (frames_.size() >= kMaxQueuedFrames) frames_.pop_front();
    frames_.push_back(std::move(frame));
  }
  ready_.notify_one();
}

void EventStream::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::optional<std::string> EventStream::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, wait, [&] { return closed_ || !frames_.empty(); });
  // Closing wins over queued frames: any not yet taken are never delivered.
  if (closed_) return std::nullopt;
  std::string out;
  while (!frames_.empty()) {
    out += frames_.front();
    frames_.pop_front();
  }
  return out;
}

std::shared_ptr<EventStream> EventStreams::open(const std::string& window) {
  auto stream = std::make_shared<EventStream>(window);
  std::lock_guard lock(mutex_);
  if (closed_) {
    // After close_all the caller still gets a stream, but its first next() returns nullopt and the
    // list stays empty.
    stream->close();
  } else {
    streams_.push_back(stream);
  }
  return stream;
}

void EventStreams::remove(const std::shared_ptr<EventStream>& stream) {
  std::lock_guard lock(mutex_);
  std::erase(streams_, stream);
}

void EventStreams::publish(const std::optional<std::string>& window, const std::string& frame) {
  std::lock_guard lock(mutex_);
  for (const auto& stream : streams_) {
    if (!window || stream->window() == *window) stream->push(frame);
  }
}

void EventStreams::close_all() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (const auto& stream : streams_) stream->close();
  streams_.clear();
}

std::size_t EventStreams::count() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

}  // namespace platform::shell::headless
