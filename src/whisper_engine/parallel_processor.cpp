/*
 * Transcribes a list of audio chunks on several worker threads, each with its own engine.
 * start_processing checks the machine's resources, fills the queue and starts the workers and one
 * monitor thread. Workers move chunks from pending or the retry queue through processing to
 * completed or failed, while the monitor pauses and resumes them as resources change. Processor
 * and threads share one Shared object: queue_mutex guards the queue, atomic flags carry pause and
 * stop, and events go to a channel. The JSON functions convert chunks and status for callers.
 */
#include "whisper_engine/parallel_processor.h"

#include <algorithm>
#include <future>
#include <limits>

#include "core/log.h"
#include "whisper_engine/language_preference.h"
#include "whisper_engine/shared_engine.h"
#include "whisper_engine/whisper_engine.h"

namespace whisper_engine {

namespace {

constexpr const char* kTarget = "app_lib::whisper_engine::parallel_processor";
// How long a thread waits before it looks again for a permit, the end of a pause or new work.
constexpr auto kPoll = std::chrono::milliseconds(100);
// Shortest time between two automatic pauses, and from the monitor's start to the first.
constexpr auto kAutoPauseGap = std::chrono::seconds(30);

// JSON has no form for NaN or infinity, so these become null.
core::Json finite_or_null(double v) { return std::isfinite(v) ? core::Json(v) : core::Json(nullptr); }

// Adapts WhisperEngine to the interface the workers use, so they depend only on BatchEngine and a
// factory can supply another engine.
class WhisperBatchEngine final : public BatchEngine {
 public:
  explicit WhisperBatchEngine(std::shared_ptr<WhisperEngine> engine) : engine_(std::move(engine)) {}
  std::expected<std::string, std::string> transcribe_audio(std::vector<float> samples,
                                                           const std::optional<std::string>& language) override {
    return engine_->transcribe_audio(std::move(samples), language);
  }

 private:
  std::shared_ptr<WhisperEngine> engine_;
};

// Turns an exception from the JSON conversion into an error that names the field.
template <class T>
std::expected<T, std::string> read_field(const core::Json& v, const char* key) {
  try {
    return v.get<T>();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("invalid value for `{}`: {}", key, e.what()));
  }
}

}  // namespace

// Everything the threads touch lives here and not in the processor. Each worker and monitor holds
// a shared_ptr to it.
struct ParallelProcessor::Shared {
  Shared(std::uint64_t permits) : semaphore(static_cast<std::ptrdiff_t>(permits)) {}

  mutable std::shared_mutex queue_mutex;
  ChunkQueue queue;
  std::atomic<bool> is_paused{false};
  std::atomic<bool> is_stopped{false};
  // Weak, so the receiver alone decides how long the channel lives; once it is gone, send drops
  // events silently.
  std::weak_ptr<core::Channel<ProcessingEvent>> events;
  std::shared_ptr<SystemMonitor> monitor;
  EngineFactory factory;
  // One permit for each allowed worker, fixed at construction. It also limits workers of
  // overlapping runs taken together.
  std::counting_semaphore<> semaphore;
  // Atomic because it can be changed during a run; a worker reads it anew for each chunk.
  std::atomic<std::chrono::milliseconds> chunk_timeout{std::chrono::seconds(120)};
  std::mutex wake_mutex;
  std::condition_variable wake;

  void send(ProcessingEvent e) const {
    if (auto channel = events.lock()) channel->send(std::move(e));
  }
  // Sleeps, waking early when the run is stopped; true when stopped.
  bool sleep_unless_stopped(std::chrono::milliseconds duration) {
    std::unique_lock lock(wake_mutex);
    // wait_for returns the predicate's value, so a stop that was set before the call returns true
    // at once and a full sleep returns false.
    return wake.wait_for(lock, duration, [&] { return is_stopped.load(); });
  }
};

