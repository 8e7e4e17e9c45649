#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_chunk.h"
#include "audio/transcription/transcription_engine.h"
#include "core/json.h"

namespace app {
class AppHandle;
}

// Live transcription of a running recording: speech segments in, "transcript-update" events out, one
// segment at a time and in order.
namespace audio::transcription {

// One word of a segment; times are seconds from the start of the recording.
struct WordTiming {
  std::string w;
  double s = 0.0;
  double e = 0.0;
  bool operator==(const WordTiming&) const = default;
};

// One transcribed speech segment, the payload of "transcript-update". Field order is the JSON key order.
struct TranscriptUpdate {
  std::string text;
  std::string timestamp;  // HH:MM:SS of the UTC wall clock
  std::string source = "Audio";
  std::uint64_t sequence_id = 0;
  double chunk_start_time = 0.0;
  bool is_partial = false;
  float confidence = 0.85f;
  double audio_start_time = 0.0;
  double audio_end_time = 0.0;
  double duration = 0.0;
  std::optional<std::string> speaker;  // "You" or "Remote"
  std::vector<WordTiming> words;
  bool operator==(const TranscriptUpdate&) const = default;
};

core::OrderedJson to_json(const WordTiming& word);
core::OrderedJson to_json(const std::vector<WordTiming>& words);
// The twelve keys in field order; speaker null when absent; confidence in its shortest decimal form.
core::OrderedJson to_json(const TranscriptUpdate& update);
std::string to_json_text(const TranscriptUpdate& update);

// Strict readers of the JSON texts: a repeated key, a missing required key, a wrong type or trailing text
// make the text unreadable; unknown keys are skipped; "speaker" may be absent or null.
std::expected<TranscriptUpdate, std::string> transcript_update_from_json(std::string_view text);
std::expected<std::vector<WordTiming>, std::string> word_timings_from_json(std::string_view text);

// Running number of the updates of the process; never reset.
extern std::atomic<std::uint64_t> SEQUENCE_COUNTER;
// Set on the first text of a recording; recording start clears it so each recording says "speech-detected".
extern std::atomic<bool> SPEECH_DETECTED_EMITTED;

// The handle of one recording's transcription task. The task ends by itself once the segment channel is
// closed and every forwarded segment is accounted for; the stop waits for it with a time limit.
class TranscriptionTask {
 public:
  struct Counts {
    std::uint64_t queued = 0;     // segments handed to the worker
    std::uint64_t completed = 0;  // segments the worker is done with, whatever the outcome
    std::uint64_t dropped = 0;    // of those, dropped without transcription (model gone, or given up)
    std::uint64_t failed = 0;     // of those, the engine or endpoint failed on: no text either
    std::uint64_t lost() const { return queued - completed + dropped + failed; }
  };

  void wait();
  // True when the task finished within `limit`.
  bool wait_for(std::chrono::milliseconds limit);
  bool finished() const;
  Counts counts() const;

  // Called by the stop once its time limit has passed: every segment still waiting is dropped at once and
  // counted as lost, so the task ends as soon as the segment being transcribed (if any) returns.
  void give_up();

  // How long ago the oldest speech still without text began (0 when nothing waits): how far the transcript
  // trails the recording.
  std::uint64_t behind_seconds(std::chrono::steady_clock::time_point now) const;

  // Internal to the task.
  struct State;
  explicit TranscriptionTask(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};
using TranscriptionTaskHandle = std::shared_ptr<TranscriptionTask>;

// Chooses the recording's engine (from the stored settings), then transcribes every segment received on
// `segments` until the channel is closed and drained. Returns at once; the work runs on the runtime.
TranscriptionTaskHandle start_transcription_task(app::AppHandle& app, std::shared_ptr<AudioChannel> segments);

// The readiness check recording start runs before anything of the recording starts: the configured engine
// exists with a model loaded (local engines) or a valid endpoint is stored. The error text reaches the user.
std::expected<void, std::string> validate_transcription_model_ready(app::AppHandle& app);

// The engine of a recording, chosen from the stored settings (the worker calls it once per recording).
std::expected<TranscriptionEngine, std::string> get_or_init_transcription_engine(app::AppHandle& app);

namespace testing {
using EngineChooser = std::function<std::expected<TranscriptionEngine, std::string>(app::AppHandle&)>;
// While set, the engine choice answers from `chooser` and the readiness check succeeds without touching
// the local engines; reset with nullptr.
void set_engine_override(EngineChooser chooser);
}  // namespace testing

}  // namespace audio::transcription
