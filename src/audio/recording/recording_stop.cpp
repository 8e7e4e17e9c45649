#include <cmath>
#include <filesystem>
#include <future>

#include "app/app_handle.h"
#include "audio/recording/recording_control.h"
#include "audio/recording/recording_hooks.h"
#include "audio/recording/recording_manager.h"
#include "audio/storage/recording_saver.h"
#include "core/files.h"
#include "core/log.h"
#include "core/runtime.h"
#include "database/manager.h"
#include "database/repositories/settings_repository.h"
#include "database/repositories/transcripts_repository.h"
#include "notifications/notification_manager.h"
#include "parakeet_engine/parakeet_engine.h"
#include "parakeet_engine/shared_engine.h"
#include "parakeet_engine/vocabulary.h"
#include "platform/shell/shell.h"
#include "whisper_engine/shared_engine.h"

namespace audio::recording {
namespace {

constexpr const char* kTarget = "app_lib::audio::recording_commands";

std::mutex limits_lock;
StopLimits limits;

constexpr std::string_view kStoppedUnsaved = "The recording stopped, but not all of it could be saved: ";

void progress(app::AppHandle& app, const char* stage, const char* message, int percent) {
  // Alphabetical keys, as the interface has always received them.
  app.emit("recording-shutdown-progress", core::Json{{"message", message}, {"progress", percent}, {"stage", stage}});
}

void tick_progress(app::AppHandle& app, std::chrono::steady_clock::time_point began) {
  const auto seconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count());
  app.emit("recording-shutdown-progress",
           core::Json{{"detailed", true},
                      {"elapsed_seconds", seconds},
                      {"message", fmt::format("Processing transcripts... ({}s elapsed)", seconds)},
                      {"progress", 40},
                      {"stage", "processing_transcripts"}});
}

std::unique_ptr<RecordingManager> take_manager() {
  auto& slot = RECORDING_MANAGER();
  std::lock_guard lock(slot.lock);
  return std::move(slot.manager);
}

transcription::TranscriptionTaskHandle take_task() {
  auto& slot = TRANSCRIPTION_TASK();
  std::lock_guard lock(slot.lock);
  return std::move(slot.task);
}

std::optional<std::uint64_t> take_listener() {
  auto& slot = TRANSCRIPT_LISTENER_ID();
  std::lock_guard lock(slot.lock);
  return std::exchange(slot.id, std::nullopt);
}

// Waits for the worker to finish the queued segments; answers how many segments were lost, whether they
// were still queued at the limit or the engine failed on them.
std::uint64_t drain_transcription(app::AppHandle& app, const StopLimits& limits) {
  auto task = take_task();
  if (!task) {
    core::log::info(kTarget, "ℹ️ No transcription task found to wait for");
    return 0;
  }
  const auto began = std::chrono::steady_clock::now();
  auto ticker = app.runtime().every(limits.progress_tick, limits.progress_tick, [&app, began] {
    tick_progress(app, began);
    return true;
  });
  const bool finished = task->wait_for(limits.transcription_drain);
  if (finished && task->counts().lost() == 0) {
    core::log::info(kTarget, "✅ ALL transcription chunks processed successfully - no data lost");
  } else if (finished) {
    const auto counts = task->counts();
    core::log::warn(kTarget, "⚠️ Transcription finished; {} of {} transcript chunk(s) have no text ({} failed)",
                    counts.lost(), counts.queued, counts.failed);
  } else {
    core::log::warn(
        kTarget, "⏱️ Transcription timeout (10 minutes) reached, continuing shutdown to prevent indefinite hang");
    // What is still queued will not be transcribed in time; it is counted as lost, not left to trickle in
    // after the transcript has been written.
    task->give_up();
  }
  ticker->cancel();
  const auto lost = task->counts().lost();
  if (!finished && lost > 0) core::log::warn(kTarget, "⚠️ {} transcript segment(s) lost during shutdown", lost);
  return lost;
}

// The configured provider, or nothing when it cannot be read within the limit.
std::optional<std::string> read_provider(app::AppHandle& app, std::chrono::milliseconds limit) {
  auto state = database::app_state(app);
  auto read = app.runtime().run_blocking([state]() -> std::expected<std::string, std::string> {
    if (!state) return std::unexpected(std::string("database not available"));
    auto row = database::repositories::SettingsRepository::get_transcript_settings(state->db_manager.pool());
    if (!row) return std::unexpected(row.error().text());
    if (!*row) return std::string(database::repositories::kDefaultTranscriptProvider);
    return (*row)->provider;
  });
  if (read.wait_for(limit) != std::future_status::ready) {
    core::log::warn(kTarget, "⏱️ Transcript config timeout (30s), continuing shutdown");
    return std::nullopt;
  }
  auto provider = read.get();
  if (!provider) {
    core::log::warn(kTarget, "⚠️ Failed to get transcript config: \"{}\"", provider.error());
    return std::nullopt;
  }
  return *provider;
}

void unload_model(const std::optional<std::string>& provider) {
  if (provider && *provider == "parakeet") {
    core::log::info(kTarget, "🦜 Unloading Parakeet model...");
    auto engine = parakeet_engine::engine();
    if (!engine) {
      core::log::warn(kTarget, "⚠️ No Parakeet engine found to unload model");
      return;
    }
    const auto name = engine->get_current_model().value_or("unknown");
    core::log::info(kTarget, "Current Parakeet model before unload: '{}'", name);
    if (engine->unload_model())
      core::log::info(kTarget, "✅ Parakeet model '{}' unloaded successfully", name);
    else
      core::log::warn(kTarget, "⚠️ Failed to unload Parakeet model '{}'", name);
    return;
  }
  core::log::info(kTarget, "🎤 Unloading Whisper model...");
  auto engine = whisper_engine::engine();
  if (!engine) {
    core::log::warn(kTarget, "⚠️ No Whisper engine found to unload model");
    return;
  }
  const auto name = engine->get_current_model().value_or("unknown");
  core::log::info(kTarget, "Current Whisper model before unload: '{}'", name);
  if (engine->unload_model())
    core::log::info(kTarget, "✅ Whisper model '{}' unloaded successfully", name);
  else
    core::log::warn(kTarget, "⚠️ Failed to unload Whisper model '{}'", name);
}

struct Saved {
  std::optional<std::string> folder;
  std::optional<std::string> name;
  std::optional<std::string> error;  // what could not be saved
};

Saved save(app::AppHandle& app, std::unique_ptr<RecordingManager> owned, std::chrono::milliseconds limit) {
  if (!owned) {
    core::log::info(kTarget, "ℹ️ No recording manager available for cleanup");
    return {};
  }
  core::log::info(kTarget, "🧹 Performing final cleanup and saving recording data");
  std::shared_ptr<RecordingManager> manager(std::move(owned));
  Saved copied;
  if (const auto& folder = manager->saver()->meeting_folder()) copied.folder = folder->string();
  copied.name = manager->meeting_name();
  // The save task keeps the manager alive, so a save abandoned at the limit finishes on its own.
  auto done = app.runtime().run_blocking([&app, manager] { return manager->save_recording_only(app); });
  if (done.wait_for(limit) != std::future_status::ready) {
    core::log::warn(kTarget, "⏱️ File I/O timeout (5 minutes) reached during save, continuing shutdown");
  } else if ((copied.error = done.get())) {
    core::log::error(kTarget, "❌ Recording data could not be saved completely: {}", *copied.error);
  } else {
    core::log::info(kTarget, "✅ Recording data saved successfully during cleanup");
  }
  manager.reset();
  return copied;
}

// The stop's report of what could not be saved, where every stop path reaches the user: the recording's
// error event and a notification.
void report_save_failure(app::AppHandle& app, const std::string& error) {
  const std::string message = std::string(kStoppedUnsaved) + error;
  app.emit("recording-error", message);
  if (auto shown = notifications::show_system_error_notification(app, message); !shown)
    core::log::error(kTarget, "Failed to show the save failure notification: {}", shown.error());
}

// A path's bytes that are not UTF-8 become U+FFFD, so the event can always be written.
std::string valid_utf8(const std::string& text) {
  return core::Json::parse(core::Json(text).dump(-1, ' ', false, core::Json::error_handler_t::replace))
      .get<std::string>();
}

// The segments of a meeting folder's "transcripts.json" as the meeting save takes them.
std::expected<std::vector<database::repositories::SegmentInput>, std::string> folder_segments(
    const std::filesystem::path& folder) {
  auto text = core::files::read_all(folder / "transcripts.json");
  if (!text) return std::unexpected(text.error());
  const core::Json document = core::Json::parse(*text, nullptr, false);
  if (!document.is_object() || !document.contains("segments") || !document["segments"].is_array())
    return std::unexpected(std::string("transcripts.json has no segment list"));
  std::vector<database::repositories::SegmentInput> segments;
  for (const core::Json& element : document["segments"]) {
    auto segment = storage::read_transcript_segment(element);
    if (!segment) return std::unexpected("transcripts.json: " + segment.error());
    segments.push_back({segment->text, segment->display_time, segment->audio_start_time, segment->audio_end_time,
                        segment->duration, segment->speaker, std::nullopt});
  }
  return segments;
}

}  // namespace

