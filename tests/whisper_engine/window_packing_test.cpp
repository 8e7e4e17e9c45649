// Packing consecutive pieces into Whisper windows and handing the words back: checked over generated layouts
// (many lengths, pauses and the boundary cases) with a stand-in model that "hears" words as marked stretches
// of samples, so every word's true piece and time are known.
#include "whisper_engine/window_packing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace whisper_engine;

constexpr std::size_t kSecond = 16000;

// Lengths a generated layout draws from: the edges of a window and of the gap, the import's shortest and
// longest entries, and anything between.
std::size_t draw_length(std::mt19937& random) {
  static const std::size_t edges[] = {0,
                                      1,
                                      1600,
                                      kPackGapSamples,
                                      kWindowSamples - kPackGapSamples - 1600,
                                      (kWindowSamples - kPackGapSamples) / 2,
                                      400'000,
                                      kWindowSamples - 1,
                                      kWindowSamples,
                                      kWindowSamples + 1,
                                      2 * kWindowSamples + 7};
  std::uniform_int_distribution<int> kind(0, 3);
  if (kind(random) == 0) return edges[std::uniform_int_distribution<std::size_t>(0, std::size(edges) - 1)(random)];
  return std::uniform_int_distribution<std::size_t>(1600, 25 * kSecond)(random);
}

TEST(WindowPacking, EveryLayoutFillsWindowsInOrderAndNoneIsTooLong) {
  std::mt19937 random(20261218);
  for (int layout = 0; layout < 3000; ++layout) {
    const std::size_t gap = layout % 5 == 0 ? 0 : kPackGapSamples;
    std::vector<std::size_t> lengths(std::uniform_int_distribution<std::size_t>(0, 40)(random));
    for (auto& length : lengths) length = draw_length(random);
    const auto windows = pack_windows(lengths, kWindowSamples, gap);
    SCOPED_TRACE("layout " + std::to_string(layout));
    std::size_t next = 0;
    for (std::size_t w = 0; w < windows.size(); ++w) {
      const auto& window = windows[w];
      ASSERT_FALSE(window.pieces.empty());
      if (window.pieces.size() > 1) {
        EXPECT_LE(window.samples, kWindowSamples);
      }
      std::size_t end = 0;
      for (std::size_t k = 0; k < window.pieces.size(); ++k) {
        const auto& p = window.pieces[k];
        EXPECT_EQ(p.piece, next++);  // each piece once, in order
        EXPECT_EQ(p.samples, lengths[p.piece]);
        const bool no_gap = k == 0 || p.samples == 0;
        EXPECT_EQ(p.offset, no_gap ? end : end + gap);
        end = p.offset + p.samples;
      }
      EXPECT_EQ(window.samples, end);
      // As full as it can be: the next window's first piece would not have fitted into this one.
      if (w + 1 < windows.size()) {
        const std::size_t lead = windows[w + 1].pieces.front().samples;
        EXPECT_GT(window.samples + gap + lead, kWindowSamples);
      }
    }
    EXPECT_EQ(next, lengths.size());
  }
}

// A stand-in model: every stretch of one repeated non-zero value is the word with that number, at the
// stretch's time in the window.
std::vector<TimedWord> hear(const std::vector<float>& window) {
  std::vector<TimedWord> words;
  for (std::size_t i = 0; i < window.size();) {
    if (window[i] == 0.0f) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < window.size() && window[j] == window[i]) ++j;
    words.push_back({" w" + std::to_string(static_cast<int>(window[i])), i * 1000.0 / kSecond, j * 1000.0 / kSecond});
    i = j;
  }
  return words;
}

struct Spoken {
  std::vector<float> samples;
  std::vector<TimedWord> words;  // times from the piece's start
};

// A piece with words at random places, some touching its first or last sample; pauses of one sample up.
Spoken speak(std::mt19937& random, std::size_t length, int& next_word) {
  Spoken s;
  s.samples.assign(length, 0.0f);
  std::uniform_int_distribution<std::size_t> pause(0, kSecond);
  std::uniform_int_distribution<std::size_t> spoken(1, kSecond / 2);
  std::size_t at = std::uniform_int_distribution<int>(0, 2)(random) == 0 ? 0 : pause(random);
  while (at < length) {
    const std::size_t end = std::min(length, at + spoken(random));
    const int id = ++next_word;
    std::fill(s.samples.begin() + static_cast<std::ptrdiff_t>(at), s.samples.begin() + static_cast<std::ptrdiff_t>(end),
              static_cast<float>(id));
    s.words.push_back({" w" + std::to_string(id), at * 1000.0 / kSecond, end * 1000.0 / kSecond});
    at = end + 1 + pause(random);
  }
  return s;
}

