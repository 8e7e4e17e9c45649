// The whole road of a recording through the real executable, under the private PulseAudio daemon of
// scripts/with-services: a conversation of espeak-ng sentences is played into the default sink (the remote
// side, captured as system audio) and into a microphone of the test's own (the local side), while two
// applications record it for 60 s at once: one transcribing with the Whisper engine on a random-weight
// model, one with a custom transcription endpoint on 127.0.0.1 that answers the sentence of that length.
// And a recording whose folder is on a disk that fills up soon after the start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/child_process.h"
#include "fakes/small_disk.h"
#include "fakes/transcription_endpoint.h"
#include "recording_road/private_devices.h"
#include "recording_road/road_app.h"
#include "recording_road/road_devices.h"
#include "recording_road/road_speech.h"
#include "whisper_engine/tiny_model.h"

namespace recording_road {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kRecordingLength = 60s;
constexpr double kTrackSeconds = 52.0;
const std::string kSystemDevice = "Virtual Speaker (output)";

struct Variant {
  std::string meeting;
  std::unique_ptr<RoadApp> app;
  Clock::time_point started;
  std::vector<std::string> threads_before;
  Json stop_answer;
  int turn_pieces = 0;
};

// The line a segment (times on the tracks) overlaps most, allowing for the detector's padding.
const Line* best_line(const Script& script, double start, double end) {
  const Line* best = nullptr;
  double most = 0;
  for (const Line& line : script.lines) {
    const double overlap = std::min(end, line.end() + 1.0) - std::max(start, line.start - 0.5);
    if (overlap > most) {
      most = overlap;
      best = &line;
    }
  }
  return best;
}

// Segments at least this long hold most of a line rather than a piece cut off at a turn.
constexpr double kWholeLine = kTurnPiece + 0.4;

class RecordingRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("pactl info >/dev/null 2>&1") != 0) {
      if (std::getenv("PVLN_REQUIRE_PULSEAUDIO")) FAIL() << "the private PulseAudio daemon does not answer";
      GTEST_SKIP() << "no PulseAudio daemon (run inside scripts/with-services)";
    }
    if (!fs::exists(testing_app::executable())) GTEST_SKIP() << "the executable is not built";
    std::string pattern = (fs::temp_directory_path() / "pvln-road-XXXXXX").string();
    work_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    if (!work_.empty()) fs::remove_all(work_);
  }

  std::map<std::string, std::string> app_env() const {
    return {{"PARVOLEN_VAD_MODEL", std::string(PVLN_TEST_RESOURCES_DIR) + "/silero_vad_v5.onnx"}};
  }

  // A fresh database and the transcription settings of the variant.
  void configure_whisper(RoadApp& app) {
    auto fresh = app.call("initialize_fresh_database");
    ASSERT_TRUE(fresh) << fresh.error() << "\n" << app.log();
    fs::create_directories(app.data_dir() / "models");
    whisper_engine_test::write_tiny_model(app.data_dir() / "models" / "ggml-roadtest.bin");
    auto saved = app.call("api_save_transcript_config", {{"provider", "localWhisper"}, {"model", "roadtest"}});
    ASSERT_TRUE(saved) << saved.error();
  }
  void configure_endpoint(RoadApp& app, const std::string& endpoint) {
    auto fresh = app.call("initialize_fresh_database");
    ASSERT_TRUE(fresh) << fresh.error() << "\n" << app.log();
    auto custom = app.call("api_save_custom_transcript_config", {{"endpoint", endpoint}, {"protocol", "openai"}});
    ASSERT_TRUE(custom) << custom.error();
    auto saved = app.call("api_save_transcript_config", {{"provider", "customEndpoint"}, {"model", ""}});
    ASSERT_TRUE(saved) << saved.error();
    // Colleagues' names that "and a" and "in a" come within an edit of: the line that holds both is saved
    // as it was said.
    auto vocabulary = app.call("api_save_custom_vocabulary", {{"terms", Json::array({"Anna", "Nina"})}});
    ASSERT_TRUE(vocabulary) << vocabulary.error();
  }

  void start(Variant& variant, const PrivateMicrophone& mic) {
    variant.threads_before = thread_names(variant.app->pid());
    auto started = variant.app->call(
        "start_recording_with_devices_and_meeting",
        {{"micDeviceName", mic.device_name()}, {"systemDeviceName", kSystemDevice}, {"meetingName", variant.meeting}},
        60s);
    variant.started = Clock::now();
    ASSERT_TRUE(started) << started.error() << "\n" << variant.app->log();
    EXPECT_EQ(*started, Json(nullptr));
  }

  // What every variant leaves behind: the meeting folder with its four files, completed, and segments in
  // order whose speaker is the side that spoke at their time.
  fs::path check_folder(Variant& variant, double offset) {
    SCOPED_TRACE(variant.meeting);
    EXPECT_EQ(variant.stop_answer, (Json{{"ok", true}, {"value", nullptr}})) << variant.app->log();
    // The answer and the event travel on different connections.
    variant.app->events().wait_for("recording-stopped", 5s);
    auto stopped = variant.app->events().named("recording-stopped");
    EXPECT_EQ(stopped.size(), 1u);
    if (stopped.empty() || !stopped[0].payload["folder_path"].is_string()) {
      ADD_FAILURE() << "no meeting folder in recording-stopped\n" << variant.app->log();
      return {};
    }
    EXPECT_EQ(stopped[0].payload["meeting_name"], variant.meeting);
    const fs::path folder = stopped[0].payload["folder_path"].get<std::string>();
    for (const char* file : {"audio.mp4", "audio_system.wav", "transcripts.json", "metadata.json"}) {
      EXPECT_TRUE(fs::exists(folder / file)) << file;
      EXPECT_GT(fs::exists(folder / file) ? fs::file_size(folder / file) : 0, 0u) << file;
    }
    const double seconds = media_seconds(folder / "audio.mp4");
    EXPECT_NEAR(seconds, 60.0, 5.0) << "audio.mp4 lasts " << seconds << " s";

    const Json metadata = Json::parse(text_of(folder / "metadata.json"), nullptr, false);
    EXPECT_EQ(metadata.value("status", std::string()), "completed") << metadata.dump();
    const Json transcripts = Json::parse(text_of(folder / "transcripts.json"), nullptr, false);
    EXPECT_TRUE(transcripts.contains("segments") && transcripts["segments"].is_array()) << transcripts.dump();
    const Json segments = transcripts.value("segments", Json::array());
    EXPECT_EQ(transcripts.value("total_segments", -1), static_cast<int>(segments.size()));
    // Nothing transcribed while the stop drained the queue is missing from the file.
    EXPECT_EQ(segments.size(), variant.app->events().named("transcript-update").size());
    double previous_start = -1;
    std::uint64_t previous_sequence = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const Json& s = segments[i];
      const double start = s.value("audio_start_time", -1.0);
      EXPECT_GT(start, previous_start) << s.dump();
      if (i > 0) {
        EXPECT_GT(s.value("sequence_id", 0ull), previous_sequence) << s.dump();
      }
      previous_start = start;
      previous_sequence = s.value("sequence_id", 0ull);
      const double end = s.value("audio_end_time", start);
      const Line* line = best_line(*script_, start - offset, end - offset);
      if (!line) {
        ADD_FAILURE() << "a segment where nobody spoke: " << s.dump();
        continue;
      }
      const std::string speaker = s.value("speaker", std::string());
      if (end - start >= kWholeLine) {
        EXPECT_EQ(speaker, label(line->side)) << s.dump() << " during \"" << line->text << "\"";
      } else {
        // A piece cut off where the speaker changes: the mixer gives a mostly quiet window to the one who
        // spoke last, so the first moments of a turn may still carry the previous side's label.
        const Line* before = line == &script_->lines.front() ? nullptr : line - 1;
        EXPECT_TRUE(speaker == label(line->side) || (before && speaker == label(before->side)))
            << s.dump() << " during \"" << line->text << "\"";
        ++variant.turn_pieces;
      }
    }
    return folder;
  }

  // Every thread a recording started has ended once the stop has returned and the runtime's idle pool
  // threads have retired.
  static std::string key(const Variant& variant) {
    std::string k = variant.meeting;
    std::replace(k.begin(), k.end(), ' ', '_');
    return k;
  }
  void check_threads(Variant& variant) {
    SCOPED_TRACE(variant.meeting);
    std::vector<std::string> after;
    const auto deadline = Clock::now() + 15s;
    do {
      after = thread_names(variant.app->pid());
      if (after.size() <= variant.threads_before.size()) break;
      std::this_thread::sleep_for(250ms);
    } while (Clock::now() < deadline);
    auto join = [](const std::vector<std::string>& names) {
      std::string text;
      for (auto& n : names) text += n + " ";
      return text;
    };
    ::testing::Test::RecordProperty("threads_before_" + key(variant), static_cast<int>(variant.threads_before.size()));
    ::testing::Test::RecordProperty("threads_after_" + key(variant), static_cast<int>(after.size()));
    EXPECT_LE(after.size(), variant.threads_before.size())
        << "before: " << join(variant.threads_before) << "\nafter: " << join(after);
  }

  fs::path work_;
  std::optional<Script> script_;
};

