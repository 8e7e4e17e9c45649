#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_chunk.h"
#include "audio/transcription/transcription_engine.h"

namespace app {
class AppHandle;
}

namespace audio::transcription {

inline constexpr std::uint32_t kEngineSampleRate = 16000;

// The text of one segment after trimming, vocabulary correction and the hallucination filter (possibly
// empty), with what the engine said about it.
struct SegmentText {
  std::string text;
  std::optional<float> confidence;
  bool is_partial = false;
  std::vector<std::pair<std::string, double>> words;  // word and its start in seconds from the segment start
};

// Brings the segment to 16 kHz and runs the engine; an engine failure is also sent as "transcription-error".
std::expected<SegmentText, TranscriptionError> transcribe_chunk_with_provider(const TranscriptionEngine& engine,
                                                                              const AudioChunk& chunk,
                                                                              app::AppHandle& app);

// How many of `waiting`, from the first, one Whisper window holds (at least one).
std::size_t chunks_for_one_window(const std::vector<AudioChunk>& waiting);

// Consecutive segments in one Whisper run, laid end to end in one window: per segment, what
// transcribe_chunk_with_provider gives for it alone. An engine failure fails every segment of the window
// and is reported once.
std::vector<std::expected<SegmentText, TranscriptionError>> transcribe_chunks_in_window(
    const std::shared_ptr<whisper_engine::WhisperEngine>& whisper, const std::vector<AudioChunk>& chunks,
    app::AppHandle& app);

}  // namespace audio::transcription
