#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

// The speaker model's front end: 128 natural-log mel energies per 10 ms of 16 kHz mono audio, computed the
// way the model was trained (window, mel scale and log guard met bit for bit).
namespace diarization_engine::sortformer {

inline constexpr std::size_t kFftSize = 512;
inline constexpr std::size_t kBins = kFftSize / 2 + 1;
inline constexpr std::size_t kMels = 128;
inline constexpr std::size_t kHop = 160;
inline constexpr std::size_t kWindowLength = 400;

// Round to nearest, ties to even, on the 16-bit bfloat16 format; the result is kept in a float.
float round_bf16(float value);

// n_mels rows × (n_fft / 2 + 1) columns, row-major: Slaney mel scale and area norm, before any rounding.
std::vector<float> create_mel_filterbank(unsigned n_fft, unsigned n_mels, unsigned sample_rate);
// The filterbank the model is loaded with: 512, 128, 16000, every weight rounded to bfloat16 precision.
std::vector<float> model_filterbank();

// 512 floats: the 400-point symmetric Hann window, rounded to bfloat16, centred between 56 zeros each side.
std::vector<float> analysis_window();
// y0 = x0, yn = xn − 0.97 · x(n−1), always on the input samples.
std::vector<float> pre_emphasis(std::span<const float> samples);

// Frames × 128, time-major.
struct FeatureMatrix {
  std::size_t frames = 0;
  std::vector<float> values;
  const float* row(std::size_t frame) const { return values.data() + frame * kMels; }
};

// floor(N / 160) + 1 frames for N samples (also one for none); "FFT failed: {}" when the FFT cannot be set up.
std::expected<FeatureMatrix, std::string> log_mel_features(std::span<const float> samples,
                                                           const std::vector<float>& filterbank);

}  // namespace diarization_engine::sortformer
