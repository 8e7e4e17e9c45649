/*
 * Keeps a meeting's recording on disk from start to stop. A start creates the meeting folder and
 * its metadata and launches a thread that moves audio blocks from a channel into the incremental
 * saver; transcript segments arrive by call and lead to a rewrite of transcripts.json. The stop
 * closes the channel, waits for the thread, and then finishes audio, transcript and metadata,
 * collecting failures instead of ending at the first. The saver is shared with the thread under
 * saver_mutex, the segments have a mutex of their own, and write errors during the recording go to
 * alarm_, whose losses count in the result.
 */
#include "audio/storage/recording_saver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "app/app_handle.h"
#include "audio/storage/ffmpeg.h"
#include "audio/storage/meeting_folder.h"
#include "audio/storage/os_error.h"
#include "audio/storage/recording_preferences.h"
#include "audio/storage/transcript_file.h"
#include "core/files.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "core/numbers.h"
#include "core/time.h"

namespace audio::storage {
namespace fs = std::filesystem;
using core::Json;
using core::OrderedJson;

namespace {

constexpr std::string_view kTarget = "app_lib::audio::recording_saver";

// A folder this start made, with whatever it put there; nobody else has seen it yet.
void remove_meeting_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec)
    core::log::warn(kTarget, "Could not remove the meeting folder of a failed start {}: {}", folder.string(),
                    ec.message());
  else
    core::log::info(kTarget, "Removed the meeting folder of a failed start: {}", folder.string());
}

template <class J>
J optional_text(const std::optional<std::string>& value) {
  return value ? J(*value) : J(nullptr);
}

// Same fields as to_json for a segment, but as Json, the type of the list that
// write_transcripts_json hands on. A new field has to be added to both, and to
// read_transcript_segment.
Json file_segment(const TranscriptSegment& s) {
  Json value = {{"audio_end_time", s.audio_end_time},
                {"audio_start_time", s.audio_start_time},
                {"confidence", core::numbers::widen(s.confidence)},
                {"display_time", s.display_time},
                {"duration", s.duration},
                {"id", s.id},
                {"sequence_id", s.sequence_id},
                {"text", s.text}};
  if (s.speaker) value["speaker"] = *s.speaker;
  return value;
}

// The file's blocks are already the file system's, so rewriting them needs no free space; a temporary copy
// would. Only for a small file that exists: a write cut short would leave it torn.
bool overwrite_in_place(const fs::path& path, std::string_view text) {
  // Without O_CREAT a missing file makes this fail, so no new file is begun on a full disk.
  // O_TRUNC is left out because it would give the blocks back before the text is written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The order matters: the text goes over the old bytes first, then the file is cut to length,
  // then synced. With 600 old and 580 new bytes the cut drops the last 20, which would otherwise
  // trail the JSON. A partial write counts as failure.
  const bool written = ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
                       ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  return written;
}

// A path on Linux can hold arbitrary bytes, and dumping those as JSON would throw; this yields
// text that can go into the event payload.
std::string utf8_path(const fs::path& path) {
  // The replacing writer turns invalid UTF-8 into U+FFFD; reading its output back gives the clean text.
  return Json::parse(Json(path.string()).dump(-1, ' ', false, Json::error_handler_t::replace)).get<std::string>();
}

}  // namespace

OrderedJson to_json(const TranscriptSegment& s) {
  OrderedJson value = {{"id", s.id},
                       {"text", s.text},
                       {"audio_start_time", s.audio_start_time},
                       {"audio_end_time", s.audio_end_time},
                       {"duration", s.duration},
                       {"display_time", s.display_time},
                       {"confidence", core::numbers::widen(s.confidence)},
                       {"sequence_id", s.sequence_id}};
  // An unknown speaker is left out, not written as null; the reader treats the missing key as
  // unset.
  if (s.speaker) value["speaker"] = *s.speaker;
  return value;
}

