#include "app/file_commands.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/command.h"
#include "core/files.h"
#include "core/log.h"

namespace app {
namespace {

namespace fs = std::filesystem;
constexpr const char* kTarget = "app_lib";

// Creates the folder part of `path` when it is missing.
std::expected<void, std::string> ensure_parent(const fs::path& path) {
  const fs::path parent = path.parent_path();
  std::error_code ec;
  if (parent.empty() || fs::exists(parent, ec)) return {};
  if (!fs::create_directories(parent, ec) && ec) return std::unexpected("Failed to create directory: " + ec.message());
  return {};
}

CommandResult write_bytes(const fs::path& path, std::string_view data, const char* failure) {
  if (auto made = ensure_parent(path); !made) return std::unexpected(made.error());
  // Written under a temporary name and renamed, so an export that fails half-way never leaves a torn file
  // in place of the previous one.
  if (auto written = core::files::write_atomic(path, data); !written)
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
  const fs::path path = ctx.args.text("filePath");
  std::error_code ec;
  if (fs::is_directory(path, ec)) return std::unexpected("Failed to read audio file: Is a directory (os error 21)");
  if (const auto size = fs::file_size(path, ec); !ec && size > kMaxAudioFileBytes)
    return std::unexpected(
        fmt::format("Failed to read audio file: the file is larger than {} MiB", kMaxAudioFileBytes / (1024 * 1024)));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string("Failed to read audio file: ") + std::strerror(errno));
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::string("Failed to read audio file: ") + std::strerror(errno));
  Json bytes = Json::array();
  auto& array = bytes.get_ref<Json::array_t&>();
  array.reserve(data.size());
  for (unsigned char byte : data) array.emplace_back(byte);
  return bytes;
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
