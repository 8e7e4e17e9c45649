/*
 * Writes a meeting's "transcripts.json" and prepares data for it. write_transcript_file wraps a
 * ready JSON list in the document and puts it on disk, reporting failures by kind;
 * write_transcripts_json builds that list from segments and flattens the failure into one message.
 * create_transcript_segments makes such segments from text with millisecond times, and
 * split_segment_at_silence works on the audio itself, cutting long speech into pieces. The
 * functions share no state.
 */
#include "audio/storage/transcript_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/files.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"

namespace audio::storage {

std::expected<void, TranscriptFileError> write_transcript_file(const std::filesystem::path& folder, core::Json segments,
                                                               const std::string& last_updated) {
  // Counted before the list is moved into the document below.
  const std::size_t total = segments.size();
  const core::Json document = {
      {"version", "1.0"}, {"segments", std::move(segments)}, {"last_updated", last_updated}, {"total_segments", total}};
  std::string text;
  try {
    text = core::sorted_keys(document).dump(2);  // the transcript file has always had sorted keys
  } catch (const std::exception& e) {
    // JSON dumping throws on text that is not valid UTF-8. Nothing has been written by then, so an
    // existing transcript stays as it was.
    return std::unexpected(TranscriptFileError{TranscriptFileError::Kind::serialize, e.what()});
  }
  auto written = core::files::write_atomic_steps(folder / "transcripts.json", text);
  if (!written) {
    const auto& failure = written.error();
    // The kind tells a failed write of the temporary file from a failed replacement of the target,
    // and callers word their message by it.
    return std::unexpected(
        TranscriptFileError{failure.replacing ? TranscriptFileError::Kind::replace : TranscriptFileError::Kind::write,
                            std::strerror(failure.error), failure.temp, failure.error});
  }
  return {};
}

}  // namespace audio::storage

namespace audio::storage::common {
namespace fs = std::filesystem;
using core::Json;
using database::repositories::FolderSegment;

namespace {

constexpr std::string_view kTarget = "app_lib::audio::common";
constexpr std::size_t kWindow = 1600;
constexpr std::size_t kHop = 160;
constexpr std::size_t kMinPiece = 16000;
constexpr std::size_t kReach = 48000;
constexpr float kQuietRms = 0.02f;

// A missing value, NaN and infinity all become null, so the key is present in every entry.
Json number_or_null(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? Json(*value) : Json(nullptr);
}

// Copies the half-open sample range [from, to); the caller must keep from <= to <= the sample
// count. The confidence of the whole carries over to each piece.
SpeechSegment piece(const SpeechSegment& s, std::size_t from, std::size_t to, double start, double end) {
  return {std::vector<float>(s.samples.begin() + static_cast<std::ptrdiff_t>(from),
                             s.samples.begin() + static_cast<std::ptrdiff_t>(to)),
          start, end, s.confidence};
}

}  // namespace

std::expected<void, std::string> write_transcripts_json(const fs::path& folder,
                                                        const std::vector<FolderSegment>& segments) {
  Json list = Json::array();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& s = segments[i];
    Json entry{{"audio_end_time", number_or_null(s.audio_end_time)},
               {"audio_start_time", number_or_null(s.audio_start_time)},
               {"duration", number_or_null(s.duration)},
               {"id", s.id},
               {"sequence_id", i},
               {"text", s.text},
               {"timestamp", s.timestamp}};
    // Unlike the times, an absent speaker leaves its key out altogether.
    if (s.speaker) entry["speaker"] = *s.speaker;
    list.push_back(std::move(entry));
  }
  const fs::path target = folder / "transcripts.json";
  auto written = write_transcript_file(folder, std::move(list), core::time::rfc3339_utc_now());
  if (!written) {
    const auto& failure = written.error();
    if (failure.kind == TranscriptFileError::Kind::write)
      return std::unexpected(fmt::format("Failed to write {}: {}", failure.temp.string(), failure.reason));
    return std::unexpected(failure.reason);
  }
  core::log::info(kTarget, "Wrote transcripts.json with {} segments to {}", segments.size(), target.string());
  return {};
}

