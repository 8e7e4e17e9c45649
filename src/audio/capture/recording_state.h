#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "audio/audio_chunk.h"
#include "audio/capture/buffer_pool.h"
#include "core/clock.h"

namespace audio::devices {
struct AudioDevice;
}  // namespace audio::devices

namespace audio::capture {

enum class AudioError {
  DeviceDisconnected,
  StreamFailed,
  ProcessingFailed,
  TranscriptionFailed,
  ChannelClosed,
  InitializationFailed,
  ConfigurationError,
  PermissionDenied,
  BufferOverflow,
  SampleRateUnsupported,
  // Notices of the sound server, told once a recording and neither counted nor stopping the state: it went
  // away and the recording waits for it, or it stayed away and the recording is to end saved.
  SoundServerInterrupted,
  SoundServerGone,
};
const char* to_string(AudioError error);  // the variant name
const char* user_message(AudioError error);
bool is_recoverable(AudioError error);
bool is_sound_server_notice(AudioError error);

using SharedDevice = std::shared_ptr<const devices::AudioDevice>;

// The shared state of one running recording: flags, times, devices, the capture-to-pipeline sender and the
// counting of audio errors. One per recording; every holder shares it.
class RecordingState {
 public:
  using ErrorCallback = std::function<void(const AudioError&)>;

  static std::shared_ptr<RecordingState> create(const core::Clock& clock = core::system_clock());
  explicit RecordingState(const core::Clock& clock);

  void start_recording();
  std::expected<void, std::string> pause_recording();
  std::expected<void, std::string> resume_recording();
  void stop_recording();
  void cleanup();

  // Never blocks: the channel is unbounded and the block is moved.
  std::expected<void, std::string> send_audio_chunk(AudioChunk chunk);
  void set_audio_sender(AudioSender sender);

  void set_microphone_device(SharedDevice device);
  void set_system_device(SharedDevice device);
  SharedDevice get_microphone_device() const;
  SharedDevice get_system_device() const;
  std::optional<std::pair<SharedDevice, DeviceType>> get_disconnected_device() const;
  void stop_reconnecting();

  void set_error_callback(ErrorCallback callback);
  void report_error(AudioError error);

  // A source whose sound server went away: its chunks numbered `next_chunk` and later come after the time
  // without sound (their first ones the silence that stands for it). The pipeline waits for that source
  // instead of taking it for silent.
  void mark_away(DeviceType side, std::uint64_t next_chunk);
  std::optional<std::uint64_t> away_until(DeviceType side) const;

  std::optional<double> get_recording_duration() const;
  double get_total_pause_duration() const;
  std::optional<double> get_current_pause_duration() const;
  std::optional<double> get_active_recording_duration() const;

  const core::Clock& clock() const { return clock_; }
  bool is_recording() const { return is_recording_.load(); }
  bool is_paused() const { return is_paused_.load(); }
  bool is_reconnecting() const { return is_reconnecting_.load(); }
  std::uint32_t error_count() const { return error_count_.load(); }
  std::uint32_t recoverable_error_count() const { return recoverable_error_count_.load(); }
  AudioBufferPool& buffer_pool() { return buffer_pool_; }

 private:
  using Instant = std::chrono::steady_clock::time_point;
  double seconds_since(Instant instant) const;

  const core::Clock& clock_;
  mutable std::mutex microphone_lock_;
  SharedDevice microphone_device_;
  mutable std::mutex system_lock_;
  SharedDevice system_device_;
  mutable std::mutex disconnected_lock_;
  std::optional<std::pair<SharedDevice, DeviceType>> disconnected_device_;
  mutable std::mutex sender_lock_;
  std::optional<AudioSender> audio_sender_;
  AudioBufferPool buffer_pool_{16, 48000};
  mutable std::mutex callback_lock_;
  ErrorCallback error_callback_;
  mutable std::mutex start_lock_;
  std::optional<Instant> recording_start_;
  mutable std::mutex pause_start_lock_;
  std::optional<Instant> pause_start_;
  mutable std::mutex pause_total_lock_;
  std::chrono::nanoseconds total_pause_duration_{0};
  std::atomic<bool> is_recording_{false};
  std::atomic<bool> is_paused_{false};
  std::atomic<bool> is_reconnecting_{false};
  std::atomic<std::uint32_t> error_count_{0};
  std::atomic<std::uint32_t> recoverable_error_count_{0};
  std::atomic<std::uint64_t> microphone_away_until_{kNotAway};
  std::atomic<std::uint64_t> system_away_until_{kNotAway};
  static constexpr std::uint64_t kNotAway = ~std::uint64_t{0};
  std::atomic<bool> told_server_interrupted_{false};
  std::atomic<bool> told_server_gone_{false};
};

}  // namespace audio::capture
