#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_io/audio_io.h"

// The system-audio tap: everything the default output plays, mono, handed from the layer's thread to one
// reader through a lock-free ring. The default output's monitor source stands in for a process tap.
namespace audio::capture {

// Single producer, single consumer; neither end blocks.
class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity);
  std::size_t push(std::span<const float> samples);  // answers how many fitted
  std::size_t pop(std::span<float> out);
  std::size_t capacity() const { return buffer_.size(); }

 private:
  std::vector<float> buffer_;
  std::atomic<std::size_t> head_{0};  // written by the producer
  std::atomic<std::size_t> tail_{0};  // written by the consumer
};

inline constexpr std::size_t kTapRingCapacity = 131072;
inline constexpr std::uint32_t kTapOverflowLimit = 10;  // the 11th overflowing callback in a row ends the tap

class SystemAudioTap {
 public:
  using LossCallback = std::function<void(const platform::audio_io::StreamError&)>;

  // Opens and starts the tap on the host's system-audio source.
  static std::expected<std::unique_ptr<SystemAudioTap>, std::string> start(platform::audio_io::Host& host,
                                                                           LossCallback on_loss = {});
  // A tap fed by hand (tests) at `sample_rate`.
  static std::unique_ptr<SystemAudioTap> detached(std::uint32_t sample_rate);
  ~SystemAudioTap();  // signals termination; the device stops before the ring goes away
  SystemAudioTap(const SystemAudioTap&) = delete;
  SystemAudioTap& operator=(const SystemAudioTap&) = delete;

  std::uint32_t sample_rate() const { return sample_rate_.load(); }
  const std::string& device_name() const { return device_name_; }

  // Waits for samples and copies up to out.size() of them; 0 means the tap has ended and is drained, or, when
  // take_interruption() answers true, that its sound server went away after the samples already read.
  std::size_t read(std::span<float> out);
  bool take_interruption() { return interruption_.exchange(false); }
  // The sound server went away; the stream goes on by itself when it is back.
  void interrupt();
  // The IO side: one callback's samples.
  void push(std::span<const float> samples);
  void terminate();
  // Stops the device, after which nothing more is pushed, and ends the tap: read() gives what the ring
  // still holds, then 0.
  void end_capture();
  bool terminating() const { return should_terminate_.load(); }
  std::uint32_t overflow_count() const { return overflow_count_.load(); }

 private:
  explicit SystemAudioTap(std::uint32_t sample_rate);
  SampleRing ring_{kTapRingCapacity};
  std::atomic<std::uint32_t> sample_rate_;
  std::atomic<std::uint32_t> overflow_count_{0};
  std::atomic<bool> should_terminate_{false};
  std::atomic<bool> interruption_{false};
  std::mutex waker_mutex_;
  std::condition_variable waker_;
  bool notified_ = false;
  std::string device_name_;
  std::unique_ptr<platform::audio_io::InputStream> stream_;  // destroyed first: no callback after it
};

// The stand-alone capture the two system-audio commands use.
namespace system_audio {
// Names of every device that supports output.
std::expected<std::vector<std::string>, std::string> list_system_devices(platform::audio_io::Host& host);
}  // namespace system_audio

}  // namespace audio::capture
