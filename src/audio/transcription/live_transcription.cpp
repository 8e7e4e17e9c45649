/*
 * Turns a channel of audio segments into transcript events. start_transcription_task launches a
 * forwarding job that counts and times each incoming chunk, then passes it through a second queue
 * to a single worker, which transcribes and emits in order. Both jobs, a one-second lag ticker and
 * the caller's handle share one State, whose counters tell what was queued, completed, dropped or
 * failed. Closing the input channel ends the chain: the forwarder closes the work queue, the
 * worker drains it, the counts are checked, and finish() releases whoever waits on the handle.
 */
#include "audio/transcription/live_transcription.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>

#include "app/app_handle.h"
#include "audio/transcription/segment_transcription.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/text.h"

namespace audio::transcription {

// Shared by the whole process, so numbering carries on from one task to the next unless it is set
// back. Blank, dropped and failed segments take no number.
std::atomic<std::uint64_t> SEQUENCE_COUNTER{0};
std::atomic<bool> SPEECH_DETECTED_EMITTED{false};

namespace {

constexpr const char* kTarget = "app_lib::audio::transcription::worker";
constexpr std::uint64_t kWorkerId = 0;
constexpr int kCountChecks = 10;
constexpr std::chrono::milliseconds kCountCheckWait{100};
constexpr float kDefaultConfidence = 0.85f;
constexpr std::chrono::milliseconds kLagPeriod{1000};

// An engine or endpoint may report a confidence outside [0, 1]; the segment keeps the nearest valid one
// (a value that is not a number at all counts as none reported).
float bounded_confidence(std::optional<float> confidence) {
  // The NaN test has to come first, since clamp would pass NaN through. A reported 1.3 becomes 1.0
  // and -0.2 becomes 0.0.
  if (!confidence || std::isnan(*confidence)) return kDefaultConfidence;
  return std::clamp(*confidence, 0.0f, 1.0f);
}

}  // namespace

// completed means that the worker is through with a segment, so it includes dropped, failed and
// too short ones; check_counts subtracts the dropped and failed ones again. The jobs and handles
// hold this by shared_ptr, so it outlives whichever of them ends first.
struct TranscriptionTask::State {
  std::atomic<std::uint64_t> queued{0};
  std::atomic<std::uint64_t> completed{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<bool> input_finished{false};
  std::atomic<bool> given_up{false};

  // When each forwarded segment's speech began, on the steady clock, in order: the worker finishes them in
  // that order, so the first one not completed is the oldest speech still without text.
  std::mutex spoken_mutex;
  std::vector<std::chrono::steady_clock::time_point> spoken;
  std::atomic<std::uint64_t> last_behind{0};  // the figure last told, so a backlog's end is told once

  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;

  // The flag is set under the mutex so that a waiter that has just tested it and is about to sleep
  // cannot miss the notification. It is not cleared again, so a later wait returns at once.
  void finish() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    done_cv.notify_all();
  }
};

void TranscriptionTask::wait() {
  std::unique_lock lock(state_->mutex);
  state_->done_cv.wait(lock, [&] { return state_->done; });
}

// Returns false when the limit passes first; the task itself keeps running, and give_up() is the
// way to make it drop what is left.
bool TranscriptionTask::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  return state_->done_cv.wait_for(lock, limit, [&] { return state_->done; });
}

bool TranscriptionTask::finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

TranscriptionTask::Counts TranscriptionTask::counts() const {
  // The four loads happen one after another, so while the worker runs the figures may belong to
  // slightly different moments.
  return {state_->queued.load(), state_->completed.load(), state_->dropped.load(), state_->failed.load()};
}

// Does not interrupt a transcription already under way: admitted() reads the flag before each
// chunk, and from then on the remaining chunks are dropped quickly instead of transcribed.
void TranscriptionTask::give_up() { state_->given_up.store(true); }

// Uses completed as an index into spoken, which works because one worker finishes segments in the
// order they were recorded. With speech begun at 10 s and 14 s, one segment completed and now at
// 20 s, the answer is 6. Partial seconds are cut off, so a lag under one second reads as 0.
std::uint64_t TranscriptionTask::behind_seconds(std::chrono::steady_clock::time_point now) const {
  const std::uint64_t completed = state_->completed.load();
  std::lock_guard lock(state_->spoken_mutex);
  if (completed >= state_->spoken.size()) return 0;
  const auto age = now - state_->spoken[completed];
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(age).count()));
}