TEST_F(RecordingRoad, SixtySecondsOfConversationEndInCompleteLabelledMeetingFolders) {
  PrivateMicrophone mic;
  ASSERT_TRUE(mic.ready()) << "cannot load the test microphone into the daemon";

  fakes::TranscriptionEndpoint endpoint(
      [this](const fakes::TranscriptionEndpoint::Request& request) { return heard(*script_, request.seconds(), ""); });
  Variant whisper{"Road Whisper", std::make_unique<RoadApp>(app_env())};
  Variant remote{"Road Endpoint", std::make_unique<RoadApp>(app_env())};
  for (Variant* v : {&whisper, &remote}) {
    auto launched = v->app->launch();
    ASSERT_TRUE(launched) << launched.error();
  }
  if (auto bound = whisper.app->call("is_recording"); !bound && bound.error().find("not found") != std::string::npos)
    GTEST_SKIP() << "the recording commands are not bound in this executable: " << bound.error();
  configure_whisper(*whisper.app);
  configure_endpoint(*remote.app, endpoint.endpoint());
  if (HasFatalFailure()) return;

  auto script = make_script(work_, meeting_sentences(), 2.0, 3.0, kTrackSeconds, kTurnPiece + kLengthSlack);
  ASSERT_TRUE(script) << script.error();
  script_ = std::move(*script);

  start(whisper, mic);
  start(remote, mic);
  if (HasFatalFailure()) return;

  // Both tracks start together, so their lines keep the script's timing relative to each other.
  auto local = core::ChildProcess::spawn({"paplay", "--device=" + mic.sink(), script_->local_track.string()});
  auto remote_side = core::ChildProcess::spawn({"paplay", "--device=pvln_speaker", script_->remote_track.string()});
  const auto playing = Clock::now();
  ASSERT_TRUE(local && remote_side) << "paplay did not start";
  EXPECT_EQ(local->wait_for(std::chrono::seconds(static_cast<int>(kTrackSeconds) + 15)), 0);
  EXPECT_EQ(remote_side->wait_for(15s), 0);
  std::this_thread::sleep_until(whisper.started + kRecordingLength);

  // Both stops at once: each waits for its own queue to drain.
  auto stop = [this](Variant& v) {
    return v.app->invoke("stop_recording", {{"args", {{"save_path", (v.app->root() / "saved" / "r.wav").string()}}}},
                         120s);
  };
  auto whisper_stop = std::async(std::launch::async, stop, std::ref(whisper));
  auto remote_stop = std::async(std::launch::async, stop, std::ref(remote));
  whisper.stop_answer = whisper_stop.get();
  remote.stop_answer = remote_stop.get();

  auto offset = [&](const Variant& v) { return std::chrono::duration<double>(playing - v.started).count(); };

  // Every segment went to the endpoint; its answers became the transcript, each line once, in the order
  // spoken, labelled by the side that said it (pieces cut off at a turn are answered with no text).
  const fs::path remote_folder = check_folder(remote, offset(remote));
  auto complete = remote.app->events().named("transcription-queue-complete");
  ASSERT_EQ(complete.size(), 1u);
  auto requests = endpoint.requests();
  std::string lengths;
  for (auto& r : requests) {
    lengths += std::to_string(r.seconds()) + " s, ";
    EXPECT_EQ(r.file_name, "audio.wav");
    EXPECT_EQ(r.file_content_type, "audio/wav");
    EXPECT_EQ(r.response_format, "json");
    EXPECT_FALSE(r.model || r.language || r.authorization);
  }
  EXPECT_EQ(complete[0].payload["total_chunks"], requests.size());
  EXPECT_GE(requests.size(), script_->lines.size());
  if (!remote_folder.empty()) {
    const Json segments = Json::parse(text_of(remote_folder / "transcripts.json"), nullptr, false)["segments"];
    std::vector<std::pair<std::string, std::string>> heard, spoken;
    for (auto& s : segments) heard.emplace_back(s.value("text", ""), s.value("speaker", ""));
    for (auto& line : script_->lines) spoken.emplace_back(line.text, label(line.side));
    EXPECT_EQ(heard, spoken) << "segment lengths sent: " << lengths;
  }
  EXPECT_EQ(remote.app->events().named("speech-detected").size(), 1u);
  EXPECT_TRUE(remote.app->events().named("transcript-chunk-loss-detected").empty());

  // The Whisper engine on random weights writes little or nothing, but it was handed every segment and
  // reported each one.
  check_folder(whisper, offset(whisper));
  auto whisper_complete = whisper.app->events().named("transcription-queue-complete");
  ASSERT_EQ(whisper_complete.size(), 1u);
  EXPECT_GE(whisper_complete[0].payload.value("total_chunks", 0u), script_->lines.size());
  EXPECT_EQ(whisper.app->events().named("transcription-progress").size(), whisper_complete[0].payload["total_chunks"]);
  EXPECT_TRUE(whisper.app->events().named("transcript-chunk-loss-detected").empty());
  EXPECT_TRUE(whisper.app->events().named("transcription-unavailable").empty());
  RecordProperty("turn_pieces_endpoint", remote.turn_pieces);
  RecordProperty("turn_pieces_whisper", whisper.turn_pieces);

  for (Variant* v : {&whisper, &remote}) {
    check_threads(*v);
    EXPECT_EQ(v->app->terminate(), 0) << v->meeting;
  }
}