std::expected<TranscriptSegment, std::string> read_transcript_segment(const Json& value) {
  namespace jr = core::json_reader;
  if (auto object = jr::read_object(value, "TranscriptSegment"); !object) return std::unexpected(object.error());
  TranscriptSegment s;
  auto take = [&](std::string_view key, auto reader, auto& into) -> std::expected<void, std::string> {
    auto field = jr::field(value, key);
    if (!field) return std::unexpected(field.error());
    auto read = reader(**field);
    if (!read) return std::unexpected(read.error());
    into = std::move(*read);
    return {};
  };
  // The braced list is evaluated in full, left to right, before the loop looks at it, so an early
  // failure does not stop the later reads; the partly filled segment is then dropped. If both
  // "text" and "duration" are missing, the error returned is the one for "text".
  for (auto step : {take("id", jr::read_text, s.id), take("text", jr::read_text, s.text),
                    take("audio_start_time", jr::read_f64, s.audio_start_time),
                    take("audio_end_time", jr::read_f64, s.audio_end_time), take("duration", jr::read_f64, s.duration),
                    take("display_time", jr::read_text, s.display_time), take("confidence", jr::read_f32, s.confidence),
                    take("sequence_id", jr::read_u64, s.sequence_id)}) {
    if (!step) return std::unexpected(step.error());
  }
  if (const Json* speaker = jr::optional_field(value, "speaker")) {
    auto text = jr::read_text(*speaker);
    if (!text) return std::unexpected(text.error());
    s.speaker = *text;
  }
  return s;
}

// Unset values appear as null, so the set of keys is the same in the first write and the final
// one.
OrderedJson to_json(const MeetingMetadata& m) {
  return OrderedJson{
      {"version", m.version},
      {"meeting_id", optional_text<OrderedJson>(m.meeting_id)},
      {"meeting_name", optional_text<OrderedJson>(m.meeting_name)},
      {"created_at", m.created_at},
      {"completed_at", optional_text<OrderedJson>(m.completed_at)},
      {"duration_seconds", m.duration_seconds ? OrderedJson(*m.duration_seconds) : OrderedJson(nullptr)},
      {"devices", OrderedJson{{"microphone", optional_text<OrderedJson>(m.devices.microphone)},
                              {"system_audio", optional_text<OrderedJson>(m.devices.system_audio)}}},
      {"audio_file", m.audio_file},
      {"transcript_file", m.transcript_file},
      {"sample_rate", m.sample_rate},
      {"status", m.status},
  };
}

RecordingSaver::RecordingSaver(const core::Clock& clock, IncrementalAudioSaver::Locator locate_ffmpeg)
    : clock_(clock), locate_ffmpeg_(std::move(locate_ffmpeg)), recordings_folder_(get_default_recordings_folder()) {}

RecordingSaver::~RecordingSaver() { end_accumulation(); }

// Closing comes before joining: the thread's loop ends when the channel is closed and drained, so
// a join alone could wait forever. Calling this again, or without a start, does nothing, which
// lets the start, the stop, discard and the destructor share it.
void RecordingSaver::end_accumulation() {
  if (channel_) channel_->close();
  if (accumulation_.joinable()) accumulation_.join();
  channel_.reset();
}

