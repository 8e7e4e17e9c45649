/*
 * Starts a recording, either with the preferred or default devices or with devices named by the
 * caller. Both entry points count themselves as under way, take lifecycle_lock, refuse if a
 * recording runs or the transcription model is not ready, pick the devices and hand a new
 * RecordingManager to launch. That shared step installs the error handlers, starts the streams,
 * publishes the manager, raises IS_RECORDING, and then starts the transcription task and the
 * transcript listener. Until the manager is published it belongs to the start alone, so a failure
 * before that point destroys it and leaves the slots untouched.
 */
#include <ctime>
#include <filesystem>

#include "app/app_handle.h"
#include "audio/capture/echo_canceller.h"
#include "audio/capture/output_route.h"
#include "audio/capture/silero_runner.h"
#include "audio/devices/discovery.h"
#include "audio/recording/recording_control.h"
#include "audio/recording/recording_hooks.h"
#include "audio/recording/recording_manager.h"
#include "audio/storage/recording_preferences.h"
#include "audio/transcription/live_transcription.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/runtime.h"
#include "notifications/notification_manager.h"
#include "platform/audio_io/audio_io.h"
#include "platform/shell/shell.h"
#include "whisper_engine/shared_engine.h"

namespace audio::recording {
namespace {

constexpr const char* kTarget = "app_lib::audio::recording_commands";

using Outcome = std::expected<void, std::string>;

std::string local_meeting_name() {
  const std::time_t now = std::time(nullptr);
  // localtime_r fills this local struct, whereas localtime would share one static buffer between
  // threads. With a four-digit year the text takes 19 characters and a terminator, well inside the
  // 32 bytes, and the zero-padded fields make such names sort by time.
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
  return std::string("Meeting ") + text;
}

SharedDevice share(devices::AudioDevice device) {
  return std::make_shared<const devices::AudioDevice>(std::move(device));
}

// A start from an installed build finds the voice-activity model beside the executable; the resources
// folder is the other place a package puts it.
void locate_vad_model() {
  // With an error code, exists answers false instead of throwing, so a path that cannot be checked
  // is treated as absent. If neither place has the model, the configured path stays as it was.
  std::error_code error;
  if (std::filesystem::exists(capture::vad_model_path(), error)) return;
  auto packaged = core::paths::resources_dir() / "silero_vad_v5.onnx";
  if (std::filesystem::exists(packaged, error)) capture::set_vad_model_path(packaged);
}

// The echo canceller decides by the default output's route, read from the device layer, and keeps
// deciding while the recording runs: headphones plugged in mid-call end the session, loudspeakers start it.
void follow_echo_route(RecordingManager& manager, bool has_system_audio) {
  auto host = platform::audio_io::default_host();
  // A failed host lookup is stored as null, and the reader then answers nullopt for the route
  // instead of failing the start.
  auto read = [host = host ? *host : nullptr]() -> std::optional<capture::OutputRoute> {
    if (!host) return std::nullopt;
    return capture::read_output_route(*host);
  };
  // Read once, so that the session's first decision and the follower's starting point rest on the
  // same route.
  const auto seen = read();
  if (!capture::echo_cancel::start_session(has_system_audio, [&seen] { return seen; }) || !host) return;
  manager.follow_output_route(
      std::make_unique<capture::RouteFollower>(**host, read, seen, capture::echo_cancel::follow_route));
}

// Counts a start as under way for the whole of its run, so a stop arriving meanwhile waits for it.
struct StartInProgress {
  // The guard is created before lifecycle_lock is taken, so a start still queueing for the lock
  // counts too. stop_command consults this count before it answers that the recording is already
  // stopped.
  StartInProgress() { starts_in_progress().fetch_add(1); }
  ~StartInProgress() { starts_in_progress().fetch_sub(1); }
  // A copy would subtract on destruction without ever having added, and the count would drop too
  // low.
  StartInProgress(const StartInProgress&) = delete;
  StartInProgress& operator=(const StartInProgress&) = delete;
};

// Call with lifecycle_lock held: launch raises the flag under the same lock, so two starts cannot
// both read false and go on. The flag also stays true through a stop's drain and save.
Outcome refuse_when_recording() {
  const bool recording = IS_RECORDING.load();
  core::log::info(kTarget, "🔍 IS_RECORDING state check: {}", recording);
  if (recording) return std::unexpected("Recording already in progress");
  return {};
}

// Runs before a device or manager is touched, so a missing model costs nothing to undo. The event
// carries the raw error and a readable form: "no model" becomes "Recording cannot start: no
// model". The caller gets the raw text.
Outcome check_model(app::AppHandle& app) {
  core::log::info(kTarget, "🔍 Validating transcription model availability before starting recording...");
  if (auto ready = transcription::validate_transcription_model_ready(app); !ready) {
    core::log::error(kTarget, "Model validation failed: {}", ready.error());
    core::Json payload = core::Json::object();
    payload["error"] = ready.error();
    payload["userMessage"] = "Recording cannot start: " + ready.error();
    payload["actionable"] = true;
    app.emit("transcription-error", payload);
    return std::unexpected(ready.error());
  }
  core::log::info(kTarget, "✅ Transcription model validation passed");
  return {};
}

struct Switches {
  bool auto_save = true;
  bool transcribe_microphone = true;
  bool transcribe_system_audio = true;
};

// Steps shared by both starts once the devices are chosen: the manager is started, published and given
// its transcription task and transcript listener.
Outcome launch(app::AppHandle& app, std::unique_ptr<RecordingManager> manager, SharedDevice microphone,
               SharedDevice system_audio, const Switches& switches, std::string meeting_name) {
  manager->set_meeting_name(std::move(meeting_name));
  // Installed before start_recording, so errors raised while the streams open already have a
  // handler. It captures app by reference, so app must outlive the recording.
  manager->state()->set_error_callback([&app](const capture::AudioError& error) {
    app.emit("recording-error", capture::user_message(error));
    // For other errors the event above is the whole report.
    if (!capture::is_sound_server_notice(error)) return;
    // Told where the user sees it while the recording runs; a server that stayed away ends the recording as a
    // stop from the menu would, saved. Never on the stream's own thread: the stop waits for the streams.
    const bool gone = error == capture::AudioError::SoundServerGone;
    // The message is copied into the task because the callback may have returned by the time it
    // runs. If the server goes while this start still holds lifecycle_lock, the stop waits for the
    // start to finish; if that start failed, the stop finds IS_RECORDING false and does nothing.
    app.runtime().spawn_blocking([&app, gone, message = std::string(capture::user_message(error))] {
      if (auto shown = notifications::show_system_error_notification(app, message); !shown)
        core::log::error(kTarget, "Failed to show the sound server notification: {}", shown.error());
      if (!gone) return;
      if (auto stopped = stop_recording_from_backend(app, "Sound server"); !stopped)
        core::log::error(kTarget, "The recording could not be stopped after the sound server went: {}",
                         stopped.error());
    });
  });
  // A write into the meeting folder that fails (a full disk) is told at once, while there is time to act.
  manager->saver()->write_alarm()->set_handler([&app](const std::string& message) {
    core::log::error(kTarget, "{}", message);
    app.emit("recording-error", message);
    // Handed to the runtime so that whatever reported the failed write does not wait for the
    // notification.
    app.runtime().spawn_blocking([&app, message] {
      if (auto shown = notifications::show_system_error_notification(app, message); !shown)
        core::log::error(kTarget, "Failed to show the write failure notification: {}", shown.error());
    });
  });
  // The follower it may create is stored in the manager, so it ends with this recording.
  follow_echo_route(*manager, system_audio != nullptr);

  // Settles the model path before start_recording sets the pipeline going.
  locate_vad_model();
  auto segments = manager->start_recording(microphone, system_audio, switches.auto_save, switches.transcribe_microphone,
                                           switches.transcribe_system_audio);
  // The manager is destroyed on this return. Nothing has been published and IS_RECORDING is still
  // false, so the next start is not refused.
  if (!segments) return std::unexpected("Failed to start recording: " + segments.error());

  // Taken now because the manager is moved away below. It is weak so that the listener does not
  // keep the saver alive after the recording is gone.
  std::weak_ptr<storage::RecordingSaver> saver = manager->saver();
  {
    auto& slot = RECORDING_MANAGER();
    // Declared before the lock guard on purpose: locals are destroyed in reverse order, so a
    // replaced manager is torn down after the slot is unlocked, and its destructor does not run
    // under the lock.
    std::unique_ptr<RecordingManager> replaced;
    std::lock_guard lock(slot.lock);
    replaced = std::exchange(slot.manager, std::move(manager));
  }

  core::log::info(kTarget, "🔍 Setting IS_RECORDING to true and resetting SPEECH_DETECTED_EMITTED");
  // Raised only after the manager is in its slot. In the opposite order a pause arriving in
  // between would pass the flag check and then report that there is no manager.
  IS_RECORDING.store(true);
  // Cleared before the transcription task starts, so a value left by an earlier recording does not
  // carry over into this one.
  transcription::SPEECH_DETECTED_EMITTED.store(false);
  core::log::info(kTarget, "🔍 SPEECH_DETECTED_EMITTED reset to: {}", transcription::SPEECH_DETECTED_EMITTED.load());

  detail::start_auto_stop_session(app);

  auto task = transcription::start_transcription_task(app, std::move(*segments));
  {
    // A stop moves the handle out of this slot to wait for the queue. It cannot look here too
    // early, because the start holds lifecycle_lock until all three slots are filled.
    auto& slot = TRANSCRIPTION_TASK();
    std::lock_guard lock(slot.lock);
    slot.task = std::move(task);
  }

  // The listener writes into this recording's saver, not whatever the slot holds when it runs: the stop
  // takes the manager out of the slot before the queue has drained, and the tail must still arrive.
  const auto id = app.shell().listen("transcript-update",
                                     [saver](const core::Json& payload) { on_transcript_update(saver, payload); });
  {
    // The stop needs this id to unregister the listener, which it does only after the queue has
    // drained.
    auto& slot = TRANSCRIPT_LISTENER_ID();
    std::lock_guard lock(slot.lock);
    slot.id = id;
  }
  core::log::info(kTarget, "✅ Transcript-update event listener registered for history persistence");
  return {};
}

}  // namespace

// Uses the saved preferences for devices. A microphone is required, so the start fails when
// neither the preferred nor the default one can be had; system audio is optional, and without it
// the recording goes on with the microphone alone.
std::expected<void, std::string> start_recording_with_meeting_name(app::AppHandle& app,
                                                                   std::optional<std::string> meeting_name) {
  core::log::info(kTarget, "Starting recording with default devices, meeting: {}", core::log::show(meeting_name));
  // Must stay above the lock: a waiting start is then already counted, and the count drops only
  // after the lock has been released, on every return path.
  StartInProgress under_way;
  std::lock_guard serial(lifecycle_lock());
  if (auto refused = refuse_when_recording(); !refused) return refused;
  if (auto ready = check_model(app); !ready) return ready;
  core::log::info(kTarget, "🚀 Starting async recording initialization");

  auto manager = std::make_unique<RecordingManager>();
  const auto preferences = storage::recording_preferences::load_recording_preferences();
  core::log::info(kTarget,
                  "📋 Loaded recording preferences: auto_save={}, preferred_mic={}, preferred_system={}, "
                  "transcribe_mic={}, transcribe_sys={}",
                  preferences.auto_save, core::log::show(preferences.preferred_mic_device),
                  core::log::show(preferences.preferred_system_device), preferences.transcribe_microphone,
                  preferences.transcribe_system_audio);
  // Set before launch, so the saver knows its folder when the recording starts.
  manager->saver()->set_recordings_folder(preferences.save_folder);

  // Tries the preferred microphone, then the system default, then gives up. If "USB Mic" is set
  // but unplugged, the default is used with a warning; if that fails as well, the returned error
  // names "USB Mic" and gives the default's own error.
  SharedDevice microphone;
  if (preferences.preferred_mic_device) {
    const auto& preferred = *preferences.preferred_mic_device;
    core::log::info(kTarget, "🎤 Attempting to use preferred microphone: '{}'", preferred);
    if (auto device = devices::AudioDevice::from_name(preferred)) {
      core::log::info(kTarget, "✅ Using preferred microphone: '{}'", device->name);
      microphone = share(*device);
    } else {
      core::log::warn(kTarget, "⚠️ Preferred microphone '{}' not available: {}", preferred, device.error());
      core::log::warn(kTarget, "   Falling back to system default microphone...");
      auto fallback = devices::default_input_device();
      if (!fallback) {
        core::log::error(kTarget, "❌ No microphone available (preferred and default both failed)");
        return std::unexpected(fmt::format(
            "No microphone device available. Preferred device '{}' not found, and default microphone unavailable: {}",
            preferred, fallback.error()));
      }
      core::log::info(kTarget, "✅ Using default microphone: '{}'", fallback->name);
      microphone = share(*fallback);
    }
  } else {
    core::log::info(kTarget, "🎤 No microphone preference set, using system default");
    auto fallback = devices::default_input_device();
    if (!fallback) {
      core::log::error(kTarget, "❌ No default microphone available");
      return std::unexpected("No microphone device available: " + fallback.error());
    }
    core::log::info(kTarget, "✅ Using default microphone: '{}'", fallback->name);
    microphone = share(*fallback);
  }

  SharedDevice system_audio;
  // Leaves system_audio null when there is no default output, and launch passes that on as "no
  // system audio" to the echo canceller. The flag only selects the wording of the warning.
  auto default_system = [&](bool after_preferred) {
    auto fallback = devices::default_output_device();
    if (fallback) {
      core::log::info(kTarget, "✅ Using default system audio: '{}'", fallback->name);
      system_audio = share(*fallback);
      return;
    }
    if (after_preferred)
      core::log::warn(kTarget, "⚠️ No system audio available (preferred and default both failed): {}",
                      fallback.error());
    else
      core::log::warn(kTarget, "⚠️ No default system audio available: {}", fallback.error());
    core::log::warn(kTarget, "   Recording will continue with microphone only");
  };
  if (preferences.preferred_system_device) {
    const auto& preferred = *preferences.preferred_system_device;
    core::log::info(kTarget, "🔊 Attempting to use preferred system audio: '{}'", preferred);
    if (auto device = devices::AudioDevice::from_name(preferred)) {
      core::log::info(kTarget, "✅ Using preferred system audio: '{}'", device->name);
      system_audio = share(*device);
    } else {
      core::log::warn(kTarget, "⚠️ Preferred system audio '{}' not available: {}", preferred, device.error());
      core::log::warn(kTarget, "   Falling back to system default...");
      default_system(true);
    }
  } else {
    core::log::info(kTarget, "🔊 No system audio preference set, using system default");
    default_system(false);
  }

  std::string name = meeting_name ? *meeting_name : local_meeting_name();
  // Receives the caller's optional name, not the generated one, so a timestamp title is not used
  // as a hint for recognition. Without a name this passes nullopt, the same value a stop uses to
  // clear the bias.
  whisper_engine::set_whisper_context_bias(meeting_name);
  whisper_engine::reset_whisper_auto_language();
  apply_custom_vocabulary(app);

  // Filled by position: auto-save, microphone, system audio. All three are bool, so a swapped pair
  // would still compile.
  const Switches switches{preferences.auto_save, preferences.transcribe_microphone,
                          preferences.transcribe_system_audio};
  // Returning here keeps "recording-started" from being sent for a start that failed.
  if (auto launched = launch(app, std::move(manager), microphone, system_audio, switches, std::move(name)); !launched)
    return launched;

  app.emit("recording-started",
           core::Json{{"message", "Recording started successfully with parallel processing"},
                      {"devices", core::Json::array({"Default Microphone", "Default System Audio"})},
                      {"workers", 3}});
  detail::update_tray_menu(app);
  core::log::info(kTarget, "✅ Recording started successfully with async-first approach");
  return {};
}

// Takes the devices by name and does not fall back: a name that cannot be resolved refuses the
// start, even for system audio, where the preference-based start would carry on. A name that is
// not given leaves its pointer null, and no default is looked up here.
std::expected<void, std::string> start_recording_with_devices_and_meeting(app::AppHandle& app,
                                                                          std::optional<std::string> mic_device_name,
                                                                          std::optional<std::string> system_device_name,
                                                                          std::optional<std::string> meeting_name) {
  core::log::info(kTarget, "Starting recording with specific devices: mic={}, system={}, meeting={}",
                  core::log::show(mic_device_name), core::log::show(system_device_name), core::log::show(meeting_name));
  StartInProgress under_way;
  std::lock_guard serial(lifecycle_lock());
  if (auto refused = refuse_when_recording(); !refused) return refused;
  if (auto ready = check_model(app); !ready) return ready;

  // Both names are resolved before the manager is built, so a wrong name returns with nothing to
  // tear down.
  SharedDevice microphone;
  if (mic_device_name) {
    auto device = devices::AudioDevice::from_name(*mic_device_name);
    if (!device)
      return std::unexpected(fmt::format("Invalid microphone device '{}': {}", *mic_device_name, device.error()));
    microphone = share(*device);
  }
  SharedDevice system_audio;
  if (system_device_name) {
    auto device = devices::AudioDevice::from_name(*system_device_name);
    if (!device)
      return std::unexpected(fmt::format("Invalid system device '{}': {}", *system_device_name, device.error()));
    system_audio = share(*device);
  }

  core::log::info(kTarget, "🚀 Starting async recording initialization with custom devices");
  auto manager = std::make_unique<RecordingManager>();
  // The device choices in the preferences are not used here; only the folder, auto-save and the
  // two transcription switches are.
  const auto preferences = storage::recording_preferences::load_recording_preferences();
  core::log::info(kTarget, "📋 Loaded recording preferences: auto_save={}, transcribe_mic={}, transcribe_sys={}",
                  preferences.auto_save, preferences.transcribe_microphone, preferences.transcribe_system_audio);
  manager->saver()->set_recordings_folder(preferences.save_folder);

  std::string name = meeting_name ? *meeting_name : local_meeting_name();
  // As in the other start, the bias gets the name only if the caller gave one.
  whisper_engine::set_whisper_context_bias(meeting_name);
  apply_custom_vocabulary(app);
  whisper_engine::reset_whisper_auto_language();

  const Switches switches{preferences.auto_save, preferences.transcribe_microphone,
                          preferences.transcribe_system_audio};
  if (auto launched = launch(app, std::move(manager), microphone, system_audio, switches, std::move(name)); !launched)
    return launched;

  app.emit("recording-started",
           core::Json{{"message", "Recording started with custom devices and parallel processing"},
                      {"devices", core::Json::array({mic_device_name.value_or("Default Microphone"),
                                                     system_device_name.value_or("Default System Audio")})},
                      {"workers", 3}});
  detail::update_tray_menu(app);
  core::log::info(kTarget, "✅ Recording started with custom devices using async-first approach");
  return {};
}

}  // namespace audio::recording