void set_stop_limits(const StopLimits& value) {
  std::lock_guard lock(limits_lock);
  limits = value;
}

StopLimits stop_limits() {
  std::lock_guard lock(limits_lock);
  return limits;
}

namespace detail {

// The stop sequence.
std::expected<StopReport, std::string> run_stop(app::AppHandle& app) {
  core::log::info(kTarget, "🛑 Starting optimized recording shutdown - ensuring ALL transcript chunks are preserved");
  // A start under way finishes first and is then stopped; a stop under way finishes first and leaves
  // nothing for this one, so the model is never unloaded under a stop still waiting for its worker.
  std::lock_guard serial(lifecycle_lock());
  if (!IS_RECORDING.load()) {
    core::log::info(kTarget, "Recording was not active");
    return StopReport{};
  }
  const auto limits = stop_limits();

  whisper_engine::set_whisper_context_bias(std::nullopt);
  whisper_engine::reset_whisper_auto_language();
  parakeet_engine::vocabulary::set_active_vocabulary({});

  progress(app, "stopping_audio", "Stopping audio capture...", 20);
  auto manager = take_manager();
  if (!manager) {
    core::log::warn(kTarget, "No recording manager found to stop");
  } else {
    core::log::info(kTarget, "🚀 Using FORCE FLUSH to eliminate pipeline accumulation delays");
    manager->stop_streams_and_force_flush();
  }
  core::log::info(kTarget, "✅ Audio streams stopped successfully - no more chunks will be created");

  progress(app, "processing_transcripts", "Processing remaining transcript chunks...", 40);
  const auto lost = drain_transcription(app, limits);
  // Only now: the segments transcribed during the drain still belong in the history and transcripts.json.
  if (auto id = take_listener()) {
    // Listeners run on the emitting thread, so every update of the drained queue has been handled by now.
    app.shell().unlisten(*id);
    core::log::info(kTarget, "✅ Transcript-update listener removed");
  }

  progress(app, "unloading_model", "Unloading speech recognition model...", 70);
  core::log::info(kTarget, "🧠 All transcript chunks processed. Now safely unloading transcription model...");
  unload_model(read_provider(app, limits.settings_read));

  progress(app, "finalizing", "Finalizing recording and cleaning up resources...", 90);
  const auto saved = save(app, std::move(manager), limits.save);

  core::log::info(kTarget, "🔍 Setting IS_RECORDING to false");
  IS_RECORDING.store(false);

  core::Json folder_path = nullptr;
  core::Json meeting_name = nullptr;
  if (saved.folder && saved.name) {
    folder_path = valid_utf8(*saved.folder);
    meeting_name = valid_utf8(*saved.name);
  }
  core::log::info(kTarget, "📤 Preparing recording metadata for frontend save");
  core::log::info(kTarget, "   folder_path: {}", folder_path.dump());
  core::log::info(kTarget, "   meeting_name: {}", meeting_name.dump());
  core::log::info(kTarget, "   Database save skipped here; the interface saves the meeting after recording-stopped");

  if (saved.error) report_save_failure(app, *saved.error);
  progress(app, "complete",
           saved.error ? "Recording stopped, but not all of it could be saved" : "Recording stopped successfully", 100);
  // What was lost travels with the folder, so the page that saves the meeting can say so.
  app.emit("recording-stopped",
           core::Json{{"chunks_lost", lost},
                      {"folder_path", folder_path},
                      {"meeting_name", meeting_name},
                      {"message", "Recording stopped - frontend will save after all transcripts received"},
                      {"save_error", core::text_or_null(saved.error)}});
  update_tray_menu(app);
  if (lost == 0 && !saved.error)
    core::log::info(kTarget, "🎉 Recording stopped successfully with ZERO transcript chunks lost");
  else if (lost == 0)
    core::log::warn(kTarget, "Recording stopped, but not all of it could be saved: {}", *saved.error);
  else
    core::log::warn(kTarget, "Recording stopped; {} transcript chunk(s) lost{}", lost,
                    saved.error ? "; not all of it could be saved: " + *saved.error : "");
  return StopReport{true, saved.error, lost};
}

}  // namespace detail

