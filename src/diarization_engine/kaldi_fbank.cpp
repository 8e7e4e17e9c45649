/*
 * Computes log mel energies, one row per 400-sample frame, in two stages. The window, the triangle
 * weights and the run of nonzero weights of each bin are worked out once per call; then each frame
 * is centred, pre-emphasised, windowed, transformed and weighted, in that order. Nothing is kept
 * between calls.
 */
#include "diarization_engine/kaldi_fbank.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <numbers>

namespace diarization_engine::clustering {
namespace {

constexpr std::size_t kFrame = 400;
constexpr std::size_t kShift = 160;
constexpr std::size_t kFft = 512;

double mel(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }

struct FftFree {
  void operator()(kiss_fftr_cfg cfg) const { kiss_fftr_free(cfg); }
};

}  // namespace

Fbank compute_fbank(std::span<const float> samples, const FbankOptions& options) {
  Fbank out;
  out.bins = options.bins;
  // Also guards the unsigned subtraction below, which would wrap for shorter input. 16000 samples
  // give 1 + 15600 / 160 = 98 frames; the last 80 samples fill no frame and are ignored.
  if (samples.size() < kFrame) return out;
  out.frames = 1 + (samples.size() - kFrame) / kShift;
  out.values.resize(out.frames * out.bins);

  std::vector<float> window(kFrame);
  for (std::size_t n = 0; n < kFrame; ++n)
    window[n] = static_cast<float>(std::pow(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (kFrame - 1)), 0.85));

  // Triangles on the mel scale over the 257 bins.
  const std::size_t bins = kFft / 2 + 1;
  const double nyquist = options.sample_rate / 2.0;
  const double mel_low = mel(options.low_hz), mel_high = mel(nyquist);
  const double delta = (mel_high - mel_low) / static_cast<double>(options.bins + 1);
  std::vector<float> bank(options.bins * bins, 0.0f);
  for (std::size_t b = 0; b < options.bins; ++b) {
    const double left = mel_low + b * delta, centre = left + delta, right = centre + delta;
    // Starts at 1, so the constant component has no weight in any mel bin.
    for (std::size_t k = 1; k < bins; ++k) {
      const double m = mel(options.sample_rate * static_cast<double>(k) / kFft);
      if (m > left && m < right)
        bank[b * bins + k] =
            static_cast<float>(m <= centre ? (m - left) / (centre - left) : (right - m) / (right - centre));
    }
  }

  // Each bin's weights are zero outside one run of bins; the product skips the zeros.
  std::vector<std::pair<std::size_t, std::size_t>> spans(options.bins, {0, 0});
  for (std::size_t b = 0; b < options.bins; ++b) {
    std::size_t first = bins, last = 0;
    for (std::size_t k = 0; k < bins; ++k) {
      if (bank[b * bins + k] != 0.0f) {
        first = std::min(first, k);
        last = k + 1;
      }
    }
    // A triangle too narrow to cover any FFT bin keeps the empty run {0, 0}; its energy is then 0
    // and ends at the floor.
    if (first < last) spans[b] = {first, last};
  }

  std::unique_ptr<kiss_fftr_state, FftFree> fft(kiss_fftr_alloc(kFft, 0, nullptr, nullptr));
  std::vector<float> frame(kFft);
  std::vector<kiss_fft_cpx> spectrum(bins);
  std::vector<float> power(bins);
  for (std::size_t t = 0; t < out.frames; ++t) {
    const float* x = samples.data() + t * kShift;
    double mean = 0.0;
    for (std::size_t n = 0; n < kFrame; ++n) mean += x[n];
    mean /= kFrame;
    // Samples 400 to 511 stay zero and pad the frame to the FFT length.
    std::fill(frame.begin(), frame.end(), 0.0f);
    for (std::size_t n = 0; n < kFrame; ++n) frame[n] = static_cast<float>(x[n] - mean);
    // Runs backwards so that frame[n - 1] still holds its unfiltered value. The first sample has
    // no predecessor and uses itself, which must come last because the step for n = 1 needs it
    // unchanged.
    for (std::size_t n = kFrame - 1; n > 0; --n) frame[n] -= 0.97f * frame[n - 1];
    frame[0] -= 0.97f * frame[0];
    for (std::size_t n = 0; n < kFrame; ++n) frame[n] *= window[n];
    kiss_fftr(fft.get(), frame.data(), spectrum.data());
    for (std::size_t k = 0; k < bins; ++k) power[k] = spectrum[k].r * spectrum[k].r + spectrum[k].i * spectrum[k].i;
    for (std::size_t b = 0; b < options.bins; ++b) {
      float energy = 0.0f;
      for (std::size_t k = spans[b].first; k < spans[b].second; ++k) energy += bank[b * bins + k] * power[k];
      // The floor keeps a silent frame from yielding minus infinity; its values come out at about
      // -15.94.
      out.values[t * out.bins + b] = std::log(std::max(energy, FLT_EPSILON));
    }
  }
  return out;
}

}  // namespace diarization_engine::clustering
