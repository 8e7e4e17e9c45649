/*
 * Moves system audio from the layer's callback thread to one reader through a ring, with a
 * condition variable to wake the reader. start() wires the device stream to push(), and read()
 * hands out samples until the tap ends. Termination and interruption are flags that read() looks
 * at only once the ring is empty, so samples captured earlier come out first.
 */
#include "audio/capture/capture_tap.h"

#include <algorithm>

#include "core/log.h"

namespace audio::capture {
namespace aio = platform::audio_io;

namespace {
constexpr std::string_view kTarget = "app_lib::audio::capture::system_tap";
}

// The extra slot is never filled: equal indexes mean empty, and a full ring would otherwise look
// the same.
SampleRing::SampleRing(std::size_t capacity) : buffer_(capacity + 1) {}

std::size_t SampleRing::push(std::span<const float> samples) {
  const std::size_t size = buffer_.size();
  std::size_t head = head_.load(std::memory_order_relaxed);
  const std::size_t tail = tail_.load(std::memory_order_acquire);
  // With 5 slots, head 3 and tail 1, this is (1 + 5 - 3 - 1) % 5 = 2 free. Samples beyond the free
  // room are dropped from the end of the input.
  const std::size_t free = (tail + size - head - 1) % size;
  const std::size_t count = std::min(free, samples.size());
  for (std::size_t i = 0; i < count; ++i) {
    buffer_[head] = samples[i];
    head = head + 1 == size ? 0 : head + 1;
  }
  // The release store comes after the copies, so a consumer that sees the new head also sees the
  // samples behind it.
  head_.store(head, std::memory_order_release);
  return count;
}

std::size_t SampleRing::pop(std::span<float> out) {
  const std::size_t size = buffer_.size();
  std::size_t tail = tail_.load(std::memory_order_relaxed);
  const std::size_t head = head_.load(std::memory_order_acquire);
  // For the same 5 slots, head 3 and tail 1, this is (3 + 5 - 1) % 5 = 2 samples ready.
  const std::size_t available = (head + size - tail) % size;
  const std::size_t count = std::min(available, out.size());
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = buffer_[tail];
    tail = tail + 1 == size ? 0 : tail + 1;
  }
  // Moved only after the copy, because the producer may overwrite the slots as soon as it sees the
  // new tail.
  tail_.store(tail, std::memory_order_release);
  return count;
}

SystemAudioTap::SystemAudioTap(std::uint32_t sample_rate) : sample_rate_(sample_rate) {}

std::unique_ptr<SystemAudioTap> SystemAudioTap::detached(std::uint32_t sample_rate) {
  return std::unique_ptr<SystemAudioTap>(new SystemAudioTap(sample_rate));
}

std::expected<std::unique_ptr<SystemAudioTap>, std::string> SystemAudioTap::start(aio::Host& host,
                                                                                  LossCallback on_loss) {
  core::log::info(kTarget, "🎙️ Tap: Reading the system audio source...");
  auto source = host.system_audio_source();
  if (!source) {
    core::log::error(kTarget, "❌ Tap: Failed to get default output device: {}", source.error());
    return std::unexpected("Failed to get default output device: " + source.error());
  }
  auto& [device, config] = *source;
  // Declared before the stream, so that on an early return the stream and its callbacks go before
  // the tap they point to.
  std::unique_ptr<SystemAudioTap> tap(new SystemAudioTap(config.sample_rate));
  tap->device_name_ = device.name;
  // The callbacks keep a plain pointer; it stays valid when the unique_ptr is moved to the caller,
  // as the object itself doesn't move.
  SystemAudioTap* self = tap.get();
  // Everything the computer plays: the stream moves with the default output, as the tap takes every
  // process's sound wherever it goes.
  auto stream = host.build_default_output_stream(
      config, [self](const aio::SampleBlock& block) { self->push(block.as<float>()); },
      [self, on_loss](const aio::StreamError& error) {
        core::log::warn(kTarget, "Tap stream error: {}", error.message);
        // A sound server that went away is waited for: its reader tells it after the samples before it.
        if (error.kind == aio::StreamError::Kind::ServerInterrupted) return self->interrupt();
        if (on_loss) on_loss(error);
        self->terminate();
      });
  if (!stream) {
    core::log::error(kTarget, "❌ Tap: Failed to create the tap stream: {}", stream.error());
    return std::unexpected("Failed to create the tap stream: " + stream.error());
  }
  if (auto played = (*stream)->play(); !played) {
    core::log::error(kTarget, "❌ Tap: Failed to start device: {}", played.error());
    return std::unexpected("Failed to start device: " + played.error());
  }
  tap->stream_ = std::move(*stream);
  core::log::info(kTarget, "✅ Tap: system audio of '{}' at {} Hz", device.name, config.sample_rate);
  return tap;
}

