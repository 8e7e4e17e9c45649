/*
 * Keeps float buffers in a mutex-guarded deque, beside two limits set once at construction; their
 * getters therefore read without the lock.
 */
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace audio::capture {

// A bounded store of reusable sample buffers.
class AudioBufferPool {
 public:
  AudioBufferPool(std::size_t max_buffers, std::size_t buffer_size);
  void clear();
  std::size_t size() const;
  std::size_t max_buffers() const { return max_buffers_; }
  std::size_t buffer_size() const { return buffer_size_; }

 private:
  // Mutable so that the const size() can lock it.
  mutable std::mutex mutex_;
  std::deque<std::vector<float>> pool_;
  std::size_t max_buffers_;
  std::size_t buffer_size_;
};

}  // namespace audio::capture