TEST(WindowPacking, EveryPiecesWordsComeBackAtTheirOwnTimes) {
  std::mt19937 random(7);
  int checked_words = 0;
  for (int layout = 0; layout < 400; ++layout) {
    const std::size_t gap = layout % 4 == 0 ? 0 : kPackGapSamples;
    std::vector<std::size_t> lengths(std::uniform_int_distribution<std::size_t>(1, 12)(random));
    for (auto& length : lengths) length = std::min<std::size_t>(draw_length(random), kWindowSamples);
    int next_word = 0;
    std::vector<Spoken> spoken;
    for (auto length : lengths) spoken.push_back(speak(random, length, next_word));
    for (const auto& window : pack_windows(lengths, kWindowSamples, gap)) {
      std::vector<std::vector<float>> pieces;
      for (const auto& p : window.pieces) pieces.push_back(spoken[p.piece].samples);
      std::size_t ran = 0;
      auto placed = run_packed(
          pieces,
          [&](const std::vector<float>& samples) -> std::expected<std::vector<TimedWord>, std::string> {
            ++ran;
            EXPECT_EQ(samples.size(), window.samples);
            return hear(samples);
          },
          gap);
      ASSERT_TRUE(placed);
      EXPECT_EQ(ran, 1u);
      ASSERT_EQ(placed->size(), window.pieces.size());
      for (std::size_t k = 0; k < window.pieces.size(); ++k) {
        const auto& expected = spoken[window.pieces[k].piece].words;
        const auto& got = (*placed)[k];
        ASSERT_EQ(got.size(), expected.size()) << "layout " << layout << ", piece " << window.pieces[k].piece;
        for (std::size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].text, expected[i].text);
          EXPECT_NEAR(got[i].start_ms, expected[i].start_ms, 1e-6);
          EXPECT_NEAR(got[i].end_ms, expected[i].end_ms, 1e-6);
          ++checked_words;
        }
      }
    }
  }
  EXPECT_GT(checked_words, 10000);
}

// Pieces cut at their pauses: every piece's parts follow each other in order over all its samples, a cut lies
// in a pause with at least 1 s on each side, no window runs over, a window is only left short when the next
// part could not be cut to fit, and every word still comes back to its piece at its own time.
TEST(WindowPacking, PiecesCutAtPausesFillWindowsAndKeepTheirWords) {
  std::mt19937 random(31);
  int cut_pieces = 0, checked_words = 0;
  for (int layout = 0; layout < 100; ++layout) {
    const std::size_t gap = layout % 4 == 0 ? 0 : kPackGapSamples;
    std::vector<CuttablePiece> pieces(std::uniform_int_distribution<std::size_t>(1, 14)(random));
    int next_word = 0;
    std::vector<Spoken> spoken;
    for (auto& piece : pieces) {
      spoken.push_back(speak(random, std::min<std::size_t>(draw_length(random), kWindowSamples), next_word));
      piece.samples = spoken.back().samples.size();
      piece.pauses = pauses_of(spoken.back().samples);
    }
    SCOPED_TRACE("layout " + std::to_string(layout));
    const auto windows = pack_windows(std::span<const CuttablePiece>(pieces), kWindowSamples, gap);
    std::vector<std::size_t> covered(pieces.size(), 0);
    std::vector<std::vector<TimedWord>> heard(pieces.size());
    for (std::size_t w = 0; w < windows.size(); ++w) {
      const auto& window = windows[w];
      ASSERT_FALSE(window.pieces.empty());
      if (window.pieces.size() > 1) {
        EXPECT_LE(window.samples, kWindowSamples);
      }
      std::vector<std::vector<float>> parts;
      for (const auto& p : window.pieces) {
        EXPECT_EQ(p.from, covered[p.piece]) << "parts in order, none left out or doubled";
        if (p.from > 0) {
          ++cut_pieces;
          const auto& pauses = pieces[p.piece].pauses;
          EXPECT_TRUE(std::binary_search(pauses.begin(), pauses.end(), p.from)) << "cut inside speech";
          EXPECT_GE(p.from, kMinCutPart);
          EXPECT_GE(pieces[p.piece].samples - p.from, kMinCutPart);
        }
        covered[p.piece] = p.from + p.samples;
        const auto& all = spoken[p.piece].samples;
        parts.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(p.from),
                           all.begin() + static_cast<std::ptrdiff_t>(p.from + p.samples));
      }
      const auto placed = place_words(window, hear(window_samples(window, parts)));
      for (std::size_t k = 0; k < window.pieces.size(); ++k)
        for (auto word : placed[k]) {
          word.start_ms += window.pieces[k].from * 1000.0 / kSecond;
          word.end_ms += window.pieces[k].from * 1000.0 / kSecond;
          heard[window.pieces[k].piece].push_back(word);
        }
      // Left short only when the next part neither fitted whole nor had a pause to be cut at within the room.
      if (w + 1 < windows.size() && window.samples + gap < kWindowSamples) {
        const auto& lead = windows[w + 1].pieces.front();
        if (lead.from == 0 && lead.samples > 0) {
          const std::size_t room = kWindowSamples - window.samples - gap;
          EXPECT_GT(lead.samples, room);
          for (std::size_t pause : pieces[lead.piece].pauses) {
            EXPECT_FALSE(pause >= kMinCutPart && pause <= room && pieces[lead.piece].samples - pause >= kMinCutPart)
                << "a pause at " << pause << " would have filled the window";
          }
        }
      }
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(covered[i], pieces[i].samples);
      const auto& expected = spoken[i].words;
      ASSERT_EQ(heard[i].size(), expected.size()) << "piece " << i;
      for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(heard[i][k].text, expected[k].text);
        EXPECT_NEAR(heard[i][k].start_ms, expected[k].start_ms, 1e-6);
        EXPECT_NEAR(heard[i][k].end_ms, expected[k].end_ms, 1e-6);
        ++checked_words;
      }
    }
  }
  EXPECT_GT(cut_pieces, 30);
  EXPECT_GT(checked_words, 1500);
}