std::expected<AudioSender, std::string> RecordingSaver::start_accumulation(bool auto_save) {
  if (auto_save)
    core::log::info(kTarget, "Initializing incremental audio saver for recording (auto-save ENABLED)");
  else
    core::log::info(kTarget, "Starting recording without audio saving (auto-save DISABLED - transcripts only)");
  // A recording still running is ended first, so that two threads do not feed the same saver.
  end_accumulation();
  auto channel = std::make_shared<AudioChannel>();
  AudioSender sender(channel);
  // Folder and metadata get "Meeting" when no name is set, while the event at the stop reports
  // null.
  const std::string name = meeting_name_.value_or("Meeting");
  // What the start needs is found before anything is written, so a refused start leaves no folder behind.
  std::optional<std::filesystem::path> ffmpeg;
  if (auto_save) {
    ffmpeg = locate_ffmpeg_ ? locate_ffmpeg_() : ffmpeg::find_ffmpeg_path();
    if (!ffmpeg) return std::unexpected(std::string(kFfmpegMissing));
  }
  if (auto prepared = recording_preferences::prepare_recordings_folder(recordings_folder_); !prepared)
    return std::unexpected(prepared.error());
  auto folder = audio_processing::create_meeting_folder(recordings_folder_, name, auto_save, clock_);
  if (!folder) return std::unexpected(folder.error());
  // From here on the folder exists, so a failing step returns through this to take it away again.
  auto refuse = [&folder](std::string error) -> std::expected<AudioSender, std::string> {
    remove_meeting_folder(*folder);
    return std::unexpected(std::move(error));
  };
  if (auto_save) {
    auto saver = IncrementalAudioSaver::create(
        *folder, 48000, [&ffmpeg] { return ffmpeg; }, std::make_shared<FolderRoom>(*folder));
    if (!saver) return refuse(saver.error());
    std::lock_guard lock(shared_->saver_mutex);
    shared_->saver = std::move(*saver);
    core::log::info(kTarget, "✅ Incremental audio saver initialized for meeting: {}", name);
  } else {
    core::log::info(kTarget, "⚠️  Skipped incremental audio saver (auto-save disabled)");
  }
  MeetingMetadata metadata;
  metadata.meeting_name = name;
  metadata.created_at = core::time::rfc3339_utc(clock_.system_now());
  metadata.audio_file = auto_save ? "audio.mp4" : "";
  if (auto written = write_metadata(*folder, metadata); !written) {
    // With auto-save on, the saver is already in shared_ by now, so it is dropped before the
    // folder it belongs to is removed.
    std::lock_guard lock(shared_->saver_mutex);
    shared_->saver.reset();
    return refuse(written.error());
  }
  // Set after the last step that can refuse the start, so a refused one leaves no folder or
  // metadata of its own in the members.
  meeting_folder_ = *folder;
  metadata_ = metadata;
  channel_ = channel;
  // The thread captures copies of its handles and of the flag, not `this`, so it touches no other
  // member of the object.
  accumulation_ = std::jthread([channel, shared = shared_, alarm = alarm_, auto_save] {
    core::log::info(kTarget, "Recording saver accumulation task started (save_audio: {})", auto_save);
    // Runs until the channel is closed and drained, so every block sent before the stop is kept.
    while (auto chunk = channel->recv()) {
      // With auto-save off the blocks are still received and dropped, so they do not pile up in
      // the channel.
      if (!auto_save) continue;
      std::lock_guard lock(shared->saver_mutex);
      if (!shared->saver) {
        core::log::error(kTarget, "Incremental saver not available while accumulating");
        continue;
      }
      // A block that was accepted need not have led to a checkpoint, so success is reported to the
      // alarm only when the count moves: from 3 to 4 reports it, from 3 to 3 says nothing.
      const auto checkpoints = shared->saver->checkpoint_count();
      if (auto added = shared->saver->add_chunk(*chunk); !added) {
        core::log::error(kTarget, "Failed to add chunk to incremental saver: {}", added.error());
        alarm->failed(WriteAlarm::Write::audio, added.error());
      } else if (shared->saver->checkpoint_count() != checkpoints) {
        alarm->succeeded(WriteAlarm::Write::audio);
      }
    }
    core::log::info(kTarget, "Recording saver accumulation task ended");
  });
  is_accumulating_ = true;
  return sender;
}

void RecordingSaver::discard() {
  // The thread has to be gone before the folder is removed, or a late block could still be written
  // there.
  end_accumulation();
  {
    std::lock_guard lock(shared_->saver_mutex);
    shared_->saver.reset();
  }
  if (meeting_folder_) remove_meeting_folder(*meeting_folder_);
  meeting_folder_.reset();
  metadata_.reset();
  is_accumulating_ = false;
}

void RecordingSaver::set_device_info(std::optional<std::string> microphone, std::optional<std::string> system_audio) {
  // Before a start there is no metadata to fill, and the names are dropped. After it, a failed
  // write is not final: the names stay in metadata_, and the write at the stop carries them.
  if (!metadata_) return;
  metadata_->devices = DeviceInfo{std::move(microphone), std::move(system_audio)};
  if (!meeting_folder_) return;
  if (auto written = write_metadata(*meeting_folder_, *metadata_); !written) {
    core::log::warn(kTarget, "Failed to update metadata with device info: {}", written.error());
    alarm_->failed(WriteAlarm::Write::details, written.error());
  } else {
    alarm_->succeeded(WriteAlarm::Write::details);
  }
}