// The recordings folder on a disk that is full a moment after the start and stays full: the user hears of
// it at once, the recording goes on, and the stop says what is missing instead of that all was saved.
TEST_F(RecordingRoad, AFullDiskIsToldWhileRecordingAndTheStopSaysWhatIsMissing) {
  fakes::SmallDisk disk(work_ / "disk", 8u << 20);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk here (needs the right to mount)";
  PrivateMicrophone mic;
  ASSERT_TRUE(mic.ready()) << "cannot load the test microphone into the daemon";
  fakes::TranscriptionEndpoint endpoint([](const fakes::TranscriptionEndpoint::Request&) { return std::string(); });
  Variant variant{"Road Full Disk", std::make_unique<RoadApp>(app_env())};
  RoadApp& app = *variant.app;
  auto launched = app.launch();
  ASSERT_TRUE(launched) << launched.error();
  if (auto bound = app.call("is_recording"); !bound && bound.error().find("not found") != std::string::npos)
    GTEST_SKIP() << "the recording commands are not bound in this executable: " << bound.error();
  configure_endpoint(app, endpoint.endpoint());
  if (HasFatalFailure()) return;
  auto preferences = app.call("get_recording_preferences");
  ASSERT_TRUE(preferences) << preferences.error();
  (*preferences)["save_folder"] = disk.path().string();
  auto saved = app.call("set_recording_preferences", {{"preferences", *preferences}});
  ASSERT_TRUE(saved) << saved.error();

  start(variant, mic);
  if (HasFatalFailure()) return;
  disk.fill(96 << 10);  // about three seconds of the system-audio track
  ASSERT_TRUE(app.events().wait_for("recording-error", 20s)) << app.log();
  const auto told = std::chrono::duration<double>(Clock::now() - variant.started).count();
  const Json error = app.events().named("recording-error").front().payload;
  // The system-audio track is the first to hear of it: it leaves the last room to the mix.
  EXPECT_TRUE(error.is_string() && error.get<std::string>().starts_with("Could not save ") &&
              (error.get<std::string>().find("No space left on device") != std::string::npos ||
               error.get<std::string>().find("The disk is nearly full") != std::string::npos) &&
              error.get<std::string>().ends_with("free some disk space to keep the rest."))
      << error.dump();
  EXPECT_LT(told, 15.0) << "told only after " << told << " s";
  // Past the first checkpoint, which finds no room either.
  std::this_thread::sleep_until(variant.started + 36s);
  EXPECT_EQ(app.call("is_recording").value_or(Json()), true) << "the recording did not go on";
  const Json stop =
      app.invoke("stop_recording", {{"args", {{"save_path", (app.root() / "saved" / "r.wav").string()}}}}, 120s);

  EXPECT_EQ(stop.value("ok", true), false) << stop.dump();
  const std::string answer = stop.value("error", std::string());
  EXPECT_TRUE(answer.starts_with("The recording stopped, but not all of it could be saved: ")) << answer;
  // What is missing: the system-audio track, which left the room to the mix, and whatever of the mix found none.
  EXPECT_NE(answer.find(" s of the system-audio track could not be written"), std::string::npos) << answer;
  ASSERT_TRUE(app.events().wait_for("recording-stopped", 5s)) << app.log();
  const Json stopped = app.events().named("recording-stopped").front().payload;
  EXPECT_TRUE(stopped["save_error"].is_string()) << stopped.dump();
  EXPECT_EQ(app.call("is_recording").value_or(Json()), false);

  // Both failures reached the notification centre; no "stopped and saved" did.
  std::vector<std::string> bodies;
  for (const Json& n : app.shell().value("notifications", Json::array())) bodies.push_back(n.value("body", ""));
  EXPECT_TRUE(std::ranges::any_of(bodies, [&](auto& b) { return b == error.get<std::string>(); }))
      << app.shell().dump();
  EXPECT_TRUE(std::ranges::any_of(bodies, [](auto& b) { return b.find("not all of it could be saved") != b.npos; }))
      << app.shell().dump();

  // The meeting's folder says what it holds: metadata marked incomplete, and a system-audio track whose
  // header describes the samples on disk.
  ASSERT_TRUE(stopped["folder_path"].is_string()) << stopped.dump();
  const fs::path folder = stopped["folder_path"].get<std::string>();
  const Json metadata = Json::parse(text_of(folder / "metadata.json"), nullptr, false);
  EXPECT_EQ(metadata.value("status", std::string()), "incomplete") << metadata.dump();
  const fs::path track = folder / "audio_system.wav";
  ASSERT_TRUE(fs::exists(track));
  const double seconds = media_seconds(track);
  const double expected = (static_cast<double>(fs::file_size(track)) - 44.0) / 32000.0;
  EXPECT_NEAR(seconds, expected, 0.05) << "audio_system.wav lasts " << seconds << " s";
  EXPECT_EQ(app.terminate(), 0);
}

// The fake endpoint answers by length alone: over the road's spoken lengths, a piece cut off at a turn is never
// taken for a line, and a whole line's segment (padded, up to its slack longer) or one whose start a turn took is.
TEST(RoadScript, PiecesCutAtATurnAreNoLineAndWholeLinesAreTheirOwn) {
  Script script;
  for (double seconds : {1.89, 3.80, 6.88, 9.63})
    script.lines.push_back({Side::Remote, "line of " + std::to_string(seconds), 0, seconds});
  for (double piece = 0.05; piece <= kTurnPiece; piece += 0.05)
    EXPECT_EQ(line_by_length(script, piece), nullptr) << piece << " s";
  for (const Line& line : script.lines) {
    for (double slack = 0; slack <= kLengthSlack; slack += 0.05)
      EXPECT_EQ(line_by_length(script, line.seconds + kSegmentPadding + slack), &line) << line.text << " +" << slack;
    if (&line != &script.lines.front()) {
      EXPECT_EQ(line_by_length(script, line.seconds + kSegmentPadding - kTurnPiece + 0.01), &line) << line.text;
    }
  }
}

}  // namespace
}  // namespace recording_road
