#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_chunk.h"
#include "audio/capture/metrics_batcher.h"
#include "audio/capture/mixer.h"
#include "audio/capture/recording_state.h"
#include "audio/capture/speaker_timeline.h"
#include "audio/capture/vad.h"
#include "audio/devices/device_detection.h"
#include "audio/storage/system_audio_writer.h"
#include "core/runtime.h"

// The one consumer of the capture side during a recording: windows, mixes and labels the two sources,
// finds speech, and hands segments to live transcription and mixed audio to the saver.
namespace audio::capture {

inline constexpr std::uint64_t kFlushSignalBase = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint64_t kFlushSignals = 11;
inline constexpr std::chrono::milliseconds kReceiveSlice{50};
inline constexpr float kActivityRms = 0.008f;
inline constexpr std::uint32_t kSwitchWindows = 2;

// A flush signal n travels as chunk_id = max - n, n in 0..10.
AudioChunk make_flush_signal(std::uint64_t number);
std::optional<std::uint64_t> flush_number(const AudioChunk& chunk);

struct PipelineDevice {
  std::string name;
  devices::InputDeviceKind kind = devices::InputDeviceKind::Unknown;
};

struct PipelineConfig {
  std::uint32_t sample_rate = 48000;
  PipelineDevice microphone{"No Microphone"};
  PipelineDevice system{"No System Audio"};
  bool transcribe_microphone = true;
  bool transcribe_system = true;
};

class AudioPipeline {
 public:
  static std::expected<std::unique_ptr<AudioPipeline>, std::string> create(std::shared_ptr<AudioChannel> raw,
                                                                           AudioSender transcription,
                                                                           std::shared_ptr<RecordingState> state,
                                                                           const PipelineConfig& config,
                                                                           core::Runtime& runtime = core::runtime());

  void set_saver(std::optional<AudioSender> saver) { saver_ = std::move(saver); }
  void set_system_audio_writer(storage::SystemAudioWriter writer) { system_writer_.emplace(std::move(writer)); }

  // The task body: returns once the raw-chunk channel has closed and its last chunk is processed.
  void run();
  // One capture chunk: queued by side, and every completed window mixed, labelled and dispatched.
  void process_chunk(AudioChunk chunk);
  void flush_remaining_audio();
  void emit_segment_split_by_speaker(SpeechSegment segment, const std::string& prefix);
  void send_transcription_segment(SpeechSegment piece, const std::string& label, const std::string& prefix);

  const std::string& current_speaker() const { return current_speaker_; }
  const SpeakerTimeline& timeline() const { return timeline_; }

  AudioPipeline(ContinuousVadProcessor vad, std::shared_ptr<AudioChannel> raw, AudioSender transcription,
                std::shared_ptr<RecordingState> state, const PipelineConfig& config, core::Runtime& runtime);

 private:
  void process_window(std::vector<float> mic, std::vector<float> sys, double timestamp);
  void update_speaker(const MixResult& mix);

  ContinuousVadProcessor vad_;
  AudioMixerRingBuffer ring_;
  std::string current_speaker_ = "You";
  SpeakerTimeline timeline_;
  std::optional<storage::SystemAudioWriter> system_writer_;
  std::optional<std::string> pending_speaker_;
  std::uint32_t pending_count_ = 0;
  bool speech_seen_ = false;
  AudioMetricsBatcher metrics_;
  std::shared_ptr<AudioChannel> raw_;
  AudioSender transcription_;
  std::shared_ptr<RecordingState> state_;
  std::uint64_t segment_sequence_ = 0;
  std::uint64_t received_chunks_ = 0;
  double last_timestamp_ = 0.0;  // of the latest capture chunk
  // The next chunk number of each side (microphone, system), to tell a side that is back after its sound
  // server went away.
  std::uint64_t next_chunk_[2] = {0, 0};
  std::optional<AudioSender> saver_;
  std::uint32_t sample_rate_;
  bool transcribe_microphone_;
  bool transcribe_system_;
};

// Owns the pipeline task of one recording.
class AudioPipelineManager {
 public:
  explicit AudioPipelineManager(core::Runtime& runtime = core::runtime(),
                                std::chrono::milliseconds end_grace = kEndGrace)
      : runtime_(runtime), end_grace_(end_grace) {}
  ~AudioPipelineManager();

  // With a meeting folder the system audio is written there as a track of its own; `alarm` hears when
  // writing it fails.
  std::expected<void, std::string> start(std::shared_ptr<RecordingState> state, AudioSender transcription,
                                         const PipelineConfig& config, std::optional<AudioSender> saver,
                                         std::optional<std::filesystem::path> meeting_folder,
                                         std::shared_ptr<storage::WriteAlarm> alarm = nullptr);
  // Flushes the detector and waits until the task has ended. Bounded: when a sending end is still held
  // somewhere after the grace period, the channel is closed from here so the task drains and ends.
  void force_flush_and_stop();
  bool running() const { return task_.valid(); }
  // Another sending end of the raw-chunk channel, for a capture conditioner that keeps one.
  std::optional<AudioSender> sender() const { return sender_; }

  static constexpr std::chrono::seconds kEndGrace{5};
  static constexpr std::chrono::seconds kEndLimit{30};

 private:
  core::Runtime& runtime_;
  std::chrono::milliseconds end_grace_;
  std::future<void> task_;
  std::shared_ptr<AudioChannel> channel_;
  std::optional<AudioSender> sender_;
};

}  // namespace audio::capture
