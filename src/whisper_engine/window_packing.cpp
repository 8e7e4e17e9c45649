/*
 * Lays consecutive pieces of audio out as sample offsets in windows, and maps the words of a run
 * over a window back to the pieces. run_packed chains the steps for a single window: pack_windows
 * gives the offsets, window_samples fills a buffer by them, the caller's run returns words, and
 * place_words splits these by the same offsets. words_of builds such words from a run's tokens,
 * and pauses_of finds cut offsets for the second pack_windows. Nothing is kept between calls, so
 * samples and words must go through the same PackedWindow.
 */
#include "whisper_engine/window_packing.h"

#include <algorithm>
#include <limits>
#include <optional>


namespace whisper_engine {

std::vector<PackedWindow> pack_windows(std::span<const std::size_t> piece_samples, std::size_t window,
                                       std::size_t gap) {
  std::vector<PackedWindow> windows;
  for (std::size_t i = 0; i < piece_samples.size(); ++i) {
    const std::size_t length = piece_samples[i];
    const bool open = !windows.empty();
    if (open && length == 0 && windows.back().samples <= window) {
      windows.back().pieces.push_back({i, windows.back().samples, 0});
      continue;
    }
    const std::size_t offset = open && !windows.back().pieces.empty() ? windows.back().samples + gap : 0;
    // With a window of 480000 and a gap of 8000, pieces of 200000, 200000 and 100000 go like this:
    // the second starts at 208000 and ends at 408000, the third would end at 516000 and so opens a
    // new window at 0. After an oversized piece this test holds for whatever comes next, so that
    // piece stays alone.
    if (!open || offset + length > window) {
      windows.push_back({{{i, 0, length}}, length});
      continue;
    }
    windows.back().pieces.push_back({i, offset, length});
    windows.back().samples = offset + length;
  }
  return windows;
}

std::vector<PackedWindow> pack_windows(std::span<const CuttablePiece> pieces, std::size_t window, std::size_t gap) {
  std::vector<PackedWindow> windows;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::size_t length = pieces[i].samples;
    if (length == 0) {
      if (!windows.empty() && windows.back().samples <= window)
        windows.back().pieces.push_back({i, windows.back().samples, 0, 0});
      else
        windows.push_back({{{i, 0, 0, 0}}, 0});
      continue;
    }
    // Ends after two passes at most, or three when the first pass finds no room: a pass that does
    // not place the rest opens an empty window, and an empty window takes the rest whole, even
    // when it is too long.
    for (std::size_t from = 0; from < length;) {
      if (windows.empty()) windows.push_back({});
      PackedWindow& last = windows.back();
      const bool used = !last.pieces.empty();
      const std::size_t offset = used ? last.samples + gap : 0;
      if (!used || offset + length - from <= window) {
        last.pieces.push_back({i, offset, length - from, from});
        last.samples = offset + length - from;
        break;
      }
      // The latest pause within the window's room that leaves enough on both sides.
      std::optional<std::size_t> cut;
      // Pauses ascend, so the walk from the back skips those too late to fit and stops at the
      // first too close to `from`. Offsets are unsigned: `offset < window` keeps the room from
      // wrapping. Example: offset 408000 leaves 72000; of pauses 50000, 60000 and 90000 in a piece
      // of 200000, 60000 is taken and 140000 samples go on in the next window.
      for (auto at = pieces[i].pauses.rbegin(); offset < window && at != pieces[i].pauses.rend(); ++at) {
        if (*at <= from || *at - from < kMinCutPart) break;
        if (*at - from > window - offset || length - *at < kMinCutPart) continue;
        cut = *at;
        break;
      }
      if (cut) {
        last.pieces.push_back({i, offset, *cut - from, from});
        last.samples = offset + *cut - from;
        from = *cut;
      }
      windows.push_back({});
    }
  }
  return windows;
}

std::vector<std::size_t> pauses_of(std::span<const float> samples, float quiet) {
  constexpr std::size_t kStretch = 1600, kHop = 160;
  std::vector<std::size_t> pauses;
  if (samples.size() < kStretch) return pauses;
  // RMS <= quiet is tested as sum of squares <= quiet² × 1600, which needs no root or division per
  // stretch; 0.02 gives 0.64.
  const float limit = quiet * quiet * static_cast<float>(kStretch);
  double sum = 0;
  for (std::size_t k = 0; k < kStretch; ++k) sum += static_cast<double>(samples[k]) * samples[k];
  for (std::size_t at = 0;; at += kHop) {
    if (sum <= limit) pauses.push_back(at + kStretch / 2);
    if (at + kHop + kStretch > samples.size()) break;
    for (std::size_t k = at; k < at + kHop; ++k) sum -= static_cast<double>(samples[k]) * samples[k];
    for (std::size_t k = at + kStretch; k < at + kStretch + kHop; ++k) sum += static_cast<double>(samples[k]) * samples[k];
    // The sum slides by one hop instead of being added up anew, and rounding in the subtractions
    // can leave it just below zero.
    sum = std::max(sum, 0.0);
  }
  return pauses;
}

