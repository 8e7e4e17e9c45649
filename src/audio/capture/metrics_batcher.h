/*
 * Collects items on a background task and turns each batch into one stored result. Items pass from
 * send() through a channel to run(), which hands a batch to the processor and appends what it
 * returns to the shared results. The channel, the results and the processor are shared between
 * object and task, so the task can finish its work after the object is gone. The audio variant at
 * the end fixes the batch size, the interval and the summary function.
 */
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/channel.h"
#include "core/runtime.h"

namespace audio::capture {

// A background task that gathers items into batches (full, or after a quiet interval, or at the end) and
// appends one result per batch to a shared list. The task ends once this object is gone and the items
// queued before have been summarised.
template <class T, class R>
class BatchProcessor {
 public:
  using Summary = std::function<R(std::vector<T>&)>;

  struct Results {
    mutable std::shared_mutex lock;
    std::vector<R> items;
  };

  BatchProcessor(std::size_t batch_size, std::chrono::milliseconds flush_interval, Summary processor,
                 core::Runtime& runtime = core::runtime())
      : channel_(std::make_shared<core::Channel<T>>()),
        results_(std::make_shared<Results>()),
        processor_(std::make_shared<Summary>(std::move(processor))),
        batch_size_(batch_size),
        flush_interval_(flush_interval) {
    // The task captures the shared pointers and plain values, not `this`, so the object may be
    // moved or destroyed while the task runs.
    runtime.spawn_blocking([channel = channel_, results = results_, processor = processor_, batch_size,
                            flush_interval] { run(*channel, *results, *processor, batch_size, flush_interval); });
  }
  ~BatchProcessor() {
    // A moved-from object has no channel left, so its destruction does not end the task its
    // successor now feeds.
    if (channel_) channel_->close();
  }
  BatchProcessor(BatchProcessor&&) noexcept = default;
  // A defaulted move assignment would replace the channel without closing it, and the task reading
  // the old one would not be told to end.
  BatchProcessor& operator=(BatchProcessor&&) = delete;

  // Never blocks; does nothing once the task has ended.
  void send(T item) { channel_->send(std::move(item)); }

  // Copies the whole list under the shared lock; the caller's copy does not follow later batches.
  std::vector<R> results() const {
    std::shared_lock lock(results_->lock);
    return results_->items;
  }
  // Stays valid after this object is gone, which is how the final batch can still be read; readers
  // must take `lock` themselves.
  std::shared_ptr<const Results> shared_results() const { return results_; }

 private:
  static void run(core::Channel<T>& channel, Results& results, Summary& processor, std::size_t batch_size,
                  std::chrono::milliseconds flush_interval) {
    std::vector<T> batch;
    batch.reserve(batch_size);
    auto last_flush = std::chrono::steady_clock::now();
    auto flush = [&] {
      // The summary is computed before the lock is taken, so a slow processor does not hold up
      // readers.
      R summary = processor(batch);
      batch.clear();
      {
        std::unique_lock lock(results.lock);
        results.items.push_back(std::move(summary));
      }
      last_flush = std::chrono::steady_clock::now();
    };
    for (;;) {
      auto item = channel.recv_for(flush_interval);
      if (item) {
        batch.push_back(std::move(*item));
        if (batch.size() >= batch_size) flush();
        continue;
      }
      // Closing alone is not enough to leave: items still queued are taken first.
      if (channel.closed() && channel.size() == 0) break;
      // Reached only when a receive brought no item, so a steady stream is flushed by size alone.
      // The time counts from the last flush, not from the batch's first item.
      if (!batch.empty() && std::chrono::steady_clock::now() - last_flush >= flush_interval) flush();
    }
    // The incomplete last batch; the check keeps the processor from being given an empty one.
    if (!batch.empty()) flush();
  }

  std::shared_ptr<core::Channel<T>> channel_;
  std::shared_ptr<Results> results_;
  std::shared_ptr<Summary> processor_;
  std::size_t batch_size_;
  std::chrono::milliseconds flush_interval_;
};

struct AudioMetric {
  std::chrono::steady_clock::time_point timestamp;
  std::uint64_t chunk_id = 0;
  std::size_t sample_count = 0;
  double duration_ms = 0.0;
  float average_amplitude = 0.0f;
};

struct AudioMetricsSummary {
  std::chrono::nanoseconds time_span{0};
  std::size_t metric_count = 0;
  std::size_t total_samples = 0;
  double total_duration_ms = 0.0;
  double metrics_per_second = 0.0;
  float average_amplitude = 0.0f;
};

AudioMetricsSummary summarize_metrics(std::vector<AudioMetric>& batch);
AudioMetric make_metric(std::chrono::steady_clock::time_point at, std::uint64_t chunk_id,
                        const std::vector<float>& samples, std::uint32_t sample_rate);

inline constexpr std::size_t kMetricsBatchSize = 50;
inline constexpr std::chrono::milliseconds kMetricsFlushInterval{5000};

class AudioMetricsBatcher : public BatchProcessor<AudioMetric, AudioMetricsSummary> {
 public:
  explicit AudioMetricsBatcher(core::Runtime& runtime = core::runtime())
      : BatchProcessor(kMetricsBatchSize, kMetricsFlushInterval, summarize_metrics, runtime) {}
};

}  // namespace audio::capture
