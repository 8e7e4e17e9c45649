/*
 * Turns the raw chunks of both sources into labelled speech segments and a saved mix. One task
 * receives the chunks, queues them by side, and takes each completed window through mixing,
 * speaker labelling, the timeline, speech detection, the system track and the saver. Segments are
 * split by speaker against the timeline, so a window has to be on the timeline before the detector
 * sees it. Flush signals share the channel with the audio and are told apart by their chunk
 * numbers. The manager starts the task and, at the end, flushes, closes the input if need be and
 * waits for it within limits.
 */
#include "audio/capture/pipeline.h"

#include <algorithm>
#include <thread>

#include "audio/capture/conditioning.h"
#include "audio/capture/segment_dispatch.h"
#include "audio/recording_switches.h"
#include "core/log.h"

namespace audio::capture {
namespace {

constexpr const char* kTarget = "app_lib::audio::pipeline";

// Wording for the start-up log only; no buffer is sized from it here.
const char* buffer_range(devices::InputDeviceKind kind) {
  switch (kind) {
    case devices::InputDeviceKind::Wired:
      return "(20ms, 50ms)";
    case devices::InputDeviceKind::Bluetooth:
      return "(80ms, 200ms)";
    default:
      return "(80ms, 180ms)";
  }
}

}  // namespace

AudioChunk make_flush_signal(std::uint64_t number) {
  AudioChunk chunk;
  chunk.sample_rate = 16000;
  chunk.chunk_id = kFlushSignalBase - number;
  return chunk;
}

std::optional<std::uint64_t> flush_number(const AudioChunk& chunk) {
  // The eleven highest numbers are reserved: max - 10 still reads as signal 10, while max - 11 is
  // an ordinary capture chunk.
  if (chunk.chunk_id < kFlushSignalBase - (kFlushSignals - 1)) return std::nullopt;
  return kFlushSignalBase - chunk.chunk_id;
}

AudioPipeline::AudioPipeline(ContinuousVadProcessor vad, std::shared_ptr<AudioChannel> raw, AudioSender transcription,
                             std::shared_ptr<RecordingState> state, const PipelineConfig& config,
                             core::Runtime& runtime)
    : vad_(std::move(vad)),
      ring_(config.sample_rate),
      timeline_(config.sample_rate),
      metrics_(runtime),
      raw_(std::move(raw)),
      transcription_(std::move(transcription)),
      state_(std::move(state)),
      sample_rate_(config.sample_rate),
      transcribe_microphone_(config.transcribe_microphone),
      transcribe_system_(config.transcribe_system) {}

std::expected<std::unique_ptr<AudioPipeline>, std::string> AudioPipeline::create(std::shared_ptr<AudioChannel> raw,
                                                                                 AudioSender transcription,
                                                                                 std::shared_ptr<RecordingState> state,
                                                                                 const PipelineConfig& config,
                                                                                 core::Runtime& runtime) {
  core::log::info(kTarget, "🎛️ AudioPipeline initializing with device characteristics:");
  core::log::info(kTarget, "   Mic: '{}' ({}) - Buffer: {}", config.microphone.name,
                  devices::to_string(config.microphone.kind), buffer_range(config.microphone.kind));
  core::log::info(kTarget, "   System: '{}' ({}) - Buffer: {}", config.system.name,
                  devices::to_string(config.system.kind), buffer_range(config.system.kind));
  core::log::info(kTarget, "   Transcription gating: mic={}, system={}", config.transcribe_microphone,
                  config.transcribe_system);
  auto vad = ContinuousVadProcessor::create(config.sample_rate, kLiveRedemptionMs);
  if (!vad) return std::unexpected(vad.error());
  core::log::info(kTarget, "VAD-driven pipeline: segments dispatched per speech burst (redemption_time={}ms)",
                  kLiveRedemptionMs);
  auto pipeline = std::make_unique<AudioPipeline>(std::move(*vad), std::move(raw), std::move(transcription),
                                                  std::move(state), config, runtime);
  const std::size_t window = pipeline->ring_.window_size();
  core::log::info(kTarget, "🔊 Ring buffer initialized: window={}ms ({} samples), max={}ms ({} samples)",
                  window * 1000 / config.sample_rate, window, pipeline->ring_.max_samples() * 1000 / config.sample_rate,
                  pipeline->ring_.max_samples());
  return pipeline;
}

void AudioPipeline::run() {
  core::log::info(kTarget, "VAD-driven audio pipeline started - segments sent in real-time based on speech detection");
  for (;;) {
    auto chunk = raw_->recv_for(kReceiveSlice);
    if (!chunk) {
      // No chunk can mean a quiet 50 ms slice or a closed channel. The loop ends only when the
      // channel is closed and empty, so chunks queued before the close are still processed.
      if (raw_->closed() && raw_->size() == 0) break;
      continue;
    }
    // Signals have to be caught before process_chunk: there signal 1 would push its side's next
    // number up to max, and since that number never falls, the side could no longer be recognised
    // as away.
    if (auto n = flush_number(*chunk)) {
      core::log::info(kTarget, "📥 Received FLUSH signal #{} - flushing VAD processor", *n);
      flush_remaining_audio();
      continue;
    }
    process_chunk(std::move(*chunk));
  }
  core::log::info(kTarget, "Audio pipeline: sender closed after processing {} chunks", received_chunks_);
  flush_remaining_audio();
  // Finalized after the flush, because the flush can still write a last partial window to this
  // track.
  if (system_writer_) {
    auto written = system_writer_->finalize();
    if (!written)
      core::log::warn(kTarget, "⚠️ Failed to finalize system audio file: {}", written.error());
    else
      core::log::info(kTarget, "System-audio track written: {}", written->string());
    system_writer_.reset();
  }
  core::log::info(kTarget, "VAD-driven audio pipeline ended");
}

void AudioPipeline::process_chunk(AudioChunk chunk) {
  ++received_chunks_;
  metrics_.send(make_metric(std::chrono::steady_clock::now(), chunk.chunk_id, chunk.samples, chunk.sample_rate));
  const bool system = chunk.device_type == DeviceType::System;
  auto& next = next_chunk_[system ? 1 : 0];
  // The next number only grows. A side counts as away while its next number is not beyond the one
  // the state gives: with away_until at 40, chunk 39 makes it 40 and the side is still away, chunk
  // 40 makes it 41 and the side is back. The ring is told of this before the samples are added, so
  // they are queued under the current hold.
  next = std::max(next, chunk.chunk_id + 1);
  auto away = [this](DeviceType side) {
    const auto until = state_->away_until(side);
    return until && next_chunk_[side == DeviceType::System ? 1 : 0] <= *until;
  };
  ring_.hold(away(DeviceType::Microphone), away(DeviceType::System));
  ring_.add_samples(system, chunk.samples);
  while (ring_.mic_queued() >= ring_.window_size() || ring_.sys_queued() >= ring_.window_size()) {
    auto windows = ring_.extract_window();
    // One full side is enough to enter the loop, but the ring may still be waiting for the other;
    // without this exit the loop would spin, as no new samples can arrive while it runs.
    if (!windows) break;
    process_window(std::move(windows->first), std::move(windows->second), chunk.timestamp);
  }
  last_timestamp_ = chunk.timestamp;
}

// Changes the speaker only after kSwitchWindows (2) audible windows with the other label, so one
// stray window does not flip it. Silence neither counts nor resets: from "You", the run Remote,
// Silence, Remote switches at the third window. A window of the current speaker does reset:
// Remote, You, Remote leaves the count at 1 and the speaker at "You".
void AudioPipeline::update_speaker(const MixResult& mix) {
  if (mix.label == "Silence") return;
  if (mix.label == current_speaker_) {
    pending_speaker_.reset();
    pending_count_ = 0;
  } else if (!pending_speaker_ || *pending_speaker_ != mix.label) {
    pending_speaker_ = mix.label;
    pending_count_ = 1;
  } else if (++pending_count_ >= kSwitchWindows) {
    core::log::info(
        kTarget,
        "🔀 Speaker switch {} → {} (raw_mic_rms={:.5f}, mic_excess={:.4f}, sys_excess={:.4f}, crosstalk={:.2f})",
        current_speaker_, mix.label, mix.raw_mic_rms, mix.mic_excess, mix.sys_excess, mix.crosstalk);
    current_speaker_ = mix.label;
    pending_speaker_.reset();
    pending_count_ = 0;
  }
}

void AudioPipeline::process_window(std::vector<float> mic, std::vector<float> sys, double timestamp) {
  MixResult mix = ProfessionalAudioMixer::mix_window(mic, sys);
  update_speaker(mix);
  const std::size_t w = mix.samples.size();
  // Silence after the first audible window is credited to the current speaker, so a pause inside
  // speech does not lose its label; before that the timeline only moves on. An audible window is
  // recorded under its own label at once, even while update_speaker is still waiting to confirm
  // the switch.
  if (mix.label == "Silence") {
    if (speech_seen_)
      timeline_.record_window(w, current_speaker_);
    else
      timeline_.advance(w);
  } else {
    speech_seen_ = true;
    timeline_.record_window(w, mix.label);
  }
  // System sound above the threshold counts as activity even when the detector finds no speech in
  // the window.
  if (rms(sys) > kActivityRms) auto_stop::ACTIVITY_SEQ.fetch_add(1, std::memory_order_relaxed);

  auto segments = vad_.process_audio(mix.samples);
  if (!segments) {
    // A detector error costs only this window's segments; the track and the saver below still get
    // the audio.
    core::log::warn(kTarget, "⚠️ VAD error: {}", segments.error());
  } else if (!segments->empty()) {
    auto_stop::ACTIVITY_SEQ.fetch_add(1, std::memory_order_relaxed);
    for (SpeechSegment& segment : *segments) emit_segment_split_by_speaker(std::move(segment), "");
  }

  if (system_writer_) {
    // The track gets the system side alone, not the mix. The ring pads a missing side with zeros
    // to a full window, so the track keeps pace with the mix.
    if (auto written = system_writer_->write_chunk(sys); !written)
      core::log::warn(kTarget, "⚠️ Failed to write system audio: {}", written.error());
  }
  if (saver_) {
    AudioChunk saved;
    // The samples are moved out only here, after the detector has read them. The chunk number is
    // the current segment number, which saving does not advance, so several saved chunks may carry
    // the same one.
    saved.samples = std::move(mix.samples);
    saved.sample_rate = sample_rate_;
    saved.timestamp = timestamp;
    saved.chunk_id = segment_sequence_;
    saved.device_type = DeviceType::Microphone;
    saver_->send(std::move(saved));
  }
}

void AudioPipeline::flush_remaining_audio() {
  core::log::info(kTarget, "Flushing remaining audio from pipeline (processed {} chunks)", received_chunks_);
  // The partial window the sources left goes the way of every window (saver, track, detector) first.
  if (auto rest = ring_.extract_rest()) {
    core::log::info(kTarget, "Mixing the last {:.1f}ms of audio", rest->first.size() * 1000.0 / sample_rate_);
    process_window(std::move(rest->first), std::move(rest->second), last_timestamp_);
  }
  std::optional<double> duration;
  // The audio actually windowed decides the length; the state's clock, in seconds, is used only
  // when the timeline is empty, so 12.5 becomes 12500 ms. With neither, the detector is flushed
  // without a duration.
  if (timeline_.total_ms() > 0)
    duration = timeline_.total_ms();
  else if (auto seconds = state_->get_recording_duration())
    duration = *seconds * 1000.0;
  if (duration) core::log::info(kTarget, "Recording duration for final segment clamping: {:.1f}ms", *duration);
  auto segments = vad_.flush_with_duration(duration);
  if (!segments) {
    core::log::warn(kTarget, "Failed to flush VAD processor: {}", segments.error());
    return;
  }
  for (SpeechSegment& segment : *segments) emit_segment_split_by_speaker(std::move(segment), "final ");
}

void AudioPipeline::emit_segment_split_by_speaker(SpeechSegment segment, const std::string& prefix) {
  for (LabelledPiece& piece : split_by_speaker(std::move(segment), timeline_, current_speaker_))
    send_transcription_segment(std::move(piece.segment), piece.speaker, prefix);
}

void AudioPipeline::send_transcription_segment(SpeechSegment piece, const std::string& label,
                                               const std::string& prefix) {
  core::log::info(kTarget, "📤 Sending {}VAD segment: {:.1f}ms, {} samples, speaker={}", prefix,
                  piece.end_timestamp_ms - piece.start_timestamp_ms, piece.samples.size(), label);
  // The number is taken before the gate, so skipped pieces leave gaps: with the microphone
  // switched off, the pieces Remote, You, Remote go out as 0 and 2.
  const std::uint64_t id = segment_sequence_++;
  if ((label == "You" && !transcribe_microphone_) || (label == "Remote" && !transcribe_system_)) {
    core::log::debug(kTarget, "Skipping transcription for {} audio (disabled in settings)", label);
    return;
  }
  AudioChunk chunk;
  chunk.samples = std::move(piece.samples);
  chunk.sample_rate = 16000;
  // Milliseconds become seconds here: a piece that starts at 1500 ms is stamped 1.5.
  chunk.timestamp = piece.start_timestamp_ms / 1000.0;
  chunk.chunk_id = id;
  chunk.device_type = DeviceType::Microphone;
  chunk.source_label = label;
  if (!transcription_.send(std::move(chunk)))
    core::log::warn(kTarget, "Failed to send {}VAD segment: {}", prefix, "transcription channel closed");
}

AudioPipelineManager::~AudioPipelineManager() {
  // force_flush_and_stop clears the task, so a manager already stopped does nothing here;
  // otherwise destruction blocks until the stop is over.
  if (task_.valid()) force_flush_and_stop();
}

std::expected<void, std::string> AudioPipelineManager::start(std::shared_ptr<RecordingState> state,
                                                             AudioSender transcription, const PipelineConfig& config,
                                                             std::optional<AudioSender> saver,
                                                             std::optional<std::filesystem::path> meeting_folder,
                                                             std::shared_ptr<storage::WriteAlarm> alarm) {
  core::log::info(kTarget, "🎙️ Starting pipeline with device info:");
  core::log::info(kTarget, "   Microphone: '{}' ({})", config.microphone.name,
                  devices::to_string(config.microphone.kind));
  core::log::info(kTarget, "   System Audio: '{}' ({})", config.system.name, devices::to_string(config.system.kind));
  auto channel = std::make_shared<AudioChannel>();
  auto pipeline = AudioPipeline::create(channel, std::move(transcription), state, config, runtime_);
  // Returning before the state is given a sender means a failed start leaves neither a new sender
  // in the state nor a running task.
  if (!pipeline) return std::unexpected(pipeline.error());
  AudioSender sender(channel);
  state->set_audio_sender(sender);
  (*pipeline)->set_saver(std::move(saver));
  if (meeting_folder) {
    // The track leaves the disk's last room to the mix's checkpoints.
    auto room = std::make_shared<storage::FolderRoom>(*meeting_folder);
    // A writer that cannot be created costs only the separate track; the recording itself goes on.
    if (auto writer = storage::SystemAudioWriter::create(*meeting_folder, config.sample_rate, std::move(alarm), room))
      (*pipeline)->set_system_audio_writer(std::move(*writer));
    else
      core::log::warn(kTarget, "⚠️ System-audio track disabled: {}", writer.error());
  }
  std::shared_ptr<AudioPipeline> owned(std::move(*pipeline));
  // The saver and the writer are set before this point, as from here the pipeline belongs to the
  // task's thread and its members have no lock. The shared pointer keeps the lambda copyable.
  task_ = runtime_.run_blocking([owned]() mutable {
    owned->run();
    owned.reset();  // ends the metrics task and releases the transcription and saver ends
  });
  channel_ = std::move(channel);
  sender_ = std::move(sender);
  core::log::info(kTarget, "Audio pipeline manager started with mixed audio recording");
  return {};
}

void AudioPipelineManager::force_flush_and_stop() {
  core::log::info(kTarget, "🚀 Force flushing pipeline - processing ALL accumulated audio immediately");
  if (sender_) {
    // The first send also tells whether the channel is still open; if not, the pauses and the
    // repeats are skipped. Otherwise four signals go out in all, 0 and then 0, 1 and 2, and the
    // task flushes on each.
    if (!sender_->send(make_flush_signal(0))) {
      core::log::warn(kTarget, "Failed to send flush signal: {}", "channel closed");
    } else {
      core::log::info(kTarget, "📤 Sent flush signal to pipeline");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (std::uint64_t n : {0, 1, 2}) sender_->send(make_flush_signal(n));
      core::log::info(kTarget, "📤 Sent additional flush signals for reliability");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The manager's own sending end has to go before the wait, or it would itself keep the channel
  // in use.
  sender_.reset();
  if (task_.valid()) {
    if (task_.wait_for(end_grace_) != std::future_status::ready && channel_) {
      // A sending end is still held somewhere (a stream that was not stopped): close the channel from this
      // side so the task drains what is queued, flushes and ends.
      core::log::warn(kTarget, "Pipeline still has senders after {}ms; closing its input", end_grace_.count());
      channel_->close();
    }
    // This second wait follows the grace period, so with the defaults the two together last at
    // most 5 + 30 seconds.
    if (task_.wait_for(kEndLimit) != std::future_status::ready) {
      core::log::error(kTarget, "Pipeline task failed: did not end within {}s after its input closed",
                       kEndLimit.count());
    } else {
      try {
        // get() rethrows whatever ended the task early, so the failure is logged here instead of
        // reaching the caller or the destructor.
        task_.get();
      } catch (const std::exception& e) {
        core::log::error(kTarget, "Pipeline task failed: {}", e.what());
      }
    }
    // Emptied on the timeout path too, where get() was not called, so that running() turns false
    // either way.
    task_ = {};
  }
  channel_.reset();
}

}  // namespace audio::capture
