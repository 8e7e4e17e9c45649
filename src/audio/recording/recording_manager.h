#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/audio_chunk.h"
#include "audio/capture/capture_stream.h"
#include "audio/capture/output_route.h"
#include "audio/capture/pipeline.h"
#include "audio/capture/recording_state.h"
#include "audio/devices/device_monitor.h"
#include "audio/storage/recording_saver.h"
#include "audio/transcription/live_transcription.h"
#include "core/json.h"

namespace app {
class AppHandle;
}

namespace audio::recording {

using SharedDevice = std::shared_ptr<const devices::AudioDevice>;

// One recording: its shared state, capture streams, pipeline, saver (meeting folder and transcript history)
// and device monitor. Built and started by the start procedure before it is published in RECORDING_MANAGER.
class RecordingManager {
 public:
  RecordingManager();
  ~RecordingManager();  // resets the state, then releases the parts in declaration order
  RecordingManager(const RecordingManager&) = delete;
  RecordingManager& operator=(const RecordingManager&) = delete;

  // The receiving end of the 16 kHz speech segments for live transcription.
  std::expected<std::shared_ptr<AudioChannel>, std::string> start_recording(SharedDevice microphone,
                                                                            SharedDevice system_audio, bool auto_save,
                                                                            bool transcribe_microphone,
                                                                            bool transcribe_system_audio);

  void stop_streams_and_force_flush();
  // Writes the meeting folder's final files; answers what could not be saved, if anything.
  std::optional<std::string> save_recording_only(app::AppHandle& app);

  std::optional<devices::DeviceEvent> poll_device_events();
  std::expected<bool, std::string> attempt_device_reconnect(const std::string& device_name,
                                                            devices::DeviceMonitorType device_type);

  // Keeps following the output's route for the echo canceller while the streams run.
  void follow_output_route(std::unique_ptr<capture::RouteFollower> follower) { route_follower_ = std::move(follower); }

  void set_meeting_name(std::string name);
  const std::optional<std::string>& meeting_name() const { return meeting_name_; }
  const std::shared_ptr<capture::RecordingState>& state() const { return state_; }
  // Shared so that the transcript listener can still reach it while the stop drains the queue.
  const std::shared_ptr<storage::RecordingSaver>& saver() const { return recording_saver_; }
  std::size_t active_streams() const;

 private:
  std::shared_ptr<capture::RecordingState> state_;
  std::unique_ptr<capture::AudioStreamManager> stream_manager_;
  std::unique_ptr<capture::AudioPipelineManager> pipeline_manager_;
  std::shared_ptr<storage::RecordingSaver> recording_saver_;
  std::unique_ptr<devices::AudioDeviceMonitor> device_monitor_;
  std::unique_ptr<capture::RouteFollower> route_follower_;
  std::shared_ptr<devices::DeviceEventChannel> device_events_;
  std::optional<std::string> meeting_name_;
  // The active recording time (pauses excluded), taken when the streams stop: the state that measures it is
  // cleared before the recording is saved.
  std::optional<double> active_duration_;
};

// ---- The process-wide values of the running recording --------------------------------------------------------

struct ManagerSlot {
  std::mutex lock;
  std::unique_ptr<RecordingManager> manager;
};
ManagerSlot& RECORDING_MANAGER();

struct TaskSlot {
  std::mutex lock;
  transcription::TranscriptionTaskHandle task;
};
TaskSlot& TRANSCRIPTION_TASK();

struct ListenerSlot {
  std::mutex lock;
  std::optional<std::uint64_t> id;
};
ListenerSlot& TRANSCRIPT_LISTENER_ID();

// Start and stop run one at a time: a second start waits and is then refused, a stop that arrives during
// a start waits for it and then stops what it started, a second stop waits and then finds nothing to stop.
std::mutex& lifecycle_lock();
// Starts that have passed their first check and not yet finished; a stop must not answer "already stopped"
// while one is under way.
std::atomic<int>& starts_in_progress();

// The history entry made from one live update.
storage::TranscriptSegment segment_from_update(const transcription::TranscriptUpdate& update);
// The listener body for one "transcript-update" payload: added to `saver` when it still exists.
void on_transcript_update(const std::weak_ptr<storage::RecordingSaver>& saver, const core::Json& payload);

namespace testing {
// The clock each new recording measures its active time on; null: the system clock.
void set_recording_clock(const core::Clock* clock);
}  // namespace testing

}  // namespace audio::recording