std::vector<TimedWord> words_of(const backend::RunOutput& run) {
  std::vector<TimedWord> words;
  for (const auto& segment : run.segments) {
    bool segment_start = true;
    for (const auto& token : segment.tokens) {
      if (token.text.empty()) continue;
      const double t0 = static_cast<double>(std::max(token.t0_ms, segment.t0_ms));
      const double t1 = std::max(t0, static_cast<double>(token.t1_ms));
      // Tokens " hel", "lo", " you" give the words " hello" and " you". An empty token is skipped
      // before segment_start is cleared, so it cannot use up the segment's start.
      if (segment_start || token.text.front() == ' ' || words.empty()) {
        words.push_back({token.text, t0, t1});
      } else {
        words.back().text += token.text;
        words.back().end_ms = std::max(words.back().end_ms, t1);
      }
      segment_start = false;
    }
  }
  return words;
}

std::vector<std::vector<TimedWord>> place_words(const PackedWindow& window, const std::vector<TimedWord>& words,
                                                double sample_rate) {
  std::vector<std::vector<TimedWord>> placed(window.pieces.size());
  if (window.pieces.empty()) return placed;
  const double per_ms = sample_rate / 1000.0;
  auto begin_ms = [&](const Placement& p) { return static_cast<double>(p.offset) / per_ms; };
  auto end_ms = [&](const Placement& p) { return static_cast<double>(p.offset + p.samples) / per_ms; };
  for (const auto& word : words) {
    const double middle = (word.start_ms + word.end_ms) / 2;
    // The first piece that ends after the middle, or the one before it when the middle is nearer to that.
    std::size_t at = 0;
    while (at + 1 < window.pieces.size() && end_ms(window.pieces[at]) <= middle) ++at;
    // With pieces at 0-1000 and 1500-2500 ms, a middle of 1200 goes back to the first piece (200
    // against 300 away); at 1250, a tie, it stays with the second.
    if (at > 0 && middle < begin_ms(window.pieces[at]) &&
        middle - end_ms(window.pieces[at - 1]) < begin_ms(window.pieces[at]) - middle)
      --at;
    const Placement& piece = window.pieces[at];
    const double start = begin_ms(piece);
    const double length = end_ms(piece) - start;
    const double s = std::clamp(word.start_ms - start, 0.0, length);
    placed[at].push_back({word.text, s, std::clamp(word.end_ms - start, s, length)});
  }
  return placed;
}

std::vector<float> window_samples(const PackedWindow& window, std::span<const std::vector<float>> pieces) {
  std::vector<float> samples(window.samples, 0.0f);
  for (std::size_t i = 0; i < window.pieces.size() && i < pieces.size(); ++i) {
    const Placement& p = window.pieces[i];
    // Placement i takes pieces[i], and `from` is not applied: for a cut piece the caller passes
    // the part already cut out. Audio shorter than its placement leaves silence behind it.
    const std::size_t n = std::min(p.samples, pieces[i].size());
    std::copy_n(pieces[i].begin(), n, samples.begin() + static_cast<std::ptrdiff_t>(p.offset));
  }
  return samples;
}

std::expected<std::vector<std::vector<TimedWord>>, std::string> run_packed(std::span<const std::vector<float>> pieces,
                                                                           const WindowRun& run, std::size_t gap) {
  std::vector<std::size_t> lengths;
  for (const auto& piece : pieces) lengths.push_back(piece.size());
  // The unlimited window puts all pieces into one layout, so front() holds them all; keeping the
  // total within the model's window is left to the caller.
  const auto laid = pack_windows(lengths, std::numeric_limits<std::size_t>::max(), gap);
  const PackedWindow window = laid.empty() ? PackedWindow{} : laid.front();
  auto words = run(window_samples(window, pieces));
  if (!words) return std::unexpected(words.error());
  return place_words(window, *words);
}

}  // namespace whisper_engine
