/*
 * Drives the recording commands through the fixture's call(), with virtual audio devices and a
 * controllable transcription provider, and judges them by their JSON answers, the events the shell
 * recorded and the files in the meeting folder. A successful start sets IS_RECORDING, fills the
 * shared manager and transcription slots and registers one transcript listener; a stop reports its
 * progress, waits for queued segments, saves, and takes the flag and the listener back. Tests that
 * look straight into a slot hold its lock while they do. Several tests hold or delay the provider,
 * or sleep inside a start, to fix the order of steps that run on different threads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <map>
#include <regex>
#include <set>

#include "audio/capture/echo_canceller.h"
#include "audio/recording/recording_manager.h"
#include "audio/storage/recording_preferences.h"
#include "core/clock.h"
#include "core/log.h"
#include "fakes/small_disk.h"
#include "recording_fixture.h"

namespace recording_control_test {
namespace {

using namespace std::chrono_literals;
namespace rc = audio::recording;

// ---- Without a recording -----------------------------------------------------------------------------------

TEST_F(RecordingTest, IdleQueriesAnswerTheEmptyRecord) {
  // Comparing the dumped text fixes the key order as well as the values. Without a recording the
  // total pause is the number 0.0, while the other durations are null.
  EXPECT_EQ(call("get_recording_state")->dump(),
            R"j({"active_duration":null,"current_pause_duration":null,"is_active":false,"is_paused":false,)j"
            R"j("is_recording":false,"recording_duration":null,"total_pause_duration":0.0})j");
  EXPECT_EQ(call("is_recording"), Json(false));
  EXPECT_EQ(call("is_recording_paused"), Json(false));
  EXPECT_EQ(call("get_recording_meeting_name"), Json(nullptr));
  EXPECT_EQ(call("get_meeting_folder_path"), Json(nullptr));
  EXPECT_EQ(call("get_transcript_history"), Json::array());
  EXPECT_EQ(call("poll_audio_device_events"), Json(nullptr));
  EXPECT_EQ(call("get_reconnection_status")->dump(), R"j({"is_reconnecting":false,"disconnected_device":null})j");
}

// One command that must fail while nothing records; `error` is compared whole, not by prefix.
struct IdleFailure {
  std::string command;
  Json args;
  std::string error;
};

class IdleFailures : public RecordingTest, public ::testing::WithParamInterface<IdleFailure> {};

TEST_P(IdleFailures, AnswerTheirText) {
  auto result = call(GetParam().command, GetParam().args);
  ASSERT_FALSE(result.has_value()) << result->dump();
  EXPECT_EQ(result.error(), GetParam().error);
  // The refusal is told through the answer alone, without an event to the page.
  EXPECT_TRUE(shell_.events().empty());
}

// The lower-case "microphone" row shows that the device type is checked before the question
// whether a recording runs: with "Microphone" the same call answers "Recording not active". The
// stop_recording rows cover the argument as an object without its key, as arrays of the wrong
// length or element type, and as null. Commands repeat, so the tests are named by index to stay
// unique.
INSTANTIATE_TEST_SUITE_P(
    WithoutRecording, IdleFailures,
    ::testing::Values(IdleFailure{"pause_recording", Json::object(), "No recording is currently active"},
                      IdleFailure{"resume_recording", Json::object(), "No recording is currently active"},
                      IdleFailure{"attempt_device_reconnect",
                                  {{"deviceName", "Desk Mic"}, {"deviceType", "Microphone"}},
                                  "Recording not active"},
                      IdleFailure{"attempt_device_reconnect",
                                  {{"deviceName", "Desk Mic"}, {"deviceType", "microphone"}},
                                  "Invalid device type: microphone"},
                      IdleFailure{
                          "start_recording_with_devices_and_meeting",
                          {{"micDeviceName", "Desk Mic"}},
                          "Invalid microphone device 'Desk Mic': Device type (input/output) not specified in the name"},
                      IdleFailure{"start_recording_with_devices",
                                  {{"systemDeviceName", " "}},
                                  "Invalid system device ' ': Device name cannot be empty"},
                      IdleFailure{"stop_recording",
                                  {{"args", Json::object()}},
                                  "invalid args `args` for command `stop_recording`: missing field `save_path`"},
                      IdleFailure{"stop_recording",
                                  {{"args", Json::array()}},
                                  "invalid args `args` for command `stop_recording`: invalid length 0, expected "
                                  "struct RecordingArgs with 1 element"},
                      IdleFailure{"stop_recording",
                                  {{"args", Json::array({"/a.wav", "/b.wav"})}},
                                  "invalid args `args` for command `stop_recording`: invalid length 2, expected "
                                  "fewer elements in array"},
                      IdleFailure{"stop_recording",
                                  {{"args", Json::array({5})}},
                                  "invalid args `args` for command `stop_recording`: invalid type: integer `5`, "
                                  "expected a string"},
                      IdleFailure{"stop_recording",
                                  {{"args", nullptr}},
                                  "invalid args `args` for command `stop_recording`: invalid type: null, expected "
                                  "struct RecordingArgs"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(RecordingTest, StopsWithoutRecordingChangeNothing) {
  EXPECT_EQ(call("stop_recording", stop_args()), Json(nullptr));
  EXPECT_EQ(call("stop_recording", {{"args", Json::array({(root_ / "saves" / "r.wav").string()})}}), Json(nullptr))
      << "the positional form";
  EXPECT_TRUE(shell_.events().empty());
  // The save folder is not created when there is nothing to stop; after a real stop it exists, as
  // RecordsTranscribesAndStopsWithItsProgress checks.
  EXPECT_FALSE(fs::exists(root_ / "saves"));

  // The tray's stop of nothing is no completed stop: the interface would save an empty meeting on it.
  ASSERT_TRUE(rc::stop_recording_from_backend(app_, "Tray"));
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(RecordingTest, FailedStartLeavesNothingBehind) {
  // The named microphone does not exist, so its stream cannot open.
  auto result = call("start_recording", start_args("Nowhere Mic (input)", std::nullopt));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to start recording: Failed to start recording: ")) << result.error();
  EXPECT_FALSE(rc::IS_RECORDING.load());
  EXPECT_EQ(call("get_recording_meeting_name"), Json(nullptr));
  // The transcript listener must not outlive a refused start, or the next recording would run with
  // two of them.
  EXPECT_EQ(shell_.listener_count(), 0u);
  EXPECT_TRUE(shell_.events("recording-started").empty());
  // No meeting folder with a "recording" metadata.json is left for the refused start.
  const fs::path recordings = audio::storage::get_default_recordings_folder();
  std::error_code ec;
  // The folder may be missing or present but empty. Existence is asked first because is_empty
  // answers false for a path that does not exist.
  EXPECT_TRUE(!fs::exists(recordings, ec) || fs::is_empty(recordings, ec)) << recordings;
}

TEST_F(RecordingTest, ModelNotReadyRefusesTheStartWithOneTranscriptionError) {
  // The real readiness check: no engine has been set up in this process.
  audio::transcription::testing::set_engine_override(nullptr);
  // With the override removed, the start asks the real check and stops there, before a listener is
  // registered or "recording-started" is sent.
  auto result = call("start_recording_with_devices_and_meeting", start_args());
  ASSERT_FALSE(result.has_value());
  auto errors = shell_.events("transcription-error");
  ASSERT_EQ(errors.size(), 1u);
  // The event repeats the command's own error, and userMessage puts a prefix before the same text,
  // so the page and the caller cannot tell different reasons.
  EXPECT_EQ(errors[0].payload["error"], result.error());
  EXPECT_EQ(errors[0].payload["userMessage"], "Recording cannot start: " + result.error());
  EXPECT_EQ(errors[0].payload["actionable"], true);
  EXPECT_FALSE(rc::IS_RECORDING.load());
  EXPECT_EQ(shell_.listener_count(), 0u);
  EXPECT_TRUE(shell_.events("recording-started").empty());
}

// ---- A recording from start to stop ------------------------------------------------------------------------

TEST_F(RecordingTest, RecordsTranscribesAndStopsWithItsProgress) {
  ASSERT_EQ(call("start_recording_with_devices_and_meeting", start_args()), Json(nullptr));
  auto started = shell_.events("recording-started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].payload.dump(),
            R"j({"message":"Recording started with custom devices and parallel processing",)j"
            R"j("devices":["Desk Mic (input)","Null Speaker (output)"],"workers":3})j");
  EXPECT_EQ(call("is_recording"), Json(true));
  EXPECT_EQ(call("get_recording_meeting_name"), Json("Standup"));
  const auto folder = call("get_meeting_folder_path");
  ASSERT_TRUE(folder->is_string());
  EXPECT_TRUE(fs::is_directory(folder->get<std::string>()));

  // Both start commands share one guard, so a running recording refuses either of them with the
  // same text.
  EXPECT_EQ(call("start_recording", start_args()).error(), "Recording already in progress");
  EXPECT_EQ(call("start_recording_with_devices_and_meeting", start_args()).error(), "Recording already in progress");

  // The file is fed faster than real time and a paused recording drops what arrives, so the transcript is
  // awaited before pausing.
  ASSERT_TRUE(wait_until([&] { return !call("get_transcript_history")->empty(); })) << "no transcript arrived";

  ASSERT_EQ(call("pause_recording"), Json(nullptr));
  EXPECT_EQ(call("pause_recording").error(), "Recording is already paused");
  EXPECT_EQ(shell_.events("recording-paused").size(), 1u);
  auto paused = *call("get_recording_state");
  EXPECT_EQ(paused["is_paused"], true);
  // A paused recording is not active, yet it is still a recording: IS_RECORDING is cleared by the
  // stop, not by the pause.
  EXPECT_EQ(paused["is_active"], false);
  EXPECT_TRUE(paused["current_pause_duration"].is_number());
  // Makes the pause last at least 50 ms; the total after resuming is then checked against 0.04 s,
  // which leaves a little room.
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(call("resume_recording"), Json(nullptr));
  EXPECT_EQ(call("resume_recording").error(), "Recording is not paused");
  auto resumed = *call("get_recording_state");
  EXPECT_EQ(resumed["is_active"], true);
  // Once resumed, the current pause is null again and its length has moved into
  // total_pause_duration.
  EXPECT_TRUE(resumed["current_pause_duration"].is_null());
  EXPECT_GE(resumed["total_pause_duration"].get<double>(), 0.04);

  // Taken before the stop, because the stop empties the history. It is the reference for the saved
  // file below.
  const Json history = *call("get_transcript_history");
  ASSERT_FALSE(history.empty());
  ASSERT_EQ(call("stop_recording", stop_args()), Json(nullptr));
  EXPECT_FALSE(rc::IS_RECORDING.load());
  EXPECT_EQ(progress_values(), (std::vector<std::uint64_t>{20, 40, 70, 90, 100}));
  auto stopped = shell_.events("recording-stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].payload["message"], "Recording stopped - frontend will save after all transcripts received");
  EXPECT_EQ(stopped[0].payload["folder_path"], *folder);
  EXPECT_EQ(stopped[0].payload["meeting_name"], "Standup");
  // The exact key set is part of what the page relies on: save_error is present even when it is
  // null, and chunks_lost even when it is 0.
  std::vector<std::string> keys;
  for (auto& [key, value] : stopped[0].payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"chunks_lost", "folder_path", "meeting_name", "message", "save_error"}));
  EXPECT_EQ(stopped[0].payload["chunks_lost"], 0);
  EXPECT_EQ(stopped[0].payload["save_error"], nullptr);
  // "recording-stopped" comes after the last progress event.
  auto events = shell_.events();
  EXPECT_EQ(events.back().name, "recording-stopped");

  EXPECT_TRUE(fs::is_directory(root_ / "saves"));
  EXPECT_EQ(shell_.listener_count(), 0u);
  EXPECT_EQ(call("get_transcript_history"), Json::array());
  EXPECT_EQ(call("get_recording_state")->at("is_recording"), false);
  // Every segment the page had seen before the stop is saved, in its order; the drain may add later ones.
  const auto transcripts = Json::parse(read_file(fs::path(folder->get<std::string>()) / "transcripts.json"));
  const Json& saved = transcripts.at("segments");
  ASSERT_GE(saved.size(), history.size());
  for (std::size_t i = 0; i < history.size(); ++i) {
    EXPECT_EQ(saved[i]["sequence_id"], history[i]["sequence_id"]) << i;
    EXPECT_EQ(saved[i]["text"], history[i]["text"]) << i;
    EXPECT_EQ(saved[i]["audio_start_time"], history[i]["audio_start_time"]) << i;
  }
  // The count stored in the file must agree with the segments it holds, including those added
  // while the stop drained the queue.
  EXPECT_EQ(transcripts["total_segments"], saved.size());
}

struct DurationCase {
  std::string name;
  std::vector<std::string> steps;  // "+N" advances the recording's clock N seconds; "pause", "resume"
  // The expected duration_seconds of metadata.json.
  double saved;
};
// Runs the recording on a manual clock, so that forty seconds take no real time and the saved
// duration can be compared exactly.
class SavedDuration : public RecordingTest, public ::testing::WithParamInterface<DurationCase> {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    // Must come before the start, so that the recording's whole time is measured on this clock.
    rc::testing::set_recording_clock(&clock_);
  }
  void TearDown() override {
    RecordingTest::TearDown();  // a recording left running still reads the clock while it stops
    rc::testing::set_recording_clock(nullptr);
  }
  // The recorder holds this clock by address, so TearDown takes the address back before the member
  // is destroyed.
  core::ManualClock clock_;
};

// metadata.json keeps the active recording time: pauses are left out, and a silent tail after the last
// segment still counts (the fed file holds about 11 s of speech).
TEST_P(SavedDuration, IsTheActiveRecordingTime) {
  ASSERT_EQ(call("start_recording_with_devices_and_meeting", start_args()), Json(nullptr));
  const auto folder = call("get_meeting_folder_path");
  ASSERT_TRUE(folder && folder->is_string());
  for (const auto& step : GetParam().steps) {
    // "+10" advances the clock by 10 s. Other steps are turned into commands, so "pause" calls
    // pause_recording.
    if (step.starts_with('+'))
      clock_.advance(std::chrono::seconds(std::stoi(step.substr(1))));
    else
      ASSERT_EQ(call(step + "_recording"), Json(nullptr)) << step;
  }
  ASSERT_EQ(call("stop_recording", stop_args()), Json(nullptr));
  const auto metadata = Json::parse(read_file(fs::path(folder->get<std::string>()) / "metadata.json"));
  EXPECT_DOUBLE_EQ(metadata["duration_seconds"].get<double>(), GetParam().saved);
}

// PauseLeftOut advances 23 s, of which 3 are paused, leaving 20. StopDuringAPause advances 15 s,
// and the 5 since the pause are left out although no resume closed it, leaving 10.
INSTANTIATE_TEST_SUITE_P(Recording, SavedDuration,
                         ::testing::Values(DurationCase{"PauseLeftOut", {"+10", "pause", "+3", "resume", "+10"}, 20.0},
                                           DurationCase{"StopDuringAPause", {"+10", "pause", "+5"}, 10.0},
                                           DurationCase{"SilentTailCounts", {"+40"}, 40.0}),
                         [](const auto& info) { return info.param.name; });

// Reads the count under the slot's lock. It answers 0 when there is no task, so it can be polled
// at any time during a recording.
std::uint64_t queued_segments() {
  auto& slot = rc::TRANSCRIPTION_TASK();
  std::lock_guard lock(slot.lock);
  return slot.task ? slot.task->counts().queued : 0;
}

// Without device names the preferred or default devices are used, whatever the payload names.
TEST_F(RecordingTest, DefaultDevicesStartNamesTheMeetingAndFallsBackFromAnUnreadablePreference) {
  auto preferences = audio::storage::RecordingPreferences::defaults();
  preferences.preferred_mic_device = "Desk Mic";  // no "(input)": unreadable, so the default is taken
  auto saved = audio::storage::recording_preferences::save_recording_preferences(preferences);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(call("start_recording_with_devices_and_meeting"), Json(nullptr));
  auto started = shell_.events("recording-started");
  ASSERT_EQ(started.size(), 1u);
  // The event names the two defaults in general words; the devices really opened are checked in
  // the manager below.
  EXPECT_EQ(started[0].payload.dump(), R"j({"message":"Recording started successfully with parallel processing",)j"
                                       R"j("devices":["Default Microphone","Default System Audio"],"workers":3})j");
  const auto name = call("get_recording_meeting_name")->get<std::string>();
  // Without a meeting name the start makes one from the date and time, with hyphens in the time
  // instead of colons.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"j(Meeting \d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2})j"))) << name;
  {
    auto& slot = rc::RECORDING_MANAGER();
    std::lock_guard lock(slot.lock);
    EXPECT_EQ(slot.manager->state()->get_microphone_device()->name, "Desk Mic");
    EXPECT_EQ(slot.manager->state()->get_system_device()->name, "Null Speaker");
  }
}

TEST_F(RecordingTest, DefaultDevicesStartWithoutAnyOutputRecordsTheMicrophoneAlone) {
  // The host has one input and no output, so there is no default output to fall back on. The start
  // must still succeed, with a single stream.
  aio::set_default_host(aio::VirtualHost::make(
      {{.name = "Desk Mic", .file = resource("jfk.wav"), .block_frames = 480, .realtime = false}}, "Desk Mic"));
  ASSERT_EQ(call("start_recording", Json{{"meetingName", ""}}), Json(nullptr));
  // An empty name is kept as given. A name is generated when the key is absent, as the test before
  // this one shows.
  EXPECT_EQ(call("get_recording_meeting_name"), Json(""));
  auto& slot = rc::RECORDING_MANAGER();
  std::lock_guard lock(slot.lock);
  EXPECT_EQ(slot.manager->active_streams(), 1u);
  EXPECT_FALSE(slot.manager->state()->get_system_device());
}

// The tail of a recording: updates emitted while the stop waits for the queue still reach the history and
// the meeting folder, even when the shell delivers them late.
TEST_F(RecordingTest, SegmentsTranscribedDuringTheStopReachTheTranscriptFile) {
  shell_.set_delivery_delay(20ms);
  // Must come before the start: otherwise the first segments could be transcribed before the queue
  // has built up.
  provider_->hold();
  ASSERT_EQ(call("start_recording_with_devices_and_meeting", start_args("Loop Mic (input)", std::nullopt)),
            Json(nullptr));
  const auto folder = fs::path(call("get_meeting_folder_path")->get<std::string>());
  // The worker is held on the first segment while more queue up behind it.
  ASSERT_TRUE(wait_until([&] { return queued_segments() >= 4; }));
  auto stop = std::async(std::launch::async, [&] { return call("stop_recording", stop_args()); });
  // Waits until the stop has begun before the provider is released. Released earlier, the segments
  // could be finished before the stop, and the test would no longer cover its drain.
  ASSERT_TRUE(wait_until([&] { return !shell_.events("recording-shutdown-progress").empty(); }));
  // Slows the queued segments, so their updates are spread over the stop instead of arriving in
  // one burst.
  provider_->set_delay(20ms);
  provider_->release();
  ASSERT_EQ(stop.get(), Json(nullptr));

  const auto events = shell_.events();
  // The first progress event marks where the stop began; updates after it in the event list were
  // emitted during the stop. The wait above has already seen such an event, so the search ends.
  std::size_t stop_began = 0;
  while (events[stop_began].name != "recording-shutdown-progress") ++stop_began;
  std::set<std::uint64_t> emitted;
  std::size_t during_stop = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].name != "transcript-update") continue;
    emitted.insert(events[i].payload["sequence_id"].get<std::uint64_t>());
    if (i > stop_began) ++during_stop;
  }
  // At least four segments were waiting behind the held one when the stop was called, so three
  // updates after its first progress event is a cautious lower bound.
  EXPECT_GE(during_stop, 3u);

  const auto file = Json::parse(read_file(folder / "transcripts.json"));
  // Accepts a bare array as well as an object with a "segments" key.
  const auto& segments = file.is_array() ? file : file.at("segments");
  std::set<std::uint64_t> written;
  for (auto& segment : segments) written.insert(segment["sequence_id"].get<std::uint64_t>());
  // Equal sets mean that each emitted sequence number was written and none was added. Order and
  // repeats are not compared here.
  EXPECT_EQ(written, emitted);
}

// A transcription service that cannot be reached leaves segments without text: the stop counts them as lost,
// in its log and in what the page receives.
TEST_F(RecordingTest, AnUnreachableServiceLosesSegmentsAndTheStopCountsThem) {
  provider_->set_unreachable(true);
  ASSERT_EQ(call("start_recording_with_devices_and_meeting", start_args("Desk Mic (input)", std::nullopt)),
            Json(nullptr));
  // Two segments have reached the provider before the stop, so there is a loss to count even if
  // the drain adds no more.
  ASSERT_TRUE(wait_until([&] { return provider_->entered() >= 2; }));
  core::log::CaptureSink log;
  ASSERT_EQ(call("stop_recording", stop_args()), Json(nullptr));
  // Read after the stop, so it includes segments that reached the provider during the drain. With
  // 2 before the stop and 3 during it, chunks_lost must be 5.
  const int failed = provider_->entered();
  auto stopped = shell_.events("recording-stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].payload["chunks_lost"], failed);
  EXPECT_FALSE(log.contains("ZERO transcript chunks lost"));
  EXPECT_TRUE(log.contains(fmt::format("Recording stopped; {} transcript chunk(s) lost", failed)));
  EXPECT_FALSE(log.contains("no data lost"));
  auto loss = shell_.events("transcript-chunk-loss-detected");
  // The page gets one event with the total, not one for each lost segment.
  ASSERT_EQ(loss.size(), 1u);
  EXPECT_EQ(loss[0].payload["chunks_lost"], failed);
}

// The recordings folder on a disk that fills during the recording: the page hears it when the first write
// fails, and the stop saves what it can and answers what it could not. The microphone keeps time, so the
// disk fills after a known stretch of the system-audio track (written here for the silent output).
TEST_F(RecordingTest, AFullDiskIsToldAtOnceAndTheStopSaysWhatIsMissing) {
  fakes::SmallDisk disk(root_ / "disk", 8 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  // Neither device sets realtime to false, unlike those of the Reconnect tests, and both loop, so
  // the sound goes on for as long as the test has to wait.
  host_ = aio::VirtualHost::make(
      {{.name = "Paced Mic", .file = resource("jfk.wav"), .block_frames = 480, .loop = true},
       {.name = "Quiet Speaker", .input = false, .output = true, .file = resource("jfk.wav"), .loop = true}},
      "Paced Mic", "Quiet Speaker");
  aio::set_default_host(host_);
  // Loads the current preferences and changes the folder alone, so the other settings stay as the
  // fixture left them. This must precede the start, which creates the meeting folder there.
  auto preferences = audio::storage::recording_preferences::load_recording_preferences();
  preferences.save_folder = disk.path() / "recordings";
  fs::create_directories(preferences.save_folder);
  auto saved = audio::storage::recording_preferences::save_recording_preferences(preferences);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(call("start_recording_with_devices_and_meeting", start_args("Paced Mic (input)", std::nullopt)),
            Json(nullptr));
  const auto folder = fs::path(call("get_meeting_folder_path")->get<std::string>());
  const fs::path track = folder / "audio_system.wav";
  // One second of the track in bytes: 16000 samples of 2 bytes each, 32000 in all.
  const std::uintmax_t second = 16000 * 2;
  // Waits until the file is larger than its 44-byte header and one second of sound, 32044 bytes,
  // so there is something worth keeping when the disk fills. Existence is asked first because
  // file_size throws for a missing file.
  ASSERT_TRUE(wait_until([&] { return fs::exists(track) && fs::file_size(track) > 44 + second; }, 60s));
  // Errors of the capture itself may come on a loaded machine; none about writing does before the disk fills.
  auto told = [&](const std::string& text) {
    // Searches the events so far for the text, because unrelated capture errors may stand between
    // them; the payload is a plain string.
    for (const auto& event : shell_.events("recording-error"))
      if (event.payload.get<std::string>().find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_FALSE(told("Could not save"));

  disk.fill();
  // The system's own text for a full disk, which the error must carry through to the page.
  const std::string full = "No space left on device";
  ASSERT_TRUE(wait_until([&] { return told(full); }, 60s)) << "no recording-error about the full disk";
  EXPECT_TRUE(rc::IS_RECORDING.load()) << "a full disk does not end the recording";

  // The command answers with an error although the recording does end: IS_RECORDING is cleared and
  // "recording-stopped" is sent as after a clean stop.
  const auto answer = call("stop_recording", stop_args());
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("The recording stopped, but not all of it could be saved: "))
      << answer.error();
  // The mix takes the room its pending copy on disk held; what the system-audio track left to it is missing.
  EXPECT_NE(answer.error().find(" s of the system-audio track could not be written"), std::string::npos)
      << answer.error();
  EXPECT_TRUE(fs::exists(folder / "audio.mp4"));
  EXPECT_FALSE(rc::IS_RECORDING.load());
  auto stopped = shell_.events("recording-stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].payload["folder_path"], folder.string());
  // save_error is the answer without its introduction: the text after the first ": ", where + 2
  // steps over the colon and the space.
  EXPECT_EQ(stopped[0].payload["save_error"].get<std::string>(), answer.error().substr(answer.error().find(": ") + 2));
  const auto progress = shell_.events("recording-shutdown-progress");
  EXPECT_EQ(progress.back().payload["message"], "Recording stopped, but not all of it could be saved");
  // The same full text goes out as the last "recording-error", so a page that did not issue the
  // stop hears it too.
  EXPECT_EQ(shell_.events("recording-error").back().payload, answer.error());

  // The status on disk tells a later reader of the folder that parts are missing.
  EXPECT_EQ(Json::parse(read_file(folder / "metadata.json"))["status"], "incomplete");
  // What the track held before the disk filled stays a whole file: its header counts the samples on disk.
  const std::string wav = read_file(track);
  ASSERT_GT(wav.size(), 44 + second);
  // In a WAV file with a 44-byte header the size at byte 4 leaves out the first 8 bytes, and the
  // size at byte 40 counts the samples alone. A file of 64044 bytes must therefore say 64036 and
  // 64000.
  std::uint32_t riff = 0, data = 0;
  std::memcpy(&riff, wav.data() + 4, 4);
  std::memcpy(&data, wav.data() + 40, 4);
  EXPECT_EQ(riff, wav.size() - 8);
  EXPECT_EQ(data, wav.size() - 44);
}

TEST_F(RecordingTest, ShortenedLimitsLetTheStopPassAHungWorker) {
  // The drain gives up after 1.2 s and reports every 0.5 s, which sets the number of ticks
  // expected below.
  rc::set_stop_limits({.transcription_drain = 1200ms, .settings_read = 1s, .save = 30s, .progress_tick = 500ms});
  provider_->hold();
  ASSERT_EQ(call("start_recording_with_devices_and_meeting", start_args("Desk Mic (input)", std::nullopt)),
            Json(nullptr));
  // The worker must be stuck inside the provider before the stop comes, or the drain might find
  // nothing to wait for.
  ASSERT_TRUE(wait_until([&] { return provider_->entered() >= 1; }));
  core::log::CaptureSink log;

  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(call("stop_recording", stop_args()), Json(nullptr));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
  EXPECT_FALSE(rc::IS_RECORDING.load());
  // A worker that hangs does not shorten the sequence: saving still follows the drain. The
  // detailed tick checked below also carries progress 40, yet 40 stands here once.
  EXPECT_EQ(progress_values(), (std::vector<std::uint64_t>{20, 40, 70, 90, 100}));
  EXPECT_EQ(shell_.events("recording-stopped").size(), 1u);
  EXPECT_TRUE(log.contains("Transcription timeout (10 minutes) reached"));
  EXPECT_TRUE(log.contains("transcript segment(s) lost during shutdown"));
  EXPECT_FALSE(log.contains("ZERO transcript chunks lost"));

  std::vector<Json> ticks;
  // The key "detailed" tells the repeated ticks of the drain from the progress events of the
  // stages.
  for (auto& event : shell_.events("recording-shutdown-progress"))
    if (event.payload.contains("detailed")) ticks.push_back(event.payload);
  // Ticks fall due at 0.5 s and 1.0 s, which show as 0 and 1 whole seconds. A third would be due
  // at 1.5 s, after the limit of 1.2 s.
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[0].dump(),
            R"j({"detailed":true,"elapsed_seconds":0,"message":"Processing transcripts... (0s elapsed)",)j"
            R"j("progress":40,"stage":"processing_transcripts"})j");
  EXPECT_EQ(ticks[1]["elapsed_seconds"], 1);
  // Lets the worker that the stop gave up on leave the provider, so it is not still blocked when
  // the test ends.
  provider_->release();
}

// ---- One recording at a time -------------------------------------------------------------------------------

TEST_F(RecordingTest, OverlappingStartsLeaveOneRecording) {
  // A slow step inside the start keeps the first start under way while the second arrives.
  rc::set_auto_stop_starter([](app::AppHandle&) { std::this_thread::sleep_for(300ms); });
  auto first =
      std::async(std::launch::async, [&] { return call("start_recording_with_devices_and_meeting", start_args()); });
  auto second =
      std::async(std::launch::async, [&] { return call("start_recording_with_devices_and_meeting", start_args()); });
  auto a = first.get();
  auto b = second.get();
  // Exactly one start succeeds. Either thread may win, so the refusal is read from whichever of
  // the two has no value.
  EXPECT_NE(a.has_value(), b.has_value());
  EXPECT_EQ((a.has_value() ? b : a).error(), "Recording already in progress");
  EXPECT_EQ(shell_.events("recording-started").size(), 1u);
  // The refused start must not have added a listener of its own, or each segment would be handled
  // twice.
  EXPECT_EQ(shell_.listener_count(), 1u);
}

TEST_F(RecordingTest, StopDuringAStartWaitsAndStopsIt) {
  // Fulfilled from within the start, so the test knows that the start is under way and not
  // finished when it calls the stop. The sleep after it keeps that window open.
  std::promise<void> inside;
  auto inside_future = inside.get_future();
  rc::set_auto_stop_starter([&](app::AppHandle&) {
    inside.set_value();
    std::this_thread::sleep_for(300ms);
  });
  auto start =
      std::async(std::launch::async, [&] { return call("start_recording_with_devices_and_meeting", start_args()); });
  ASSERT_EQ(inside_future.wait_for(20s), std::future_status::ready);
  // The stop has to wait for the start to finish. If it looked at once and found no recording, it
  // would answer null as well, and the recording would then go on with nobody to stop it; the
  // checks below tell the two apart.
  ASSERT_EQ(call("stop_recording", stop_args()), Json(nullptr));
  // The start still reports success: it was stopped after it had completed, not cancelled.
  ASSERT_EQ(start.get(), Json(nullptr));
  EXPECT_FALSE(rc::IS_RECORDING.load());
  EXPECT_EQ(shell_.events("recording-stopped").size(), 1u);
  EXPECT_EQ(shell_.listener_count(), 0u);
  EXPECT_EQ(call("get_recording_meeting_name"), Json(nullptr));
}

TEST_F(RecordingTest, SecondStopWaitsForTheFirstAndFindsNothing) {
  ASSERT_EQ(call("start_recording_with_devices_and_meeting", start_args()), Json(nullptr));
  // Slows transcription so that the first stop is still draining when the second one arrives.
  provider_->set_delay(100ms);
  auto first = std::async(std::launch::async, [&] { return call("stop_recording", stop_args()); });
  // The second stop comes once the first is under way, so it is the one that finds nothing.
  for (int i = 0; i < 2000 && progress_values().empty(); ++i) std::this_thread::sleep_for(5ms);
  auto second = std::async(std::launch::async, [&] { return rc::stop_recording_from_backend(app_, "Auto-stop"); });
  EXPECT_EQ(first.get(), Json(nullptr));
  // Finding nothing to stop is a success for the backend's stop too, not an error.
  EXPECT_TRUE(second.get().has_value());
  EXPECT_EQ(shell_.events("recording-stopped").size(), 1u);
  // Five values are the sequence of a single stop; a second real stop would have added its own.
  EXPECT_EQ(progress_values().size(), 5u);
  EXPECT_TRUE(shell_.events("recording-stop-complete").empty()) << "the second stop stopped nothing";
}

// ---- Echo cancellation and the output route -----------------------------------------------------------------

// With echo cancellation switched on, the default output decides: headphones at the start skip the canceller,
// loudspeakers put in while the recording runs start it, headphones again end it. After the stop the route
// no longer matters.
TEST_F(RecordingTest, EchoCancellationFollowsTheOutputRouteWhileRecording) {
  namespace echo = audio::capture::echo_cancel;
  auto preferences = audio::storage::recording_preferences::load_recording_preferences();
  preferences.echo_cancellation = true;
  ASSERT_TRUE(audio::storage::recording_preferences::save_recording_preferences(preferences));
  const std::map<std::string, std::string> worn{{"device.form_factor", "headphone"}};
  const aio::OutputPort speaker{"analog-output-speaker", "speaker", std::nullopt};
  // Set before the start, which decides from the route at that moment whether the canceller runs.
  host_->set_route("Null Speaker", worn, std::nullopt);
  core::log::CaptureSink logs;
  auto wait_for_session = [](bool running) {
    // A route change takes effect on another thread, so the session is polled for up to 10 s. The
    // same loop waits for it to appear or to vanish, depending on `running`.
    for (int i = 0; i < 1000 && (echo::imp::current() != nullptr) != running; ++i) std::this_thread::sleep_for(10ms);
    return (echo::imp::current() != nullptr) == running;
  };

  ASSERT_EQ(call("start_recording_with_devices_and_meeting", start_args()), Json(nullptr));
  EXPECT_TRUE(logs.contains("🔇 Echo cancellation enabled but skipped for this recording: Headphones"));
  EXPECT_FALSE(echo::imp::current());

  // Clears the headphone property and names a speaker port; either of them could otherwise decide
  // the route.
  host_->set_route("Null Speaker", {}, speaker);
  ASSERT_TRUE(wait_for_session(true)) << "loudspeakers put in while recording";
  EXPECT_TRUE(logs.contains("🔇 Echo cancellation active for this recording (WebRTC AEC with extended filter"));
  EXPECT_FALSE(logs.contains("AEC3")) << "the log names the canceller that runs";

  // This time the port alone says headphones, without a device property, and that must end the
  // session as well.
  host_->set_route("Null Speaker", {}, aio::OutputPort{"analog-output-headphones", "headphones", true});
  ASSERT_TRUE(wait_for_session(false)) << "headphones plugged into the jack";

  ASSERT_EQ(call("stop_recording", stop_args()), Json(nullptr));
  host_->set_route("Null Speaker", {}, speaker);
  // Nothing is expected to happen, so there is no event to wait for; the pause gives a follower
  // that was still running time to react.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(echo::imp::current()) << "no recording follows the route any more";
  // The session is shared by the whole process. Ending it here keeps it from the next test, should
  // the check above have failed.
  echo::imp::stop();
}

// ---- Devices -----------------------------------------------------------------------------------------------

TEST_F(RecordingTest, ReconnectReplacesOneSourceAndKeepsTheOther) {
  ASSERT_EQ(call("start_recording_with_devices_and_meeting", start_args()), Json(nullptr));
  // A device that is not present answers false rather than an error, so the page can simply ask
  // again later.
  EXPECT_EQ(call("attempt_device_reconnect", {{"deviceName", "Gone Mic"}, {"deviceType", "Microphone"}}), Json(false));
  EXPECT_EQ(call("attempt_device_reconnect", {{"deviceName", "Desk Mic"}, {"deviceType", "Microphone"}}), Json(true));
  {
    auto& slot = rc::RECORDING_MANAGER();
    std::lock_guard lock(slot.lock);
    ASSERT_TRUE(slot.manager);
    EXPECT_EQ(slot.manager->state()->get_microphone_device()->name, "Desk Mic");
    ASSERT_TRUE(slot.manager->state()->get_system_device());
    EXPECT_EQ(slot.manager->state()->get_system_device()->name, "Null Speaker");
    // Still two streams: the microphone's stream was replaced, not added beside the old one.
    EXPECT_EQ(slot.manager->active_streams(), 2u);
    // Capture failures reach the interface through the callback the start installed.
    slot.manager->state()->report_error(audio::capture::AudioError::StreamFailed);
  }
  ASSERT_EQ(shell_.events("recording-error").size(), 1u);
  EXPECT_EQ(shell_.events("recording-error")[0].payload, Json("Audio stream encountered an error"));
  // A finished reconnect leaves no trace in the status, and neither does the attempt that found no
  // device.
  EXPECT_EQ(call("get_reconnection_status")->dump(), R"j({"is_reconnecting":false,"disconnected_device":null})j");
}

// `found` is the expected answer when the attempt does not fail; with `reported` set, the answer
// is an error and `found` is not compared.
struct ReconnectCase {
  std::string name;
  std::string device;
  std::string type;
  bool found;
  std::vector<std::string> sources_after;  // names of the running recording's devices
  bool reported;                           // a "recording-error" told the page
};
class Reconnect : public RecordingTest, public ::testing::WithParamInterface<ReconnectCase> {};

// Devices are matched by name and kind; a restart that fails keeps the other source running and says so.
TEST_P(Reconnect, MatchesTheKindAndKeepsTheOtherSource) {
  // "Twin" exists as an input and as an output, so a match by name alone could take the wrong one.
  // "Broken Mic" is listed but its file does not exist, so it is found and then fails to open.
  host_ = aio::VirtualHost::make(
      {{.name = "Desk Mic", .file = resource("jfk.wav"), .block_frames = 480, .realtime = false, .loop = true},
       {.name = "Twin", .file = resource("jfk.wav"), .block_frames = 480, .realtime = false, .loop = true},
       {.name = "Twin", .input = false, .output = true, .file = resource("jfk.wav"), .loop = true},
       {.name = "Broken Mic", .file = root_ / "no-such-recording.wav"},
       {.name = "Null Speaker", .input = false, .output = true, .file = resource("jfk.wav"), .loop = true}},
      "Desk Mic", "Null Speaker");
  aio::set_default_host(host_);
  ASSERT_EQ(call("start_recording_with_devices_and_meeting", start_args()), Json(nullptr));
  const auto answer =
      call("attempt_device_reconnect", {{"deviceName", GetParam().device}, {"deviceType", GetParam().type}});
  if (GetParam().reported) {
    ASSERT_FALSE(answer.has_value());
    ASSERT_EQ(shell_.events("recording-error").size(), 1u);
    // The event puts the device's name before the same error that the command answers.
    EXPECT_EQ(shell_.events("recording-error")[0].payload,
              Json("Could not reconnect " + GetParam().device + ": " + answer.error()));
  } else {
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, Json(GetParam().found));
    EXPECT_TRUE(shell_.events("recording-error").empty());
  }
  auto& slot = rc::RECORDING_MANAGER();
  std::lock_guard lock(slot.lock);
  ASSERT_TRUE(slot.manager);
  std::vector<std::string> sources;
  for (const auto& device :
       {slot.manager->state()->get_microphone_device(), slot.manager->state()->get_system_device()})
    if (device) sources.push_back(device->to_text());
  EXPECT_EQ(sources, GetParam().sources_after);
  // After a failed restart the old microphone stream is already closed, so one stream runs
  // although the state still names two devices.
  EXPECT_EQ(slot.manager->active_streams(), GetParam().reported ? 1u : 2u);
}

// The two refused kinds answer false and leave both sources as they were, since a device of the
// wrong kind is treated like one that is not there.
INSTANTIATE_TEST_SUITE_P(
    Devices, Reconnect,
    ::testing::Values(
        ReconnectCase{
            "MicrophoneByNameAndKind", "Twin", "Microphone", true, {"Twin (input)", "Null Speaker (output)"}, false},
        ReconnectCase{
            "SystemAudioByNameAndKind", "Twin", "SystemAudio", true, {"Desk Mic (input)", "Twin (output)"}, false},
        ReconnectCase{"AnOutputIsNoMicrophone",
                      "Null Speaker",
                      "Microphone",
                      false,
                      {"Desk Mic (input)", "Null Speaker (output)"},
                      false},
        ReconnectCase{"AnInputIsNoSystemAudio",
                      "Desk Mic",
                      "SystemAudio",
                      false,
                      {"Desk Mic (input)", "Null Speaker (output)"},
                      false},
        // The state keeps naming its old microphone; only the system audio still records.
        ReconnectCase{"AFailedRestartKeepsTheOtherSource",
                      "Broken Mic",
                      "Microphone",
                      true,
                      {"Desk Mic (input)", "Null Speaker (output)"},
                      true}),
    [](const auto& info) { return info.param.name; });

// Polls until an event of `type` comes; every event polled on the way is kept, oldest first.
std::vector<Json> poll_until(RecordingTest& test, const std::string& type,
                             const std::function<app::CommandResult()>& poll) {
  std::vector<Json> polled;
  // The outcome of the wait is not returned. After 30 s without the event the caller gets what was
  // polled so far, so it has to check for an empty list and look at the last entry.
  wait_until(
      [&] {
        auto event = *poll();
        // Null means that no event is waiting; the poll goes on.
        if (event.is_null()) return false;
        polled.push_back(event);
        return event["type"] == type;
      },
      30s);
  (void)test;
  return polled;
}

TEST_F(RecordingTest, UnpluggedDeviceIsReportedAndHandedOutOnePollAtATime) {
  ASSERT_EQ(call("start_recording_with_devices_and_meeting", start_args("Desk Mic (input)", "Live Speaker (output)")),
            Json(nullptr));
  auto poll = [this] { return call("poll_audio_device_events"); };
  host_->unplug("Live Speaker");
  auto polled = poll_until(*this, "DeviceDisconnected", poll);
  ASSERT_FALSE(polled.empty());
  EXPECT_EQ(polled.back().dump(),
            R"j({"type":"DeviceDisconnected","device_name":"Live Speaker","device_type":"SystemAudio"})j");
  // Changes of the device list may be reported on the way, but nothing else may. Writing i + 1 <
  // size() leaves out the last entry without subtracting from an unsigned size.
  for (std::size_t i = 0; i + 1 < polled.size(); ++i) EXPECT_EQ(polled[i].dump(), R"j({"type":"DeviceListChanged"})j");

  // Plugging the device in again is reported to the page. The page then asks for the restart
  // itself, as the call below does.
  host_->plug("Live Speaker");
  polled = poll_until(*this, "DeviceReconnected", poll);
  ASSERT_FALSE(polled.empty());
  EXPECT_EQ(polled.back().dump(),
            R"j({"type":"DeviceReconnected","device_name":"Live Speaker","device_type":"SystemAudio"})j");
  EXPECT_EQ(call("attempt_device_reconnect", {{"deviceName", "Live Speaker"}, {"deviceType", "SystemAudio"}}),
            Json(true));
  auto& slot = rc::RECORDING_MANAGER();
  std::lock_guard lock(slot.lock);
  EXPECT_EQ(slot.manager->state()->get_microphone_device()->name, "Desk Mic");
  // Both sources record again, and the microphone was not touched by the loss of the speaker.
  EXPECT_EQ(slot.manager->active_streams(), 2u);
}

// ---- The transcript listener -------------------------------------------------------------------------------

TEST(TranscriptListener, KeepsOneSegmentPerSequenceAndIgnoresUnreadablePayloads) {
  // Owned here through a shared pointer; the expired weak pointer at the end of the test shows
  // that the listener itself does not need to own the saver.
  auto saver = std::make_shared<audio::storage::RecordingSaver>();
  audio::transcription::TranscriptUpdate update;
  update.text = "first";
  update.timestamp = "10:00:00";
  update.sequence_id = 7;
  update.audio_start_time = 1.5;
  update.audio_end_time = 2.5;
  update.duration = 1.0;
  update.speaker = "You";
  rc::on_transcript_update(saver, audio::transcription::to_json(update));
  auto other = update;
  other.sequence_id = 8;
  other.text = "second";
  // The speaker is optional, and its absence must survive the trip through JSON instead of
  // becoming an empty name.
  other.speaker.reset();
  rc::on_transcript_update(saver, audio::transcription::to_json(other));
  // Sends sequence 7 a second time with new text. The segment is replaced where it stands, so it
  // stays ahead of sequence 8 and the count stays at two.
  update.text = "first, corrected";
  rc::on_transcript_update(saver, audio::transcription::to_json(update));
  // Neither a bare string nor an object without the required keys may throw or add a segment.
  rc::on_transcript_update(saver, Json("not an update"));
  rc::on_transcript_update(saver, Json{{"text", "missing keys"}});

  auto segments = saver->get_transcript_segments();
  ASSERT_EQ(segments.size(), 2u);
  // The id is made from the sequence number, so a corrected segment keeps the id it had.
  EXPECT_EQ(segments[0].id, "seg_7");
  EXPECT_EQ(segments[0].text, "first, corrected");
  EXPECT_EQ(segments[0].display_time, "10:00:00");
  EXPECT_EQ(segments[0].speaker, "You");
  EXPECT_DOUBLE_EQ(segments[0].audio_start_time, 1.5);
  EXPECT_EQ(segments[1].text, "second");
  EXPECT_FALSE(segments[1].speaker.has_value());

  // The saver is destroyed at the end of the inner block, as when an update arrives after its
  // recording has gone.
  std::weak_ptr<audio::storage::RecordingSaver> gone;
  {
    auto dropped = std::make_shared<audio::storage::RecordingSaver>();
    gone = dropped;
  }
  rc::on_transcript_update(gone, audio::transcription::to_json(update));  // nothing left to write into
}

}  // namespace
}  // namespace recording_control_test
