/*
 * Turns 16 kHz mono samples into one row of 128 log-mel energies per 160-sample hop. The samples
 * are pre-emphasised, cut into overlapping frames of 512, windowed and put through a real FFT, and
 * the power of the bins is summed under the weights of a filterbank. The caller passes that
 * filterbank in, so it can be built once and used for many recordings; it must hold kMels rows of
 * kBins weights. Window and model filterbank are rounded to bfloat16, while samples, power and
 * energies stay ordinary floats.
 */
#include "diarization_engine/sortformer_features.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <numbers>

namespace diarization_engine::sortformer {
namespace {

constexpr double kMelBreak = 14.999999999999998;  // the mel of 1000 Hz
constexpr double kHzPerMel = 66.66666666666667;
constexpr double kLogStep = 0.06875177742094912;  // ln(6.4) / 27
constexpr float kLogGuard = 5.9604645e-08f;       // 2^-24

// Linear below 1000 Hz and logarithmic from there on, the two parts meeting at kMelBreak: 500 Hz
// gives 7.5, 6400 Hz gives 15 + 27 = 42. mel_to_hz is the inverse and must switch at the same
// point.
double hz_to_mel(double hz) { return hz < 1000.0 ? hz / kHzPerMel : kMelBreak + std::log(hz / 1000.0) / kLogStep; }
double mel_to_hz(double mel) {
  return mel < kMelBreak ? mel * kHzPerMel : 1000.0 * std::exp((mel - kMelBreak) * kLogStep);
}

struct FftFree {
  void operator()(kiss_fftr_cfg cfg) const { kiss_fftr_free(cfg); }
};

}  // namespace

float round_bf16(float value) {
  auto bits = std::bit_cast<std::uint32_t>(value);
  // Adds just under half of the 16 bits about to be cut, plus one when the last kept bit is odd. A
  // remainder of exactly 0x8000 thus becomes 0xFFFF after an even bit and rounds down, but 0x10000
  // after an odd one and carries up.
  bits += 0x7FFFu + ((bits >> 16) & 1u);
  return std::bit_cast<float>(bits & 0xFFFF0000u);
}

std::vector<float> create_mel_filterbank(unsigned n_fft, unsigned n_mels, unsigned sample_rate) {
  const std::size_t bins = n_fft / 2 + 1;
  std::vector<double> freqs(bins);
  for (std::size_t k = 0; k < bins; ++k) freqs[k] = static_cast<double>(sample_rate) * k / n_fft;
  const double mel_low = hz_to_mel(0.0);
  const double mel_high = hz_to_mel(sample_rate * 0.5);
  std::vector<double> edges(n_mels + 2);
  // Evenly spaced in mel, not in Hz. Band b rises from edge b to edge b + 1 and falls to edge b +
  // 2, so neighbours overlap and n_mels bands need n_mels + 2 edges.
  for (std::size_t i = 0; i < edges.size(); ++i)
    edges[i] = mel_to_hz(mel_low + (mel_high - mel_low) * static_cast<double>(i) / (n_mels + 1));
  std::vector<float> bank(static_cast<std::size_t>(n_mels) * bins, 0.0f);
  for (std::size_t band = 0; band < n_mels; ++band) {
    const double lower_width = edges[band + 1] - edges[band];
    const double upper_width = edges[band + 2] - edges[band + 1];
    // Height 2 / width gives each triangle an area of 1 in Hz, so the wide upper bands do not
    // outweigh the narrow lower ones.
    const auto norm = static_cast<float>(2.0 / (edges[band + 2] - edges[band]));
    for (std::size_t k = 0; k < bins; ++k) {
      const double rising = (freqs[k] - edges[band]) / lower_width;
      const double falling = (edges[band + 2] - freqs[k]) / upper_width;
      // The smaller of the two slopes is the triangle; outside it one of them is negative and is
      // clipped to 0.
      const auto weight = static_cast<float>(std::max(0.0, std::min(rising, falling)));
      bank[band * bins + k] = weight * norm;
    }
  }
  return bank;
}

std::vector<float> model_filterbank() {
  auto bank = create_mel_filterbank(kFftSize, kMels, 16000);
  for (float& weight : bank) weight = round_bf16(weight);
  return bank;
}

std::vector<float> analysis_window() {
  std::vector<float> window(kFftSize, 0.0f);
  const std::size_t offset = (kFftSize - kWindowLength) / 2;
  for (std::size_t n = 0; n < kWindowLength; ++n) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / (kWindowLength - 1));
    window[offset + n] = round_bf16(static_cast<float>(w));
  }
  return window;
}

