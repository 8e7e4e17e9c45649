/*
 * Rebuilds a meeting's audio.mp4 from the pieces a recording left in its .checkpoints directory.
 * recover_audio_from_checkpoints repairs the system-audio track, turns pending audio into
 * checkpoints, lists the checkpoints in playing order and has FFmpeg join them. Failures take two
 * forms: an error result, as for a missing FFmpeg or an unreadable directory, and a status of
 * "failed" when encoding or joining did not work. Checkpoints stay in place until the caller runs
 * cleanup_checkpoints, so a failed recovery can be tried again.
 */
#include "audio/storage/checkpoint_recovery.h"

#include <algorithm>
#include <charconv>
#include <fstream>

#include "audio/storage/encode.h"
#include "audio/storage/ffmpeg.h"
#include "audio/storage/incremental_saver.h"
#include "audio/storage/pending_mix.h"
#include "audio/storage/wav_file.h"
#include "core/child_process.h"
#include "core/files.h"
#include "core/log.h"

namespace audio::storage::recovery {
namespace fs = std::filesystem;
using core::Json;

namespace {

constexpr std::string_view kTarget = "app_lib::audio::recovery";

// The number of an "audio_chunk_<digits>.mp4" name.
std::optional<std::uint64_t> checkpoint_number(const fs::path& file) {
  constexpr std::string_view kPrefix = "audio_chunk_";
  const std::string name = file.stem().string();
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size()) return std::nullopt;
  std::uint64_t number = 0;
  const char* first = name.data() + kPrefix.size();
  const char* last = name.data() + name.size();
  auto [end, error] = std::from_chars(first, last, number);
  // The whole rest of the name must be digits that fit: audio_chunk_007 gives 7, while
  // audio_chunk_7a or a number too large for 64 bits gives nullopt.
  if (error != std::errc() || end != last) return std::nullopt;
  return number;
}

AudioRecoveryStatus none(std::string message) { return {"none", 0, 0, std::nullopt, std::move(message)}; }

// Doubles as a marker: recover_audio_from_checkpoints compares the answer of settle_pending with
// this text to tell a missing FFmpeg from a failed one.
constexpr std::string_view kFfmpegMissing = audio::storage::ffmpeg::kMissingToRecover;

// The pending audio files of `dir`, each with the number of the checkpoint it was to become.
std::vector<std::pair<std::uint32_t, fs::path>> pending_files(const fs::path& dir) {
  std::vector<std::pair<std::uint32_t, fs::path>> found;
  std::error_code ec;
  // An error ends the walk and keeps what was found. The list is complete before settle_pending
  // starts removing files from the same directory.
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (auto number = PendingMix::number_of(it->path())) found.emplace_back(*number, it->path());
  return found;
}

bool holds_audio(const fs::path& pending) {
  std::error_code ec;
  const auto size = fs::file_size(pending, ec);
  return !ec && size >= wav::kHeaderSize + 2;
}

// A track the writer could not describe before the process ended is described from its length.
void repair_system_track(const fs::path& meeting_folder) {
  const fs::path track = meeting_folder / "audio_system.wav";
  std::error_code ec;
  if (!fs::exists(track, ec)) return;
  // Written in place: a track an earlier version left open to others becomes the user's alone.
  core::files::make_private(meeting_folder);
  core::files::make_private(track);
  auto repaired = wav::repair(track, 16000);
  // A failed repair is only logged, so it does not hold up the recovery of the mix.
  if (!repaired)
    core::log::warn(kTarget, "Could not repair the system-audio track: {}", repaired.error());
  else if (repaired->changed)
    core::log::info(kTarget, "Repaired the system-audio track: {} ({:.1f}s)", track.string(),
                    static_cast<double>(repaired->samples) / 16000);
}

// The audio a recording had not yet put into a checkpoint becomes that checkpoint; a pending file whose
// checkpoint was written after all, or that holds nothing, is dropped. Answers FFmpeg's failure, if any.
std::optional<std::string> settle_pending(const fs::path& dir, std::optional<fs::path>& ffmpeg) {
  for (const auto& [number, pending] : pending_files(dir)) {
    const fs::path checkpoint = dir / IncrementalAudioSaver::checkpoint_name(number);
    std::error_code ec;
    if (fs::exists(checkpoint, ec) || !holds_audio(pending)) {
      fs::remove(pending, ec);
      continue;
    }
    auto repaired = wav::repair(pending, 48000);
    if (!repaired) {
      core::log::warn(kTarget, "Skipping pending audio: {}", repaired.error());
      continue;
    }
    // holds_audio went by the file size alone; the repair has now counted the samples.
    if (repaired->samples == 0) {
      fs::remove(pending, ec);
      continue;
    }
    // Looked up only once there is something to encode, then left in the caller's variable for the
    // join.
    if (!ffmpeg) ffmpeg = ffmpeg::find_ffmpeg_path();
    if (!ffmpeg) return std::string(kFfmpegMissing);
    // Encoding goes to a name ending in .part, which list_checkpoint_files does not pick up, and
    // the rename follows only on success. A run cut short thus leaves no half-written file under a
    // checkpoint's name. Its leftover .part is removed before the next attempt.
    const fs::path partial = dir / ("." + checkpoint.filename().string() + ".part");
    fs::remove(partial, ec);
    if (auto encoded = encode::encode_file(pending, partial, *ffmpeg); !encoded) {
      fs::remove(partial, ec);
      return encoded.error();
    }
    fs::rename(partial, checkpoint, ec);
    if (ec) return fmt::format("Failed to move checkpoint into place: {}", ec.message());
    // Comes after the rename: if the process stops in between, the next run finds the checkpoint
    // and drops the pending file.
    fs::remove(pending, ec);
    core::log::info(kTarget, "Recovered {:.2f}s of audio not yet in a checkpoint as {}",
                    static_cast<double>(repaired->samples) / 48000, checkpoint.string());
  }
  return std::nullopt;
}

}  // namespace

