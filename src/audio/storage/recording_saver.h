#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_chunk.h"
#include "audio/storage/incremental_saver.h"
#include "audio/storage/write_alarm.h"
#include "core/clock.h"
#include "core/json.h"

namespace app {
class AppHandle;
}

namespace audio::storage {

// A transcript segment of a running recording, as live transcription delivers it.
struct TranscriptSegment {
  std::string id;
  std::string text;
  double audio_start_time = 0;
  double audio_end_time = 0;
  double duration = 0;
  std::string display_time;
  float confidence = 0;
  std::uint64_t sequence_id = 0;
  std::optional<std::string> speaker;

  bool operator==(const TranscriptSegment&) const = default;
};
// Keys in declaration order; "speaker" only when present.
core::OrderedJson to_json(const TranscriptSegment& segment);
std::expected<TranscriptSegment, std::string> read_transcript_segment(const core::Json& value);

struct DeviceInfo {
  std::optional<std::string> microphone;
  std::optional<std::string> system_audio;
};

// The content of "metadata.json", keys in declaration order.
struct MeetingMetadata {
  std::string version = "1.0";
  std::optional<std::string> meeting_id;
  std::optional<std::string> meeting_name;
  std::string created_at;
  std::optional<std::string> completed_at;
  std::optional<double> duration_seconds;
  DeviceInfo devices;
  std::string audio_file;
  std::string transcript_file = "transcripts.json";
  std::uint32_t sample_rate = 48000;
  std::string status = "recording";  // "completed" after the stop; "incomplete" when part could not be saved
};
core::OrderedJson to_json(const MeetingMetadata& metadata);

// Writes everything a recording leaves in its meeting folder: "metadata.json" at start and stop, the
// transcript after every segment, and (with auto-save) the checkpoints joined into "audio.mp4".
class RecordingSaver {
 public:
  using EventSink = std::function<void(const std::string& event, const core::Json& payload)>;

  explicit RecordingSaver(const core::Clock& clock = core::system_clock(),
                          IncrementalAudioSaver::Locator locate_ffmpeg = {});
  ~RecordingSaver();  // closes the audio channel and joins the accumulation task
  RecordingSaver(const RecordingSaver&) = delete;
  RecordingSaver& operator=(const RecordingSaver&) = delete;

  void set_meeting_name(std::optional<std::string> name) { meeting_name_ = std::move(name); }
  void set_recordings_folder(std::filesystem::path folder) { recordings_folder_ = std::move(folder); }
  const std::filesystem::path& recordings_folder() const { return recordings_folder_; }
  const std::optional<std::filesystem::path>& meeting_folder() const { return meeting_folder_; }
  // Hears when a write into the meeting folder starts failing while the recording goes on: the checkpoints,
  // the transcript and metadata rewrites, and the system-audio track the pipeline writes.
  const std::shared_ptr<WriteAlarm>& write_alarm() const { return alarm_; }

  // Creates the meeting folder and the first "metadata.json" and starts taking the mixed audio (48 kHz
  // mono blocks in recording order) from the returned sender. FFmpeg is found first, and a failure after the
  // folder was made removes it again: a refused start writes nothing.
  std::expected<AudioSender, std::string> start_accumulation(bool auto_save);
  // Undoes start_accumulation for a start that failed later on: the audio channel is closed and the meeting
  // folder removed with everything in it.
  void discard();
  void set_device_info(std::optional<std::string> microphone, std::optional<std::string> system_audio);
  // A segment with a known sequence_id replaces the earlier one in place.
  void add_transcript_segment(TranscriptSegment segment);
  std::vector<TranscriptSegment> get_transcript_segments() const;
  std::expected<void, std::string> write_transcripts_json(const std::filesystem::path& meeting_folder) const;
  // On a full disk the file is overwritten in place, which needs no new space, rather than left behind.
  static std::expected<void, std::string> write_metadata(const std::filesystem::path& meeting_folder,
                                                         const MeetingMetadata& metadata);

  // Takes in every block already sent, joins the audio, completes the transcript and metadata files and
  // emits "recording-saved". The path of "audio.mp4", or nothing when the audio was not saved. A step that
  // fails does not stop the later ones, so whatever can be kept is: the failure names every step that
  // failed, and "metadata.json" then says "incomplete".
  std::expected<std::optional<std::string>, std::string> stop_and_save(app::AppHandle& app,
                                                                       std::optional<double> recording_duration);
  std::expected<std::optional<std::string>, std::string> stop_and_save(const EventSink& emit,
                                                                       std::optional<double> recording_duration);

 private:
  struct Shared {
    std::mutex saver_mutex;
    std::optional<IncrementalAudioSaver> saver;
  };
  void end_accumulation();

  const core::Clock& clock_;
  IncrementalAudioSaver::Locator locate_ffmpeg_;
  std::optional<MeetingMetadata> metadata_;
  std::filesystem::path recordings_folder_;
  std::optional<std::filesystem::path> meeting_folder_;
  std::optional<std::string> meeting_name_;
  mutable std::mutex segments_mutex_;
  std::vector<TranscriptSegment> transcript_segments_;
  std::atomic<bool> is_accumulating_{false};
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::shared_ptr<WriteAlarm> alarm_ = std::make_shared<WriteAlarm>();
  std::shared_ptr<AudioChannel> channel_;
  std::jthread accumulation_;  // last: stops before the members it uses go away
};

}  // namespace audio::storage
