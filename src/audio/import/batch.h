#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "audio/capture/vad.h"
#include "audio/import/sample_store.h"
#include "audio/speech_segment.h"

namespace app {
class AppHandle;
}
namespace whisper_engine {
class WhisperEngine;
}
namespace parakeet_engine {
class ParakeetEngine;
}
namespace audio::transcription {
class TranscriptionProvider;
}

// What file import and re-transcription share: the speech engine of one batch, its work list and its unload.
namespace audio::import {

inline constexpr std::size_t kMaxEntrySamples = 400'000;  // 25 s at 16 kHz
inline constexpr std::size_t kMinEntrySamples = 1'600;    // 0.1 s
inline constexpr std::uint32_t kRedemptionMs = 2000;
inline constexpr float kDefaultConfidence = 0.9f;
inline constexpr const char* kNoAppState = "App state not available";
inline constexpr const char* kWhisperDefault = "large-v3-turbo";
inline constexpr const char* kParakeetDefault = "razed-azurar-pro-int8";

// Whether a recording runs; the assembly sets it. Until then no recording is assumed.
void set_recording_probe(std::function<bool()> probe);

// Unloads the batch's local model unless a recording is using the engine.
void unload_engine_after_batch(bool use_parakeet);

// The engine a batch's provider names; the comparison is exact.
enum class EngineKind { whisper, parakeet, custom_endpoint };
EngineKind engine_kind(const std::optional<std::string>& provider);

// One batch's turn on its local engine, from loading its model until that model is unloaded again: an import
// and a re-transcription on one engine take turns, so neither transcribes with the other's model nor loses its
// own in the middle of its list. A custom-endpoint batch loads nothing and takes no turn.
class EnginePhase {
 public:
  explicit EnginePhase(EngineKind kind) : kind_(kind) {}
  EnginePhase(const EnginePhase&) = delete;
  EnginePhase& operator=(const EnginePhase&) = delete;
  // Waits until no other batch is in its turn on this engine.
  void begin();
  // Unloads the model after the batch (the Whisper one after a custom-endpoint batch) unless a recording uses
  // it, or another batch is in its turn on that engine: that one unloads it when it is done.
  void finish();

 private:
  EngineKind kind_;
  std::unique_lock<std::mutex> turn_;
};

// The stored transcription choice: provider and model of the settings row.
struct StoredChoice {
  std::string provider;
  std::string model;
};

// The speech engine one batch transcribes with: exactly one of the three is set.
struct BatchEngine {
  std::shared_ptr<whisper_engine::WhisperEngine> whisper;
  std::shared_ptr<parakeet_engine::ParakeetEngine> parakeet;
  std::shared_ptr<audio::transcription::TranscriptionProvider> cloud;
};

// The process-wide engine with `name` loaded; `load_failure` formats ("{name}", "{error}") a failed load.
std::expected<BatchEngine, std::string> prepare_whisper(const std::string& name, const char* load_failure);
std::expected<BatchEngine, std::string> prepare_parakeet(const std::string& name, const char* load_failure);
// The stored custom endpoint's provider; `log_line` is told the endpoint and protocol.
std::expected<BatchEngine, std::string> prepare_custom_endpoint(app::AppHandle& app, const char* log_line);
// The installed Parakeet model nearest to `requested` (itself when installed).
std::string parakeet_installed_or_fallback(const std::string& requested);

// Segments longer than 25 s cut at silence; order kept.
std::vector<SpeechSegment> build_work_list(const std::vector<SpeechSegment>& segments);

// The work list of one batch, filled as voice detection finds its segments (each longer than 25 s cut at
// silence as it comes); the samples are kept in a SampleStore, so a long file's speech may wait on disk.
class WorkList {
 public:
  struct Entry {
    double start_ms = 0;
    double end_ms = 0;
    std::size_t offset = 0;  // in the store
    std::size_t samples = 0;
  };
  // A scratch file, if one is needed, goes into `scratch_folder`.
  explicit WorkList(std::filesystem::path scratch_folder) : store_(std::move(scratch_folder)) {}

  // Times (milliseconds) where a later entry must begin even inside one speech segment: where the speaker
  // changed in an earlier transcript of the same audio. Set before the first add.
  void cut_at(std::vector<double> times_ms);
  std::expected<void, std::string> add(SpeechSegment&& segment);
  std::size_t size() const { return entries_.size(); }
  std::size_t segments() const { return segments_; }  // as found, before the cuts
  const Entry& entry(std::size_t index) const { return entries_[index]; }
  // A copy of the entry's samples, for an engine to take.
  std::expected<std::vector<float>, std::string> samples(std::size_t index);

 private:
  SampleStore store_;
  std::vector<Entry> entries_;
  std::vector<double> cuts_;
  std::size_t segments_ = 0;
  std::vector<float> buffer_;
};

// Text and confidence of one work-list entry; the failure names the engine and the entry's zero-based index.
std::expected<std::pair<std::string, float>, std::string> transcribe_entry(BatchEngine& engine,
                                                                           std::vector<float> samples,
                                                                           const std::optional<std::string>& language,
                                                                           std::size_t index);

// The texts of one batch with their start and end in milliseconds, in order.
struct BatchTranscript {
  std::vector<std::tuple<std::string, double, double>> pieces;
  std::size_t work_count = 0;
};
struct BatchFailure {
  bool cancelled = false;  // stopped at a check point; `error` is empty
  std::string error;
};
struct BatchHooks {
  std::function<bool()> cancelled;  // asked before every entry
  // Before entry `index` of `count` (zero-based), with its length in seconds.
  std::function<void(std::size_t index, std::size_t count, double seconds)> step;
};
// Transcribes the work list of `segments` entry by entry; entries under 0.1 s and empty texts are left out.
std::expected<BatchTranscript, BatchFailure> transcribe_segments(BatchEngine& engine,
                                                                 std::vector<SpeechSegment> segments,
                                                                 const std::optional<std::string>& language,
                                                                 const BatchHooks& hooks);
// The same over a work list filled by voice detection.
std::expected<BatchTranscript, BatchFailure> transcribe_work(BatchEngine& engine, WorkList& work,
                                                             const std::optional<std::string>& language,
                                                             const BatchHooks& hooks);

// Voice detection over a stored signal, each segment handed to `found` as soon as it is complete; answers
// how many there were.
std::expected<std::size_t, std::string> detect_speech(SampleStore& signal, const audio::capture::VadProgress& progress,
                                                      const audio::capture::SegmentSink& found);

inline constexpr const char* kOutOfMemory = "Not enough memory to process this file";

// Runs a job's body; an exception it throws (memory that cannot be had, above all) becomes the job's failure
// text instead of ending its task without a word to the page.
template <class Body>
auto failure_as_text(Body body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kOutOfMemory));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// The percentage of the step before entry `index` of `count`: base + ⌊index ÷ count × span⌋ in single precision.
std::uint32_t step_percent(std::uint32_t base, float span, std::size_t index, std::size_t count);

}  // namespace audio::import
