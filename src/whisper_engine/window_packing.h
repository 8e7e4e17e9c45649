#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "whisper_engine/whisper_backend.h"

// Whisper encodes every run in windows of 30 s, however little of a window the audio fills. Consecutive
// pieces of one recording are therefore laid end to end into as few windows as hold them, and each word the
// model writes goes back to the piece it was spoken in, at its own time.
namespace whisper_engine {

inline constexpr std::size_t kWindowSamples = 480'000;  // 30 s at 16 kHz
inline constexpr std::size_t kPackGapSamples = 8'000;   // 0.5 s of silence between two pieces
inline constexpr double kPackSampleRate = 16000.0;

// Where one piece, or the part of it from `from` on, sits in its window.
struct Placement {
  std::size_t piece = 0;   // index among all the pieces packed
  std::size_t offset = 0;  // first sample in the window
  std::size_t samples = 0;
  std::size_t from = 0;  // first sample of the piece placed here: a piece cut at a pause spans two windows
};

struct PackedWindow {
  std::vector<Placement> pieces;  // in order, each after the one before and a gap
  std::size_t samples = 0;        // the window's length, gaps included
};

// The pieces, in their order, grouped into windows of at most `window` samples with `gap` samples between
// two pieces; a piece longer than a window has one to itself. An empty piece takes no room but keeps its
// place.
std::vector<PackedWindow> pack_windows(std::span<const std::size_t> piece_samples, std::size_t window = kWindowSamples,
                                       std::size_t gap = kPackGapSamples);

// A piece with the places where its speech pauses (sample offsets from its start, ascending).
struct CuttablePiece {
  std::size_t samples = 0;
  std::vector<std::size_t> pauses;
};
inline constexpr std::size_t kMinCutPart = 16'000;  // neither side of a cut is shorter than 1 s

// The same, except that a piece which does not fit into the rest of a window is cut at its latest pause that
// does, leaving at least kMinCutPart on each side, and goes on at the start of the next window: a window then
// ends where the speech paused instead of wherever the next piece did not fit. Without such a pause the
// piece opens the next window whole.
std::vector<PackedWindow> pack_windows(std::span<const CuttablePiece> pieces, std::size_t window = kWindowSamples,
                                       std::size_t gap = kPackGapSamples);

// The pauses a piece may be cut at: the middles of its 0.1 s stretches (every 10 ms) whose loudness (RMS)
// stays at or below `quiet`.
inline constexpr float kPauseRms = 0.02f;
std::vector<std::size_t> pauses_of(std::span<const float> samples, float quiet = kPauseRms);

// A word with its times in milliseconds: from the start of the window as the model wrote it, from the start
// of its piece once placed.
struct TimedWord {
  std::string text;  // with the space the model wrote before it
  double start_ms = 0;
  double end_ms = 0;
};

// The words of a run: a word begins at a token that begins with a space and at every segment's start; its
// times span its tokens.
std::vector<TimedWord> words_of(const backend::RunOutput& run);

// Each word handed to the piece its middle falls in, or to the nearer piece when it falls in a gap, with its
// times moved to the piece's start and kept inside the piece; one list per placement of the window.
std::vector<std::vector<TimedWord>> place_words(const PackedWindow& window, const std::vector<TimedWord>& words,
                                                double sample_rate = kPackSampleRate);

// The window's samples: `pieces[i]` is placement i's audio, laid at its offset, silence between.
std::vector<float> window_samples(const PackedWindow& window, std::span<const std::vector<float>> pieces);

// One window of `pieces` (all of them, in order): laid out as pack_windows lays them, run through `run`, and
// its words handed back per piece.
using WindowRun = std::function<std::expected<std::vector<TimedWord>, std::string>(const std::vector<float>&)>;
std::expected<std::vector<std::vector<TimedWord>>, std::string> run_packed(std::span<const std::vector<float>> pieces,
                                                                           const WindowRun& run,
                                                                           std::size_t gap = kPackGapSamples);

}  // namespace whisper_engine
