#include "audio/capture/vad.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <utility>

#include "core/log.h"

namespace audio::capture {
namespace {

constexpr const char* kTarget = "app_lib::audio::vad";
constexpr std::uint32_t kVadRate = 16000;
constexpr std::size_t kOnePassLimit = 960000;
constexpr std::size_t kBatchChunk = 160000;

}  // namespace

std::vector<float> downsample_to_16k(std::span<const float> x, std::uint32_t input_rate) {
  const double ratio = static_cast<double>(input_rate) / kVadRate;
  const std::size_t n = x.size();
  std::vector<float> smooth(n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t from = j >= 2 ? j - 2 : 0;
    const std::size_t to = std::min(j + 2, n - 1);
    float sum = 0.0f;
    for (std::size_t k = from; k <= to; ++k) sum += x[k];
    smooth[j] = sum / static_cast<float>(to - from + 1);
  }
  const auto count = static_cast<std::size_t>(std::floor(static_cast<double>(n) / ratio));
  std::vector<float> out;
  out.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const double p = ratio * static_cast<double>(k);
    const auto i = static_cast<std::size_t>(std::floor(p));
    if (i + 1 < n) {
      const float fraction = static_cast<float>(p - static_cast<double>(i));
      out.push_back(smooth[i] + (smooth[i + 1] - smooth[i]) * fraction);
    } else if (i < n) {
      out.push_back(smooth[i]);
    }
  }
  core::log::debug(kTarget, "VAD resample: {} samples @ {}Hz -> {} samples @ 16kHz", n, input_rate, out.size());
  return out;
}

ContinuousVadProcessor::ContinuousVadProcessor(SileroRunner runner, std::uint32_t input_sample_rate)
    : runner_(std::move(runner)), input_sample_rate_(input_sample_rate) {
  buffer_.reserve(2 * kVadChunk);
}

std::expected<ContinuousVadProcessor, std::string> ContinuousVadProcessor::create(std::uint32_t input_sample_rate,
                                                                                  std::uint32_t redemption_ms,
                                                                                  const std::filesystem::path& model) {
  SileroConfig config;
  config.redemption_ms = redemption_ms;
  auto runner = SileroRunner::create(config, model);
  if (!runner) return std::unexpected("Failed to create VAD session: " + runner.error());
  core::log::debug(kTarget,
                   "VAD config: positive threshold {}, negative threshold {}, pre-speech pad {}ms, post-speech pad "
                   "{}ms, redemption {}ms, min speech {}ms",
                   config.positive_speech_threshold, config.negative_speech_threshold, config.pre_speech_pad_ms,
                   config.post_speech_pad_ms, config.redemption_ms, config.min_speech_ms);
  core::log::info(kTarget, "VAD processor: input {}Hz, VAD {}Hz, chunk size {} samples", input_sample_rate, kVadRate,
                  kVadChunk);
  return ContinuousVadProcessor(std::move(*runner), input_sample_rate);
}

void ContinuousVadProcessor::queue(SpeechSegment segment) {
  core::log::info(kTarget, "VAD: Completed speech segment: {:.1f}ms duration, {} samples",
                  segment.end_timestamp_ms - segment.start_timestamp_ms, segment.samples.size());
  speech_segments_.push_back(std::move(segment));
}

std::expected<std::vector<SpeechSegment>, std::string> ContinuousVadProcessor::process_audio(
    std::span<const float> samples) {
  if (input_sample_rate_ == kVadRate) {
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  } else {
    auto converted = downsample_to_16k(samples, input_sample_rate_);
    buffer_.insert(buffer_.end(), converted.begin(), converted.end());
  }
  std::vector<SpeechSegment> result;
  std::size_t offset = 0;
  while (buffer_.size() - offset >= kVadChunk) {
    auto done = process_chunk(std::span(buffer_).subspan(offset, kVadChunk));
    offset += kVadChunk;
    if (!done) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + offset);
      return std::unexpected(done.error());
    }
    while (!speech_segments_.empty()) {
      result.push_back(std::move(speech_segments_.front()));
      speech_segments_.pop_front();
    }
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + offset);
  return result;
}