namespace {

std::string wall_clock_text(std::chrono::system_clock::time_point now) {
  // Seconds since the epoch with no time zone applied, so the text is UTC time of day: 90061 s
  // gives 01:01:01. Times before the epoch are held at 00:00:00.
  const auto seconds =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  return fmt::format("{:02}:{:02}:{:02}", (seconds / 3600) % 24, (seconds / 60) % 60, seconds % 60);
}

// For events the work can do without: a std::exception from emit is swallowed so that a failed
// notification cannot end the worker or the task.
void emit_quietly(app::AppHandle& app, const char* event, const core::Json& payload) {
  try {
    app.emit(event, payload);
  } catch (const std::exception&) {
  }
}

// Word times arrive relative to the segment and leave on the recording's time line. A word ends
// where the next begins, the last one at the segment's end: with start 12.0, duration 3.0 and
// words at 0.2 and 1.0, the spans are 12.2 to 13.0 and 13.0 to 15.0.
TranscriptUpdate build_update(SegmentText result, double start, double duration, std::optional<std::string> speaker) {
  TranscriptUpdate update;
  update.sequence_id = SEQUENCE_COUNTER.fetch_add(1);
  update.timestamp = wall_clock_text(core::system_clock().system_now());
  update.text = std::move(result.text);
  update.chunk_start_time = start;
  update.audio_start_time = start;
  update.duration = duration;
  update.audio_end_time = start + duration;
  update.confidence = bounded_confidence(result.confidence);
  update.is_partial = result.is_partial;
  update.speaker = std::move(speaker);
  update.words.reserve(result.words.size());
  for (std::size_t i = 0; i < result.words.size(); ++i) {
    const double s = start + result.words[i].second;
    const double next = i + 1 < result.words.size() ? start + result.words[i + 1].second : update.audio_end_time;
    // Keeps an end from falling before its start: if the next word is stamped earlier, or its time
    // is NaN, this word gets zero length.
    const double e = std::isnan(next) ? s : std::max(next, s);
    update.words.push_back({std::move(result.words[i].first), s, e});
  }
  return update;
}

void announce_first_speech(app::AppHandle& app) {
  const bool emitted = SPEECH_DETECTED_EMITTED.load();
  core::log::info(kTarget, "🔍 Checking speech-detected flag: current={}, will_emit={}", emitted, !emitted);
  if (emitted) {
    core::log::info(kTarget, "🔍 Speech already detected in this session, not re-emitting");
    return;
  }
  // Set before the emit, so a failed emit is logged and not tried again with the next segment.
  SPEECH_DETECTED_EMITTED.store(true);
  try {
    app.emit("speech-detected", core::Json{{"message", "Speech activity detected"}});
    core::log::info(kTarget, "🎤 ✅ First speech detected - successfully emitted speech-detected event");
  } catch (const std::exception& error) {
    core::log::error(kTarget, "🎤 ❌ Failed to emit speech-detected event: {}", error.what());
  }
}

void report_progress(app::AppHandle& app, TranscriptionTask::State& state, std::uint64_t chunk_id) {
  // fetch_add returns the old value, hence the + 1 to include this segment.
  const std::uint64_t completed = state.completed.fetch_add(1) + 1;
  const std::uint64_t queued = state.queued.load();
  if (completed % 5 == 0 || chunk_id % 10 == 0)
    core::log::info(kTarget, "Worker {}: Progress {}/{} chunks ({:.1f}%)", kWorkerId, completed, queued,
                    static_cast<double>(completed) / static_cast<double>(std::max<std::uint64_t>(queued, 1)) * 100.0);
  // Measured against what has been queued so far, so it can fall while recording goes on: 3 of 4
  // is 75, and 4 of 8 is then 50. Fractions are cut off, so 2 of 3 shows 66.
  const std::uint32_t percentage =
      queued == 0 ? 100u
                  : static_cast<std::uint32_t>(static_cast<double>(completed) / static_cast<double>(queued) * 100.0);
  emit_quietly(app, "transcription-progress",
               core::Json{{"worker_id", kWorkerId},
                          {"chunks_completed", completed},
                          {"chunks_queued", queued},
                          {"progress_percentage", percentage},
                          {"message", fmt::format("Worker {} processing... ({}/{})", kWorkerId, completed, queued)}});
}

// Counts a segment that leaves without transcription; it is reported as lost at the end.
void drop(TranscriptionTask::State& state) {
  // dropped is raised before completed, so a reader that loads completed first, as check_counts
  // does, does not take a dropped segment for a transcribed one. Raising completed as well keeps
  // the index in behind_seconds moving.
  state.dropped.fetch_add(1);
  state.completed.fetch_add(1);
}

// Whether the chunk can be transcribed at all; one that cannot is counted and dropped here.
bool admitted(const TranscriptionEngine& engine, TranscriptionTask::State& state, const AudioChunk& chunk) {
  if (chunk.chunk_id % 10 == 0)
    core::log::info(kTarget, "👷 Worker {} processing chunk {} with {} samples", kWorkerId, chunk.chunk_id,
                    chunk.samples.size());
  if (state.given_up.load()) {
    core::log::warn(kTarget, "⚠️ Worker {}: stop time limit passed, dropping chunk {}", kWorkerId, chunk.chunk_id);
    drop(state);
    return false;
  }
  // Asked again for each chunk because the model can be unloaded while the queue still holds work.
  // The chunk is counted as lost, and the worker goes on to the next one.
  if (!engine.is_model_loaded()) {
    core::log::warn(kTarget, "⚠️ Worker {}: Model unloaded, but continuing to preserve chunk {}", kWorkerId,
                    chunk.chunk_id);
    drop(state);
    return false;
  }
  return true;
}

// What the worker does with one segment's result: its update, warnings and progress.
void deliver(app::AppHandle& app, TranscriptionTask::State& state, AudioChunk chunk,
             std::expected<SegmentText, TranscriptionError> result) {
  // The length follows from the sample count, so 48000 samples at 16000 Hz last 3 s; a zero rate
  // gives zero length instead of a division by zero.
  const double duration =
      chunk.sample_rate == 0 ? 0.0 : static_cast<double>(chunk.samples.size()) / static_cast<double>(chunk.sample_rate);
  const double start = chunk.timestamp;
  std::optional<std::string> speaker = chunk.source_label;
  if (!result) {
    const TranscriptionError& error = result.error();
    // The model went away between the check in admitted() and the transcription itself, so the
    // segment counts as dropped, just as if the check had caught it.
    if (error.is<TranscriptionError::NoModelLoaded>()) {
      core::log::warn(kTarget, "Worker {}: Model unloaded during transcription", kWorkerId);
      drop(state);
      return;
    }
    // Too little audio is not a loss: only completed rises, so check_counts can still report full
    // success. Like the drop above, this path sends no progress event; the next report includes
    // the segment.
    if (error.is<TranscriptionError::AudioTooShort>()) {
      core::log::info(kTarget, "Worker {}: {}", kWorkerId, error.display());
      state.completed.fetch_add(1);
      return;
    }
    core::log::warn(kTarget, "Worker {}: Transcription failed: {}", kWorkerId, error.display());
    // The segment has no text and never will: nothing is retried.
    state.failed.fetch_add(1);
    emit_quietly(app, "transcription-warning", core::Json(error.display()));
  } else {
    // Formatted here because the result is moved into build_update later. The log shows the
    // engine's raw figure, so 1.3 is logged as 1.30 while the update carries 1.0.
    const std::string confidence = result->confidence ? fmt::format("{:.2f}", *result->confidence) : "N/A";
    core::log::info(kTarget, "🔍 Worker {} transcription result: text of {}, confidence={}, partial={}", kWorkerId,
                    core::log::size_of(result->text), confidence, result->is_partial);
    // Blank text sends no update and does not count as first speech, but it still reaches
    // report_progress and is counted as completed.
    if (!core::text::is_blank(result->text)) {
      core::log::info(kTarget, "✅ Worker {} transcribed: {} (confidence: {}, partial: {})", kWorkerId,
                      core::log::size_of(result->text), confidence, result->is_partial);
      announce_first_speech(app);
      const TranscriptUpdate update = build_update(std::move(*result), start, duration, std::move(speaker));
      try {
        app.emit("transcript-update", to_json(update));
      } catch (const std::exception& e) {
        core::log::error(kTarget, "Worker {}: Failed to emit transcript update: {}", kWorkerId, e.what());
      }
    }
  }
  report_progress(app, state, chunk.chunk_id);
}

void process(app::AppHandle& app, const TranscriptionEngine& engine, TranscriptionTask::State& state,
             AudioChunk chunk) {
  if (!admitted(engine, state, chunk)) return;
  // The chunk is moved on only after the result exists, since deliver still takes its timestamp,
  // length, source label and id from it.
  auto result = transcribe_chunk_with_provider(engine, chunk, app);
  deliver(app, state, std::move(chunk), std::move(result));
}

// Segments that queued up while the engine was busy share one Whisper window, which costs about what one of
// them alone costs; each still gets its own update, in order.
void process_window(app::AppHandle& app, const std::shared_ptr<whisper_engine::WhisperEngine>& whisper,
                    TranscriptionTask::State& state, std::vector<AudioChunk> chunks) {
  // Wraps the Whisper engine again so that admitted() can apply the same checks as on the
  // single-chunk path.
  const TranscriptionEngine engine{whisper};
  std::vector<AudioChunk> admitted_chunks;
  for (auto& chunk : chunks)
    if (admitted(engine, state, chunk)) admitted_chunks.push_back(std::move(chunk));
  if (admitted_chunks.empty()) return;
  core::log::info(kTarget, "👷 Worker {}: chunks {} to {} ({}) share one window", kWorkerId,
                  admitted_chunks.front().chunk_id, admitted_chunks.back().chunk_id, admitted_chunks.size());
  // Results are matched to chunks by position, so there must be one for each admitted chunk, in
  // the same order.
  auto results = transcribe_chunks_in_window(whisper, admitted_chunks, app);
  for (std::size_t i = 0; i < admitted_chunks.size(); ++i)
    deliver(app, state, std::move(admitted_chunks[i]), std::move(results[i]));
}

// Runs until the work queue is closed and drained and waiting is empty. It is the only consumer,
// and that is what keeps updates in order and lets completed serve as an index.
void run_worker(app::AppHandle& app, TranscriptionEngine engine, std::shared_ptr<TranscriptionTask::State> state,
                std::shared_ptr<AudioChannel> work) {
  core::log::info(kTarget, "👷 Worker {} started", kWorkerId);
  const std::string model = engine.get_current_model().value_or("unknown");
  if (engine.is_model_loaded())
    core::log::info(kTarget, "✅ Worker {} pre-validation: {} model '{}' is loaded and ready", kWorkerId,
                    engine.display_name(), model);
  else
    core::log::warn(kTarget, "⚠️ Worker {} pre-validation: {} model not loaded - chunks may be skipped", kWorkerId,
                    engine.display_name());

  // Null for an engine other than Whisper, which then gets one chunk per turn. The pointer refers
  // into the local engine, so engine must not be reassigned during the loop.
  const auto* whisper = std::get_if<std::shared_ptr<whisper_engine::WhisperEngine>>(&engine.engine);
  std::vector<AudioChunk> waiting;  // taken from the queue, in order, not yet transcribed
  for (;;) {
    // Blocks only when there is nothing in hand; otherwise the loop below just adds what has
    // arrived meanwhile. Chunks left over from the last turn are thus still handled after the
    // queue closes.
    if (waiting.empty()) {
      auto chunk = work->recv();
      if (!chunk) break;
      waiting.push_back(std::move(*chunk));
    }
    while (auto more = work->try_recv()) waiting.push_back(std::move(*more));
    // Must lie between 1 and waiting.size(): 0 would make the loop spin without taking anything,
    // and more would run past the end. With five waiting and a take of 3, two stay at the front
    // for the next turn.
    const std::size_t take = whisper ? chunks_for_one_window(waiting) : 1;
    // Moves the chunks out, audio included; the emptied elements are then erased from the front of
    // waiting.
    std::vector<AudioChunk> turn(std::make_move_iterator(waiting.begin()),
                                 std::make_move_iterator(waiting.begin() + static_cast<std::ptrdiff_t>(take)));
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(take));
    if (turn.size() == 1)
      process(app, engine, *state, std::move(turn.front()));
    else
      process_window(app, *whisper, *state, std::move(turn));
  }

