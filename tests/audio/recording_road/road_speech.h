#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

// The conversation a road test plays: espeak-ng sentences placed on two tracks, one for the virtual
// microphone (the local side, "You") and one for the virtual speaker (the remote side, "Remote"). Every
// sentence has its own spoken length, so a fake engine can tell which one a speech segment holds by its
// length alone.
namespace recording_road {

enum class Side { Local, Remote };

// The label the recording gives a segment of that side.
inline const char* label(Side side) { return side == Side::Local ? "You" : "Remote"; }

struct Line {
  Side side;
  std::string text;
  double start = 0;    // seconds from the start of the tracks
  double seconds = 0;  // spoken length, leading and trailing silence trimmed
  double end() const { return start + seconds; }
};

struct Script {
  std::vector<Line> lines;            // in playing order
  std::filesystem::path local_track;  // 48 kHz mono 16-bit WAV, `length` seconds
  std::filesystem::path remote_track;
  double length = 0;
};

struct Sentence {
  Side side;
  std::string text;
};

// Speaks each sentence, trims it and places it `gap` seconds after the previous one ends, the first at
// `lead`. Fails when espeak-ng or sox fails, when the lines do not fit in `length`, or when two spoken
// lengths lie closer than `min_spacing` (the length would not tell them apart).
std::expected<Script, std::string> make_script(const std::filesystem::path& folder,
                                               const std::vector<Sentence>& sentences, double lead, double gap,
                                               double length, double min_spacing);

// One sentence spoken by espeak-ng at `words_per_minute`, as 48 kHz mono samples without the silence
// around it; the WAV files are kept in `folder` under `name`.
inline constexpr unsigned kTrackRate = 48000;
std::expected<std::vector<float>, std::string> speak(const std::filesystem::path& folder, const std::string& name,
                                                     const std::string& text, int words_per_minute = 165);

// Writes `samples` (at kTrackRate) as a mono 16-bit WAV file.
std::expected<void, std::string> write_wav_track(const std::filesystem::path& path, const std::vector<float>& samples);

// The conversation of the road test: four sentences, alternating sides, about 35 s; their spoken lengths
// lie more than kTurnPiece + kLengthSlack apart, and each after the first is long enough (over 2 s) for the mixer
// to switch to its speaker. The first, which no turn cuts, is shorter; its segment is still longer than kTurnPiece.
std::vector<Sentence> meeting_sentences();

// The voice detector keeps this much audio around the speech of a segment (before and after together).
inline constexpr double kSegmentPadding = 0.7;
// A whole line's segment may run this much longer than the line and its padding.
inline constexpr double kLengthSlack = 0.3;
// Where the speaker changes, the mixer still credits the first moments of a turn to the side that spoke
// last and the segment is cut there: the start of a line can arrive as a piece of its own, up to this long,
// and the rest of the line that much shorter.
inline constexpr double kTurnPiece = 1.6;

// The shortest line that a segment of `seconds` can hold (padded as the voice detector pads it, a line
// whose start was cut off included); nullptr for a piece cut off at the start of a turn.
const Line* line_by_length(const Script& script, double seconds);
// What a transcription endpoint hears in a segment of `seconds`: the text of that line, or `none` where no
// line fits.
std::string heard(const Script& script, double seconds, const std::string& none = "?");

}  // namespace recording_road
