/*
 * Runs one recording from start to save and holds the process-wide slots through which other code
 * reaches it. start_recording brings up saver, pipeline and capture streams in that order, so each
 * receiver exists before its sender; pipeline and streams share one recording state.
 * stop_streams_and_force_flush takes them down from the source side, letting captured audio drain,
 * and save_recording_only then saves with the duration kept from the stop. Transcript updates
 * reach the saver separately, through on_transcript_update.
 */
#include "audio/recording/recording_manager.h"

#include <chrono>
#include <thread>

#include "audio/capture/audio_capture.h"
#include "audio/devices/device_detection.h"
#include "core/log.h"

namespace audio::recording {
namespace {

constexpr const char* kTarget = "app_lib::audio::recording_manager";
constexpr std::uint32_t kRate = 48000;

// A missing device is still described, by the `absent` label and an unknown kind, so the pipeline
// config has both sides filled.
capture::PipelineDevice describe(const SharedDevice& device, const char* absent) {
  if (!device) return {absent, devices::InputDeviceKind::Unknown};
  return {device->name, devices::detect_input_device_kind(device->name, 512, kRate)};
}

}  // namespace

// A function-local static: built on first use, even with several threads arriving at once, and the
// same object for every caller. Take the slot's lock before touching the manager, and expect it to
// be null while nothing records.
ManagerSlot& RECORDING_MANAGER() {
  static ManagerSlot slot;
  return slot;
}

TaskSlot& TRANSCRIPTION_TASK() {
  static TaskSlot slot;
  return slot;
}

ListenerSlot& TRANSCRIPT_LISTENER_ID() {
  static ListenerSlot slot;
  return slot;
}

std::mutex& lifecycle_lock() {
  static std::mutex lock;
  return lock;
}

std::atomic<int>& starts_in_progress() {
  static std::atomic<int> count{0};
  return count;
}

namespace {
// Read when a manager is constructed, so a clock set later does not change a recording already
// created; null means the system clock.
std::atomic<const core::Clock*> recording_clock{nullptr};
}  // namespace

namespace testing {
void set_recording_clock(const core::Clock* clock) { recording_clock = clock; }
}  // namespace testing

// The stream manager and its capture factory both take the state, so it has to exist first.
// Members initialise in the order the class declares them, not in the order written here.
RecordingManager::RecordingManager()
    : state_(capture::RecordingState::create(recording_clock.load() ? *recording_clock.load() : core::system_clock())),
      stream_manager_(std::make_unique<capture::AudioStreamManager>(state_, capture::audio_capture_factory(state_))),
      pipeline_manager_(std::make_unique<capture::AudioPipelineManager>()),
      recording_saver_(std::make_shared<storage::RecordingSaver>()) {
  auto [monitor, events] = devices::AudioDeviceMonitor::create();
  device_monitor_ = std::move(monitor);
  device_events_ = std::move(events);
}

// Takes the parts down in a fixed order, cleaning up the state while this manager still holds it.
// Nothing is saved here: save_recording_only has to run before the manager goes.
RecordingManager::~RecordingManager() {
  route_follower_.reset();
  state_->cleanup();
  state_.reset();
  stream_manager_.reset();
  pipeline_manager_.reset();
  recording_saver_.reset();
  device_monitor_.reset();
  device_events_.reset();
}

void RecordingManager::set_meeting_name(std::string name) {
  meeting_name_ = name;
  recording_saver_->set_meeting_name(std::move(name));
}

std::size_t RecordingManager::active_streams() const {
  return (stream_manager_->has_microphone_stream() ? 1 : 0) + (stream_manager_->has_system_stream() ? 1 : 0);
}

std::expected<std::shared_ptr<AudioChannel>, std::string> RecordingManager::start_recording(
    SharedDevice microphone, SharedDevice system_audio, bool auto_save, bool transcribe_microphone,
    bool transcribe_system_audio) {
  core::log::info(kTarget, "Starting recording manager (auto_save: {})", auto_save);
  auto segments = std::make_shared<AudioChannel>();
  AudioSender segment_sender(segments);

  // The saver starts first: the end it returns is handed to the pipeline, and its folder is asked
  // for below. If it fails, no pipeline or stream has started, so there is none to stop.
  auto saver_end = recording_saver_->start_accumulation(auto_save);
  if (!saver_end) return std::unexpected(saver_end.error());

  capture::PipelineConfig config;
  config.sample_rate = kRate;
  config.microphone = describe(microphone, "No Microphone");
  config.system = describe(system_audio, "No System Audio");
  config.transcribe_microphone = transcribe_microphone;
  config.transcribe_system = transcribe_system_audio;

  recording_saver_->set_device_info(microphone ? std::optional(microphone->name) : std::nullopt,
                                    system_audio ? std::optional(system_audio->name) : std::nullopt);

  std::optional<std::filesystem::path> folder;
  if (auto_save) folder = recording_saver_->meeting_folder();
  if (auto started = pipeline_manager_->start(state_, std::move(segment_sender), config, *saver_end, folder,
                                              recording_saver_->write_alarm());
      !started) {
    state_->stop_recording();
    recording_saver_->discard();
    return std::unexpected(started.error());
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // The recording's time starts with its capture, not with the preparations before it (the detector's
  // model takes a quarter of a second to load): its duration is the length of the audio it holds.
  state_->start_recording();
  if (auto streams = stream_manager_->start_streams(microphone, system_audio); !streams) {
    // Nothing was recorded: the folder and its "recording" metadata would only be an empty meeting.
    state_->stop_recording();
    // One of the two streams may have opened before the other failed, so streams and pipeline are
    // stopped as well as the state.
    stream_manager_->stop_streams();
    pipeline_manager_->force_flush_and_stop();
    recording_saver_->discard();
    return std::unexpected(streams.error());
  }

  // A failure here is only a warning: the recording already runs and goes on.
  if (device_monitor_) {
    if (auto monitoring = device_monitor_->start_monitoring(microphone, system_audio); !monitoring)
      core::log::warn(kTarget, "Failed to start device monitoring: {}", monitoring.error());
    else
      core::log::info(kTarget, "✅ Device monitoring started");
  }

  core::log::info(kTarget, "Recording manager started successfully with {} active streams", active_streams());
  return segments;
}

void RecordingManager::stop_streams_and_force_flush() {
  core::log::info(kTarget, "🚀 Stopping recording streams with IMMEDIATE pipeline flush");
  if (device_monitor_) {
    core::log::info(kTarget, "Stopping device monitor first...");
    device_monitor_->stop_monitoring();
  }
  route_follower_.reset();
  // Read before the state is stopped and cleaned up, since save_recording_only runs later and
  // takes the duration from here.
  active_duration_ = state_->get_active_recording_duration();
  // The streams stop while the state still takes their blocks: what the devices captured before the stop
  // and what the conditioning holds reach the pipeline before its input closes.
  stream_manager_->stop_streams();
  state_->stop_recording();
  core::log::debug(kTarget, "💨 Forcing pipeline to flush accumulated audio immediately");
  pipeline_manager_->force_flush_and_stop();
  state_->cleanup();
  core::log::info(kTarget, "✅ Recording streams stopped with immediate flush completed");
}

// Returns the error text, or none both when a file was saved and when there was nothing to save;
// only the log tells these two apart.
std::optional<std::string> RecordingManager::save_recording_only(app::AppHandle& app) {
  core::log::debug(kTarget, "Saving recording with transcript chunks");
  // Taken when the streams stopped, or now when they were never stopped through this manager.
  const auto duration = active_duration_ ? active_duration_ : state_->get_active_recording_duration();
  core::log::info(kTarget, "Recording duration from state: {}s",
                  duration ? fmt::format("Some({})", *duration) : std::string("None"));
  auto saved = recording_saver_->stop_and_save(app, duration);
  if (!saved)
    core::log::error(kTarget, "Failed to save recording: {}", saved.error());
  else if (*saved)
    core::log::info(kTarget, "Recording saved successfully to: {}", **saved);
  else
    core::log::debug(kTarget, "Recording not saved (auto-save disabled or no audio data)");
  core::log::debug(kTarget, "Recording save operation completed");
  if (!saved) return saved.error();
  return std::nullopt;
}

std::optional<devices::DeviceEvent> RecordingManager::poll_device_events() {
  if (!device_events_) return std::nullopt;
  return device_events_->try_recv();
}

// The id follows from the sequence number: update 7 becomes "seg_7", so a repeated sequence number
// gives the same id.
storage::TranscriptSegment segment_from_update(const transcription::TranscriptUpdate& update) {
  storage::TranscriptSegment segment;
  segment.id = "seg_" + std::to_string(update.sequence_id);
  segment.text = update.text;
  segment.audio_start_time = update.audio_start_time;
  segment.audio_end_time = update.audio_end_time;
  segment.duration = update.duration;
  segment.display_time = update.timestamp;
  segment.confidence = update.confidence;
  segment.sequence_id = update.sequence_id;
  segment.speaker = update.speaker;
  return segment;
}

// A payload that does not parse, or one arriving after the saver is gone, is dropped silently. The
// weak pointer keeps a listener from prolonging the saver's life.
void on_transcript_update(const std::weak_ptr<storage::RecordingSaver>& saver, const core::Json& payload) {
  auto update = transcription::transcript_update_from_json(payload.dump());
  if (!update) return;
  if (auto target = saver.lock()) target->add_transcript_segment(segment_from_update(*update));
}

}  // namespace audio::recording