  // The queue is closed and empty, so the input has finished; whatever is still missing can no longer
  // arrive, and the count check reports it.
  const std::uint64_t queued = state->queued.load();
  const std::uint64_t completed = state->completed.load();
  if (completed < queued)
    core::log::warn(kTarget, "👷 Worker {} detected potential chunk loss: {}/{} completed, waiting...", kWorkerId,
                    completed, queued);
  else
    core::log::info(kTarget, "👷 Worker {} finishing - all {}/{} chunks processed", kWorkerId, completed, queued);
  core::log::info(kTarget, "👷 Worker {} completed", kWorkerId);
}

// Only a mismatch between queued and completed is worth waiting for, ten times 100 ms, about a
// second in all. Dropped or failed segments cannot recover, so when the totals agree they are
// reported at once. With 20 queued, 20 completed, 2 dropped and 1 failed, 17 count as transcribed
// and 3 as lost.
void check_counts(app::AppHandle& app, TranscriptionTask::State& state) {
  for (int attempt = 1;; ++attempt) {
    const std::uint64_t queued = state.queued.load();
    const std::uint64_t completed = state.completed.load();
    const std::uint64_t dropped = state.dropped.load();
    const std::uint64_t failed = state.failed.load();
    if (queued == completed && dropped == 0 && failed == 0) {
      core::log::info(kTarget, "🎉 ALL {} chunks processed successfully - ZERO chunks lost!", queued);
      return;
    }
    if (queued != completed && attempt <= kCountChecks) {
      core::log::warn(kTarget,
                      "⚠️ Chunk count mismatch (attempt {}): {} queued, {} completed - waiting for stragglers...",
                      attempt, queued, completed);
      std::this_thread::sleep_for(kCountCheckWait);
      continue;
    }
    // Segments dropped untranscribed, or failed on, are lost as surely as missing ones.
    const std::uint64_t transcribed = completed - dropped - failed;
    const std::uint64_t lost = queued - transcribed;
    if (failed > 0)
      core::log::error(kTarget, "❌ {} of {} chunks could not be transcribed; {} chunks lost in all", failed, queued,
                       lost);
    else
      core::log::error(kTarget, "❌ CRITICAL: After {} attempts, chunk loss detected: {} queued, {} completed",
                       kCountChecks, queued, transcribed);
    emit_quietly(app, "transcript-chunk-loss-detected",
                 core::Json{{"chunks_queued", queued},
                            {"chunks_completed", transcribed},
                            {"chunks_lost", lost},
                            {"message", failed > 0 ? "Some transcript chunks could not be transcribed"
                                                   : "Some transcript chunks may have been lost during shutdown"}});
    return;
  }
}

