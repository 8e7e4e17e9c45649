/*
 * Turns audio chunks into corrected, filtered text, either one chunk at a time through whichever
 * engine the variant holds, or several chunks in a single Whisper window. Both paths share the
 * same stages: samples are brought to the engine rate, the engine runs, then its answer is
 * trimmed, corrected and filtered. For the window path, the batch size comes from a separate count
 * that works on chunk lengths alone. Failures come back as values; an engine failure is also
 * logged and sent as an event, while an empty chunk is only logged.
 */
#include "audio/transcription/segment_transcription.h"

#include <fmt/format.h>

#include "app/app_handle.h"
#include "app/language.h"
#include "audio/capture/resampler.h"
#include "audio/transcription/hallucination.h"
#include "core/log.h"
#include "core/overloaded.h"
#include "core/text.h"
#include "parakeet_engine/parakeet_engine.h"
#include "parakeet_engine/vocabulary.h"
#include "whisper_engine/whisper_engine.h"
#include "whisper_engine/window_packing.h"

namespace audio::transcription {
namespace {

constexpr const char* kTarget = "app_lib::audio::transcription::worker";
// Quoted in the error for an empty chunk; no length is compared with it here, so a chunk of 800
// samples still goes to the engine.
constexpr std::uint64_t kEmptyMinimum = 1600;

void report(app::AppHandle& app, const TranscriptionError& error) {
  const std::string text = error.display();
  // An exception from emit stops here, so the caller still returns the transcription error itself.
  try {
    app.emit("transcription-error",
             core::Json{{"error", text}, {"userMessage", "Transcription failed: " + text}, {"actionable", true}});
  } catch (const std::exception&) {
  }
}

// The engine's answer before correction and filtering.
struct Raw {
  std::string text;
  // Empty when the engine gives no figure, as with Parakeet.
  std::optional<float> confidence;
  bool is_partial = false;
  // Each word with its start in seconds; the Whisper branch leaves this empty.
  std::vector<std::pair<std::string, double>> words;
};

// Folds the three engine interfaces into one Raw. Exactly one branch runs, which is why each may
// move the samples away. The held pointer is dereferenced without a check, so callers must pass an
// engine that is set.
std::expected<Raw, TranscriptionError> run_engine(const TranscriptionEngine& engine, std::vector<float> samples,
                                                  const std::optional<std::string>& language, std::uint64_t chunk_id,
                                                  app::AppHandle& app) {
  return std::visit(
      core::Overloaded{
          [&](const std::shared_ptr<whisper_engine::WhisperEngine>& whisper) -> std::expected<Raw, TranscriptionError> {
            auto result = whisper->transcribe_audio_with_confidence(std::move(samples), language);
            if (!result) {
              core::log::error(kTarget, "Whisper transcription failed for chunk {}: {}", chunk_id, result.error());
              auto error = TranscriptionError::engine_failed(result.error());
              report(app, error);
              return std::unexpected(error);
            }
            return Raw{std::move(result->text), result->confidence, result->partial, {}};
          },
          [&](const std::shared_ptr<parakeet_engine::ParakeetEngine>& parakeet)
              -> std::expected<Raw, TranscriptionError> {
            auto result = parakeet->transcribe_audio_with_words(std::move(samples), language);
            if (!result) {
              core::log::error(kTarget, "Parakeet transcription failed for chunk {}: {}", chunk_id, result.error());
              auto error = TranscriptionError::engine_failed(result.error());
              report(app, error);
              return std::unexpected(error);
            }
            // Parakeet answers with text and words only, so confidence stays empty and the partial
            // flag false.
            Raw raw{std::move(result->first), std::nullopt, false, {}};
            for (auto& word : result->second) raw.words.emplace_back(std::move(word.text), word.start);
            return raw;
          },
          [&](const std::shared_ptr<TranscriptionProvider>& provider) -> std::expected<Raw, TranscriptionError> {
            auto result = provider->transcribe(std::move(samples), language);
            if (!result) {
              core::log::error(kTarget, "{} transcription failed for chunk {}: {}", provider->provider_name(), chunk_id,
                               result.error().display());
              // A provider's error keeps its own kind, whereas the messages of the two local
              // engines are wrapped as EngineFailed.
              report(app, result.error());
              return std::unexpected(result.error());
            }
            return Raw{std::move(result->text), result->confidence, result->is_partial, std::move(result->words)};
          },
      },
      engine.engine);
}

// A missing confidence reads as 0.00 on the Whisper line but as "no confidence" on a provider's
// line, so 0.00 for Whisper may mean that none was given.
void log_success(const TranscriptionEngine& engine, std::uint64_t chunk_id, const SegmentText& result) {
  std::visit(core::Overloaded{
                 [&](const std::shared_ptr<whisper_engine::WhisperEngine>&) {
                   core::log::info(
                       kTarget, "Whisper transcription complete for chunk {}: {} (confidence: {:.2f}, partial: {})",
                       chunk_id, core::log::size_of(result.text), result.confidence.value_or(0.0f), result.is_partial);
                 },
                 [&](const std::shared_ptr<parakeet_engine::ParakeetEngine>&) {
                   core::log::info(kTarget, "Parakeet transcription complete for chunk {}: {}", chunk_id,
                                   core::log::size_of(result.text));
                 },
                 [&](const std::shared_ptr<TranscriptionProvider>& provider) {
                   const std::string confidence = result.confidence
                                                      ? fmt::format("confidence: {:.2f}", *result.confidence)
                                                      : std::string("no confidence");
                   core::log::info(kTarget, "{} transcription complete for chunk {}: {} ({}, partial: {})",
                                   provider->provider_name(), chunk_id, core::log::size_of(result.text), confidence,
                                   result.is_partial);
                 },
             },
             engine.engine);
}

}  // namespace

namespace {

// Returns a copy when the rate already matches, so the chunk is left untouched and the caller may
// move the result into an engine.
std::vector<float> at_engine_rate(const AudioChunk& chunk) {
  return chunk.sample_rate == kEngineSampleRate ? chunk.samples
                                                : capture::resample_audio(chunk.samples, chunk.sample_rate,
                                                                          kEngineSampleRate);
}

// The chunk's samples at 16 kHz, or AudioTooShort when none are left; logs the chunk's processing line.
std::expected<std::vector<float>, TranscriptionError> prepared_samples(const AudioChunk& chunk) {
  std::vector<float> samples = at_engine_rate(chunk);
  // Checked after resampling, so it also covers a chunk whose resampled result is empty. It also
  // keeps the division below from dividing by zero.
  if (samples.empty()) {
    core::log::warn(kTarget, "Audio chunk {} is empty, skipping transcription", chunk.chunk_id);
    return std::unexpected(TranscriptionError::audio_too_short(0, kEmptyMinimum));
  }
  // Mean of the squared samples, used for the log line alone: 0.5 and -0.5 give (0.25 + 0.25) / 2
  // = 0.25.
  float energy = 0.0f;
  for (float s : samples) energy += s * s;
  energy /= static_cast<float>(samples.size());
  core::log::info(kTarget, "Processing speech audio chunk {} with {} samples (energy: {:.6f})", chunk.chunk_id,
                  samples.size(), energy);
  return samples;
}

// Correction and the hallucination filter on the engine's answer.
SegmentText finished(const TranscriptionEngine& engine, std::uint64_t chunk_id, Raw raw) {
  // Trimming comes before vocabulary correction, and the filter then judges the corrected text.
  // The word list is not corrected, so a word there may be spelled differently from the text.
  SegmentText result{parakeet_engine::vocabulary::apply_active(std::string(core::text::trim(raw.text))),
                     raw.confidence,
                     raw.is_partial,
                     {}};
  if (hallucination::looks_like_hallucination(result.text)) {
    core::log::info(kTarget, "Discarded hallucinated transcript for chunk {}: {}", chunk_id,
                    core::log::size_of(result.text));
    // Discarded text is a success with empty text, not an error. Confidence and the partial flag
    // stay, and no words are attached.
    result.text.clear();
    return result;
  }
  // Words are attached only to text that is left, so an empty result never carries timings and
  // logs no completion line.
  if (result.text.empty()) return result;
  result.words = std::move(raw.words);
  log_success(engine, chunk_id, result);
  return result;
}

}  // namespace

// Runs the three stages in order and stops at the first error. The language preference is asked
// for on each call, not held for the whole recording.
std::expected<SegmentText, TranscriptionError> transcribe_chunk_with_provider(const TranscriptionEngine& engine,
                                                                              const AudioChunk& chunk,
                                                                              app::AppHandle& app) {
  auto samples = prepared_samples(chunk);
  if (!samples) return std::unexpected(samples.error());
  const auto language = app::get_language_preference_internal();
  auto raw = run_engine(engine, std::move(*samples), language, chunk.chunk_id, app);
  if (!raw) return std::unexpected(raw.error());
  return finished(engine, chunk.chunk_id, std::move(*raw));
}

// Estimates each chunk's length at the engine rate without resampling it, lets pack_windows lay
// the lengths out, and answers with the size of the first window. With no window at all the answer
// is 1, so a caller always moves forward.
std::size_t chunks_for_one_window(const std::vector<AudioChunk>& waiting) {
  std::vector<std::size_t> lengths;
  std::size_t held = 0;
  for (const auto& chunk : waiting) {
    // A rate of 0 is taken as the engine rate, which avoids a division by zero.
    const double rate = chunk.sample_rate == 0 ? kEngineSampleRate : chunk.sample_rate;
    // For example, 48000 samples at 48000 Hz count as 16000; fractions are cut off.
    const auto length = static_cast<std::size_t>(static_cast<double>(chunk.samples.size()) * kEngineSampleRate / rate);
    // No more than could share the first window: the rest wait for the next turn.
    held += length + whisper_engine::kPackGapSamples;
    lengths.push_back(length);
    // Every chunk adds one gap to the sum, but n chunks have only n - 1 gaps between them, hence
    // the extra gap in the limit. The chunk that crosses the limit is already in the list, and
    // pack_windows decides whether it fits.
    if (held > whisper_engine::kWindowSamples + whisper_engine::kPackGapSamples) break;
  }
  const auto windows = whisper_engine::pack_windows(lengths);
  return windows.empty() ? 1 : windows.front().pieces.size();
}

// The results keep the order and number of the chunks, while the pieces given to Whisper leave out
// empty chunks. run_of links the two: with three chunks and the middle one empty it holds 0 and 2,
// so the second text goes to results[2].
std::vector<std::expected<SegmentText, TranscriptionError>> transcribe_chunks_in_window(
    const std::shared_ptr<whisper_engine::WhisperEngine>& whisper, const std::vector<AudioChunk>& chunks,
    app::AppHandle& app) {
  std::vector<std::expected<SegmentText, TranscriptionError>> results;
  std::vector<std::vector<float>> pieces;
  std::vector<std::size_t> run_of;  // the chunks that are in the run, by position
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    auto samples = prepared_samples(chunks[i]);
    if (!samples) {
      results.emplace_back(std::unexpected(samples.error()));
      continue;
    }
    // A placeholder that keeps positions aligned; it is overwritten once the run has answered.
    results.emplace_back(SegmentText{});
    run_of.push_back(i);
    pieces.push_back(std::move(*samples));
  }
  // Every chunk was empty and already holds its error, so Whisper is not called.
  if (pieces.empty()) return results;
  // Wraps the shared pointer so that the finishing step can pick the Whisper log line.
  const TranscriptionEngine engine{whisper};
  const auto language = app::get_language_preference_internal();
  auto texts = whisper->transcribe_window(pieces, language);
  if (!texts) {
    // run_of has an entry for each piece, so front and back are valid after the check for empty
    // pieces.
    const std::uint64_t first = chunks[run_of.front()].chunk_id;
    core::log::error(kTarget, "Whisper transcription failed for chunks {} to {}: {}", first,
                     chunks[run_of.back()].chunk_id, texts.error());
    auto error = TranscriptionError::engine_failed(texts.error());
    report(app, error);
    // Only chunks that took part in the run get this error; the empty ones keep AudioTooShort.
    for (auto i : run_of) results[i] = std::unexpected(error);
    return results;
  }
  // Bounded by both sizes, so a piece without a matching text keeps its empty placeholder.
  for (std::size_t k = 0; k < run_of.size() && k < texts->size(); ++k) {
    auto& text = (*texts)[k];
    results[run_of[k]] =
        finished(engine, chunks[run_of[k]].chunk_id, Raw{std::move(text.text), text.confidence, text.partial, {}});
  }
  return results;
}

}  // namespace audio::transcription