std::vector<float> pre_emphasis(std::span<const float> samples) {
  std::vector<float> out(samples.size());
  for (std::size_t n = 0; n < samples.size(); ++n) out[n] = n == 0 ? samples[0] : samples[n] - 0.97f * samples[n - 1];
  return out;
}

std::expected<FeatureMatrix, std::string> log_mel_features(std::span<const float> samples,
                                                           const std::vector<float>& filterbank) {
  std::unique_ptr<kiss_fftr_state, FftFree> fft(kiss_fftr_alloc(kFftSize, 0, nullptr, nullptr));
  if (!fft) return std::unexpected(std::string("FFT failed: could not plan a real FFT of 512 points"));

  const std::vector<float> y = pre_emphasis(samples);
  const std::vector<float> window = analysis_window();
  const std::size_t n = samples.size();
  const std::size_t pad = kFftSize / 2;
  const std::size_t padded = n + 2 * pad;

  // Each band's weights are zero outside one run of bins; the product skips the zeros, which adds nothing.
  std::vector<std::pair<std::size_t, std::size_t>> spans(kMels, {0, 0});
  for (std::size_t band = 0; band < kMels; ++band) {
    const float* weights = filterbank.data() + band * kBins;
    // A band whose weights are all zero leaves first above last and gets an empty range; its
    // energy then stays 0.
    std::size_t first = kBins, last = 0;
    for (std::size_t k = 0; k < kBins; ++k) {
      if (weights[k] != 0.0f) {
        first = std::min(first, k);
        last = k + 1;
      }
    }
    spans[band] = first < last ? std::pair{first, last} : std::pair<std::size_t, std::size_t>{0, 0};
  }

  FeatureMatrix out;
  // Half a frame of zeros on each side centres frame t on sample 160 · t. With 1600 samples there
  // are 11 frames, the last centred just past the final sample.
  out.frames = n / kHop + 1;
  out.values.resize(out.frames * kMels);
  std::vector<float> frame(kFftSize);
  std::vector<kiss_fft_cpx> spectrum(kBins);
  std::vector<float> power(kBins);
  for (std::size_t t = 0; t < out.frames; ++t) {
    const std::size_t start = t * kHop;
    for (std::size_t j = 0; j < kFftSize; ++j) {
      const std::size_t at = start + j;  // position in the padded signal
      // The test against pad has to come before the subtraction, because the index is unsigned and
      // would wrap in the leading zeros.
      const float sample = at >= pad && at < pad + n && at < padded ? y[at - pad] : 0.0f;
      frame[j] = sample * window[j];
    }
    kiss_fftr(fft.get(), frame.data(), spectrum.data());
    for (std::size_t k = 0; k < kBins; ++k) power[k] = spectrum[k].r * spectrum[k].r + spectrum[k].i * spectrum[k].i;
    float* row = out.values.data() + t * kMels;
    for (std::size_t band = 0; band < kMels; ++band) {
      const float* weights = filterbank.data() + band * kBins;
      float energy = 0.0f;
      for (std::size_t k = spans[band].first; k < spans[band].second; ++k) energy += weights[k] * power[k];
      // The guard keeps the logarithm finite: a frame of pure zeros gives about -16.64 in every
      // band instead of minus infinity.
      row[band] = std::log(energy + kLogGuard);
    }
  }
  return out;
}

}  // namespace diarization_engine::sortformer