// Forwards segments, waits for the worker, then settles the counts. The order at the end matters:
// the work queue is closed before the wait, and the counts are checked only after the worker has
// ended.
void run_task(app::AppHandle& app, std::shared_ptr<TranscriptionTask::State> state,
              std::shared_ptr<AudioChannel> segments) {
  core::log::info(kTarget, "🚀 Starting optimized parallel transcription task - guaranteeing zero chunk loss");
  auto engine = get_or_init_transcription_engine(app);
  if (!engine) {
    core::log::error(kTarget, "Failed to initialize transcription engine: {}", engine.error());
    emit_quietly(app, "transcription-unavailable", core::Json{{"error", engine.error()}});
    // Without an engine the input is still read and thrown away until it closes, so the task does
    // not count as finished before its input has ended.
    while (segments->recv()) {
    }
    return;
  }

  // A queue of its own between input and worker lets the loop below count and time segments as
  // they arrive, even while the worker is busy with a long one.
  auto work = std::make_shared<AudioChannel>();
  core::log::info(kTarget, "📊 Starting {} transcription worker{} (serial mode for ordered emission)", 1, "");
  // Carries the worker's end, or the exception that ended it, back to this job.
  auto worker_end = std::make_shared<std::promise<void>>();
  auto worker_done = worker_end->get_future();
  app.runtime().spawn_blocking([&app, engine = *engine, state, work, worker_end] {
    try {
      run_worker(app, engine, state, work);
      worker_end->set_value();
    } catch (...) {
      // Nothing more will be taken from the queue; closing it lets the forwarding loop see that.
      work->close();
      worker_end->set_exception(std::current_exception());
    }
  });

  // While segments wait, the page hears how far the transcript trails the speech, once a second, and once
  // more when it has caught up.
  TranscriptionTask lag(state);
  // The callback holds its own reference to state and a copy of lag, so both stay valid for as
  // long as the callback exists.
  auto lag_ticker = app.runtime().every(kLagPeriod, kLagPeriod, [&app, state, lag] {
    const std::uint64_t waiting = state->queued.load() - std::min(state->queued.load(), state->completed.load());
    const std::uint64_t behind = lag.behind_seconds(core::system_clock().steady_now());
    // Silent while there is nothing to tell. Ticks that find 3, 1, 0 and 0 seconds send three
    // events, the last of them the zero that clears the display.
    if (behind == 0 && state->last_behind.load() == 0) return true;
    state->last_behind.store(behind);
    emit_quietly(app, "transcription-lag", core::Json{{"behind_seconds", behind}, {"segments_waiting", waiting}});
    return true;
  });

  while (auto chunk = segments->recv()) {
    {
      // The segment ends now; its speech began its length ago.
      const double seconds = chunk->sample_rate == 0 ? 0.0
                                                     : static_cast<double>(chunk->samples.size()) /
                                                           static_cast<double>(chunk->sample_rate);
      // Recorded before the chunk is sent, so the worker cannot complete a segment whose start is
      // not yet in spoken. A 5 s segment arriving at 100 s is stored as 95 s. The lock ends with
      // this block and is not held during the send.
      std::lock_guard lock(state->spoken_mutex);
      state->spoken.push_back(core::system_clock().steady_now() -
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(seconds)));
    }
    // Raised before the send; otherwise the worker could finish the chunk first and completed
    // would pass queued. If the send fails, the chunk stays counted and shows up as lost.
    const std::uint64_t queued = state->queued.fetch_add(1) + 1;
    core::log::info(kTarget, "📥 Dispatching chunk {} to workers (total queued: {})", chunk->chunk_id, queued);
    if (!work->send(std::move(*chunk))) {
      core::log::error(kTarget, "❌ Failed to send chunk to workers - this should not happen!");
      break;
    }
  }
  state->input_finished.store(true);
  // Without this the worker's recv would never report the end and the wait below would block
  // forever. After a worker fault the queue is already closed, so close() has to tolerate a second
  // call.
  work->close();

  const std::uint64_t total = state->queued.load();
  core::log::info(kTarget, "📭 Input finished with {} total chunks queued. Waiting for all {} workers to complete...",
                  total, 1);
  emit_quietly(app, "transcription-queue-complete",
               core::Json{{"total_chunks", total},
                          {"message", fmt::format("{} chunks queued for processing - waiting for completion", total)}});
  try {
    // Blocks until the worker has ended and rethrows what it threw. A fault is only logged, so the
    // ticker is still cancelled and the counts are still checked.
    worker_done.get();
    core::log::info(kTarget, "✅ Worker {} completed successfully", 0);
  } catch (const std::exception& fault) {
    core::log::error(kTarget, "❌ Worker {} panicked: {}", 0, fault.what());
  } catch (...) {
    core::log::error(kTarget, "❌ Worker {} panicked: {}", 0, "unknown fault");
  }
  // The exchange below sends a closing zero only if the last figure told was above zero, so a task
  // that never lagged sends none.
  lag_ticker->cancel();
  // Whatever the last tick said, nothing waits any more.
  if (state->last_behind.exchange(0) != 0)
    emit_quietly(app, "transcription-lag", core::Json{{"behind_seconds", 0}, {"segments_waiting", 0}});
  // After a worker fault the untouched segments keep completed below queued, so this waits out its
  // retries and then reports them as lost.
  check_counts(app, *state);
  core::log::info(kTarget, "✅ Parallel transcription task completed - all workers finished, ready for model unload");
}

}  // namespace

// Returns at once with a handle on the shared State. The caller must keep app alive until the task
// has finished, since the jobs hold it by reference, and must see that segments gets closed, or
// the task never ends.
TranscriptionTaskHandle start_transcription_task(app::AppHandle& app, std::shared_ptr<AudioChannel> segments) {
  auto state = std::make_shared<TranscriptionTask::State>();
  auto handle = std::make_shared<TranscriptionTask>(state);
  // This job blocks while it waits for the worker, which is a second blocking job, so the runtime
  // must be able to run both at the same time.
  app.runtime().spawn_blocking([&app, state, segments = std::move(segments)] {
    try {
      run_task(app, state, segments);
    } catch (const std::exception& fault) {
      core::log::error(kTarget, "Transcription task failed: {}", fault.what());
    }
    // Reached after a normal end, after the early return without an engine and after a caught
    // exception, so waiters are released in each of these cases.
    state->finish();
  });
  return handle;
}

}  // namespace audio::transcription
