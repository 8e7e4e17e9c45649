#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_chunk.h"
#include "audio/capture/capture_tap.h"
#include "audio/devices/configuration.h"
#include "platform/audio_io/audio_io.h"

namespace audio::capture {

class RecordingState;
using SharedAudioDevice = std::shared_ptr<const devices::AudioDevice>;

// Makes the conditioning object of one source for the stream's rate and channel count.
using CaptureFactory = std::function<std::shared_ptr<CaptureSink>(const SharedAudioDevice& device,
                                                                  std::uint32_t sample_rate, std::uint16_t channels,
                                                                  DeviceType device_type, const AudioSender& sender)>;

// The data callback for a sample format: F32 is handed on as delivered, integers are divided by the
// type's largest value. Other formats: "Unsupported sample format: {}".
std::expected<platform::audio_io::DataCallback, std::string> data_callback_for(platform::audio_io::SampleFormat format,
                                                                               std::shared_ptr<CaptureSink> sink);

// Batches a tap's samples into blocks of 1,024 for the sink until the tap ends or the task is aborted.
class TapTask {
 public:
  TapTask(std::unique_ptr<SystemAudioTap> tap, std::shared_ptr<CaptureSink> sink, std::string device_name);
  ~TapTask();  // aborts: the partial batch is dropped
  TapTask(const TapTask&) = delete;
  TapTask& operator=(const TapTask&) = delete;
  void abort();
  // Stops the device and waits until the sink has had every sample the tap took, the partial batch last.
  void finish();
  bool finished() const { return finished_.load(); }

 private:
  std::unique_ptr<SystemAudioTap> tap_;
  std::atomic<bool> aborted_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

inline constexpr std::size_t kTapBatch = 1024;

class AudioStream {
 public:
  static std::expected<std::unique_ptr<AudioStream>, std::string> create(platform::audio_io::Host& host,
                                                                         SharedAudioDevice device,
                                                                         DeviceType device_type,
                                                                         const CaptureFactory& factory,
                                                                         const AudioSender& sender);
  ~AudioStream();
  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;
  // halt() then finish().
  void stop();
  // Stops the device once it has delivered what it captured; no callback runs after it.
  void halt();
  // Hands on what the source's conditioning still holds; after halt().
  void finish();
  const SharedAudioDevice& device() const { return device_; }
  bool uses_tap() const { return tap_task_ != nullptr; }

 private:
  AudioStream() = default;
  SharedAudioDevice device_;
  std::shared_ptr<CaptureSink> sink_;
  std::unique_ptr<platform::audio_io::InputStream> input_stream_;
  std::unique_ptr<TapTask> tap_task_;
};

// The two capture streams of one recording.
class AudioStreamManager {
 public:
  AudioStreamManager(std::shared_ptr<RecordingState> state, CaptureFactory factory,
                     std::shared_ptr<platform::audio_io::Host> host = nullptr);
  ~AudioStreamManager();
  AudioStreamManager(const AudioStreamManager&) = delete;
  AudioStreamManager& operator=(const AudioStreamManager&) = delete;

  std::expected<void, std::string> start_streams(SharedAudioDevice microphone, SharedAudioDevice system_audio,
                                                 AudioSender sender = {});
  void stop_streams();
  // Replaces only the stream of `kind` with one on `device`; the other stream runs on untouched. On failure
  // the old stream of that kind is gone and the failure is answered.
  std::expected<void, std::string> restart_stream(DeviceType kind, SharedAudioDevice device);

  bool has_microphone_stream() const { return microphone_stream_ != nullptr; }
  bool has_system_stream() const { return system_stream_ != nullptr; }
  const AudioStream* system_stream() const { return system_stream_.get(); }

 private:
  std::shared_ptr<RecordingState> state_;
  CaptureFactory factory_;
  std::shared_ptr<platform::audio_io::Host> host_;
  std::unique_ptr<AudioStream> microphone_stream_;
  std::unique_ptr<AudioStream> system_stream_;
};

}  // namespace audio::capture