std::expected<void, std::string> stop_recording(app::AppHandle& app, const RecordingArgs&) {
  // What could not be saved has reached the user already; the meeting is still to be saved from the folder.
  auto stopped = detail::run_stop(app);
  if (!stopped) return std::unexpected(stopped.error());
  return {};
}

namespace {

// Answers whether a recording was stopped. A stop that finds nothing (the recording already ended, or another
// stop got there first) announces no completion: the interface would otherwise save an empty meeting.
std::expected<bool, std::string> stop_from_backend(app::AppHandle& app, const std::string& source) {
  detail::set_tray_stopping(app);
  core::log::info(kTarget, "{}: Stopping recording...", source);
  auto stopped = detail::run_stop(app);
  if (!stopped) {
    core::log::error(kTarget, "{}: Failed to stop recording: {}", source, stopped.error());
    detail::update_tray_menu_async(app);
    return std::unexpected(stopped.error());
  }
  if (!stopped->stopped) {
    core::log::info(kTarget, "{}: No recording was active, nothing to stop", source);
    detail::update_tray_menu_async(app);
    return false;
  }
  // What could not be saved has reached the user already, through "recording-error" and a notification.
  if (stopped->save_error)
    core::log::warn(kTarget, "{}: Recording stopped, but not all of it could be saved", source);
  else
    core::log::info(kTarget, "{}: Recording stopped successfully", source);
  app.emit("recording-stop-complete", true);
  return true;
}

}  // namespace

