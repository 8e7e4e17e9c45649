/*
 * Turns interface commands into calls on the recording preferences, the capture back end and
 * checkpoint recovery. A handler takes the arguments it needs from the context and answers with
 * JSON, or with an error text when the call beneath it fails. A command with nothing to hand back
 * answers null, which still counts as success. No state is kept here: preferences are loaded anew
 * for each command that needs them, and the chosen back end lives in backend_config. The handlers
 * sit in an unnamed namespace, so register_storage_commands is what makes them reachable.
 */
#include <memory>
#include <thread>

#include "app/app_handle.h"
#include "app/command.h"
#include "audio/backend_config.h"
#include "audio/storage/checkpoint_recovery.h"
#include "audio/storage/meeting_folder.h"
#include "audio/storage/recording_preferences.h"
#include "core/child_process.h"
#include "core/files.h"
#include "core/log.h"
#include "core/runtime.h"

namespace audio::storage {
namespace fs = std::filesystem;
using app::CommandContext;
using app::CommandResult;
using core::Json;

namespace {

constexpr std::string_view kTarget = "app_lib::audio::recording_commands";

// A Linux path may hold bytes that are not UTF-8, and a strict JSON dump throws on those. Dumping
// with the replace handler and parsing the result back swaps each bad sequence for U+FFFD; a path
// that is valid UTF-8 comes back unchanged.
std::string lossy(const fs::path& path) {
  return Json::parse(Json(path.string()).dump(-1, ' ', false, Json::error_handler_t::replace)).get<std::string>();
}

// Passes an error through word for word and calls to_value only on success. T cannot be void,
// because the held value is handed to to_value.
template <class T>
CommandResult or_failure(const std::expected<T, std::string>& value, auto&& to_value) {
  if (!value) return std::unexpected(value.error());
  return to_value(*value);
}

CommandResult get_recording_preferences(CommandContext&) {
  return to_json(recording_preferences::load_recording_preferences());
}

CommandResult set_recording_preferences(CommandContext& ctx) {
  auto preferences = read_recording_preferences(ctx.args.json("preferences"));
  // A record that cannot be read stops here, before anything is saved.
  if (!preferences) return std::unexpected(preferences.error());
  if (auto saved = recording_preferences::save_recording_preferences(*preferences); !saved)
    return std::unexpected(fmt::format("Failed to save recording preferences: {}", saved.error()));
  return nullptr;
}

CommandResult get_default_recordings_folder_path(CommandContext&) { return lossy(get_default_recordings_folder()); }

CommandResult set_recordings_folder(CommandContext& ctx) {
  // Loaded first so that saving the new folder carries the other preferences along unchanged.
  auto preferences = recording_preferences::load_recording_preferences();
  preferences.save_folder = ctx.args.text("folder");
  if (auto saved = recording_preferences::save_recording_preferences(preferences); !saved)
    return std::unexpected(saved.error());
  // Answers with a fresh load rather than the local copy, so the caller sees what the next reader
  // will get.
  return to_json(recording_preferences::load_recording_preferences());
}

CommandResult select_recording_folder(CommandContext&) {
  core::log::warn(kTarget, "Folder selection not yet implemented - using dialog plugin");
  return nullptr;
}

CommandResult open_recordings_folder(CommandContext& ctx) {
  const auto preferences = recording_preferences::load_recording_preferences();
  const fs::path& folder = preferences.save_folder;
  // Runs before the opener starts, so a folder that cannot be prepared is reported as an error of
  // this command.
  if (auto prepared = recording_preferences::prepare_recordings_folder(folder); !prepared)
    return std::unexpected(fmt::format("Failed to access recordings folder: {}", prepared.error()));
  core::ProcessOptions options;
  // Nothing here reads the opener's output, so neither stream is captured.
  options.capture_stdout = false;
  options.capture_stderr = false;
  options.umask = core::files::user_umask();  // the file manager is the user's, not one of ours
  auto opener = core::ChildProcess::spawn({"xdg-open", lossy(folder)}, options);
  // Only a failure to start is reported. The command returns before the opener ends, so its exit
  // code never reaches the caller.
  if (!opener) return std::unexpected(fmt::format("Failed to open folder: {}", opener.error()));
  // Reaped in the background: the command does not wait for the opener.
  auto child = std::make_shared<core::ChildProcess>(std::move(*opener));
  // The lambda holds its own reference to the child, which keeps it alive after this command
  // returns. The wait sleeps between polls, so it goes to the blocking pool and occupies one of
  // its threads for up to about a minute.
  ctx.app.runtime().spawn_blocking([child] {
    // Polls once a second, at most 60 times. An opener that ends after 2.5 s is picked up by the
    // fourth poll, at about 3 s.
    for (int second = 0; second < 60 && !child->try_wait(); ++second)
      std::this_thread::sleep_for(std::chrono::seconds(1));
  });
  core::log::info(kTarget, "Opened recordings folder: {}", folder.string());
  return nullptr;
}

CommandResult get_available_audio_backends(CommandContext&) {
  Json names = Json::array();
  for (auto backend : kAllBackends) names.push_back(to_string(backend));
  return names;
}

CommandResult get_audio_backend_info(CommandContext&) {
  Json infos = Json::array();
  for (const auto& info : backend_infos())
    infos.push_back(Json{{"id", info.id}, {"name", info.name}, {"description", info.description}});
  return infos;
}

CommandResult set_audio_backend(CommandContext& ctx) {
  const std::string& text = ctx.args.text("backend");
  auto backend = backend_from_string(text);
  // An unknown name leaves the current back end as it was.
  if (!backend) return std::unexpected(fmt::format("Invalid backend: {}", text));
  // This branch only logs; no permission is asked for or checked here, and the back end is set
  // below as for the others.
  if (*backend == AudioCaptureBackend::CoreAudio) {
    core::log::info(kTarget, "🔐 Core Audio backend requires Audio Capture permission (macOS 14.4+)");
    core::log::info(kTarget, "📍 Permission dialog will appear automatically when recording starts");
    core::log::info(kTarget, "✅ Core Audio backend selected - permission check will occur at recording start");
  }
  core::log::info(kTarget, "Setting audio backend to: {}", variant_name(*backend));
  backend_config::set_current_backend(*backend);
  return nullptr;
}

CommandResult get_current_audio_backend(CommandContext&) { return to_string(backend_config::get_current_backend()); }

CommandResult has_audio_checkpoints(CommandContext& ctx) {
  return or_failure(recovery::has_audio_checkpoints(ctx.args.text("meetingFolder")),
                    [](bool present) { return Json(present); });
}

CommandResult recover_audio_from_checkpoints(CommandContext& ctx) {
  const auto rate = static_cast<std::uint32_t>(ctx.args.integer("sampleRate"));
  return or_failure(recovery::recover_audio_from_checkpoints(ctx.args.text("meetingFolder"), rate),
                    [](const recovery::AudioRecoveryStatus& status) { return recovery::to_json(status); });
}

CommandResult cleanup_checkpoints(CommandContext& ctx) {
  // Checked by hand instead of through or_failure, since success has no value to convert and
  // answers null.
  auto cleaned = recovery::cleanup_checkpoints(ctx.args.text("meetingFolder"));
  if (!cleaned) return std::unexpected(cleaned.error());
  return nullptr;
}

CommandResult get_meeting_audio_path(CommandContext& ctx) {
  auto found = find_meeting_audio(ctx.args.text("folderPath"));
  // Finding no audio is an ordinary answer, null, and not an error.
  if (!found) return nullptr;
  return lossy(*found);
}

}  // namespace

// The strings are the names the interface calls by, so renaming one here means renaming it in its
// callers too.
void register_storage_commands(app::CommandRegistry& registry) {
  registry.bind("get_recording_preferences", get_recording_preferences);
  registry.bind("set_recording_preferences", set_recording_preferences);
  registry.bind("get_default_recordings_folder_path", get_default_recordings_folder_path);
  registry.bind("set_recordings_folder", set_recordings_folder);
  registry.bind("select_recording_folder", select_recording_folder);
  registry.bind("open_recordings_folder", open_recordings_folder);
  registry.bind("get_available_audio_backends", get_available_audio_backends);
  registry.bind("get_audio_backend_info", get_audio_backend_info);
  registry.bind("set_audio_backend", set_audio_backend);
  registry.bind("get_current_audio_backend", get_current_audio_backend);
  registry.bind("has_audio_checkpoints", has_audio_checkpoints);
  registry.bind("recover_audio_from_checkpoints", recover_audio_from_checkpoints);
  registry.bind("cleanup_checkpoints", cleanup_checkpoints);
  registry.bind("get_meeting_audio_path", get_meeting_audio_path);
  // Used as a check only: the parsed preferences are dropped and just the error, if there is one,
  // is passed on.
  registry.bind_record("RecordingPreferences", [](const Json& value) -> std::expected<void, std::string> {
    if (auto read = read_recording_preferences(value); !read) return std::unexpected(read.error());
    return {};
  });
}

}  // namespace audio::storage