Json to_json(const AudioRecoveryStatus& s) {
  return Json{{"status", s.status},
              {"chunk_count", s.chunk_count},
              {"estimated_duration_seconds", s.estimated_duration_seconds},
              {"audio_file_path", s.audio_file_path ? Json(*s.audio_file_path) : Json(nullptr)},
              {"message", s.message}};
}

std::expected<std::vector<fs::path>, std::string> list_checkpoint_files(const fs::path& checkpoints_dir) {
  std::error_code ec;
  fs::directory_iterator it(checkpoints_dir, ec);
  if (ec) return std::unexpected(fmt::format("Failed to read checkpoints directory: {}", ec.message()));
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // an entry that cannot be read is skipped
    if (it->path().extension() == ".mp4" && it->path().stem() != "") files.push_back(it->path());
  }
  // The pieces are joined in this order. Numbers compare as numbers, so audio_chunk_2 comes before
  // audio_chunk_10, which text order would reverse. Names without a number follow the numbered
  // ones, and equal numbers fall back to the path.
  std::ranges::sort(files, [](const fs::path& a, const fs::path& b) {
    const auto na = checkpoint_number(a);
    const auto nb = checkpoint_number(b);
    if (na && nb && *na != *nb) return *na < *nb;
    if (na.has_value() != nb.has_value()) return na.has_value();
    return a < b;
  });
  return files;
}

std::expected<bool, std::string> has_audio_checkpoints(const fs::path& meeting_folder) {
  const fs::path dir = meeting_folder / ".checkpoints";
  std::error_code ec;
  if (!fs::exists(dir, ec)) return false;
  auto files = list_checkpoint_files(dir);
  if (!files) return std::unexpected(files.error());
  if (!files->empty()) return true;
  // Pending audio counts too, since recovery can turn it into a checkpoint even when none was
  // written.
  const auto pending = pending_files(dir);
  return std::ranges::any_of(pending, [](const auto& entry) { return holds_audio(entry.second); });
}