// The returned function runs on the worker's own thread, once per worker, so every worker loads
// its own copy of the model. That makes memory use grow with the worker count.
EngineFactory whisper_engine_factory() {
  return [](const std::string& model) -> std::expected<std::shared_ptr<BatchEngine>, std::string> {
    // The application's models folder, not the fallback one, and a discovery first: a fresh engine's
    // model map is empty and would refuse every name.
    auto engine = WhisperEngine::new_with_models_dir(get_models_directory());
    if (!engine) return std::unexpected(fmt::format("Failed to create WhisperEngine: {}", engine.error()));
    (void)(*engine)->discover_models();
    if (auto loaded = (*engine)->load_model(model); !loaded)
      return std::unexpected(fmt::format("Failed to load model {}: {}", model, loaded.error()));
    return std::make_shared<WhisperBatchEngine>(std::move(*engine));
  };
}

core::Json to_json(const AudioChunk& c) {
  core::Json data = core::Json::array();
  for (float f : c.data) data.push_back(finite_or_null(f));
  return {{"id", c.id},
          {"data", data},
          {"sample_rate", c.sample_rate},
          {"start_time_ms", finite_or_null(c.start_time_ms)},
          {"duration_ms", finite_or_null(c.duration_ms)}};
}

// Accepts a chunk as an object or as an array of five values in key order. Both forms are first
// brought into `fields`, so the checks below are written once. Unknown object keys are ignored.
std::expected<AudioChunk, std::string> audio_chunk_from_json(const core::Json& v) {
  // The order is fixed: the code below uses 0 for id, 1 for data, 2 for the rate, 3 for the start
  // and 4 for the duration.
  static constexpr const char* kKeys[] = {"id", "data", "sample_rate", "start_time_ms", "duration_ms"};
  core::Json fields[5];
  if (v.is_array()) {
    if (v.size() != 5)
      return std::unexpected(fmt::format("invalid length {}, expected struct AudioChunk with 5 elements", v.size()));
    for (int i = 0; i < 5; ++i) fields[i] = v[i];
  } else if (v.is_object()) {
    for (int i = 0; i < 5; ++i) {
      if (!v.contains(kKeys[i])) return std::unexpected(fmt::format("missing field `{}`", kKeys[i]));
      fields[i] = v[kKeys[i]];
    }
  } else {
    return std::unexpected("invalid type, expected struct AudioChunk");
  }
  AudioChunk chunk;
  for (int i : {0, 2}) {
    // The type and range are tested before the conversion, which would otherwise wrap: -1, 1.5 and
    // 4294967296 are all refused.
    if (!fields[i].is_number_unsigned() || fields[i].get<std::uint64_t>() > UINT32_MAX)
      return std::unexpected(fmt::format("invalid value for `{}`, expected u32", kKeys[i]));
  }
  chunk.id = fields[0].get<std::uint32_t>();
  chunk.sample_rate = fields[2].get<std::uint32_t>();
  if (!fields[1].is_array()) return std::unexpected("invalid type for `data`, expected a sequence");
  for (const auto& s : fields[1]) {
    if (!s.is_number()) return std::unexpected("invalid type in `data`, expected f32");
    chunk.data.push_back(s.get<float>());
  }
  for (int i : {3, 4}) {
    // Null is refused too, so a chunk whose time to_json wrote as null does not read back.
    if (!fields[i].is_number()) return std::unexpected(fmt::format("invalid type for `{}`, expected f64", kKeys[i]));
  }
  auto start = read_field<double>(fields[3], kKeys[3]);
  auto duration = read_field<double>(fields[4], kKeys[4]);
  if (!start) return std::unexpected(start.error());
  if (!duration) return std::unexpected(duration.error());
  chunk.start_time_ms = *start;
  chunk.duration_ms = *duration;
  return chunk;
}

