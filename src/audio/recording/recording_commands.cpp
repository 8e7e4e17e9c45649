/*
 * Connects the interface's recording commands to recording control. Each command name is bound to
 * a body that reads what arguments it needs from the context, calls recording control or the
 * device reconnect code, and turns the outcome into JSON or an error text. The start commands also
 * show a notification once the recording runs. The stop command's record has a registered checker,
 * read_recording_args, and a converter, recording_args; both must accept the same shapes.
 */
#include "app/app_handle.h"
#include "app/command.h"
#include "audio/recording/recording_control.h"
#include "audio/recording/recording_hooks.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "notifications/notification_manager.h"

namespace audio::recording {

namespace detail {
// Declared here by hand rather than in a header; the last three are defined in
// device_reconnect.cpp. A signature changed there has to be changed here too, and a differing
// parameter list shows only when linking.
std::expected<StopReport, std::string> run_stop(app::AppHandle& app);
std::expected<void, std::string> stop_command(app::AppHandle& app, const RecordingArgs& args);
std::expected<bool, std::string> attempt_device_reconnect(app::AppHandle& app, const std::string& device_name,
                                                          const std::string& device_type);
core::Json poll_audio_device_events();
core::Json get_reconnection_status();
}  // namespace detail

namespace {

constexpr const char* kTarget = "app_lib::audio::recording_commands";

// Success carries no value, so the interface receives null; an error text passes through
// unchanged.
app::CommandResult answer(const std::expected<void, std::string>& outcome) {
  if (!outcome) return std::unexpected(outcome.error());
  return core::Json(nullptr);
}

// The result of the notification is only logged: the recording already runs, and a failed
// notification must not turn the start into an error.
void notify_started(app::AppHandle& app, const std::optional<std::string>& meeting_name) {
  if (auto shown = notifications::show_recording_started_notification(app, meeting_name); !shown)
    core::log::error(kTarget, "Failed to show recording started notification: {}", shown.error());
  else
    core::log::info(kTarget, "Successfully showed recording started notification");
}

// One name is enough for the named start. With `mic` absent and `system` set to "Speakers
// (output)", the named start gets an empty microphone name and does not fall back to the default
// one; only when both are absent do the preferred or default devices apply.
std::expected<void, std::string> start_either(app::AppHandle& app, const std::optional<std::string>& mic,
                                              const std::optional<std::string>& system,
                                              const std::optional<std::string>& meeting) {
  if (mic || system) {
    core::log::info(kTarget, "Starting with specified devices: mic={}, system={}, meeting={}", core::log::show(mic),
                    core::log::show(system), core::log::show(meeting));
    return start_recording_with_devices_and_meeting(app, mic, system, meeting);
  }
  core::log::info(kTarget, "No devices specified, starting with defaults and meeting: {}", core::log::show(meeting));
  return start_recording_with_meeting_name(app, meeting);
}

app::CommandResult start_recording_command(app::CommandContext& ctx) {
  const auto mic = ctx.args.opt_text("micDeviceName");
  const auto system = ctx.args.opt_text("systemDeviceName");
  const auto meeting = ctx.args.opt_text("meetingName");
  core::log::info(kTarget, "🔥 CALLED start_recording with meeting: {}", core::log::show(meeting));
  core::log::info(kTarget, "📋 Backend received parameters - mic: {}, system: {}, meeting: {}", core::log::show(mic),
                  core::log::show(system), core::log::show(meeting));
  // This refusal comes before any start work and goes out as it is, while an error of the start
  // itself gets the "Failed to start recording: " prefix.
  if (IS_RECORDING.load()) return std::unexpected("Recording already in progress");
  auto started = (mic || system) ? start_recording_with_devices_and_meeting(ctx.app, mic, system, meeting)
                                 : start_recording_with_meeting_name(ctx.app, meeting);
  if (!started) {
    core::log::error(kTarget, "Failed to start audio recording: {}", started.error());
    return std::unexpected("Failed to start recording: " + started.error());
  }
  detail::update_tray_menu(ctx.app);
  core::log::info(kTarget, "Recording started successfully");
  notify_started(ctx.app, meeting);
  return core::Json(nullptr);
}

// Serves two commands, which differ only in the meeting name passed in. Start errors reach the
// interface without a prefix.
app::CommandResult start_with_devices(app::CommandContext& ctx, const std::optional<std::string>& meeting) {
  const auto mic = ctx.args.opt_text("micDeviceName");
  const auto system = ctx.args.opt_text("systemDeviceName");
  core::log::info(kTarget, "🚀 CALLED start_recording_with_devices_and_meeting - Mic: {}, System: {}, Meeting: {}",
                  core::log::show(mic), core::log::show(system), core::log::show(meeting));
  if (auto started = start_either(ctx.app, mic, system, meeting); !started) {
    core::log::error(kTarget, "{}", started.error());
    return std::unexpected(started.error());
  }
  core::log::info(kTarget, "Recording started with devices");
  notify_started(ctx.app, meeting);
  return core::Json(nullptr);
}

// The record as an object with "save_path", or positionally as an array holding just that string.
std::expected<void, std::string> read_recording_args(const core::Json& value) {
  namespace reader = core::json_reader;
  // Points into `value` in both shapes, so the text check at the end is shared and nothing is
  // copied.
  const core::Json* path = nullptr;
  if (value.is_array()) {
    // Exactly one element is accepted: [] is reported with length 0 and the expected struct, ["a",
    // "b"] with length 2 and "fewer elements in array".
    if (value.size() != 1)
      return std::unexpected(reader::invalid_length(
          value.size(), value.empty() ? "struct RecordingArgs with 1 element" : "fewer elements in array"));
    path = &value[0];
  } else {
    if (auto object = reader::read_object(value, "RecordingArgs"); !object) return object;
    auto field = reader::field(value, "save_path");
    if (!field) return std::unexpected(field.error());
    path = *field;
  }
  if (auto text = reader::read_text(*path); !text) return std::unexpected(text.error());
  return {};
}

// Does no checking of its own: it relies on read_recording_args having accepted the value, so that
// the array has its one element or "save_path" exists, and either holds text.
RecordingArgs recording_args(const core::Json& value) {
  return RecordingArgs{(value.is_array() ? value[0] : value.at("save_path")).get<std::string>()};
}

}  // namespace

void register_recording_commands(app::CommandRegistry& registry) {
  registry.bind("start_recording", start_recording_command);
  registry.bind("start_recording_with_devices_and_meeting",
                [](app::CommandContext& ctx) { return start_with_devices(ctx, ctx.args.opt_text("meetingName")); });
  // A "meetingName" sent with this command is ignored: the start is given none.
  registry.bind("start_recording_with_devices",
                [](app::CommandContext& ctx) { return start_with_devices(ctx, std::nullopt); });
  registry.bind("stop_recording", [](app::CommandContext& ctx) {
    return answer(detail::stop_command(ctx.app, recording_args(ctx.args.json("args"))));
  });
  registry.bind("pause_recording", [](app::CommandContext& ctx) { return answer(pause_recording(ctx.app)); });
  registry.bind("resume_recording", [](app::CommandContext& ctx) { return answer(resume_recording(ctx.app)); });
  registry.bind("is_recording", [](app::CommandContext&) -> app::CommandResult { return is_recording(); });
  registry.bind("is_recording_paused",
                [](app::CommandContext&) -> app::CommandResult { return is_recording_paused(); });
  registry.bind("get_recording_state",
                [](app::CommandContext&) -> app::CommandResult { return get_recording_state(); });
  registry.bind("get_recording_meeting_name", [](app::CommandContext&) -> app::CommandResult {
    auto name = get_recording_meeting_name();
    return name ? core::Json(*name) : core::Json(nullptr);
  });
  registry.bind("get_meeting_folder_path", [](app::CommandContext&) -> app::CommandResult {
    auto folder = get_meeting_folder_path();
    return folder ? core::Json(*folder) : core::Json(nullptr);
  });
  registry.bind("get_transcript_history",
                [](app::CommandContext&) -> app::CommandResult { return get_transcript_history(); });
  registry.bind("attempt_device_reconnect", [](app::CommandContext& ctx) -> app::CommandResult {
    auto reconnected =
        detail::attempt_device_reconnect(ctx.app, ctx.args.text("deviceName"), ctx.args.text("deviceType"));
    // False is a successful answer meaning the device is not there yet; only real failures become
    // command errors.
    if (!reconnected) return std::unexpected(reconnected.error());
    return *reconnected;
  });
  registry.bind("get_reconnection_status",
                [](app::CommandContext&) -> app::CommandResult { return detail::get_reconnection_status(); });
  registry.bind("poll_audio_device_events",
                [](app::CommandContext&) -> app::CommandResult { return detail::poll_audio_device_events(); });
  registry.bind_record("RecordingArgs", read_recording_args);
}

}  // namespace audio::recording
