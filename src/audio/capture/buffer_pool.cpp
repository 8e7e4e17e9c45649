/*
 * Empties and counts the stored sample buffers, taking the one mutex in both calls so that neither
 * sees the deque mid-change.
 */
#include "audio/capture/buffer_pool.h"

namespace audio::capture {

AudioBufferPool::AudioBufferPool(std::size_t max_buffers, std::size_t buffer_size)
    : max_buffers_(max_buffers), buffer_size_(buffer_size) {}

void AudioBufferPool::clear() {
  std::lock_guard lock(mutex_);
  pool_.clear();
}

std::size_t AudioBufferPool::size() const {
  std::lock_guard lock(mutex_);
  return pool_.size();
}

}  // namespace audio::capture
