#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_chunk.h"
#include "audio/capture/conditioning.h"
#include "audio/capture/recording_state.h"
#include "audio/capture/resampler.h"
#include "audio/devices/configuration.h"

namespace audio::capture {

inline constexpr std::uint32_t kPipelineRate = 48000;
inline constexpr std::size_t kConverterChunk = 512;

// Turns one source's device blocks into 48 kHz mono chunks, conditions them for their side (echo
// cancellation, high-pass and loudness for the microphone; echo reference for system audio) and hands them
// to the recording state. Runs on the source's capture thread.
class AudioCapture final : public CaptureSink {
 public:
  AudioCapture(std::shared_ptr<const devices::AudioDevice> device, std::shared_ptr<RecordingState> state,
               std::uint32_t sample_rate, std::uint16_t channels, DeviceType device_type,
               std::optional<AudioSender> sender);

  void process_audio_data(std::span<const float> interleaved) override;
  void handle_stream_error(const std::string& message, bool device_lost) override;
  // While the server is away nothing arrives; the first block after it (or the end of the stream) is
  // preceded by silence as long as the time without sound, so the source's track keeps the recording's time.
  void handle_server_loss(bool gone) override;
  // The converter's, the echo canceller's and the limiter's held samples, conditioned and sent.
  void finish() override;

  std::uint64_t chunks_sent() const { return chunk_counter_.load(); }
  std::size_t buffered_samples() const;

 private:
  // The block at 48 kHz, or nothing when it ends here (too few samples buffered, or no conversion worked).
  std::optional<std::vector<float>> convert(std::vector<float> mono);
  // What the converter still holds at the end of the stream.
  std::vector<float> converter_rest();
  // The side's conditioning and the hand-over; `last` drains what each step holds.
  void condition_and_send(std::vector<float> block, bool last);
  void take_block(std::span<const float> interleaved);
  // After the sound server went: silence for the time without sound, up to now less `arriving` frames that
  // came after it.
  void fill_server_gap(std::size_t arriving);
  std::string device_name() const;

  std::optional<AudioSender> sender_;  // held for the capture's lifetime, never sent on
  std::shared_ptr<const devices::AudioDevice> device_;
  std::shared_ptr<RecordingState> state_;
  std::atomic<std::uint64_t> chunk_counter_{0};
  std::mutex gap_lock_;
  std::optional<std::chrono::steady_clock::time_point> last_block_;  // when the last block arrived
  bool server_away_ = false;
  mutable std::mutex input_lock_;
  std::vector<float> converter_input_;
  std::mutex converter_lock_;
  std::optional<StreamResampler> converter_;
  std::mutex filter_lock_;
  std::optional<HighPassFilter> high_pass_;
  std::mutex normalizer_lock_;
  std::optional<LoudnessNormalizer> normalizer_;
  std::uint32_t sample_rate_;
  std::uint16_t channels_;
  DeviceType device_type_;
  bool needs_resampling_;
};

// What the capture streams call to make each source's conditioner; fits their factory type.
using AudioCaptureFactory = std::function<std::shared_ptr<CaptureSink>(
    const std::shared_ptr<const devices::AudioDevice>& device, std::uint32_t sample_rate, std::uint16_t channels,
    DeviceType device_type, const AudioSender& sender)>;
AudioCaptureFactory audio_capture_factory(std::shared_ptr<RecordingState> state);

// Classifies a stream failure text into the error that is reported.
AudioError classify_stream_error(const std::string& message);

}  // namespace audio::capture