// No waiting reader is woken here, so reading must be over before the tap is destroyed; TapTask
// joins its thread first.
SystemAudioTap::~SystemAudioTap() {
  core::log::info(kTarget, "CoreAudioStream dropped, signaling termination");
  should_terminate_.store(true);
  stream_.reset();
}

void SystemAudioTap::push(std::span<const float> samples) {
  const std::size_t written = ring_.push(samples);
  if (written < samples.size()) {
    // fetch_add answers the count before this callback, so ten overflows in a row pass and the
    // eleventh ends the tap. One callback that fits whole sets the count back to 0.
    if (overflow_count_.fetch_add(1) >= kTapOverflowLimit) {
      should_terminate_.store(true);
      std::lock_guard lock(waker_mutex_);
      waker_.notify_all();
      return;
    }
  } else {
    overflow_count_.store(0);
  }
  if (written == 0) return;
  std::lock_guard lock(waker_mutex_);
  // One wake-up is enough until the reader clears the flag, so further callbacks skip the notify.
  if (notified_) return;
  notified_ = true;
  waker_.notify_all();
}

// The device goes first: once the end is signalled nothing more is pushed, and the reader can
// drain the ring to a definite end. A detached tap has no stream and is only terminated.
void SystemAudioTap::end_capture() {
  if (stream_) {
    if (auto paused = stream_->pause(); !paused)
      core::log::warn(kTarget, "Failed to pause the tap: {}", paused.error());
    stream_.reset();
  }
  terminate();
}

void SystemAudioTap::interrupt() {
  interruption_.store(true);
  // Taking the lock after setting the flag keeps the notify from falling between the reader's
  // check of the flag and its sleep.
  std::lock_guard lock(waker_mutex_);
  waker_.notify_all();
}

void SystemAudioTap::terminate() {
  should_terminate_.store(true);
  std::lock_guard lock(waker_mutex_);
  waker_.notify_all();
}

std::size_t SystemAudioTap::read(std::span<float> out) {
  for (;;) {
    if (std::size_t got = ring_.pop(out)) return got;
    if (should_terminate_.load()) {
      core::log::warn(kTarget, "Stream terminating due to buffer pressure");
      // Samples may have arrived between the empty pop and the flag check, so the ring is tried
      // once more; if it gives some, a later call returns the final 0.
      return ring_.pop(out);
    }
    // The flag stays set until take_interruption() clears it.
    if (interruption_.load()) return 0;
    std::unique_lock lock(waker_mutex_);
    notified_ = false;
    // A callback between the empty pop and this wait set `notified_` after it was cleared only if it
    // ran after the clear; the timed wait covers a wake-up lost before it.
    waker_.wait_for(lock, std::chrono::milliseconds(50),
                    [&] { return notified_ || should_terminate_.load() || interruption_.load(); });
  }
}

namespace system_audio {
std::expected<std::vector<std::string>, std::string> list_system_devices(aio::Host& host) {
  auto outputs = host.output_devices();
  if (!outputs) return std::unexpected("Failed to enumerate output devices: " + outputs.error());
  std::vector<std::string> names;
  // Names keep the host's order, and duplicates are not removed.
  for (const auto& d : *outputs) names.push_back(d.name);
  return names;
}
}  // namespace system_audio

}  // namespace audio::capture
