/*
 * Measures signal level and conditions samples with a high-pass filter, a loudness gain and a peak
 * limiter. The normalizer collects samples into meter blocks, derives its gain from them and sends
 * each scaled sample through the limiter's delay. Filter, meter and limiter carry state from call
 * to call, so a stream's samples must arrive in order and through the same object.
 */
#include "audio/capture/conditioning.h"

#include <ebur128.h>

#include <cmath>
#include <numbers>

#include "core/log.h"

namespace audio::capture {
namespace {
constexpr std::string_view kTarget = "app_lib::audio::audio_processing";
}  // namespace

// Empty input gives 0 rather than a division by zero. For 0.6 and 0.8 the mean square is 0.5 and
// the result about 0.707.
float rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return static_cast<float>(std::sqrt(sum / samples.size()));
}

HighPassFilter::HighPassFilter(float sample_rate, float cutoff_hz) : sample_rate_(sample_rate), cutoff_hz_(cutoff_hz) {
  const float rc = 1.0f / (2.0f * std::numbers::pi_v<float> * cutoff_hz_);
  const float dt = 1.0f / sample_rate_;
  // At 48,000 Hz with an 80 Hz cutoff this is about 0.9896; a lower cutoff brings it closer to 1.
  alpha_ = rc / (rc + dt);
}

std::vector<float> HighPassFilter::process(std::span<const float> samples) {
  std::vector<float> out;
  out.reserve(samples.size());
  for (float x : samples) {
    // A constant input adds no difference, so the output shrinks by alpha_ at each sample.
    const float y = alpha_ * (previous_output_ + x - previous_input_);
    previous_input_ = x;
    previous_output_ = y;
    out.push_back(y);
  }
  return out;
}

// The delay is a hundredth of a second, 480 samples at 48,000 Hz, and at least one so that the
// index modulo never divides by zero.
TruePeakLimiter::TruePeakLimiter(std::uint32_t sample_rate, float ceiling)
    : ceiling_(ceiling), delay_(std::max<std::size_t>(sample_rate / 100, 1), 0.0f), gains_(delay_.size(), 1.0f) {}

float TruePeakLimiter::process(float sample) {
  // Read the slot before it is overwritten: a sample leaves exactly one look-ahead after it entered, and
  // the first look-ahead of output is silence.
  const float out = delay_[position_] * gains_[position_];
  delay_[position_] = sample;
  const float magnitude = std::fabs(sample);
  // The gain shares its sample's slot: under a ceiling of 0.5, a sample of 2.0 gets 0.25 and
  // leaves as 0.5.
  gains_[position_] = magnitude > ceiling_ ? ceiling_ / magnitude : 1.0f;
  position_ = (position_ + 1) % delay_.size();
  return out;
}

struct LoudnessNormalizer::Meter {
  ebur128_state* state = nullptr;
  ~Meter() {
    if (state) ebur128_destroy(&state);
  }
};

LoudnessNormalizer::LoudnessNormalizer(std::unique_ptr<Meter> meter, std::uint32_t sample_rate)
    : meter_(std::move(meter)), limiter_(sample_rate) {
  block_.reserve(kMeterBlock);
}
// Defaulted here, where Meter is complete, because the unique_ptr must be able to delete it.
LoudnessNormalizer::LoudnessNormalizer(LoudnessNormalizer&&) noexcept = default;
LoudnessNormalizer& LoudnessNormalizer::operator=(LoudnessNormalizer&&) noexcept = default;
LoudnessNormalizer::~LoudnessNormalizer() = default;

std::expected<LoudnessNormalizer, std::string> LoudnessNormalizer::create(std::uint32_t channels,
                                                                          std::uint32_t sample_rate) {
  auto meter = std::make_unique<Meter>();
  meter->state = ebur128_init(channels, sample_rate, EBUR128_MODE_I);
  if (!meter->state) return std::unexpected(std::string("Failed to create EBU R128 normalizer: ebur128_init failed"));
  return LoudnessNormalizer(std::move(meter), sample_rate);
}

void LoudnessNormalizer::measure_block() {
  const int added = ebur128_add_frames_float(meter_->state, block_.data(), block_.size());
  if (added != EBUR128_SUCCESS) {
    core::log::warn(kTarget, "Failed to add frames to EBU R128: error {}", added);
  } else {
    double loudness = 0.0;
    // Silence measures as minus infinity, so such a reading keeps the previous gain.
    if (ebur128_loudness_global(meter_->state, &loudness) == EBUR128_SUCCESS && std::isfinite(loudness) &&
        loudness < 0.0) {
      // A loudness 20 below the target gives an exponent of 1 and a gain of 10.
      const float exponent = static_cast<float>(kTargetLufs - loudness) / 20.0f;
      gain_ = std::pow(10.0f, exponent);
    }
  }
  block_.clear();
}

std::vector<float> LoudnessNormalizer::normalize_loudness(std::span<const float> samples) {
  std::vector<float> out;
  out.reserve(samples.size());
  for (float x : samples) {
    block_.push_back(x);
    // The sample that fills a block is already scaled with the gain measured from it.
    if (block_.size() == kMeterBlock) measure_block();
    out.push_back(limiter_.process(x * gain_));
  }
  return out;
}

std::vector<float> LoudnessNormalizer::flush() {
  std::vector<float> out(limiter_.look_ahead());
  // Each zero pushed in brings out one delayed sample, so call this after the last block.
  for (float& s : out) s = limiter_.process(0.0f);
  return out;
}

}  // namespace audio::capture
