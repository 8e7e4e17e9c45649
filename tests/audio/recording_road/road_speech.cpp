/*
 * Turns sentences into spoken WAV tracks and later recognises a sentence from the length of a
 * segment. make_script speaks each text through two external programs, lays the samples on one of
 * two equally long tracks that share a clock, and records start and length in a Script.
 * line_by_length and heard then work on that Script alone, without reading audio. Failures travel
 * up as error strings, and the first one ends the build.
 */
#include "recording_road/road_speech.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>

#include "core/child_process.h"
#include "fakes/wav.h"

namespace recording_road {
namespace {

namespace fs = std::filesystem;

// argv must hold at least the program name, since argv[0] leads both error messages. A program
// that ran but exited non-zero counts as a failure too.
std::expected<void, std::string> run(const std::vector<std::string>& argv) {
  auto out = core::run_process(argv, {}, std::chrono::seconds(30));
  if (!out) return std::unexpected(argv[0] + ": " + out.error());
  if (out->exit_code != 0) return std::unexpected(argv[0] + " failed: " + out->stderr_text);
  return {};
}

// Low byte first on any host: 48000 (0xbb80) in 4 bytes becomes 80 bb 00 00. `bytes` must not
// exceed 4, the width of `value`.
void put_le(std::ofstream& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

std::expected<void, std::string> write_wav_track(const fs::path& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the format chunk and 8 for
  // the data header make 36. One second of samples gives 96036.
  put_le(out, 36 + data, 4);
  out.write("WAVEfmt ", 8);
  put_le(out, 16, 4);
  put_le(out, 1, 2);
  put_le(out, 1, 2);
  put_le(out, kTrackRate, 4);
  put_le(out, kTrackRate * 2, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out.write("data", 4);
  put_le(out, data, 4);
  for (float s : samples) {
    // Clamping first keeps the product within int16_t; 1.0 becomes 32767 and -1.0 becomes -32767.
    const auto v = static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
    put_le(out, static_cast<std::uint16_t>(v), 2);
  }
  if (!out) return std::unexpected("cannot write " + path.string());
  return {};
}

std::expected<std::vector<float>, std::string> speak(const fs::path& folder, const std::string& name,
                                                     const std::string& text, int words_per_minute) {
  const fs::path raw = folder / (name + "-raw.wav");
  const fs::path trimmed = folder / (name + ".wav");
  if (auto done = run({"espeak-ng", "-v", "en-us", "-s", std::to_string(words_per_minute), "-w", raw.string(), text});
      !done)
    return std::unexpected(done.error());
  // The silence effect trims only the front here, so the sound is reversed to trim its end and
  // reversed again to restore it.
  if (auto done = run({"sox", raw.string(), "-r", std::to_string(kTrackRate), "-c", "1", "-b", "16", trimmed.string(),
                       "silence", "1", "0.05", "0.5%", "reverse", "silence", "1", "0.05", "0.5%", "reverse"});
      !done)
    return std::unexpected(done.error());
  auto samples = fakes::read_wav(trimmed).samples;
  if (samples.empty()) return std::unexpected("no speech in " + trimmed.string());
  return samples;
}

std::expected<Script, std::string> make_script(const fs::path& folder, const std::vector<Sentence>& sentences,
                                               double lead, double gap, double length, double min_spacing) {
  Script script;
  script.length = length;
  const auto total = static_cast<std::size_t>(length * kTrackRate);
  std::vector<float> local(total, 0.0f), remote(total, 0.0f);
  double at = lead;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    auto samples = speak(folder, "sentence-" + std::to_string(i), sentences[i].text);
    if (!samples) return std::unexpected(samples.error());
    const auto first = static_cast<std::size_t>(at * kTrackRate);
    // Checked before the copy, because std::copy does not grow the track.
    if (first + samples->size() > total) return std::unexpected("the sentences do not fit in the tracks");
    auto& track = sentences[i].side == Side::Local ? local : remote;
    std::copy(samples->begin(), samples->end(), track.begin() + static_cast<std::ptrdiff_t>(first));
    Line line{sentences[i].side, sentences[i].text, at, static_cast<double>(samples->size()) / kTrackRate};
    at = line.end() + gap;
    script.lines.push_back(std::move(line));
  }
  // Lines of both sides are compared with each other, since line_by_length is given no side.
  for (std::size_t i = 0; i < script.lines.size(); ++i)
    for (std::size_t j = i + 1; j < script.lines.size(); ++j)
      if (std::abs(script.lines[i].seconds - script.lines[j].seconds) < min_spacing)
        return std::unexpected("\"" + script.lines[i].text + "\" and \"" + script.lines[j].text +
                               "\" are spoken in nearly the same time");
  script.local_track = folder / "local.wav";
  script.remote_track = folder / "remote.wav";
  if (auto done = write_wav_track(script.local_track, local); !done) return std::unexpected(done.error());
  if (auto done = write_wav_track(script.remote_track, remote); !done) return std::unexpected(done.error());
  return script;
}

std::vector<Sentence> meeting_sentences() {
  return {
      {Side::Remote, "we had lunch and a meeting in a minute"},
      {Side::Local, "Marketing wants a shorter launch plan and a clear owner for each task before Friday."},
      {Side::Remote,
       "Before we close I want to thank the design group for the new screens and the test team for finding so many "
       "problems early."},
      {Side::Local,
       "Next month the whole team moves to the new building on the river and everyone should pack their desk on "
       "Friday so that the movers can carry the boxes over the weekend without any delay."},
  };
}

// The result points into script.lines, so it holds only while that vector lives unchanged. An
// empty script gives nullptr.
const Line* line_by_length(const Script& script, double seconds) {
  const Line* fit = nullptr;
  const Line* longest = nullptr;
  for (const Line& line : script.lines) {
    if (!longest || line.seconds > longest->seconds) longest = &line;
    // With lines of 2 s and 5 s, a 4 s segment is too long for the first (at most 3.0) and fits
    // the second (at most 6.0).
    if (line.seconds + kSegmentPadding + kLengthSlack >= seconds && (!fit || line.seconds < fit->seconds)) fit = &line;
  }
  // A segment too long for every line still counts as the longest one, so heard returns that text
  // and not `none`.
  if (!fit) return longest;
  // A piece cut off at a turn is never longer than kTurnPiece, and no whole line's segment is that short; the
  // length alone cannot tell such a piece from the shortest line when that line is under kTurnPiece longer.
  if (seconds <= kTurnPiece || seconds < fit->seconds + kSegmentPadding - kTurnPiece) return nullptr;
  return fit;
}

std::string heard(const Script& script, double seconds, const std::string& none) {
  const Line* line = line_by_length(script, seconds);
  return line ? line->text : none;
}

}  // namespace recording_road