void RecordingSaver::add_transcript_segment(TranscriptSegment segment) {
  {
    std::lock_guard lock(segments_mutex_);
    // A segment with a known sequence_id replaces the earlier one in its place, so a changed text
    // keeps its position in the list; a new one goes to the end.
    auto existing = std::ranges::find(transcript_segments_, segment.sequence_id, &TranscriptSegment::sequence_id);
    const std::string id = segment.id;
    const std::uint64_t seq = segment.sequence_id;
    if (existing != transcript_segments_.end()) {
      *existing = std::move(segment);
      core::log::info(kTarget, "Updated transcript segment {} (seq: {}) - total segments: {}", id, seq,
                      transcript_segments_.size());
    } else {
      transcript_segments_.push_back(std::move(segment));
      core::log::info(kTarget, "Added new transcript segment {} (seq: {}) - total segments: {}", id, seq,
                      transcript_segments_.size());
    }
  }
  // Runs after the block above has released segments_mutex_, because write_transcripts_json takes
  // it again through get_transcript_segments. The whole file is rewritten for one segment. Without
  // a folder the segment just stays in memory.
  if (meeting_folder_) {
    if (auto written = write_transcripts_json(*meeting_folder_); !written) {
      core::log::warn(kTarget, "Failed to write incremental transcript update: {}", written.error());
      alarm_->failed(WriteAlarm::Write::transcript, written.error());
    } else {
      alarm_->succeeded(WriteAlarm::Write::transcript);
    }
  }
}

std::vector<TranscriptSegment> RecordingSaver::get_transcript_segments() const {
  std::lock_guard lock(segments_mutex_);
  return transcript_segments_;
}

std::expected<void, std::string> RecordingSaver::write_transcripts_json(const fs::path& meeting_folder) const {
  // Works on a copy, so the mutex is free and segments can be added while the file is being
  // written.
  const auto segments = get_transcript_segments();
  core::log::info(kTarget, "Writing {} transcript segments to JSON", segments.size());
  Json list = Json::array();
  for (const auto& s : segments) list.push_back(file_segment(s));
  auto written = write_transcript_file(meeting_folder, std::move(list), core::time::rfc3339_utc(clock_.system_now()));
  if (!written) {
    const auto& failure = written.error();
    const fs::path target = meeting_folder / "transcripts.json";
    switch (failure.kind) {
      case TranscriptFileError::Kind::serialize:
        core::log::error(kTarget, "Failed to serialize transcripts to JSON: {}", failure.reason);
        return std::unexpected(fmt::format("JSON serialization failed: {}", failure.reason));
      case TranscriptFileError::Kind::write:
        core::log::error(kTarget, "Failed to write transcript temp file to {}: {}", failure.temp.string(),
                         os_error(failure.error));
        return std::unexpected(fmt::format("Failed to write temp file: {}", os_error(failure.error)));
      case TranscriptFileError::Kind::replace:
        core::log::error(kTarget, "Failed to rename transcript file from {} to {}: {}", failure.temp.string(),
                         target.string(), failure.reason);
        return std::unexpected(fmt::format("Failed to rename transcript file: {}", failure.reason));
    }
  }
  core::log::info(kTarget, "✅ Successfully wrote transcripts.json with {} segments", segments.size());
  return {};
}