std::expected<void, std::string> ContinuousVadProcessor::process_chunk(std::span<const float> frame) {
  if (current_speech_.size() > 1000000)
    core::log::warn(kTarget, "VAD: Accumulated speech buffer is large: {} samples ({:.1f}s) - possible memory issue",
                    current_speech_.size(), current_speech_.size() / 16000.0);
  auto transitions = runner_.process(frame);
  if (!transitions) return std::unexpected("VAD processing failed: " + transitions.error());
  if (!transitions->empty())
    core::log::debug(kTarget, "VAD at sample {}: {} transitions", total_samples_, transitions->size());

  take(*transitions);

  if (in_speech_) {
    current_speech_.insert(current_speech_.end(), frame.begin(), frame.end());
    if (current_speech_.size() >= kForcedSplitSamples) {
      const double length = static_cast<double>(current_speech_.size());
      core::log::info(kTarget,
                      "VAD: Forcing segment split after {:.1f}s of continuous speech (no pause detected) so "
                      "diarization has separable segments",
                      length / 16000.0);
      split_offset_ += current_speech_.size();
      const double end = static_cast<double>(total_samples_ + frame.size()) / 16.0;
      queue({std::move(current_speech_), end - length / 16.0, end, kRunnerConfidence});
      current_speech_ = {};
      speech_start_sample_ = total_samples_ + frame.size();
      runner_.release_before(speech_start_sample_);
    }
  }
  total_samples_ += frame.size();
  return {};
}

void ContinuousVadProcessor::take(std::vector<VadTransition>& transitions, float confidence) {
  for (VadTransition& t : transitions) {
    if (t.kind == VadTransition::Kind::SpeechStart) {
      in_speech_ = true;
      speech_start_sample_ = static_cast<std::uint64_t>(t.start_ms * 16.0);
      current_speech_.clear();
      split_offset_ = 0;
      if (!start_logged_) {
        core::log::debug(kTarget, "VAD: Speech started at {:.1f}ms", t.start_ms);
        start_logged_ = true;
      }
      continue;
    }
    in_speech_ = false;
    const double a = t.start_ms;
    const double b = t.end_ms;
    const double s = split_offset_ ? std::min(static_cast<double>(speech_start_sample_) / 16.0, b) : a;
    if (!t.samples.empty()) {
      // The runner lets go of what forced splits handed out, so its samples may begin after a; they end at b.
      const double from = b - static_cast<double>(t.samples.size()) / 16.0;
      const auto skip = static_cast<std::size_t>(std::floor(std::max(s - from, 0.0) * 16.0));
      if (skip < t.samples.size()) {
        std::vector<float> rest(t.samples.begin() + skip, t.samples.end());
        queue({std::move(rest), s, b, confidence});
      }
    } else if (!current_speech_.empty() && s < b) {
      queue({current_speech_, s, b, confidence});
    }
    current_speech_.clear();
    if (start_logged_) {
      core::log::debug(kTarget, "VAD: Speech ended at {:.1f}ms ({:.1f}ms)", b, b - a);
      start_logged_ = false;
    }
  }
}

std::expected<std::vector<SpeechSegment>, std::string> ContinuousVadProcessor::flush_with_duration(
    std::optional<double> duration_ms) {
  core::log::debug(kTarget, "VAD flush: in_speech={}, current_speech={}, buffer={}, queued={}", in_speech_,
                   current_speech_.size(), buffer_.size(), speech_segments_.size());
  // The samples short of a frame are real audio: the runner takes them as they are, and its end hands out
  // the speech in progress whole, from its pre-pad on.
  if (!buffer_.empty()) {
    std::vector<float> last = std::exchange(buffer_, {});
    auto transitions = runner_.process(last);
    if (!transitions) return std::unexpected("VAD processing failed: " + transitions.error());
    take(*transitions);
    total_samples_ += last.size();
  }
  auto ended = runner_.finish();
  if (!ended.empty()) core::log::debug(kTarget, "VAD flush: speech in progress ends at {:.1f}ms", ended.back().end_ms);
  take(ended, kFlushConfidence);
  in_speech_ = false;
  current_speech_.clear();
  std::vector<SpeechSegment> result;
  while (!speech_segments_.empty()) {
    SpeechSegment segment = std::move(speech_segments_.front());
    speech_segments_.pop_front();
    if (duration_ms && segment.end_timestamp_ms > *duration_ms) {
      core::log::debug(kTarget, "VAD flush: clamping segment end {:.1f}ms to {:.1f}ms", segment.end_timestamp_ms,
                       *duration_ms);
      segment.end_timestamp_ms = *duration_ms;
    }
    result.push_back(std::move(segment));
  }
  return result;
}

