/*
 * Boils a block of samples down to one metric, and a batch of metrics down to one summary. Neither
 * function keeps state, and the batch is only read, so clearing it is left to the caller.
 */
#include "audio/capture/metrics_batcher.h"

#include <cmath>

namespace audio::capture {

AudioMetricsSummary summarize_metrics(std::vector<AudioMetric>& batch) {
  AudioMetricsSummary summary;
  if (batch.empty()) return summary;
  float amplitude_sum = 0.0f;
  for (const AudioMetric& metric : batch) {
    summary.total_samples += metric.sample_count;
    summary.total_duration_ms += metric.duration_ms;
    amplitude_sum += metric.average_amplitude;
  }
  summary.metric_count = batch.size();
  // A mean of the blocks' own averages: a short block weighs as much as a long one.
  summary.average_amplitude = amplitude_sum / static_cast<float>(batch.size());
  // A lone metric spans zero time, so its rate below is reported as 0 instead of dividing by zero.
  summary.time_span = std::max(batch.back().timestamp - batch.front().timestamp, std::chrono::nanoseconds{0});
  const double seconds = std::chrono::duration<double>(summary.time_span).count();
  summary.metrics_per_second = seconds > 0.0 ? static_cast<double>(batch.size()) / seconds : 0.0;
  return summary;
}

AudioMetric make_metric(std::chrono::steady_clock::time_point at, std::uint64_t chunk_id,
                        const std::vector<float>& samples, std::uint32_t sample_rate) {
  AudioMetric metric{at, chunk_id, samples.size()};
  // 480 samples at 48000 Hz give 10 ms; a zero rate gives 0.
  metric.duration_ms = sample_rate ? static_cast<double>(samples.size()) / sample_rate * 1000.0 : 0.0;
  float sum = 0.0f;
  for (float s : samples) sum += std::fabs(s);
  metric.average_amplitude = sum / static_cast<float>(samples.size());  // NaN for an empty block, by design
  return metric;
}

}  // namespace audio::capture