std::expected<void, std::string> RecordingSaver::write_metadata(const fs::path& meeting_folder,
                                                                const MeetingMetadata& metadata) {
  std::string text;
  try {
    // The dump throws when a text, such as the meeting name, is not valid UTF-8; at that point
    // nothing has been written and an existing file is unchanged.
    text = to_json(metadata).dump(2);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  const fs::path target = meeting_folder / "metadata.json";
  auto written = core::files::write_atomic_steps(target, text);
  if (written) return {};
  const int error = written.error().error;
  // An atomic replacement needs room for a second copy, which a full disk or a used-up quota
  // refuses, so the existing file is overwritten instead. At a start there is no file yet, so the
  // fallback fails too and the first error is returned.
  if ((error == ENOSPC || error == EDQUOT) && overwrite_in_place(target, text)) {
    core::log::warn(kTarget, "The disk is full: {} was overwritten in place", target.string());
    return {};
  }
  return std::unexpected(written.error().replacing ? std::string(std::strerror(error)) : os_error(error));
}

std::expected<std::optional<std::string>, std::string> RecordingSaver::stop_and_save(
    app::AppHandle& app, std::optional<double> recording_duration) {
  return stop_and_save([&app](const std::string& event, const Json& payload) { app.emit(event, payload); },
                       recording_duration);
}

std::expected<std::optional<std::string>, std::string> RecordingSaver::stop_and_save(
    const EventSink& emit, std::optional<double> recording_duration) {
  core::log::info(kTarget, "Stopping recording saver");
  is_accumulating_ = false;
  // Waits until the blocks already sent have gone to the saver; finalizing sooner would cut off
  // the end of the recording.
  end_accumulation();

  // Every step runs whatever the one before it managed: a full disk must not cost the transcript or leave
  // the metadata saying "recording".
  // The system-audio track has ended by now; what it could not write is part of the outcome.
  std::vector<std::string> failures = alarm_->losses();
  std::optional<fs::path> audio_path;
  {
    std::lock_guard lock(shared_->saver_mutex);
    if (!shared_->saver) {
      core::log::info(kTarget,
                      "⚠️  No audio saver initialized (auto-save was disabled) - skipping audio finalization");
    } else if (auto finalized = shared_->saver->finalize(); !finalized) {
      core::log::error(kTarget, "❌ Failed to finalize incremental saver: {}", finalized.error());
      failures.push_back(fmt::format("Failed to finalize audio: {}", finalized.error()));
    } else {
      core::log::info(kTarget, "✅ Successfully finalized audio: {}", finalized->path.string());
      audio_path = finalized->path;
      // Audio can be finished and still lack a part: the path is kept, but the note turns the stop
      // as a whole into a failure.
      if (finalized->incomplete) failures.push_back(*finalized->incomplete);
    }
  }

  if (meeting_folder_) {
    const fs::path transcript = *meeting_folder_ / "transcripts.json";
    std::error_code ec;
    if (auto written = write_transcripts_json(*meeting_folder_); !written) {
      core::log::error(kTarget, "❌ Failed to write final transcripts: {}", written.error());
      failures.push_back(fmt::format("Failed to save transcripts: {}", written.error()));
    } else if (!fs::exists(transcript, ec)) {
      core::log::error(kTarget, "❌ Transcript file was not created at: {}", transcript.string());
      failures.emplace_back("Transcript file verification failed");
    } else {
      core::log::info(kTarget, "✅ Transcripts saved and verified at: {}", transcript.string());
    }
  }

  if (metadata_ && meeting_folder_) {
    MeetingMetadata completed = *metadata_;
    // Decided from the failures so far: alarm losses, audio and transcript. If writing this
    // metadata fails too, that failure reaches the caller but not the file.
    completed.status = failures.empty() ? "completed" : "incomplete";
    completed.completed_at = core::time::rfc3339_utc(clock_.system_now());
    if (recording_duration) {
      completed.duration_seconds = recording_duration;
    } else if (auto segments = get_transcript_segments(); !segments.empty()) {
      // Without a given duration, the end of the last segment in the list is used: with segments
      // ending at 12.5 and then 30.0 it is 30.0. With no segments the field is left as it was.
      completed.duration_seconds = segments.back().audio_end_time;
    }
    if (auto written = write_metadata(*meeting_folder_, completed); !written) {
      core::log::error(kTarget, "❌ Failed to update metadata to {}: {}", completed.status, written.error());
      failures.push_back(fmt::format("Failed to update metadata: {}", written.error()));
    } else {
      core::log::info(kTarget, "Updated metadata to {} (duration: {})", completed.status,
                      completed.duration_seconds ? fmt::format("{:.2f}s", *completed.duration_seconds) : "unknown");
    }
  }

  std::optional<std::string> result;
  // The event goes out for a complete save with audio. Without auto-save, a stop that went well
  // returns an empty optional, which is not an error.
  if (audio_path && failures.empty()) {
    const Json payload = {
        {"audio_file", utf8_path(*audio_path)},
        {"meeting_folder", meeting_folder_ ? Json(utf8_path(*meeting_folder_)) : Json(nullptr)},
        {"meeting_name", meeting_name_ ? Json(*meeting_name_) : Json(nullptr)},
        {"transcript_file", meeting_folder_ ? Json(utf8_path(*meeting_folder_ / "transcripts.json")) : Json(nullptr)},
    };
    try {
      // An exception from the sink is logged and goes no further, since the files are already
      // saved.
      if (emit) emit("recording-saved", payload);
    } catch (const std::exception& e) {
      core::log::warn(kTarget, "Failed to emit recording-saved event: {}", e.what());
    }
    result = utf8_path(*audio_path);
  }
  // The reasons are joined into one text, such as "first; second". This return comes before the
  // clearing below, so after a failed stop the segments are still in memory.
  if (!failures.empty()) return std::unexpected(fmt::format("{}", fmt::join(failures, "; ")));
  {
    std::lock_guard lock(segments_mutex_);
    transcript_segments_.clear();
  }
  return result;
}

}  // namespace audio::storage