std::vector<FolderSegment> create_transcript_segments(
    const std::vector<std::tuple<std::string, double, double>>& results) {
  std::vector<FolderSegment> out;
  out.reserve(results.size());
  // Times come in milliseconds and leave in seconds: 1500 and 4000 give start 1.5, end 4.0 and
  // duration 2.5. The timestamp is the moment of this call, not a place in the audio.
  for (const auto& [text, start_ms, end_ms] : results) {
    const double start = start_ms / 1000;
    const double end = end_ms / 1000;
    out.push_back({core::ids::prefixed("transcript-"), std::string(core::text::trim(text)),
                   core::time::rfc3339_utc_now(), start, end, end - start});
  }
  return out;
}

// The length m, in samples, is where a cut is aimed and not a cap: a quiet point past it, or the
// fallback cut, can make a piece longer. The pieces join up without gap or overlap.
std::vector<SpeechSegment> split_segment_at_silence(const SpeechSegment& s, std::size_t m) {
  const std::size_t n = s.samples.size();
  if (n <= m) return {s};
  const double t0 = s.start_timestamp_ms;
  // Milliseconds per sample, taken from the segment's own times: 16000 samples over 1000 ms give
  // 0.0625.
  const double step = (s.end_timestamp_ms - t0) / static_cast<double>(n);
  std::vector<SpeechSegment> pieces;
  std::size_t pos = 0;
  for (;;) {
    if (n - pos <= m) {
      // The last piece takes the given end time as it is, free of rounding from the
      // multiplication.
      pieces.push_back(piece(s, pos, n, t0 + step * static_cast<double>(pos), s.end_timestamp_ms));
      return pieces;
    }
    const std::size_t target = pos + m;
    // With pos 0, m 400000 and n 1000000 the search covers 352000 to 448000. The lower bound keeps
    // a piece from getting shorter than kMinPiece, and the conditionals stop the unsigned
    // subtractions from wrapping.
    const std::size_t search_start = std::max(pos + kMinPiece, target > kReach ? target - kReach : 0);
    const std::size_t search_end = std::min(n > kWindow ? n - kWindow : 0, target + kReach);
    float best_rms = std::numeric_limits<float>::max();
    std::size_t best_point = target;
    if (search_start + kWindow <= search_end) {
      for (std::size_t w = search_start; w + kWindow <= search_end; w += kHop) {
        float sum = 0;
        for (std::size_t k = w; k < w + kWindow; ++k) sum += s.samples[k] * s.samples[k];
        const float rms = std::sqrt(sum / static_cast<float>(kWindow));
        // Strictly less, so the earliest of equally quiet windows wins; the cut falls in the
        // middle of its window.
        if (rms < best_rms) {
          best_rms = rms;
          best_point = w + kWindow / 2;
        }
      }
    }
    std::size_t cut = 0;
    if (best_rms <= kQuietRms) {
      cut = best_point;
      core::log::debug(kTarget, "Splitting at quiet point {} (RMS {:.4f})", cut, best_rms);
    } else {
      // Also reached when no window fitted: best_rms is then still the maximum and best_point the
      // target. Either way the cut lies beyond pos, so the loop always advances.
      cut = std::min(n, best_point + kMinPiece);
      core::log::debug(kTarget, "No quiet point, splitting at {} (RMS {:.4f})", cut, best_rms);
    }
    pieces.push_back(piece(s, pos, cut, t0 + step * static_cast<double>(pos), t0 + step * static_cast<double>(cut)));
    // Only the fallback cut can reach the end; a quiet point lies inside a window that ends before
    // it.
    if (cut >= n) return pieces;
    pos = cut;
  }
}

}  // namespace audio::storage::common
