#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The microphone's filters: an 80 Hz high-pass and an EBU R128 loudness normaliser with a sample limiter.
namespace audio::capture {

// One-pole high-pass; its state carries across blocks so block boundaries leave no step.
class HighPassFilter {
 public:
  HighPassFilter(float sample_rate = 48000.0f, float cutoff_hz = 80.0f);
  std::vector<float> process(std::span<const float> samples);
  float alpha() const { return alpha_; }

 private:
  float sample_rate_;
  float cutoff_hz_;
  float alpha_;
  float previous_input_ = 0.0f;
  float previous_output_ = 0.0f;
};

inline constexpr float kLimiterCeiling = 0.8912509f;  // -1 dBFS
inline constexpr double kTargetLufs = -23.0;
inline constexpr std::size_t kMeterBlock = 512;

// Delays the signal by one look-ahead (10 ms) and scales every sample that would pass the ceiling down
// to it.
class TruePeakLimiter {
 public:
  explicit TruePeakLimiter(std::uint32_t sample_rate, float ceiling = kLimiterCeiling);
  float process(float sample);
  std::size_t look_ahead() const { return delay_.size(); }

 private:
  float ceiling_;
  std::vector<float> delay_;
  std::vector<float> gains_;
  std::size_t position_ = 0;
};

// Steers the gain toward -23 LUFS from the integrated loudness of everything measured so far.
class LoudnessNormalizer {
 public:
  static std::expected<LoudnessNormalizer, std::string> create(std::uint32_t channels, std::uint32_t sample_rate);
  LoudnessNormalizer(LoudnessNormalizer&&) noexcept;
  LoudnessNormalizer& operator=(LoudnessNormalizer&&) noexcept;
  ~LoudnessNormalizer();

  std::vector<float> normalize_loudness(std::span<const float> samples);
  // The last look-ahead of the signal, still in the limiter's delay line: the end of the stream.
  std::vector<float> flush();
  float gain() const { return gain_; }

 private:
  struct Meter;
  LoudnessNormalizer(std::unique_ptr<Meter> meter, std::uint32_t sample_rate);
  void measure_block();

  std::unique_ptr<Meter> meter_;
  std::vector<float> block_;
  float gain_ = 1.0f;
  TruePeakLimiter limiter_;
};

float rms(std::span<const float> samples);

}  // namespace audio::capture
