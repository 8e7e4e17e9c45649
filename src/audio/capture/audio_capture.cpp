/*
 * Takes interleaved blocks at the device's rate, mixes them down to mono, converts them to 48 kHz
 * when needed, conditions them for their side and passes them on as numbered chunks. Arriving
 * blocks and the silence that stands in for a lost sound server share one path, take_block, so
 * both are converted and conditioned alike. Converter, filter and normalizer carry state from
 * block to block, so blocks must pass in order. At the end finish drains each stage through the
 * same conditioning step, and it has to run while the recording state still says it is recording.
 * Failures go to that state as AudioError values.
 */
#include "audio/capture/audio_capture.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "audio/capture/echo_canceller.h"
#include "audio/capture/mixer.h"
#include "audio/devices/device_detection.h"
#include "audio/devices/level_monitor.h"
#include "core/log.h"
#include "core/text.h"

namespace audio::capture {
namespace {

constexpr const char* kTarget = "app_lib::audio::audio_processing";

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

float peak(std::span<const float> samples) {
  float p = 0.0f;
  for (float s : samples) p = std::max(p, std::fabs(s));
  return p;
}

}  // namespace

// The first match wins, and a lost device is looked for before anything else: "Permission error:
// no such device" counts as DeviceDisconnected. Text that matches nothing becomes StreamFailed, so
// that value also stands for unknown failures.
AudioError classify_stream_error(const std::string& message) {
  const std::string text = core::text::ascii_lower(message);
  for (std::string_view gone : {"device is no longer available", "device not found", "device disconnected",
                                "no such device", "device unavailable", "device removed"})
    if (contains(text, gone)) return AudioError::DeviceDisconnected;
  if (contains(text, "permission") || contains(text, "access denied")) return AudioError::PermissionDenied;
  if (contains(text, "channel closed")) return AudioError::ChannelClosed;
  return AudioError::StreamFailed;
}

// Conditioners made by one factory share the same recording state. A non-empty sender is copied
// into the capture, which keeps its channel open until the capture is destroyed, because the
// channel closes with its last sender.
AudioCaptureFactory audio_capture_factory(std::shared_ptr<RecordingState> state) {
  return [state = std::move(state)](const std::shared_ptr<const devices::AudioDevice>& device, std::uint32_t rate,
                                    std::uint16_t channels, DeviceType type,
                                    const AudioSender& sender) -> std::shared_ptr<CaptureSink> {
    return std::make_shared<AudioCapture>(device, state, rate, channels, type,
                                          sender ? std::optional(sender) : std::nullopt);
  };
}

AudioCapture::AudioCapture(std::shared_ptr<const devices::AudioDevice> device, std::shared_ptr<RecordingState> state,
                           std::uint32_t sample_rate, std::uint16_t channels, DeviceType device_type,
                           std::optional<AudioSender> sender)
    : sender_(std::move(sender)),
      device_(std::move(device)),
      state_(std::move(state)),
      sample_rate_(sample_rate),
      channels_(channels),
      device_type_(device_type),
      needs_resampling_(sample_rate != kPipelineRate) {
  converter_input_.reserve(1024);
  const std::string name = device_name();
  const char* kind = devices::to_string(devices::detect_input_device_kind(name, 512, sample_rate));
  const char* side = audio::to_string(device_type);
  // Serves only the log line about the strategy; the floor of 1 avoids dividing by a rate of zero.
  // A 16000 Hz device gives 3.0.
  const double ratio = static_cast<double>(kPipelineRate) / std::max<std::uint32_t>(sample_rate, 1);
  if (!needs_resampling_) {
    core::log::info(kTarget, "✅ [{}] Audio device '{}' ({}) uses {} Hz (matches pipeline)", side, name, kind,
                    sample_rate);
  } else {
    core::log::warn(kTarget, "⚠️ SAMPLE RATE MISMATCH DETECTED ⚠️");
    core::log::warn(kTarget, "🔄 [{}] Audio device '{}' ({}) reports {} Hz (pipeline expects {} Hz)", side, name, kind,
                    sample_rate, kPipelineRate);
    core::log::warn(kTarget, "🔄 Automatic resampling will be applied: {} Hz → {} Hz", sample_rate, kPipelineRate);
    core::log::info(kTarget, "   Resampling strategy: {}", converter_settings(ratio).strategy);
  }

  // Both microphone stages are set up for 48 kHz, not the device's rate, because conditioning runs
  // after conversion.
  if (device_type == DeviceType::Microphone) {
    core::log::info(kTarget, "Initializing high-pass filter: cutoff={}Hz @ {}Hz", 80, kPipelineRate);
    high_pass_.emplace(static_cast<float>(kPipelineRate), 80.0f);
    core::log::info(kTarget, "✅ High-pass filter initialized for microphone '{}' (cutoff: 80 Hz)", name);
    if (auto normalizer = LoudnessNormalizer::create(1, kPipelineRate)) {
      normalizer_.emplace(std::move(*normalizer));
      core::log::info(kTarget, "✅ EBU R128 normalizer initialized for microphone '{}' (target: -23 LUFS)", name);
    } else {
      // Without a normalizer the microphone still records; condition_and_send just skips the
      // loudness step.
      core::log::warn(kTarget, "⚠️ Failed to create normalizer for microphone: {}, normalization disabled",
                      normalizer.error());
    }
  } else {
    core::log::info(kTarget, "ℹ️ System audio '{}' captured raw (no enhancement)", name);
  }

  if (needs_resampling_) {
    if (auto converter = StreamResampler::create(sample_rate, kPipelineRate, kConverterChunk)) {
      converter_.emplace(std::move(*converter));
      core::log::info(kTarget, "✅ Persistent resampler initialized for '{}' ({}Hz → {}Hz, chunk_size={})", name,
                      sample_rate, kPipelineRate, kConverterChunk);
      core::log::info(kTarget, "   Buffering enabled for variable-size chunks (e.g., 320, 512, 1024, etc.)");
    } else {
      // converter_ stays empty here, and convert then resamples each block by itself.
      core::log::warn(kTarget, "⚠️ Failed to create persistent resampler: {}, will use fallback",
                      converter.error());
    }
  }
}

std::string AudioCapture::device_name() const { return device_ ? device_->name : std::string("unknown"); }

// Counts mono samples at the device's rate, before conversion.
std::size_t AudioCapture::buffered_samples() const {
  std::lock_guard lock(input_lock_);
  return converter_input_.size();
}

// Collects input until whole chunks of 512 samples are there and keeps the remainder for the next
// call. With blocks of 320, the first call returns nothing; the second has 640, converts 512 and
// leaves 128.
std::optional<std::vector<float>> AudioCapture::convert(std::vector<float> mono) {
  const float input_rms = rms(mono);
  std::vector<float> output;
  bool failed = false;
  bool present = false;
  std::size_t left = 0;
  {
    std::lock_guard input_lock(input_lock_);
    converter_input_.insert(converter_input_.end(), mono.begin(), mono.end());
    // Taken while the input lock is held, so the order is input, then converter. converter_rest
    // takes the two one after the other and never nests them, so they can't deadlock.
    std::lock_guard converter_lock(converter_lock_);
    present = converter_.has_value();
    std::size_t offset = 0;
    while (present && converter_input_.size() - offset >= kConverterChunk) {
      auto converted = converter_->process(std::span(converter_input_).subspan(offset, kConverterChunk));
      // Advanced before the result is checked, so a chunk that fails is erased with the converted
      // ones and isn't tried again.
      offset += kConverterChunk;
      if (!converted) {
        core::log::warn(kTarget, "⚠️ Persistent resampler processing failed: {}", converted.error());
        failed = true;
        break;
      }
      output.insert(output.end(), converted->begin(), converted->end());
    }
    converter_input_.erase(converter_input_.begin(), converter_input_.begin() + offset);
    left = converter_input_.size();
  }
  if (output.empty()) {
    // A working converter without output is only waiting for more samples, which is no error. The
    // stateless resampling below is for a missing converter or a failed chunk.
    if (present && !failed) return std::nullopt;
    auto alone = resample(mono, sample_rate_, kPipelineRate);
    if (!alone) {
      // Device-rate samples must never travel labelled as 48 kHz: the block is dropped and the failure
      // reported.
      core::log::warn(kTarget, "⚠️ Resampling failed: {}, dropping {} samples", alone.error(), mono.size());
      state_->report_error(AudioError::ProcessingFailed);
      return std::nullopt;
    }
    return std::move(*alone);
  }
  // The counter moves on in condition_and_send, not here, so this logs while the number of the
  // next chunk is a multiple of 100. Silent input is shown as 100% to avoid dividing by zero.
  const std::uint64_t counter = chunk_counter_.load();
  if (counter % 100 == 0) {
    const double ratio = static_cast<double>(kPipelineRate) / sample_rate_;
    const float output_rms = rms(output);
    core::log::info(kTarget, "🔄 [{}] Persistent buffered resampler: {}Hz → {}Hz (ratio: {:.2f}x)",
                    audio::to_string(device_type_), sample_rate_, kPipelineRate, ratio);
    core::log::info(kTarget, "   Chunk {}: {} → {} samples, RMS preservation: {:.1f}%, buffer: {}", counter,
                    mono.size(), output.size(), input_rms > 0.0f ? output_rms / input_rms * 100.0f : 100.0f, left);
  }
  return output;
}

void AudioCapture::process_audio_data(std::span<const float> interleaved) {
  if (!state_->is_recording()) return;
  // The silence must go in before the block that ends the gap, or the track would be out of order.
  // The argument is in frames: 960 stereo samples are 480.
  fill_server_gap(interleaved.size() / std::max<std::uint16_t>(channels_, 1));
  take_block(interleaved);
}

// Runs for every block, since it also records the arrival time from which a later gap is measured.
// Example: last block at 10.0 s, next at 12.5 s with 480 frames at 48000 Hz; 2.5 less 0.01 leaves
// 2.49 s, or 119520 frames of silence.
void AudioCapture::fill_server_gap(std::size_t arriving) {
  const auto now = state_->clock().steady_now();
  std::size_t missing = 0;
  {
    std::lock_guard lock(gap_lock_);
    const auto last = std::exchange(last_block_, now);
    // The exchange comes first in the test, so the flag is cleared even when no block ever
    // arrived. In that case there is no starting point and nothing is filled.
    if (!std::exchange(server_away_, false) || !last) return;
    // The arriving block was captured before it came; from the last block before the server went to it there
    // was no sound. A stream that comes back late (a sink that sleeps before it runs again) has none either.
    const double away = std::chrono::duration<double>(now - *last).count() -
                        static_cast<double>(arriving) / std::max<std::uint32_t>(sample_rate_, 1);
    if (away > 0) missing = static_cast<std::size_t>(std::llround(away * sample_rate_));
  }
  if (missing == 0) return;
  core::log::info(kTarget, "🔌 [{}] {:.2f}s without the sound server kept as silence", audio::to_string(device_type_),
                  static_cast<double>(missing) / sample_rate_);
  // Half-second pieces keep a long gap from becoming one huge block: 119520 frames at 48000 Hz go
  // out as four pieces of 24000 and one of 23520. The floor of 1 keeps the loop advancing.
  const std::size_t piece = std::max<std::size_t>(sample_rate_ / 2, 1);
  for (std::size_t done = 0; done < missing; done += piece) {
    const std::size_t frames = std::min(piece, missing - done);
    // The temporary vector lives until take_block returns, which is long enough because take_block
    // copies the samples.
    take_block(std::vector<float>(frames * std::max<std::uint16_t>(channels_, 1), 0.0f));
  }
}

// Zero or one channel is taken as mono already and copied unchanged.
void AudioCapture::take_block(std::span<const float> interleaved) {
  std::vector<float> block = channels_ >= 2 ? audio_to_mono(interleaved, channels_)
                                            : std::vector<float>(interleaved.begin(), interleaved.end());
  if (needs_resampling_) {
    auto converted = convert(std::move(block));
    if (!converted) return;
    block = std::move(*converted);
  }
  condition_and_send(std::move(block), false);
}

// Empties the input buffer, then lets the converter finish with those samples and discards it. If
// that fails, or there is no converter, the samples are resampled by themselves; a failure there
// is logged but not reported to the state.
std::vector<float> AudioCapture::converter_rest() {
  std::vector<float> tail;
  {
    std::lock_guard input_lock(input_lock_);
    tail = std::exchange(converter_input_, {});
  }
  std::lock_guard converter_lock(converter_lock_);
  if (converter_) {
    auto rest = converter_->finish(tail);
    converter_.reset();
    if (rest) return std::move(*rest);
    core::log::warn(kTarget, "⚠️ Persistent resampler could not finish: {}", rest.error());
  }
  if (tail.empty()) return {};
  auto alone = resample(tail, sample_rate_, kPipelineRate);
  if (alone) return std::move(*alone);
  core::log::warn(kTarget, "⚠️ Resampling failed: {}, dropping {} samples", alone.error(), tail.size());
  return {};
}

// Once the state no longer says recording, this returns at once and held samples are not sent.
void AudioCapture::finish() {
  if (!state_->is_recording()) return;
  // A server still away at the stop: its silence lasts up to the stop.
  fill_server_gap(0);
  // Called even with an empty block, so that the echo canceller and the normalizer still give up
  // what they hold.
  condition_and_send(needs_resampling_ ? converter_rest() : std::vector<float>{}, true);
}

// Microphone order is echo cancellation, high-pass, level, loudness. System audio is only read,
// for its level and as the canceller's reference, and goes on unchanged.
void AudioCapture::condition_and_send(std::vector<float> block, bool last) {
  if (device_type_ == DeviceType::Microphone) {
    block =
        last ? echo_cancel::imp::finish_capture(std::move(block)) : echo_cancel::imp::process_capture(std::move(block));
    {
      std::lock_guard lock(filter_lock_);
      if (high_pass_) block = high_pass_->process(block);
    }
    // Measured before normalization, which would otherwise hide how loud the microphone really is.
    if (!block.empty()) store_raw_mic_rms(rms(block));
    std::lock_guard lock(normalizer_lock_);
    if (normalizer_) {
      block = normalizer_->normalize_loudness(block);
      if (last) {
        // Flushed after the last block has gone through, so the held samples land behind it in
        // time order.
        const auto rest = normalizer_->flush();
        block.insert(block.end(), rest.begin(), rest.end());
      }
      const std::uint64_t counter = chunk_counter_.load();
      if (counter % 200 == 0 && !block.empty())
        core::log::debug(kTarget, "🎤 After normalization chunk {}: RMS={:.4f}, Peak={:.4f}", counter, rms(block),
                         peak(block));
    }
  } else if (!block.empty()) {
    devices::publish_system_audio_level(device_name(), block);
    echo_cancel::imp::feed_render(block);
  }
  // A stage may hold everything back; returning here uses up no chunk number.
  if (block.empty()) return;

  // The number is taken before sending, so a refused chunk leaves a gap: if 42 is refused, the
  // next is still 43.
  const std::uint64_t sequence = chunk_counter_.fetch_add(1);
  // Read before the move below, which takes the samples out of block.
  const std::size_t count = block.size();
  AudioChunk chunk;
  chunk.samples = std::move(block);
  chunk.sample_rate = kPipelineRate;
  // The time of the hand-over, after conditioning, or 0.0 when the state has no duration.
  chunk.timestamp = state_->get_recording_duration().value_or(0.0);
  chunk.chunk_id = sequence;
  chunk.device_type = device_type_;
  auto sent = state_->send_audio_chunk(std::move(chunk));
  if (sent) {
    core::log::debug(kTarget, "Sent audio chunk {} ({} samples)", sequence, count);
    return;
  }
  // The cause is known only from the wording, matched with case, so these phrases must stay in
  // step with the errors of send_audio_chunk. A pipeline that isn't ready costs the chunk but is
  // not reported.
  const std::string& text = sent.error();
  if (contains(text, "Audio pipeline not ready")) {
    core::log::debug(kTarget, "Audio pipeline not ready yet, skipping chunk {}", sequence);
    return;
  }
  core::log::warn(kTarget, "Failed to send audio chunk: {}", text);
  state_->report_error(contains(text, "channel closed") ? AudioError::ChannelClosed
                       : contains(text, "full")         ? AudioError::BufferOverflow
                                                        : AudioError::ProcessingFailed);
}

void AudioCapture::handle_server_loss(bool gone) {
  const std::string name = device_name();
  {
    // Only the first notice of an outage sets the mark; a later one with `gone` leaves it where it
    // was. After chunks 0 to 56 the mark is 57, the number the next chunk will get.
    std::lock_guard lock(gap_lock_);
    // Told on the stream's own thread after its last block: every chunk from here on is after the gap.
    if (!std::exchange(server_away_, true)) state_->mark_away(device_type_, chunk_counter_.load());
  }
  if (!gone) {
    core::log::warn(kTarget, "🔌 The sound server went away while recording from {}; waiting for it", name);
    state_->report_error(AudioError::SoundServerInterrupted);
  } else {
    core::log::error(kTarget, "🔌 The sound server did not come back for {}", name);
    state_->report_error(AudioError::SoundServerGone);
  }
}

void AudioCapture::handle_stream_error(const std::string& message, bool device_lost) {
  const std::string name = device_name();
  core::log::error(kTarget, "Audio stream error for {}: {}", name, message);
  // The stream's own word that the device is lost outranks the message text.
  AudioError error = device_lost ? AudioError::DeviceDisconnected : classify_stream_error(message);
  if (error == AudioError::DeviceDisconnected) {
    core::log::warn(kTarget, "🔌 Device disconnect detected for: {}", name);
  } else if (error == AudioError::StreamFailed) {
    const std::string lower = core::text::ascii_lower(message);
    // StreamFailed is also the fallback for unmatched text, so only messages lacking "stream" or
    // "failed" are logged as unknown.
    if (!(contains(lower, "stream") && contains(lower, "failed")))
      core::log::warn(kTarget, "Unknown audio error: {}", message);
  }
  state_->report_error(error);
}

}  // namespace audio::capture