TEST(WindowPacking, PausesAreTheQuietTenthsOfASecond) {
  std::vector<float> samples(3 * kSecond, 0.3f);
  std::fill(samples.begin() + kSecond, samples.begin() + kSecond + 3200, 0.001f);  // 0.2 s of near silence
  const auto pauses = pauses_of(samples);
  ASSERT_FALSE(pauses.empty());
  for (std::size_t pause : pauses) {
    EXPECT_GE(pause, kSecond + 800);
    EXPECT_LE(pause, kSecond + 3200 - 800);
  }
  EXPECT_TRUE(pauses_of(std::vector<float>(1599, 0.0f)).empty()) << "shorter than one stretch";
  EXPECT_TRUE(pauses_of(std::vector<float>(kSecond, 0.3f)).empty());
}

// A model's timing is loose: a word written in the silence between two pieces belongs to the nearer one and
// is kept inside it; one past the end belongs to the last.
TEST(WindowPacking, WordsOutsideEveryPieceGoToTheNearest) {
  // Pieces of 1 s at 0 and at 1.5 s, 0.5 s apart.
  PackedWindow window{{{0, 0, kSecond}, {1, kSecond + kPackGapSamples, kSecond}}, 2 * kSecond + kPackGapSamples};
  struct Case {
    const char* name;
    double start, end;
    std::size_t piece;
    double placed_start, placed_end;
  };
  const Case cases[] = {
      {"inside the first", 100, 300, 0, 100, 300},
      {"straddles the first's end", 900, 1150, 0, 900, 1000},
      {"in the gap, nearer the first", 1050, 1150, 0, 1000, 1000},
      {"in the gap, nearer the second", 1300, 1450, 1, 0, 0},
      {"straddles the second's start", 1400, 1700, 1, 0, 200},
      {"past the end", 2600, 2700, 1, 1000, 1000},
      {"before the start", -50, -10, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto placed = place_words(window, {{" x", c.start, c.end}});
    ASSERT_EQ(placed.size(), 2u);
    ASSERT_EQ(placed[c.piece].size(), 1u) << c.name;
    EXPECT_TRUE(placed[1 - c.piece].empty()) << c.name;
    EXPECT_DOUBLE_EQ(placed[c.piece][0].start_ms, c.placed_start) << c.name;
    EXPECT_DOUBLE_EQ(placed[c.piece][0].end_ms, c.placed_end) << c.name;
  }
}

TEST(WindowPacking, WordsAreTheModelsTokensJoinedAtSpaces) {
  backend::RunOutput run;
  // "Grüße" split inside its ü, a punctuation token, and a second segment that starts without a space.
  run.segments.push_back({" Hello, Grüße", 0, 2000,
                          {{" Hello", 0, 400}, {",", 400, 450}, {" Gr\xC3", 600, 700}, {"\xBC\xC3\x9F" "e", 700, 900}}});
  run.segments.push_back({"again", 5000, 6000, {{"again", 4990, 5600}}});
  const auto words = words_of(run);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].text, " Hello,");
  EXPECT_EQ(words[0].end_ms, 450);
  EXPECT_EQ(words[1].text, " Grüße");
  EXPECT_EQ(words[1].start_ms, 600);
  EXPECT_EQ(words[1].end_ms, 900);
  EXPECT_EQ(words[2].text, "again");
  EXPECT_EQ(words[2].start_ms, 5000);  // never before its segment
}

}  // namespace
