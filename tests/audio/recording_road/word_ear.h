#pragma once

#include <span>
#include <string>
#include <vector>

// A listener for a fake transcription engine that knows a few spoken words and hears which of them a piece
// of audio really holds: each word's spectrogram (log band energies every 10 ms) is looked for in the
// audio's by correlation, which no resampling, filtering or gain on the way changes much. A word whose end
// was cut off or never arrived scores low and is not heard, so the text it answers proves which sounds
// reached it.
namespace recording_road {

class WordEar {
 public:
  struct Heard {
    std::string word;
    double at = 0;       // seconds from the start of the audio to the word's start
    double score = 0;    // the correlation of the spectrograms, 1 for the word's own sound
    double seconds = 0;  // the word's length
  };

  // `samples` at `rate`, the word alone without silence around it.
  void learn(const std::string& word, std::span<const float> samples, unsigned rate);

  // Every known word found in the audio (at `rate`) with at least `threshold`, in the order they lie.
  std::vector<Heard> hear(std::span<const float> samples, unsigned rate, double threshold = kThreshold) const;
  // The same as one text, the words joined by single spaces.
  std::string text(std::span<const float> samples, unsigned rate) const;

  static constexpr double kThreshold = 0.8;

 private:
  struct Word {
    std::string text;
    std::vector<float> cells;  // frames x bands, zero mean
    std::size_t frames = 0;
    double norm = 0;
  };
  std::vector<Word> words_;
};

// Log band energies of `samples` at `rate`: kBands values per 10 ms frame, frame after frame.
inline constexpr std::size_t kBands = 24;
std::vector<float> spectrogram(std::span<const float> samples, unsigned rate);

}  // namespace recording_road