std::expected<AudioRecoveryStatus, std::string> recover_audio_from_checkpoints(const fs::path& meeting_folder,
                                                                               std::uint32_t /*sample_rate*/) {
  core::log::info(kTarget, "Starting audio recovery for folder: {}", meeting_folder.string());
  // Comes before the directory check, so the track is repaired even when there are no checkpoints.
  repair_system_track(meeting_folder);
  const fs::path dir = meeting_folder / ".checkpoints";
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    core::log::info(kTarget, "No checkpoints directory found at: {}", dir.string());
    return none("No audio checkpoints found");
  }
  std::optional<fs::path> ffmpeg;
  // Must precede the listing, so that checkpoints made here are counted and joined.
  const std::optional<std::string> unsettled = settle_pending(dir, ffmpeg);
  if (unsettled && *unsettled == kFfmpegMissing) return std::unexpected(*unsettled);
  auto files = list_checkpoint_files(dir);
  if (!files) return std::unexpected(files.error());
  const auto count = static_cast<std::uint32_t>(files->size());
  // Reckons 30 s for each checkpoint without measuring: 4 files give 120 s, even if the last one
  // is shorter.
  const double estimate = 30.0 * count;
  // Joining without the pending audio would answer success for a file that lacks its end.
  if (unsettled) {
    core::log::error(kTarget, "FFmpeg recovery failed: {}", *unsettled);
    return AudioRecoveryStatus{"failed", count, estimate, std::nullopt, fmt::format("FFmpeg failed: {}", *unsettled)};
  }
  if (files->empty()) {
    core::log::info(kTarget, "No checkpoint files found in: {}", dir.string());
    return none("No audio checkpoint files found");
  }
  core::log::info(kTarget, "Found {} checkpoint files, estimated duration: {:.2f}s", count, estimate);

  std::string list;
  for (const auto& file : *files) {
    // FFmpeg resolves relative entries against the list file's own directory, so absolute paths
    // keep each entry pointing at its checkpoint.
    const fs::path absolute = fs::canonical(file, ec);
    if (ec) return std::unexpected(fmt::format("Failed to canonicalize path: {}", ec.message()));
    list += encode::concat_line(absolute);
  }
  const fs::path list_path = dir / "concat_list.txt";
  {
    std::ofstream out(list_path, std::ios::binary | std::ios::trunc);
    out << list;
    // Buffered text may fail to reach the file only at close, so the stream is tested afterwards;
    // FFmpeg needs the complete list.
    out.close();
    if (!out) return std::unexpected(fmt::format("Failed to write concat file: {}", list_path.string()));
  }
  const fs::path output = meeting_folder / "audio.mp4";
  if (!ffmpeg) ffmpeg = ffmpeg::find_ffmpeg_path();
  if (!ffmpeg) return std::unexpected(std::string(kFfmpegMissing));
  core::log::info(kTarget, "Using FFmpeg at: \"{}\"", ffmpeg->string());

  // Starts out as failed, so the early returns below only add their message; the end of the
  // function turns it into success.
  AudioRecoveryStatus status{"failed", count, estimate, std::nullopt, {}};
  auto run = core::run_process(encode::concat_arguments(*ffmpeg, list_path, output));
  if (!run) {
    core::log::error(kTarget, "Failed to run FFmpeg: {}", run.error());
    status.message = fmt::format("Failed to run FFmpeg: {}", run.error());
    return status;
  }
  // A zero exit code alone is not enough: the error output is examined as well.
  if (run->exit_code != 0 || encode::unfinished(run->stderr_text)) {
    core::log::error(kTarget, "FFmpeg recovery failed: {}", run->stderr_text);
    status.message = fmt::format("FFmpeg failed: {}", run->stderr_text);
    return status;
  }
  fs::remove(list_path, ec);
  // FFmpeg writes over an earlier file in place, keeping its mode.
  core::files::make_private(output);
  core::log::info(kTarget, "Successfully recovered audio: {}", output.string());
  status.status = "success";
  status.audio_file_path = output.string();
  status.message = fmt::format("Successfully recovered {} audio chunks", count);
  return status;
}

// Deletes pending audio along with the checkpoints, after which this folder can no longer be
// recovered from, so audio.mp4 must be complete before the call. A directory that is already gone
// counts as success.
std::expected<void, std::string> cleanup_checkpoints(const fs::path& meeting_folder) {
  core::log::info(kTarget, "Cleaning up checkpoints for folder: {}", meeting_folder.string());
  const fs::path dir = meeting_folder / ".checkpoints";
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    core::log::info(kTarget, "No checkpoints directory to clean up");
    return {};
  }
  fs::remove_all(dir, ec);
  if (ec) return std::unexpected(fmt::format("Failed to remove checkpoints directory: {}", ec.message()));
  core::log::info(kTarget, "Successfully cleaned up checkpoints directory");
  return {};
}

}  // namespace audio::storage::recovery
