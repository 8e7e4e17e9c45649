/*
 * Finds learned words in audio by comparing spectrograms. learn() and hear() both send their
 * samples through spectrogram(), which first brings them to 16 kHz, so a template and the audio
 * compare whatever their rates. learn() keeps the template with zero mean together with its norm;
 * hear() slides it over the audio's cells, takes the best correlation and then drops the weaker of
 * two matches at one place. text() joins what hear() returns.
 */
#include "recording_road/word_ear.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace recording_road {
namespace {

constexpr unsigned kRate = 16000;
constexpr std::size_t kFrame = 320;  // 20 ms
constexpr std::size_t kHop = 160;    // 10 ms

// Brought to 16 kHz by averaging each output period: the bands lie below 4 kHz.
std::vector<float> to_16k(std::span<const float> samples, unsigned rate) {
  if (rate == kRate) return {samples.begin(), samples.end()};
  const double step = static_cast<double>(rate) / kRate;
  std::vector<float> out;
  // A last period that the samples do not fill is dropped. At 48 kHz the step is 3 and outputs
  // average samples 0-2, 3-5 and so on; at 44.1 kHz it is 2.75625 and a period takes two or three
  // samples.
  for (double at = 0; at + step <= static_cast<double>(samples.size()); at += step) {
    const auto from = static_cast<std::size_t>(at);
    // At least one sample is taken, so a rate below 16 kHz, where the step is under 1, repeats
    // samples instead of dividing by zero.
    const auto to = std::max(from + 1, static_cast<std::size_t>(at + step));
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += samples[i];
    out.push_back(static_cast<float>(sum / static_cast<double>(to - from)));
  }
  return out;
}

}  // namespace

// Frames overlap by half: one second gives (16000 - 320) / 160 + 1 = 99 frames of 24 values. Audio
// shorter than 20 ms gives none.
std::vector<float> spectrogram(std::span<const float> samples, unsigned rate) {
  const std::vector<float> audio = to_16k(samples, rate);
  // Bands spaced evenly on a log scale from 150 Hz to 3.8 kHz, each a windowed DFT bin.
  static const auto tables = [] {
    std::array<std::array<std::pair<float, float>, kFrame>, kBands> t{};
    for (std::size_t b = 0; b < kBands; ++b) {
      const double f = 150.0 * std::pow(3800.0 / 150.0, static_cast<double>(b) / (kBands - 1));
      for (std::size_t n = 0; n < kFrame; ++n) {
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / (kFrame - 1));
        const double phase = 2 * std::numbers::pi * f * static_cast<double>(n) / kRate;
        t[b][n] = {static_cast<float>(window * std::cos(phase)), static_cast<float>(window * std::sin(phase))};
      }
    }
    return t;
  }();
  std::vector<float> cells;
  std::array<float, kBands> frame{};
  for (std::size_t at = 0; at + kFrame <= audio.size(); at += kHop) {
    float mean = 0;
    for (std::size_t b = 0; b < kBands; ++b) {
      double re = 0, im = 0;
      for (std::size_t n = 0; n < kFrame; ++n) {
        re += audio[at + n] * tables[b][n].first;
        im += audio[at + n] * tables[b][n].second;
      }
      // The 1e-6 keeps the logarithm finite in digital silence. A gain of g adds the same 2 ln g
      // to the bands while their energy is far above that floor, so subtracting the mean removes
      // it.
      frame[b] = static_cast<float>(std::log(1e-6 + re * re + im * im));
      mean += frame[b] / kBands;
    }
    // Only the shape of each frame's spectrum counts, not its loudness: words of the same rhythm
    // would otherwise look alike.
    for (float v : frame) cells.push_back(v - mean);
  }
  return cells;
}

void WordEar::learn(const std::string& word, std::span<const float> samples, unsigned rate) {
  Word w{word, spectrogram(samples, rate), 0, 0};
  w.frames = w.cells.size() / kBands;
  double mean = 0;
  for (float c : w.cells) mean += c;
  // A sound shorter than one frame has no cells; the divisor of 1 avoids 0/0, and the word is
  // stored with frames and norm of zero, which hear() skips.
  mean /= static_cast<double>(std::max<std::size_t>(w.cells.size(), 1));
  for (float& c : w.cells) c = static_cast<float>(c - mean);
  for (float c : w.cells) w.norm += static_cast<double>(c) * c;
  w.norm = std::sqrt(w.norm);
  words_.push_back(std::move(w));
}

// A template gives at most one Heard, at its best lag, even if the word is said twice.
std::vector<WordEar::Heard> WordEar::hear(std::span<const float> samples, unsigned rate, double threshold) const {
  const std::vector<float> cells = spectrogram(samples, rate);
  const std::size_t frames = cells.size() / kBands;
  std::vector<Heard> heard;
  for (const Word& w : words_) {
    if (w.frames == 0 || w.norm == 0 || frames < w.frames) continue;
    const std::size_t n = w.frames * kBands;
    double best = -1;
    std::size_t best_at = 0;
    for (std::size_t lag = 0; lag + w.frames <= frames; ++lag) {
      const float* x = cells.data() + lag * kBands;
      double mean = 0;
      for (std::size_t i = 0; i < n; ++i) mean += x[i];
      mean /= static_cast<double>(n);
      double dot = 0, energy = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i] - mean;
        dot += v * w.cells[i];
        energy += v * v;
      }
      // A flat stretch such as digital silence has no energy and would divide by zero.
      if (energy <= 0) continue;
      const double score = dot / (std::sqrt(energy) * w.norm);
      if (score > best) {
        best = score;
        best_at = lag;
      }
    }
    // Lags count hops: a best lag of 150 is 150 * 160 / 16000 = 1.5 s.
    if (best >= threshold)
      heard.push_back(
          {w.text, static_cast<double>(best_at * kHop) / kRate, best, static_cast<double>(w.frames * kHop) / kRate});
  }
  // One word at a place: where two words that sound alike both match, the better match is the word said.
  std::sort(heard.begin(), heard.end(), [](const Heard& a, const Heard& b) { return a.score > b.score; });
  std::vector<Heard> kept;
  for (const Heard& h : heard) {
    const bool taken = std::ranges::any_of(kept, [&](const Heard& k) {
      // Negative for words that do not touch. A 0.4 s word at 1.0 and a 0.6 s word at 1.25 share
      // 0.15 s, less than half of 0.4, so both stay.
      const double overlap = std::min(h.at + h.seconds, k.at + k.seconds) - std::max(h.at, k.at);
      return overlap > 0.5 * std::min(h.seconds, k.seconds);
    });
    if (!taken) kept.push_back(h);
  }
  std::sort(kept.begin(), kept.end(), [](const Heard& a, const Heard& b) { return a.at < b.at; });
  return kept;
}

std::string WordEar::text(std::span<const float> samples, unsigned rate) const {
  std::string text;
  for (const Heard& h : hear(samples, rate)) text += (text.empty() ? "" : " ") + h.word;
  return text;
}

}  // namespace recording_road
