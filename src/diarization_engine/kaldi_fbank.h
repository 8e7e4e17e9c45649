#pragma once

#include <cstddef>
#include <span>
#include <vector>

// Kaldi-style log mel filter banks as speaker-embedding networks take them: 25 ms frames every 10 ms
// (edges snipped), no dither, DC removed, pre-emphasis 0.97, Povey window, 512-point power spectrum, HTK mel
// bins from 20 Hz to the Nyquist frequency, natural log floored at the float epsilon.
namespace diarization_engine::clustering {

struct FbankOptions {
  std::size_t bins = 80;
  float sample_rate = 16000.0f;
  float low_hz = 20.0f;
};

// Frames × bins, time-major; no frame for fewer than 400 samples.
struct Fbank {
  std::size_t frames = 0;
  std::size_t bins = 0;
  std::vector<float> values;
};

Fbank compute_fbank(std::span<const float> samples, const FbankOptions& options = {});

}  // namespace diarization_engine::clustering