std::expected<void, std::string> stop_recording_from_backend(app::AppHandle& app, const std::string& source) {
  auto stopped = stop_from_backend(app, source);
  if (!stopped) return std::unexpected(stopped.error());
  return {};
}

std::expected<std::optional<std::string>, std::string> stop_recording_for_exit(app::AppHandle& app) {
  if (!IS_RECORDING.load()) return std::nullopt;
  const auto name = get_recording_meeting_name();
  const auto folder = get_meeting_folder_path();
  auto stopped = stop_from_backend(app, "Exit");
  if (!stopped) return std::unexpected(stopped.error());
  // Another stop ended the recording meanwhile; the meeting is saved by whoever asked for that stop.
  if (!*stopped || !folder) return std::nullopt;
  auto segments = folder_segments(*folder);
  if (!segments) return std::unexpected("Cannot read the meeting's transcript: " + segments.error());
  auto state = database::app_state(app);
  if (!state) return std::unexpected(std::string("database not available"));
  auto saved = database::repositories::TranscriptsRepository::save_transcript(
      state->db_manager.pool(), name.value_or("New Meeting"), *segments, *folder);
  if (!saved) return std::unexpected("Failed to save the meeting: " + saved.error().text());
  core::log::info(kTarget, "Exit: meeting {} saved with {} segment(s) from {}", *saved, segments->size(), *folder);
  return *saved;
}

namespace detail {

// The interface's stop command.
std::expected<void, std::string> stop_command(app::AppHandle& app, const RecordingArgs& args) {
  core::log::info(kTarget, "Attempting to stop recording...");
  if (!IS_RECORDING.load() && starts_in_progress().load() == 0) {
    core::log::info(kTarget, "Recording is already stopped");
    return {};
  }
  auto stopped = run_stop(app);
  if (!stopped) {
    core::log::error(kTarget, "Failed to stop audio recording: {}", stopped.error());
    update_tray_menu(app);
    return std::unexpected("Failed to stop recording: " + stopped.error());
  }
  if (!stopped->stopped) {
    // The start this stop waited for failed, or another stop got there first.
    core::log::info(kTarget, "Recording is already stopped");
    return {};
  }
  update_tray_menu(app);
  const std::filesystem::path parent = std::filesystem::path(args.save_path).parent_path();
  std::error_code error;
  if (!parent.empty() && !std::filesystem::exists(parent, error)) {
    core::log::info(kTarget, "Creating directory: \"{}\"", parent.string());
    if (std::filesystem::create_directories(parent, error); error) {
      const auto text = "Failed to create save directory: " + error.message();
      core::log::error(kTarget, "{}", text);
      return std::unexpected(text);
    }
  }
  // The recording has stopped and its folder is in "recording-stopped", but the answer says what is missing;
  // the failure's notification has been shown, so "stopped and saved" is not.
  if (stopped->save_error) return std::unexpected(std::string(kStoppedUnsaved) + *stopped->save_error);
  if (auto shown = notifications::show_recording_stopped_notification(app); !shown)
    core::log::error(kTarget, "Failed to show recording stopped notification: {}", shown.error());
  else
    core::log::info(kTarget, "Successfully showed recording stopped notification");
  return {};
}

}  // namespace detail
}  // namespace audio::recording
