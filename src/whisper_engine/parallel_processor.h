#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "core/json.h"
#include "whisper_engine/system_monitor.h"

// Transcribes a list of chunks with several private Whisper engines at once, paused by the resource monitor.
namespace whisper_engine {

struct ParallelConfig {
  std::uint64_t max_workers = 2;
  std::uint64_t memory_per_worker_mb = 512;
  std::uint64_t resource_check_interval_ms = 10000;
  std::uint32_t max_retries = 3;
};

inline constexpr std::uint64_t kMaxParallelWorkers = 4;

struct AudioChunk {
  std::uint32_t id = 0;
  std::vector<float> data;
  std::uint32_t sample_rate = 0;
  double start_time_ms = 0;
  double duration_ms = 0;
};
core::Json to_json(const AudioChunk& chunk);
std::expected<AudioChunk, std::string> audio_chunk_from_json(const core::Json& value);
// Splits samples into consecutive chunks of `chunk_duration_ms` (30 s when absent); the last may be shorter.
core::Json prepare_audio_chunks(const std::vector<double>& samples, std::uint32_t sample_rate,
                                std::optional<double> chunk_duration_ms);

struct TranscriptionResult {
  std::uint32_t chunk_id = 0;
  std::string text;
  std::string model_name;
  double start_time_ms = 0;
  std::uint64_t processing_time_ms = 0;
};

struct ProcessingError {
  std::uint32_t chunk_id = 0;
  std::string error;
  std::uint32_t retry_count = 0;
  bool will_retry = false;
};

struct ChunkQueue {
  std::vector<AudioChunk> pending;
  std::vector<std::pair<AudioChunk, std::uint32_t>> retry_queue;
  std::map<std::uint32_t, AudioChunk> processing;
  std::map<std::uint32_t, TranscriptionResult> completed;
  std::map<std::uint32_t, ProcessingError> failed;
};

namespace event {
struct ChunkCompleted {
  TranscriptionResult result;
};
struct ChunkFailed {
  ProcessingError error;
};
struct WorkerStarted {
  std::uint32_t worker;
};
struct WorkerStopped {
  std::uint32_t worker;
};
struct ResourceConstraint {
  std::string reason;
};
struct ProcessingPaused {};
struct ProcessingResumed {};
}  // namespace event
using ProcessingEvent =
    std::variant<event::ChunkCompleted, event::ChunkFailed, event::WorkerStarted, event::WorkerStopped,
                 event::ResourceConstraint, event::ProcessingPaused, event::ProcessingResumed>;
using EventReceiver = std::shared_ptr<core::Channel<ProcessingEvent>>;

struct ProcessingStatus {
  std::uint64_t total_chunks = 0, pending_chunks = 0, processing_chunks = 0, completed_chunks = 0, failed_chunks = 0,
                retry_queue_size = 0;
  bool is_paused = false, is_stopped = false;
};
core::Json to_json(const ProcessingStatus& status);

// What a worker transcribes with: a Whisper engine with the run's model loaded.
class BatchEngine {
 public:
  virtual ~BatchEngine() = default;
  virtual std::expected<std::string, std::string> transcribe_audio(std::vector<float> samples,
                                                                   const std::optional<std::string>& language) = 0;
};
// Creates a worker's engine and loads the model; the error text is the worker's reason to end.
using EngineFactory = std::function<std::expected<std::shared_ptr<BatchEngine>, std::string>(const std::string& model)>;
// A private WhisperEngine on the application's models folder, discovered and loaded.
EngineFactory whisper_engine_factory();

class ParallelProcessor {
 public:
  static std::expected<std::pair<std::unique_ptr<ParallelProcessor>, EventReceiver>, std::string> create(
      ParallelConfig config, std::shared_ptr<SystemMonitor> monitor, EngineFactory factory = whisper_engine_factory());
  ~ParallelProcessor();
  ParallelProcessor(const ParallelProcessor&) = delete;
  ParallelProcessor& operator=(const ParallelProcessor&) = delete;

  std::expected<void, std::string> start_processing(std::vector<AudioChunk> chunks, const std::string& model_name);
  void stop_processing();
  void pause_processing();
  void resume_processing();
  ProcessingStatus get_processing_status() const;
  std::expected<std::uint64_t, std::string> calculate_safe_worker_count() const;

  const ParallelConfig& config() const { return config_; }
  // The limit on one transcription (120 s); tests shorten it.
  void set_chunk_timeout(std::chrono::milliseconds timeout);
  // Per-chunk outcomes, for callers in the core that want more than the counts.
  std::map<std::uint32_t, TranscriptionResult> completed() const;
  std::map<std::uint32_t, ProcessingError> failed() const;

  struct Shared;

 private:
  ParallelProcessor(ParallelConfig config, std::shared_ptr<SystemMonitor> monitor, EngineFactory factory,
                    std::weak_ptr<core::Channel<ProcessingEvent>> events);
  void spawn_workers(std::uint64_t count, const std::string& model_name);

  struct Worker {
    std::uint32_t id = 0;
    std::thread task;
  };

  ParallelConfig config_;
  std::shared_ptr<Shared> shared_;
  std::vector<Worker> workers_;
  // Workers of earlier runs and monitor tasks: they run on by themselves and are joined when the processor
  // goes away.
  std::vector<std::thread> detached_;
};

}  // namespace whisper_engine
