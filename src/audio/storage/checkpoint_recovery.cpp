#include "audio/storage/checkpoint_recovery.h"

#include <algorithm>
#include <charconv>
#include <fstream>

#include "audio/storage/encode.h"
#include "audio/storage/ffmpeg.h"
#include "core/child_process.h"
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
  if (error != std::errc() || end != last) return std::nullopt;
  return number;
}

AudioRecoveryStatus none(std::string message) { return {"none", 0, 0, std::nullopt, std::move(message)}; }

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
  return !files->empty();
}

std::expected<AudioRecoveryStatus, std::string> recover_audio_from_checkpoints(const fs::path& meeting_folder,
                                                                               std::uint32_t /*sample_rate*/) {
  core::log::info(kTarget, "Starting audio recovery for folder: {}", meeting_folder.string());
  const fs::path dir = meeting_folder / ".checkpoints";
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    core::log::info(kTarget, "No checkpoints directory found at: {}", dir.string());
    return none("No audio checkpoints found");
  }
  auto files = list_checkpoint_files(dir);
  if (!files) return std::unexpected(files.error());
  if (files->empty()) {
    core::log::info(kTarget, "No checkpoint files found in: {}", dir.string());
    return none("No audio checkpoint files found");
  }
  const auto count = static_cast<std::uint32_t>(files->size());
  const double estimate = 30.0 * count;
  core::log::info(kTarget, "Found {} checkpoint files, estimated duration: {:.2f}s", count, estimate);

  std::string list;
  for (const auto& file : *files) {
    const fs::path absolute = fs::canonical(file, ec);
    if (ec) return std::unexpected(fmt::format("Failed to canonicalize path: {}", ec.message()));
    list += encode::concat_line(absolute);
  }
  const fs::path list_path = dir / "concat_list.txt";
  {
    std::ofstream out(list_path, std::ios::binary | std::ios::trunc);
    out << list;
    out.close();
    if (!out) return std::unexpected(fmt::format("Failed to write concat file: {}", list_path.string()));
  }
  const fs::path output = meeting_folder / "audio.mp4";
  auto ffmpeg = ffmpeg::find_ffmpeg_path();
  if (!ffmpeg) return std::unexpected(std::string("FFmpeg not found. Please install FFmpeg to recover audio."));
  core::log::info(kTarget, "Using FFmpeg at: \"{}\"", ffmpeg->string());

  AudioRecoveryStatus status{"failed", count, estimate, std::nullopt, {}};
  auto run = core::run_process(encode::concat_arguments(*ffmpeg, list_path, output));
  if (!run) {
    core::log::error(kTarget, "Failed to run FFmpeg: {}", run.error());
    status.message = fmt::format("Failed to run FFmpeg: {}", run.error());
    return status;
  }
  if (run->exit_code != 0) {
    core::log::error(kTarget, "FFmpeg recovery failed: {}", run->stderr_text);
    status.message = fmt::format("FFmpeg failed: {}", run->stderr_text);
    return status;
  }
  fs::remove(list_path, ec);
  core::log::info(kTarget, "Successfully recovered audio: {}", output.string());
  status.status = "success";
  status.audio_file_path = output.string();
  status.message = fmt::format("Successfully recovered {} audio chunks", count);
  return status;
}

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
