#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/command.h"
#include "core/files.h"
#include "core/log.h"

namespace app {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "app_lib";

// Creates the folder part of `path` when it is missing. The user chose the place: folders made there take the
// user's own umask, as the file does.
std::expected<void, std::string> ensure_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  // The system ends a name at a NUL: no folder is made for a truncated one (the write refuses the name).
  if (parent.native().find('\0') != std::string::npos) return {};
  std::error_code ec;
  if (parent.empty() || fs::exists(parent, ec)) return {};
  std::vector<fs::path> missing;
  for (fs::path folder = parent; !folder.empty() && !fs::exists(folder, ec); folder = folder.parent_path()) {
    missing.push_back(folder);
    if (folder == folder.parent_path()) break;
  }
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    if (::mkdir(folder->c_str(), 0777) == 0) {
      ::chmod(folder->c_str(), 0777 & ~core::files::user_umask());
    } else if (errno != EEXIST) {
      return std::unexpected("Failed to create directory: " + std::string(std::strerror(errno)));
    }
  }
  return {};
}

CommandResult write_bytes(const fs::path& path, std::string_view data, const char* failure) {
  if (auto made = ensure_parent(path); !made) return std::unexpected(made.error());
  // Written under a temporary name and renamed, so an export that fails half-way never leaves a torn file
  // in place of the previous one. It goes where the user chose: a new file takes the user's own umask (not
  // the application's private one), a replaced one keeps the mode the user gave it.
  struct stat existing {};
  const bool replacing = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  const unsigned mode = replacing ? existing.st_mode & 07777 : 0666 & ~core::files::user_umask();
  if (auto written = core::files::write_atomic(path, data, mode); !written)
    return std::unexpected(std::string(failure) + written.error());
  return nullptr;
}

CommandResult save_transcript(CommandContext& ctx) {
  const std::string& file_path = ctx.args.text("filePath");
  core::log::info(kTarget, "Saving transcript to: {}", file_path);
  auto saved = write_bytes(file_path, ctx.args.text("content"), "Failed to write transcript: ");
  if (saved) core::log::info(kTarget, "Transcript saved successfully");
  return saved;
}

CommandResult write_file_to_path(CommandContext& ctx) {
  const auto bytes = ctx.args.bytes("contents");
  return write_bytes(ctx.args.text("path"), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                     "Failed to write file: ");
}

// Each byte becomes a JSON number of up to four characters: past this the answer would be hundreds of
// megabytes of JSON. Players read the meeting's media address instead.
constexpr std::uintmax_t kMaxAudioFileBytes = 32 * 1024 * 1024;

CommandResult read_audio_file(CommandContext& ctx) {
  auto bytes = core::files::read_regular_file(ctx.args.text("filePath"), kMaxAudioFileBytes);
  if (bytes) return Json::binary(std::move(*bytes));
  const auto& error = bytes.error();
  switch (error.code) {
    case core::files::ReadErrc::system:
      return std::unexpected(
          fmt::format("Failed to read audio file: {} (os error {})", std::strerror(error.error), error.error));
    case core::files::ReadErrc::not_regular:
      return std::unexpected("Failed to read audio file: not a regular file");
    case core::files::ReadErrc::too_large:
      return std::unexpected(
          fmt::format("Failed to read audio file: the file is larger than {} MiB", kMaxAudioFileBytes / (1024 * 1024)));
    case core::files::ReadErrc::nul_in_name:
      return std::unexpected("Failed to read audio file: file name contained an unexpected NUL byte");
  }
  return std::unexpected("Failed to read audio file");
}

}  // namespace

void register_file_commands(CommandRegistry& registry) {
  // The wait for the transcription queue happens inside the stop of a recording, so the interface's poll
  // of this status only has to see an idle queue.
  registry.bind("get_transcription_status", [](CommandContext&) -> CommandResult {
    // Declared key order; it is also the alphabetical order in which Json writes them.
    return Json{{"chunks_in_queue", 0u}, {"is_processing", false}, {"last_activity_ms", 0u}};
  });
  registry.bind("echo_cancellation_supported", [](CommandContext&) -> CommandResult { return true; });
  registry.bind("save_transcript", save_transcript);
  registry.bind("write_file_to_path", write_file_to_path);
  registry.bind("read_audio_file", read_audio_file);
}

}  // namespace app
