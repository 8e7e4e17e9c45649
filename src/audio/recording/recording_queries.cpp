/*
 * Pauses and resumes the running recording and answers questions about it: flags, meeting name,
 * folder, timings and transcript history. Apart from the plain flag check, the functions reach the
 * recording through RECORDING_MANAGER and hold that slot's lock while they use the manager, so a
 * stop cannot take it away halfway. A stop empties the slot first and clears IS_RECORDING only
 * after saving, so for that whole stretch the flag is true while no manager can be found.
 */
#include "app/app_handle.h"
#include "audio/recording/recording_control.h"
#include "audio/recording/recording_hooks.h"
#include "audio/recording/recording_manager.h"
#include "core/log.h"

namespace audio::recording {
namespace {

constexpr const char* kTarget = "app_lib::audio::recording_commands";

// An absent value becomes JSON null, so the key stays in the answer.
core::Json optional_number(const std::optional<double>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

// Pause and resume differ only in their texts and the state call.
struct Change {
  const char* first_line;
  std::expected<void, std::string> (capture::RecordingState::*apply)();
  const char* event;
  const char* message;
  const char* last_line;
};

std::expected<void, std::string> change(app::AppHandle& app, const Change& change) {
  core::log::info(kTarget, "{}", change.first_line);
  // Two refusals for two situations: a false flag means nothing is being recorded, while a true
  // flag with an empty slot is met during a stop that is still draining or saving.
  if (!IS_RECORDING.load()) return std::unexpected("No recording is currently active");
  auto& slot = RECORDING_MANAGER();
  std::lock_guard lock(slot.lock);
  if (!slot.manager) return std::unexpected("No recording manager found");
  core::log::info(kTarget, "{}", change.first_line);
  // The raw pointer is needed because shared_ptr has no ->* operator. A refused change returns
  // here with its own error, before the event is sent or the tray is touched.
  if (auto applied = (slot.manager->state().get()->*change.apply)(); !applied) return applied;
  app.emit(change.event, core::Json{{"message", change.message}});
  detail::update_tray_menu(app);
  core::log::info(kTarget, "{}", change.last_line);
  return {};
}

}  // namespace

std::expected<void, std::string> pause_recording(app::AppHandle& app) {
  return change(app, {"Pausing recording", &capture::RecordingState::pause_recording, "recording-paused",
                      "Recording paused", "Recording paused successfully"});
}

std::expected<void, std::string> resume_recording(app::AppHandle& app) {
  return change(app, {"Resuming recording", &capture::RecordingState::resume_recording, "recording-resumed",
                      "Recording resumed", "Recording resumed successfully"});
}

bool is_recording() { return IS_RECORDING.load(); }

bool is_recording_paused() {
  auto& slot = RECORDING_MANAGER();
  std::lock_guard lock(slot.lock);
  return slot.manager && slot.manager->state()->is_paused();
}

// Returns a copy made while the lock is held; a reference into the manager would dangle once a
// stop had taken and destroyed it.
std::optional<std::string> get_recording_meeting_name() {
  auto& slot = RECORDING_MANAGER();
  std::lock_guard lock(slot.lock);
  if (!slot.manager) return std::nullopt;
  return slot.manager->meeting_name();
}

std::optional<std::string> get_meeting_folder_path() {
  auto& slot = RECORDING_MANAGER();
  std::lock_guard lock(slot.lock);
  // Both an empty slot and a saver without a folder answer nullopt. The replace handler matters
  // below because a strict dump throws on bytes that are not UTF-8.
  if (!slot.manager || !slot.manager->saver()->meeting_folder()) return std::nullopt;
  // A folder whose bytes are not UTF-8 is answered with replacement characters.
  return core::Json::parse(core::Json(slot.manager->saver()->meeting_folder()->string())
                               .dump(-1, ' ', false, core::Json::error_handler_t::replace))
      .get<std::string>();
}

core::Json get_recording_state() {
  const bool recording = IS_RECORDING.load();
  auto& slot = RECORDING_MANAGER();
  std::lock_guard lock(slot.lock);
  core::Json state = core::Json::object();
  // Fills the same seven keys as the full answer. During a stop's drain this gives is_recording
  // true beside is_active false.
  if (!slot.manager) {
    state["active_duration"] = nullptr;
    state["current_pause_duration"] = nullptr;
    state["is_active"] = false;
    state["is_paused"] = false;
    state["is_recording"] = recording;
    state["recording_duration"] = nullptr;
    state["total_pause_duration"] = 0.0;
    return state;
  }
  const auto& recording_state = *slot.manager->state();
  const bool paused = recording_state.is_paused();
  // A paused recording still counts as recording in its state, so is_recording true with is_paused
  // true gives active false.
  const bool active = recording_state.is_recording() && !recording_state.is_paused();
  const auto duration = recording_state.get_recording_duration();
  const auto active_duration = recording_state.get_active_recording_duration();
  const double total_pause = recording_state.get_total_pause_duration();
  const auto current_pause = recording_state.get_current_pause_duration();
  state["active_duration"] = optional_number(active_duration);
  state["current_pause_duration"] = optional_number(current_pause);
  state["is_active"] = active;
  state["is_paused"] = paused;
  state["is_recording"] = recording;
  state["recording_duration"] = optional_number(duration);
  state["total_pause_duration"] = total_pause;
  return state;
}

core::Json get_transcript_history() {
  std::vector<storage::TranscriptSegment> segments;
  {
    // Only the fetch happens under the lock; the JSON is built afterwards, so a long history does
    // not hold up pause or stop. An empty slot gives an empty array.
    auto& slot = RECORDING_MANAGER();
    std::lock_guard lock(slot.lock);
    if (slot.manager) segments = slot.manager->saver()->get_transcript_segments();
  }
  core::Json history = core::Json::array();
  for (const auto& segment : segments) history.push_back(to_json(segment));
  return history;
}

}  // namespace audio::recording