namespace {

// 30000 ms at 16000 samples per second gives 480000.
std::uint64_t samples_per_chunk(double duration_ms, std::uint32_t rate) {
  double n = duration_ms * rate / 1000.0;
  // Written as a negation so that NaN ends here too, along with zero and negative lengths.
  if (!(n > 0)) return 0;
  // Casting a double beyond the integer's range is undefined, so such values are held at the
  // maximum.
  if (n >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(n);
}

}  // namespace

// Cuts the samples into consecutive chunks without overlap. With 1000000 samples at 16000 and the
// default 30000 ms, the chunks hold 480000, 480000 and 40000 samples and start at 0, 30000 and
// 60000 ms.
core::Json prepare_audio_chunks(const std::vector<double>& samples, std::uint32_t rate,
                                std::optional<double> chunk_duration_ms) {
  double d = chunk_duration_ms.value_or(30000.0);
  std::uint64_t n = samples_per_chunk(d, rate);
  core::Json chunks = core::Json::array();
  // A size of zero would never advance; no chunks is the answer then.
  if (n == 0 || rate == 0) return chunks;
  std::uint32_t id = 0;
  for (std::uint64_t at = 0; at < samples.size(); at += n, ++id) {
    std::uint64_t end = std::min<std::uint64_t>(samples.size(), at + n);
    AudioChunk chunk;
    chunk.id = id;
    chunk.data.assign(samples.begin() + at, samples.begin() + end);
    chunk.sample_rate = rate;
    chunk.start_time_ms = d * id;
    // Computed from the samples actually held, so a short last chunk gets its true length: 40000
    // samples at 16000 give 2500 ms.
    chunk.duration_ms = static_cast<double>(end - at) / rate * 1000.0;
    chunks.push_back(to_json(chunk));
    // Leaves before `at += n`, which could wrap around when n is close to the integer maximum.
    if (end == samples.size()) break;
  }
  return chunks;
}

core::Json to_json(const ProcessingStatus& s) {
  return {{"total_chunks", s.total_chunks},
          {"pending_chunks", s.pending_chunks},
          {"processing_chunks", s.processing_chunks},
          {"completed_chunks", s.completed_chunks},
          {"failed_chunks", s.failed_chunks},
          {"retry_queue_size", s.retry_queue_size},
          {"is_paused", s.is_paused},
          {"is_stopped", s.is_stopped}};
}

// Starts no threads; that is left to start_processing. The caller gets the receiving end of the
// channel and must keep it to see events, as the processor holds only a weak reference.
std::expected<std::pair<std::unique_ptr<ParallelProcessor>, EventReceiver>, std::string> ParallelProcessor::create(
    ParallelConfig config, std::shared_ptr<SystemMonitor> monitor, EngineFactory factory) {
  if (config.max_workers > kMaxParallelWorkers) {
    core::log::warn(kTarget, "Limiting workers from {} to {} for system safety", config.max_workers,
                    kMaxParallelWorkers);
    // Must happen before construction, because the constructor sizes the semaphore from this
    // value.
    config.max_workers = kMaxParallelWorkers;
  }
  auto channel = std::make_shared<core::Channel<ProcessingEvent>>();
  std::unique_ptr<ParallelProcessor> processor(
      new ParallelProcessor(config, std::move(monitor), std::move(factory), channel));
  core::log::info(kTarget, "Parallel processor initialized with {} workers", config.max_workers);
  return std::make_pair(std::move(processor), channel);
}

ParallelProcessor::ParallelProcessor(ParallelConfig config, std::shared_ptr<SystemMonitor> monitor,
                                     EngineFactory factory, std::weak_ptr<core::Channel<ProcessingEvent>> events)
    : config_(config), shared_(std::make_shared<Shared>(config.max_workers)) {
  shared_->events = std::move(events);
  shared_->monitor = std::move(monitor);
  shared_->factory = std::move(factory);
}

// Stop is set before the wake-up so that woken threads see it. The joins are required, since
// destroying a joinable std::thread terminates the process. They can take as long as a running
// transcription, because a call is not cut short.
ParallelProcessor::~ParallelProcessor() {
  // The threads must not outlive their owner: a dropped processor ends its runs.
  shared_->is_stopped = true;
  shared_->wake.notify_all();
  for (auto& w : workers_)
    if (w.task.joinable()) w.task.join();
  for (auto& t : detached_)
    if (t.joinable()) t.join();
}

void ParallelProcessor::set_chunk_timeout(std::chrono::milliseconds timeout) { shared_->chunk_timeout = timeout; }

// The lower of the configured limit and what the monitor allows now, so the result can differ from
// one run to the next.
std::expected<std::uint64_t, std::string> ParallelProcessor::calculate_safe_worker_count() const {
  auto system = shared_->monitor->calculate_safe_worker_count();
  if (!system) return std::unexpected(system.error());
  std::uint64_t count = std::min(config_.max_workers, *system);
  core::log::info(kTarget, "Calculated safe worker count: {} (system: {}, config: {})", count, *system,
                  config_.max_workers);
  return count;
}

namespace {

// Declared ahead because the member functions below start threads on them.
void run_worker(std::shared_ptr<ParallelProcessor::Shared> s, std::uint32_t id, std::string model,
                std::uint32_t max_retries);

void run_monitor(std::shared_ptr<ParallelProcessor::Shared> s, std::chrono::milliseconds period);

}  // namespace

// The checks that can refuse come first, so a refusal leaves the queue and its results as they
// were. After that the queue is filled and the flags are cleared before any thread starts; a
// worker that found is_stopped still set would leave at once.
std::expected<void, std::string> ParallelProcessor::start_processing(std::vector<AudioChunk> chunks,
                                                                     const std::string& model_name) {
  core::log::info(kTarget, "Starting parallel processing of {} chunks with model {}", chunks.size(), model_name);
  auto status = shared_->monitor->check_resource_constraints();
  if (!status) return std::unexpected(status.error());
  if (!status->can_proceed) {
    return std::unexpected(fmt::format("Cannot start processing: {}",
                                       status->get_primary_constraint().value_or("Resource constraints violated")));
  }
  auto count = calculate_safe_worker_count();
  if (!count) return std::unexpected(count.error());
  {
    std::unique_lock lock(shared_->queue_mutex);
    // Replaces the whole queue, so results of an earlier run must be read before the next start.
    shared_->queue = ChunkQueue{};
    shared_->queue.pending = std::move(chunks);
  }
  shared_->is_paused = false;
  shared_->is_stopped = false;
  spawn_workers(*count, model_name);
  // Kept with the detached threads, which only the destructor joins; stop_processing waits for the
  // workers alone.
  detached_.emplace_back(run_monitor, shared_, std::chrono::milliseconds(config_.resource_check_interval_ms));
  core::log::info(kTarget, "Parallel processing started with {} workers", *count);
  return {};
}

void ParallelProcessor::spawn_workers(std::uint64_t count, const std::string& model_name) {
  // Threads of an earlier run are set aside, not joined, so a start does not wait for them. While
  // they still hold permits, new workers wait for one at the top of run_worker.
  for (auto& w : workers_) detached_.push_back(std::move(w.task));
  workers_.clear();
  for (std::uint32_t id = 0; id < count; ++id) {
    core::log::info(kTarget, "Creating worker {}", id);
    workers_.push_back({id, std::thread(run_worker, shared_, id, model_name, config_.max_retries)});
  }
}

// Returns only when all current workers have ended, which includes the chunk each is busy with.
// The queue is not cleared, so results and counts can still be read.
void ParallelProcessor::stop_processing() {
  core::log::info(kTarget, "Stopping parallel processing");
  shared_->is_stopped = true;
  shared_->wake.notify_all();
  for (auto& w : workers_)
    if (w.task.joinable()) w.task.join();
  workers_.clear();
  core::log::info(kTarget, "All workers stopped");
}

// Takes effect between chunks: a transcription that is under way runs to its end and its result is
// recorded.
void ParallelProcessor::pause_processing() {
  core::log::info(kTarget, "Pausing parallel processing");
  shared_->is_paused = true;
  shared_->send(event::ProcessingPaused{});
}

void ParallelProcessor::resume_processing() {
  core::log::info(kTarget, "Resuming parallel processing");
  shared_->is_paused = false;
  shared_->send(event::ProcessingResumed{});
}

ProcessingStatus ParallelProcessor::get_processing_status() const {
  // One lock for all counts, so they describe the same moment and no chunk is seen halfway between
  // two lists.
  std::shared_lock lock(shared_->queue_mutex);
  const ChunkQueue& q = shared_->queue;
  ProcessingStatus s;
  s.pending_chunks = q.pending.size();
  s.processing_chunks = q.processing.size();
  s.completed_chunks = q.completed.size();
  s.failed_chunks = q.failed.size();
  s.retry_queue_size = q.retry_queue.size();
  s.total_chunks = s.pending_chunks + s.processing_chunks + s.completed_chunks + s.failed_chunks;
  s.is_paused = shared_->is_paused;
  s.is_stopped = shared_->is_stopped;
  return s;
}

// Returns a copy made under the lock, so the caller can go through it while workers add more
// results.
std::map<std::uint32_t, TranscriptionResult> ParallelProcessor::completed() const {
  std::shared_lock lock(shared_->queue_mutex);
  return shared_->queue.completed;
}

std::map<std::uint32_t, ProcessingError> ParallelProcessor::failed() const {
  std::shared_lock lock(shared_->queue_mutex);
  return shared_->queue.failed;
}

namespace {

// One transcription under the time limit. An abandoned call finishes on its own thread, kept in `abandoned`
// until the worker ends; its result is not used.
std::expected<std::string, std::string> transcribe_with_limit(const std::shared_ptr<BatchEngine>& engine,
                                                              const AudioChunk& chunk, std::chrono::milliseconds limit,
                                                              std::vector<std::thread>& abandoned) {
  std::promise<std::expected<std::string, std::string>> promise;
  auto future = promise.get_future();
  // The thread can outlive this function, so it owns what it uses: a share of the engine, its own
  // copy of the samples and the promise. References to the caller's chunk could dangle after a
  // timeout.
  std::thread call([engine, samples = chunk.data, p = std::move(promise)]() mutable {
    p.set_value(engine->transcribe_audio(std::move(samples), get_language_preference()));
  });
  if (future.wait_for(limit) != std::future_status::ready) {
    // A std::thread cannot be cancelled, and destroying it while joinable would terminate the
    // process, so it is handed over for a later join.
    abandoned.push_back(std::move(call));
    return std::unexpected(fmt::format("Transcription timeout for chunk {}", chunk.id));
  }
  call.join();
  auto result = future.get();
  if (!result) return std::unexpected(fmt::format("Transcription failed for chunk {}: {}", chunk.id, result.error()));
  return result;
}

void run_worker(std::shared_ptr<ParallelProcessor::Shared> s, std::uint32_t id, std::string model,
                std::uint32_t max_retries) {
  // Waiting for a permit gives way to a stop, so a dropped processor never waits on a worker that never ran.
  while (!s->semaphore.try_acquire_for(kPoll))
    if (s->is_stopped) return;
  // Gives the permit back on every way out, including the early return when no engine could be
  // made.
  struct Permit {
    std::counting_semaphore<>& semaphore;
    ~Permit() { semaphore.release(); }
  } permit{s->semaphore};

  core::log::info(kTarget, "Worker {} started", id);
  s->send(event::WorkerStarted{id});
  auto engine = s->factory(model);
  if (!engine) {
    core::log::debug(kTarget, "Worker {} ended: {}", id, engine.error());
    return;
  }
  core::log::info(kTarget, "Worker {} loaded model {}", id, model);

  std::vector<std::thread> abandoned;
  while (!s->is_stopped) {
    bool stopped = false;
    while (s->is_paused) {
      // The pause is polled, so resuming takes effect within about one kPoll, while a stop can end
      // the sleep early.
      if (s->is_stopped || s->sleep_unless_stopped(kPoll)) {
        stopped = true;
        break;
      }
    }
    if (stopped) break;

    std::optional<std::pair<AudioChunk, std::uint32_t>> taken;
    {
      std::unique_lock lock(s->queue_mutex);
      auto& q = s->queue;
      // Retries go before fresh chunks. Both lists are taken from the back, so pending chunks 0,
      // 1, 2 start in the order 2, 1, 0.
      if (!q.retry_queue.empty()) {
        taken = std::move(q.retry_queue.back());
        q.retry_queue.pop_back();
      } else if (!q.pending.empty()) {
        taken.emplace(std::move(q.pending.back()), 0);
        q.pending.pop_back();
      }
      // Done under the same lock as the removal. Otherwise another worker could find all three
      // lists empty in between and quit while this chunk may still need a retry.
      if (taken) q.processing.insert_or_assign(taken->first.id, taken->first);
    }
    if (!taken) {
      {
        std::shared_lock lock(s->queue_mutex);
        const auto& q = s->queue;
        // A chunk in processing can come back through the retry queue, so an idle worker leaves
        // only when that list is empty as well.
        if (q.pending.empty() && q.retry_queue.empty() && q.processing.empty()) break;
      }
      s->sleep_unless_stopped(kPoll);
      continue;
    }

    auto& [chunk, retries] = *taken;
    auto started = std::chrono::steady_clock::now();
    core::log::debug(kTarget, "Worker {} processing chunk {} ({:.1f}s audio)", id, chunk.id, chunk.duration_ms / 1000);
    auto text = transcribe_with_limit(*engine, chunk, s->chunk_timeout.load(), abandoned);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (text) core::log::debug(kTarget, "Worker {} completed chunk {} in {}ms", id, chunk.id, elapsed.count());

    // Held from the removal until the chunk is filed as completed, failed or waiting for a retry,
    // for the same reason as when it was taken.
    std::unique_lock lock(s->queue_mutex);
    auto& q = s->queue;
    q.processing.erase(chunk.id);
    if (text) {
      TranscriptionResult result{chunk.id, std::move(*text), model, chunk.start_time_ms,
                                 static_cast<std::uint64_t>(elapsed.count())};
      // A copy goes into the map and the original into the event. A second result with the same id
      // replaces the first, so ids should be unique within a run.
      q.completed.insert_or_assign(chunk.id, result);
      s->send(event::ChunkCompleted{std::move(result)});
      continue;
    }
    // `retries` counts earlier failures. With max_retries at 3, failures at 0, 1 and 2 are queued
    // again and the one at 3 is final, which makes four attempts in all.
    ProcessingError error{chunk.id, text.error(), retries, retries < max_retries};
    if (error.will_retry) {
      core::log::warn(kTarget, "Worker {} failed chunk {}, queued for retry {}/{}", id, chunk.id, retries + 1,
                      max_retries);
      q.retry_queue.emplace_back(chunk, retries + 1);
    } else {
      core::log::error(kTarget, "Worker {} permanently failed chunk {} after {} retries", id, chunk.id, retries);
      q.failed.insert_or_assign(chunk.id, error);
    }
    s->send(event::ChunkFailed{std::move(error)});
  }
  // Joined while the permit is still held, so calls abandoned after a timeout keep counting
  // against the worker limit until they finish.
  for (auto& t : abandoned) t.join();
  core::log::info(kTarget, "Worker {} stopped", id);
  s->send(event::WorkerStopped{id});
}

void run_monitor(std::shared_ptr<ParallelProcessor::Shared> s, std::chrono::milliseconds period) {
  // Starting from now gives a new run a grace period: a violation 10 seconds in is passed over,
  // one at 40 seconds pauses.
  auto last_pause = std::chrono::steady_clock::now();
  while (!s->is_stopped) {
    if (s->sleep_unless_stopped(period)) return;
    auto status = s->monitor->check_resource_constraints();
    if (!status) {
      core::log::error(kTarget, "Failed to check system resources: {}", status.error());
      // A failed check says nothing about the resources, so the pause flag stays as it is until
      // the next round.
      continue;
    }
    if (!status->can_proceed) {
      if (std::chrono::steady_clock::now() - last_pause > kAutoPauseGap) {
        std::string reason = status->get_primary_constraint().value_or("Resource constraints violated");
        core::log::warn(kTarget, "Resource constraint detected: {}", reason);
        // Sent before the pause event, so a listener knows the reason by the time the pause
        // arrives.
        s->send(event::ResourceConstraint{reason});
        s->is_paused = true;
        s->send(event::ProcessingPaused{});
        last_pause = std::chrono::steady_clock::now();
      }
    } else if (s->is_paused) {
      core::log::info(kTarget, "Resources available, auto-resuming processing");
      s->is_paused = false;
      s->send(event::ProcessingResumed{});
    }
  }
}

}  // namespace

}  // namespace whisper_engine
