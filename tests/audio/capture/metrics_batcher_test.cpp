/*
 * Exercises the metrics batching used by audio capture and, at the end, an empty buffer pool. The
 * summary tests call summarize_metrics directly on hand-made blocks, so their numbers can be
 * checked by arithmetic. The batcher tests send blocks into a runtime with two workers and read
 * summaries that appear later, which is why they poll instead of expecting a result straight after
 * send.
 */
#include "audio/capture/metrics_batcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "audio/capture/buffer_pool.h"

namespace audio::capture {
namespace {

using namespace std::chrono_literals;

template <class Batcher>
std::vector<AudioMetricsSummary> wait_for(const Batcher& batcher, std::size_t count) {
  // Polls for at most 400 x 5 ms, about two seconds, then returns whatever has arrived. The result
  // may be shorter than count, so callers must assert the size before indexing.
  for (int i = 0; i < 400 && batcher.results().size() < count; ++i) std::this_thread::sleep_for(5ms);
  return batcher.results();
}

TEST(MetricsSummary, SumsAndRates) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 1s;
  // 480 and 960 samples at 48 kHz last 10 and 20 ms, 30 ms together. Two metrics over a 500 ms
  // span give 4 per second. The amplitude is the plain mean of the block magnitudes, (0.5 + 0.25)
  // / 2 = 0.375; weighting by length would give 0.333.
  std::vector<AudioMetric> batch{make_metric(t0, 1, std::vector<float>(480, 0.5f), 48000),
                                 make_metric(t0 + 500ms, 2, std::vector<float>(960, -0.25f), 48000)};
  const auto summary = summarize_metrics(batch);
  EXPECT_EQ(summary.metric_count, 2u);
  EXPECT_EQ(summary.total_samples, 1440u);
  EXPECT_DOUBLE_EQ(summary.total_duration_ms, 30.0);
  EXPECT_EQ(summary.time_span, 500ms);
  EXPECT_DOUBLE_EQ(summary.metrics_per_second, 4.0);
  EXPECT_FLOAT_EQ(summary.average_amplitude, 0.375f);
}

TEST(MetricsSummary, SameInstantAndEmptyBlocks) {
  const auto t0 = std::chrono::steady_clock::now();
  // The empty block has no mean, so its amplitude is NaN, and that one NaN carries into the batch
  // average. A zero time span yields a rate of 0, not infinity.
  std::vector<AudioMetric> batch{make_metric(t0, 1, {}, 48000), make_metric(t0, 2, {0.1f}, 48000)};
  EXPECT_EQ(batch[0].duration_ms, 0.0);
  EXPECT_TRUE(std::isnan(batch[0].average_amplitude));
  const auto summary = summarize_metrics(batch);
  EXPECT_EQ(summary.time_span, 0ns);
  EXPECT_EQ(summary.metrics_per_second, 0.0);
  EXPECT_TRUE(std::isnan(summary.average_amplitude));
}

// 120 items: two full batches at once; the last 20 after a quiet interval.
TEST(Batcher, FullBatchesAtOnceRemainderAfterTheInterval) {
  core::Runtime runtime(2);
  BatchProcessor<AudioMetric, AudioMetricsSummary> batcher(50, 300ms, summarize_metrics, runtime);
  const auto t0 = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < 120; ++i) batcher.send(make_metric(t0, i, {0.1f}, 48000));
  auto results = wait_for(batcher, 2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].metric_count, 50u);
  results = wait_for(batcher, 3);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[2].metric_count, 20u);
}

TEST(Batcher, DroppingItSummarisesThePartialBatch) {
  core::Runtime runtime(2);
  // This shared handle keeps the result store alive after the batcher is destroyed, so the summary
  // of the last seven items still has somewhere to land.
  std::shared_ptr<const BatchProcessor<AudioMetric, AudioMetricsSummary>::Results> results;
  {
    AudioMetricsBatcher batcher(runtime);
    for (std::uint64_t i = 0; i < 7; ++i) batcher.send(make_metric(std::chrono::steady_clock::now(), i, {0.1f}, 48000));
    results = batcher.shared_results();
  }
  for (int i = 0; i < 400; ++i) {
    {
      // The inner scope releases the shared lock before the sleep, so the writer can get in to
      // append the summary.
      std::shared_lock lock(results->lock);
      if (!results->items.empty()) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::shared_lock lock(results->lock);
  ASSERT_EQ(results->items.size(), 1u);
  EXPECT_EQ(results->items[0].metric_count, 7u);
}

TEST(BufferPool, ClearIsHarmlessWhenEmptyAndTwice) {
  AudioBufferPool pool(16, 48000);
  EXPECT_EQ(pool.max_buffers(), 16u);
  EXPECT_EQ(pool.buffer_size(), 48000u);
  pool.clear();
  pool.clear();
  EXPECT_EQ(pool.size(), 0u);
}

}  // namespace
}  // namespace audio::capture