std::expected<std::size_t, std::string> detect_speech_segments(std::size_t n, const SignalReader& read,
                                                               const VadProgress& progress, const SegmentSink& found,
                                                               const std::filesystem::path& model) {
  auto processor = ContinuousVadProcessor::create(kVadRate, kBatchRedemptionMs, model);
  if (!processor) return std::unexpected(processor.error());
  std::size_t count = 0;
  auto hand_on = [&](std::vector<SpeechSegment>&& more) -> std::expected<void, std::string> {
    for (auto& segment : more) {
      if (auto taken = found(std::move(segment)); !taken) return taken;
      ++count;
    }
    return {};
  };
  auto piece = [&](std::size_t from, std::size_t length) -> std::expected<std::span<const float>, std::string> {
    auto samples = read(from, length);
    if (samples && samples->size() != length)
      return std::unexpected(fmt::format("could not read the audio at sample {}", from));
    return samples;
  };
  if (n <= kOnePassLimit) {
    auto samples = piece(0, n);
    if (!samples) return std::unexpected(samples.error());
    auto more = processor->process_audio(*samples);
    if (!more) return std::unexpected(more.error());
    if (auto taken = hand_on(std::move(*more)); !taken) return std::unexpected(taken.error());
  } else {
    core::log::info(kTarget, "VAD: Processing large file ({} samples, {:.1f}s), will log progress...", n, n / 16000.0);
    const std::size_t chunks = (n + kBatchChunk - 1) / kBatchChunk;
    std::uint32_t last_percent = 0;
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::size_t from = c * kBatchChunk;
      const std::size_t length = std::min(kBatchChunk, n - from);
      auto samples = piece(from, length);
      if (!samples) return std::unexpected(samples.error());
      const auto began = std::chrono::steady_clock::now();
      auto more = processor->process_audio(*samples);
      const auto took = std::chrono::steady_clock::now() - began;
      if (!more) return std::unexpected(more.error());
      const double seconds = std::chrono::duration<double>(took).count();
      core::log::debug(kTarget, "VAD: chunk {}/{} took {:.3f}s, {} segments", c + 1, chunks, seconds, more->size());
      if (std::chrono::duration_cast<std::chrono::seconds>(took).count() > 1)
        core::log::warn(kTarget, "VAD: Chunk {} took {:.3f}s - possible performance issue", c + 1, seconds);
      if (auto taken = hand_on(std::move(*more)); !taken) return std::unexpected(taken.error());
      const auto percent = static_cast<std::uint32_t>((from + length) * 100 / n);
      if (percent >= last_percent + 5) {
        core::log::debug(kTarget, "VAD: {}% done, {} segments so far", percent, count);
        if (progress && !progress(percent, count)) {
          core::log::info(kTarget, "VAD: Cancelled by callback at {}%", percent);
          return std::unexpected(std::string("VAD processing cancelled"));
        }
        last_percent = percent;
      }
    }
  }
  auto flushed = processor->flush_with_duration(std::nullopt);
  if (!flushed) return std::unexpected(flushed.error());
  if (auto taken = hand_on(std::move(*flushed)); !taken) return std::unexpected(taken.error());
  core::log::info(kTarget, "VAD: Complete! Found {} speech segments", count);
  return count;
}

std::expected<std::vector<SpeechSegment>, std::string> detect_speech_segments(std::span<const float> samples,
                                                                              const VadProgress& progress,
                                                                              const std::filesystem::path& model) {
  std::vector<SpeechSegment> all;
  auto done = detect_speech_segments(
      samples.size(),
      [samples](std::size_t from, std::size_t count) -> std::expected<std::span<const float>, std::string> {
        return samples.subspan(from, count);
      },
      progress,
      [&all](SpeechSegment&& segment) -> std::expected<void, std::string> {
        all.push_back(std::move(segment));
        return {};
      },
      model);
  if (!done) return std::unexpected(done.error());
  return all;
}

}  // namespace audio::capture
