// Imports through the real executable over its headless bridge: a spoken WAV made with espeak-ng, the real
// voice detector, the custom transcription endpoint on 127.0.0.1 (or the random-weight Whisper model), and the
// meeting found again through the meeting commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/child_process.h"
#include "core/hashing.h"
#include "core/utf8.h"
#include "fakes/download_host.h"
#include "fakes/gate.h"
#include "fakes/loopback_server.h"
#include "fakes/transcription_endpoint.h"
#include "fakes/ytdlp_stub.h"
#include "recording_road/road_app.h"
#include "recording_road/road_speech.h"
#include "whisper_engine/tiny_model.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using recording_road::RoadApp;

// Read in binary, so two files can be compared byte for byte. A file that cannot be opened gives
// an empty string, not an error.
std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The length by a second opinion, in seconds: -1 when ffprobe could not be run, and 0 from atof
// when its output is not a number.
double ffprobe_seconds(const fs::path& path) {
  auto out = core::run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                "default=noprint_wrappers=1:nokey=1", path.string()},
                               {}, 20s);
  return out ? std::atof(out->stdout_text.c_str()) : -1;
}

// Keys in iteration order. Json keeps them as written, so comparing with a list also checks the
// order in the answer or file.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// A folder file as it must be, with what differs from run to run masked: ids, wall-clock times, and the
// segments' audio times (the rows' times are checked against the script instead).
Json masked(Json value) {
  // A top-level key is masked where it exists and not added where it is missing, so a lacking key
  // still differs from the golden.
  for (const char* key : {"last_updated", "created_at", "completed_at"})
    if (value.contains(key)) value[key] = "<time>";
  if (value.contains("meeting_id")) value["meeting_id"] = "<id>";
  if (value.contains("segments"))
    for (auto& segment : value["segments"]) {
      // These assignments would create a missing key, which is why the import test compares
      // keys_of on the unmasked segments as well.
      segment["id"] = "<id>";
      segment["timestamp"] = "<time>";
      for (const char* key : {"audio_start_time", "audio_end_time", "duration"}) segment[key] = "<seconds>";
    }
  return value;
}
// Parsed from the source tree, so a changed golden takes effect without a copy step.
Json golden(const std::string& name) {
  std::ifstream in(std::string(PVLN_SOURCE_DIR) + "/tests/audio/import/goldens/" + name);
  return Json::parse(in);
}

// The first `count` characters of `phrase` said over and over.
std::string characters(std::string_view phrase, std::size_t count) {
  std::string said;
  // Goes on until the cut drops something, so said holds more than count characters. The bound is
  // in bytes: a UTF-8 character takes at most four, so count * 4 + 64 leaves room for any script.
  while (core::utf8::first_characters(said, count).size() == said.size() && said.size() < count * 4 + 64)
    said += phrase;
  return std::string(core::utf8::first_characters(said, count));
}
// 90 characters of three bytes each make 270 bytes, more than the 255 a file name may have.
const std::string kJapaneseTitle = characters("四半期の予算見直しと来年度の採用計画についての打ち合わせ", 90);

// What a title gave a meeting folder's name: the name without its "_YYYY-MM-DD_HH-MM" and the count a repeated
// title gets. Looking for "_20" alone took the hour 20 (UTC) for the date.
std::string title_part(const std::string& name) {
  // Anchored at the end, so digits inside a title are left alone: "Plan_2030_2024-05-06_20-15_2"
  // gives "Plan_2030". A name without the stamp comes back whole.
  static const std::regex stamp(R"(_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}(_[0-9]+)?$)");
  std::smatch found;
  return std::regex_search(name, found, stamp) ? name.substr(0, found.position(0)) : name;
}

// Every name in a folder, hidden ones too.
std::vector<std::string> names_in(const fs::path& folder) {
  // Sorted below because a directory is read in no fixed order. With the error code, a missing
  // folder gives an empty list instead of an exception.
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The messages of an import's fixed steps.
const std::set<std::string> kFixedSteps{
    "Creating meeting folder...", "Copying audio file...",        "Decoding audio file...",
    "Converting audio format...", "Detecting speech segments...", "Loading transcription engine...",
    "Creating meeting...",        "Writing transcript files...",  "Import complete"};

// Gives each test a scratch folder and the helpers to start the application, make spoken or silent
// audio, and wait for an import's end. A start command answers as soon as the job is accepted; the
// outcome comes later as an event, so the tests wait for the event and then for the slot to be
// free. Derived fixtures build on its SetUp and TearDown.
class ImportRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(testing_app::executable())) GTEST_SKIP() << "the executable is not built";
    // mkdtemp writes the final name into the string it is given, so the pattern must be a
    // modifiable buffer.
    std::string pattern = (fs::temp_directory_path() / "pvln-import-XXXXXX").string();
    work_ = ::mkdtemp(pattern.data());
  }
  // Runs after a skipped SetUp too, when work_ is still empty and there is nothing to remove.
  void TearDown() override {
    if (!work_.empty()) fs::remove_all(work_);
  }

  // Starts the application with the voice model from the test resources, then has it create an
  // empty database. A failure is recorded and the application returned all the same, since ASSERT
  // cannot be used in a function that returns a value.
  std::unique_ptr<RoadApp> launch() {
    auto app = std::make_unique<RoadApp>(std::map<std::string, std::string>{
        {"PARVOLEN_VAD_MODEL", std::string(PVLN_TEST_RESOURCES_DIR) + "/silero_vad_v5.onnx"}});
    auto launched = app->launch();
    EXPECT_TRUE(launched) << launched.error();
    auto fresh = app->call("initialize_fresh_database");
    EXPECT_TRUE(fresh) << fresh.error() << "\n" << app->log();
    return app;
  }
  // An ASSERT here ends this helper alone; the calling test goes on.
  void use_endpoint(RoadApp& app, const std::string& endpoint) {
    auto custom = app.call("api_save_custom_transcript_config", {{"endpoint", endpoint}, {"protocol", "openai"}});
    ASSERT_TRUE(custom) << custom.error();
  }
  // The three sentences of the talk, spoken on one track of `seconds`.
  recording_road::Script talk(double seconds) {
    // The sentences differ clearly in length, because the endpoint handlers that use the script
    // pick the answer by the length of the request.
    auto script = recording_road::make_script(
        work_,
        {{recording_road::Side::Local, "The budget review moves to Thursday afternoon."},
         {recording_road::Side::Local,
          "Marketing wants a shorter launch plan and a clear owner for each task before Friday."},
         {recording_road::Side::Local, "Thanks everyone."}},
        3.0, 6.0, seconds, 1.0);
    EXPECT_TRUE(script) << script.error();
    // An empty script marks a failure; callers check its lines before going on.
    return script ? *script : recording_road::Script{};
  }
  // A WAV of silence (digital zero) of `seconds` at 16 kHz.
  fs::path silence(double seconds) {
    // One fixed name, overwritten by -y: a second call in a test replaces the first file.
    const fs::path path = work_ / "silence.wav";
    auto done = core::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t",
                                   std::to_string(seconds), path.string()},
                                  {}, 30s);
    EXPECT_TRUE(done && done->exit_code == 0);
    return path;
  }
  // Gives an empty path when the call fails or the metadata has no folder_path.
  static fs::path folder_of(RoadApp& app, const Json& meeting_id) {
    auto metadata = app.call("api_get_meeting_metadata", {{"meetingId", meeting_id}});
    EXPECT_TRUE(metadata) << metadata.error();
    return metadata ? fs::path(metadata->value("folder_path", std::string())) : fs::path();
  }
  // Waits for the job's final event and for its slot to be free (what a link import downloaded is gone
  // by then); the event's name, or "" on time-out.
  static std::string outcome(RoadApp& app, std::chrono::seconds timeout = 120s) {
    // Looks through all events since the launch, the completion first, so it suits the first job
    // of an application. A test that runs several jobs asks final_event for the k-th one.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const char* name : {"import-complete", "import-error"}) {
        if (app.events().named(name).empty()) continue;
        // The final event can precede the release of the slot; a new start or a look for leftovers
        // made in between could still meet the old job.
        while (app.call("is_import_in_progress_command") == Json(true) && std::chrono::steady_clock::now() < deadline)
          app.events().wait_for("import-complete", 20ms);
        return name;
      }
      app.events().wait_for("import-complete", 200ms);
    }
    return "";
  }

  // The k-th (zero-based) final event of the jobs started so far, once the job's slot is free again.
  static std::optional<recording_road::Event> final_event(RoadApp& app, std::size_t k,
                                                          std::chrono::seconds timeout = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Both kinds count in order of arrival, so k = 1 is the second job's end whether the first one
    // completed or failed.
    auto finals = [&] {
      std::vector<recording_road::Event> out;
      for (auto& e : app.events().events())
        if (e.name == "import-complete" || e.name == "import-error") out.push_back(e);
      return out;
    };
    while (finals().size() <= k && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    while (app.call("is_import_in_progress_command") == Json(true) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    // Read again after the wait; nothing is returned when the k-th event did not come in time.
    auto out = finals();
    if (out.size() <= k) return std::nullopt;
    return out[k];
  }
  static fs::path recordings_of(RoadApp& app) {
    auto preferences = app.call("get_recording_preferences");
    EXPECT_TRUE(preferences) << preferences.error();
    return preferences ? fs::path(preferences->value("save_folder", std::string())) : fs::path();
  }
  // Defaults to the custom endpoint with no model and no language named, both sent as JSON null.
  static Json import_args(const fs::path& source, const std::string& title, const Json& provider = "customEndpoint",
                          const Json& model = nullptr) {
    return Json{{"sourcePath", source.string()},
                {"title", title},
                {"language", nullptr},
                {"model", model},
                {"provider", provider}};
  }

  fs::path work_;
};

TEST_F(ImportRoad, SpokenWavThroughTheCustomEndpointBecomesAMeetingWithFolderAndTranscript) {
  auto script = talk(40.0);
  ASSERT_FALSE(script.lines.empty());
  const fs::path source = work_ / "Team call.wav";
  fs::copy_file(script.local_track, source);
  // The answer depends on the script and the length of the request. The endpoint is declared
  // before the application, so at the end of the test the application is destroyed first and does
  // not lose its server while running.
  fakes::TranscriptionEndpoint endpoint([&](const fakes::TranscriptionEndpoint::Request& request) {
    return recording_road::heard(script, request.seconds());
  });
  auto app = launch();
  use_endpoint(*app, endpoint.endpoint());

  auto info = app->call("validate_audio_file_command", {{"path", source.string()}});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(keys_of(*info), (std::vector<std::string>{"path", "filename", "duration_seconds", "size_bytes", "format"}));
  // The name comes without its extension, which is reported separately as the format.
  EXPECT_EQ((*info)["filename"], "Team call");
  EXPECT_EQ((*info)["format"], "WAV");
  EXPECT_EQ((*info)["size_bytes"], fs::file_size(source));
  // ffprobe serves as the independent measure of the length.
  EXPECT_NEAR((*info)["duration_seconds"].get<double>(), ffprobe_seconds(source), 0.001);

  auto started = app->call("start_import_audio_command", {{"sourcePath", source.string()},
                                                          {"title", "Team call"},
                                                          {"language", nullptr},
                                                          {"model", "custom"},
                                                          {"provider", "customEndpoint"}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, (Json{{"message", "Import started"}}));
  ASSERT_EQ(outcome(*app), "import-complete") << app->log();

  const auto complete = app->events().named("import-complete").at(0).payload;
  EXPECT_EQ(keys_of(complete), (std::vector<std::string>{"duration_seconds", "meeting_id", "segments_count", "title"}));
  EXPECT_EQ(complete["title"], "Team call");
  EXPECT_EQ(complete["segments_count"], 3) << complete.dump() << "\n" << app->log();
  EXPECT_NEAR(complete["duration_seconds"].get<double>(), 40.0, 0.01);

  // The fixed steps in order, the steps of the three segments between 30 and 85, nothing falling.
  std::vector<int> fixed, segments, all;
  // Sorts the progress into fixed steps and segment steps. Messages that are neither still count
  // in the list of all values, which must not fall.
  for (const auto& e : app->events().named("import-progress")) {
    const int p = e.payload["progress_percentage"].get<int>();
    const std::string message = e.payload["message"];
    all.push_back(p);
    if (message.starts_with("Transcribing segment"))
      segments.push_back(p);
    else if (kFixedSteps.contains(message))
      fixed.push_back(p);
  }
  // Nine fixed steps: five of preparation up to 25, the engine at 30, then a gap up to 85 that the
  // segments fill.
  EXPECT_EQ(fixed, (std::vector<int>{5, 10, 15, 20, 25, 30, 85, 90, 100})) << app->log();
  // Three segments share 50 points from 30: 30 + 50 * 1 / 3 = 46 and 30 + 50 * 2 / 3 = 63, rounded
  // down.
  EXPECT_EQ(segments, (std::vector<int>{30, 46, 63}));
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_TRUE(app->events().named("import-warning").empty());

  // The meeting among the others, its folder and its rows.
  auto meetings = app->call("api_get_meetings");
  ASSERT_TRUE(meetings) << meetings.error();
  ASSERT_EQ(meetings->size(), 1u) << meetings->dump();
  EXPECT_EQ((*meetings)[0]["id"], complete["meeting_id"]);
  auto meeting = app->call("api_get_meeting", {{"meetingId", complete["meeting_id"]}});
  ASSERT_TRUE(meeting) << meeting.error();
  const fs::path folder = folder_of(*app, complete["meeting_id"]);
  // The original file is stored byte for byte under a fixed base name, not as the decoded audio.
  EXPECT_EQ(bytes_of(folder / "audio.wav"), bytes_of(source));
  const auto& rows = (*meeting)["transcripts"];
  // One row per spoken sentence, in the order spoken, so row i is held against line i of the
  // script.
  ASSERT_EQ(rows.size(), 3u) << meeting->dump();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["text"], script.lines[i].text);
    const double start = rows[i]["audio_start_time"].get<double>();
    // The detector's borders differ a little from the script's, hence one second of tolerance.
    EXPECT_NEAR(start, script.lines[i].start, 1.0) << "seconds, not milliseconds";
    EXPECT_NEAR(rows[i]["duration"].get<double>(), rows[i]["audio_end_time"].get<double>() - start, 1e-9);
  }

  // The folder files as the goldens have them, keys in their order; ids and times as the rows have them.
  const Json transcripts = Json::parse(bytes_of(folder / "transcripts.json"));
  // The masked fields are checked by the lines below instead, against the rows of the database and
  // with keys_of on the raw file.
  EXPECT_EQ(masked(transcripts), golden("transcripts.json")) << masked(transcripts).dump(2);
  EXPECT_EQ(keys_of(transcripts), keys_of(golden("transcripts.json")));
  ASSERT_EQ(transcripts["segments"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& segment = transcripts["segments"][i];
    EXPECT_EQ(keys_of(segment), keys_of(golden("transcripts.json")["segments"][i]));
    // File and database must carry the same ids, so a segment can be traced to its row.
    EXPECT_EQ(segment["id"], rows[i]["id"]);
    EXPECT_EQ(segment["audio_start_time"], rows[i]["audio_start_time"]);
    EXPECT_EQ(segment["audio_end_time"], rows[i]["audio_end_time"]);
  }
  const Json metadata = Json::parse(bytes_of(folder / "metadata.json"));
  EXPECT_EQ(masked(metadata), golden("metadata.json")) << masked(metadata).dump(2);
  EXPECT_EQ(keys_of(metadata), keys_of(golden("metadata.json")));
  EXPECT_EQ(metadata["meeting_id"], complete["meeting_id"]);
  // Both times are masked above, so their equality is checked here on the raw file.
  EXPECT_EQ(metadata["created_at"], metadata["completed_at"]);
  // One request per segment; the second transcription below brings the total to six.
  EXPECT_EQ(endpoint.requests().size(), 3u);
  EXPECT_EQ(app->call("is_import_in_progress_command"), Json(false));

  // Transcribed again, as a user would from the meeting page: the same folder, new rows.
  auto again = app->call("start_retranscription_command", {{"meetingId", complete["meeting_id"]},
                                                           {"meetingFolderPath", folder.string()},
                                                           {"language", "en"},
                                                           {"model", nullptr},
                                                           {"provider", "customEndpoint"}});
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(app->events().wait_for("retranscription-complete", 120s)) << app->log();
  EXPECT_EQ(app->events().named("retranscription-complete")[0].payload["segments_count"], 3);
  auto retranscribed = app->call("api_get_meeting", {{"meetingId", complete["meeting_id"]}});
  ASSERT_TRUE(retranscribed) << retranscribed.error();
  ASSERT_EQ((*retranscribed)["transcripts"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Rows are replaced and not updated in place, which shows in the ids.
    EXPECT_NE((*retranscribed)["transcripts"][i]["id"], rows[i]["id"]);
    EXPECT_EQ((*retranscribed)["transcripts"][i]["text"], script.lines[i].text);
  }
  EXPECT_EQ(endpoint.requests().size(), 6u);
}

TEST_F(ImportRoad, SecondStartIsRefusedAndCancelRemovesOnlyTheJobsFolder) {
  auto script = talk(30.0);
  ASSERT_FALSE(script.lines.empty());
  fakes::Gate gate;
  // While the gate is held, a request stops in pass() until release(). The counter is raised
  // before that, so the test can see that a request has arrived and is waiting.
  gate.hold();
  std::atomic<int> asked{0};
  fakes::TranscriptionEndpoint endpoint([&](const fakes::TranscriptionEndpoint::Request&) {
    ++asked;
    gate.pass();
    return std::string("words");
  });
  auto app = launch();
  use_endpoint(*app, endpoint.endpoint());
  const Json args{{"sourcePath", script.local_track.string()},
                  {"title", "Standup"},
                  {"language", nullptr},
                  {"model", nullptr},
                  {"provider", "customEndpoint"}};
  // A folder of the same name and minute made by an earlier import stays.
  auto earlier = app->call("start_import_audio_command", args);
  ASSERT_TRUE(earlier) << earlier.error();
  gate.release();
  ASSERT_EQ(outcome(*app), "import-complete") << app->log();
  const fs::path kept = folder_of(*app, app->events().named("import-complete").at(0).payload["meeting_id"]);
  ASSERT_TRUE(fs::exists(kept / "metadata.json"));

  gate.hold();
  // The first import's requests. The loop below ends when the second import's first request is in,
  // so the calls after it meet a job that is surely running.
  const int before = asked.load();
  auto started = app->call("start_import_audio_command", args);
  ASSERT_TRUE(started) << started.error();
  while (asked.load() == before) app->events().wait_for("import-error", 50ms);
  // call() puts the command's name before the error text; invoke(), used by later tests, gives the
  // text bare.
  EXPECT_EQ(app->call("start_import_audio_command", args).error(),
            "start_import_audio_command: Import already in progress");
  EXPECT_EQ(app->call("is_import_in_progress_command"), Json(true));
  // The cancel is accepted while the request is still held; the job ends with its event after the
  // gate opens.
  EXPECT_EQ(app->call("cancel_import_command"), Json(nullptr));
  gate.release();
  ASSERT_TRUE(app->events().wait_for("import-error", 60s)) << app->log();
  EXPECT_EQ(app->events().named("import-error").at(0).payload, (Json{{"error", "Import cancelled"}}));
  EXPECT_EQ(app->events().named("import-complete").size(), 1u);

  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(kept.parent_path())) folders.push_back(entry.path());
  EXPECT_EQ(folders, std::vector<fs::path>{kept}) << "the cancelled job's folder is gone, the earlier one kept";
  // The slot is empty again, so a cancel has nothing to act on and is an error.
  EXPECT_EQ(app->call("cancel_import_command").error(), "cancel_import_command: No import in progress");
  auto meetings = app->call("api_get_meetings");
  EXPECT_EQ(meetings->size(), 1u);
}

TEST_F(ImportRoad, SilenceMakesAnEmptyMeetingWithAWarningAndLoadsNoModel) {
  auto app = launch();
  fs::create_directories(app->data_dir() / "models");
  // The model is there to be loaded, so the log check below shows that silence kept it from being
  // loaded and not a missing file.
  whisper_engine_test::write_tiny_model(app->data_dir() / "models" / "ggml-tiny-import.bin");
  const fs::path source = silence(5.0);
  auto started = app->call("start_import_audio_command", {{"sourcePath", source.string()},
                                                          {"title", "Quiet"},
                                                          {"language", nullptr},
                                                          {"model", "tiny-import"},
                                                          {"provider", "whisper"}});
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(outcome(*app), "import-complete") << app->log();
  // Silence is a success with a warning: the job completes with no segments and still makes a
  // meeting.
  EXPECT_EQ(app->events().named("import-complete").at(0).payload["segments_count"], 0);
  ASSERT_EQ(app->events().named("import-warning").size(), 1u);
  EXPECT_EQ(app->events().named("import-warning")[0].payload,
            (Json{{"warning", "No speech detected in audio file"},
                  {"details",
                   "The file was imported successfully, but VAD did not detect any speech. The meeting was created "
                   "but contains no transcripts."}}));
  EXPECT_EQ(app->log().find("Loading Whisper model"), std::string::npos) << app->log();
  auto meeting =
      app->call("api_get_meeting", {{"meetingId", app->events().named("import-complete")[0].payload["meeting_id"]}});
  ASSERT_TRUE(meeting) << meeting.error();
  EXPECT_TRUE((*meeting)["transcripts"].empty());
}

TEST_F(ImportRoad, WhisperImportUnloadsTheModelAfterwards) {
  auto script = talk(30.0);
  ASSERT_FALSE(script.lines.empty());
  auto app = launch();
  fs::create_directories(app->data_dir() / "models");
  // The file ggml-tiny-import.bin is addressed by the model name tiny-import, without prefix and
  // extension.
  whisper_engine_test::write_tiny_model(app->data_dir() / "models" / "ggml-tiny-import.bin");
  auto started = app->call("start_import_audio_command", {{"sourcePath", script.local_track.string()},
                                                          {"title", "Local"},
                                                          {"language", "en"},
                                                          {"model", "tiny-import"},
                                                          {"provider", "whisper"}});
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(outcome(*app), "import-complete") << app->log();
  // The log shows that the model was loaded, without which the unloaded state below would prove
  // nothing.
  EXPECT_NE(app->log().find("Loading Whisper model 'tiny-import'"), std::string::npos) << app->log();
  EXPECT_EQ(app->call("whisper_is_model_loaded"), Json(false)) << app->log();
}

// A recording may be using the engine, so an import leaves its model loaded while one runs.
TEST_F(ImportRoad, DuringARecordingAWhisperImportLeavesTheModelLoaded) {
  // The recording needs an audio server. Where the environment demands one, its absence is a
  // failure; elsewhere the test is skipped.
  if (std::system("pactl info >/dev/null 2>&1") != 0) {
    if (std::getenv("PVLN_REQUIRE_PULSEAUDIO")) FAIL() << "the private PulseAudio daemon does not answer";
    GTEST_SKIP() << "no PulseAudio daemon (run inside scripts/with-services)";
  }
  auto script = talk(30.0);
  ASSERT_FALSE(script.lines.empty());
  // The live recording's own requests go here and get an empty text.
  fakes::TranscriptionEndpoint endpoint([](const fakes::TranscriptionEndpoint::Request&) { return std::string(); });
  auto app = launch();
  use_endpoint(*app, endpoint.endpoint());
  // The recording transcribes through the endpoint, so the Whisper model found loaded at the end
  // is the import's.
  ASSERT_TRUE(app->call("api_save_transcript_config", {{"provider", "customEndpoint"}, {"model", ""}}));
  fs::create_directories(app->data_dir() / "models");
  whisper_engine_test::write_tiny_model(app->data_dir() / "models" / "ggml-tiny-import.bin");
  // Both devices are only listened to.
  auto recording = app->call("start_recording_with_devices_and_meeting",
                             {{"micDeviceName", "Virtual Microphone (input)"},
                              {"systemDeviceName", "Virtual Speaker (output)"},
                              {"meetingName", "Live"}},
                             60s);
  ASSERT_TRUE(recording) << recording.error() << "\n" << app->log();
  auto started = app->call("start_import_audio_command", {{"sourcePath", script.local_track.string()},
                                                          {"title", "Beside"},
                                                          {"language", "en"},
                                                          {"model", "tiny-import"},
                                                          {"provider", "whisper"}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(outcome(*app), "import-complete") << app->log();
  // Asked while the recording still runs, since that is what keeps the model loaded.
  EXPECT_EQ(app->call("whisper_is_model_loaded"), Json(true)) << app->log();
  EXPECT_NE(app->log().find("Skipping model unload after batch: recording in progress"), std::string::npos);
  // The import can end before the recording has mixed its first 600 ms window, and a recording stopped before
  // then has no audio to keep; the system-audio track grows by a window at a time.
  const fs::path track = app->root() / "home" / "Videos" / "parvolen-log-recordings";
  const auto mixed = [&] {
    std::error_code ec;
    // file_size reports a failure as the largest value, which would pass the size check; the error
    // code is therefore looked at after it. A folder whose track is not there yet is passed over.
    for (const auto& entry : fs::directory_iterator(track, ec))
      if (entry.path().filename().string().starts_with("Live_") &&
          fs::file_size(entry.path() / "audio_system.wav", ec) > 8192 && !ec)
        return true;
    return false;
  };
  // Waits up to 60 s, in 600 steps of 100 ms.
  for (int i = 0; i < 600 && !mixed(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(mixed()) << app->log();
  auto stopped = app->invoke("stop_recording", {{"args", {{"save_path", (work_ / "r.wav").string()}}}}, 120s);
  EXPECT_EQ(stopped["ok"], true) << stopped.dump() << "\n" << app->log();
}

// Titles longer than a file name may be: the meeting keeps the whole title, its folder the most of it that
// fits in 255 bytes, cut between two characters, with the minute and, for the same title again, a count.
TEST_F(ImportRoad, ATitleInAnyScriptGetsAFolderWithinTheNameLimit) {
  auto script = talk(30.0);
  ASSERT_FALSE(script.lines.empty());
  const fs::path source = work_ / "call.wav";
  fs::copy_file(script.local_track, source);
  fakes::TranscriptionEndpoint endpoint([&](const fakes::TranscriptionEndpoint::Request& request) {
    return recording_road::heard(script, request.seconds());
  });
  auto app = launch();
  use_endpoint(*app, endpoint.endpoint());
  std::string families;
  // One family is four emoji of four bytes and three joiners of three, 25 bytes in all; twenty of
  // them make 500.
  for (int i = 0; i < 20; ++i) families += "👨‍👩‍👧‍👦";
  // The unit lets the test see a cut inside a piece: the kept part must be a multiple of it. The
  // mixed title has characters of one and two bytes, so its unit is 1 and the UTF-8 check does the
  // work.
  struct Title {
    std::string text;
    std::size_t unit;  // the bytes of its smallest whole piece
  };
  // The Japanese title comes twice, so its second folder meets a name already taken, unless the
  // minute has changed in between.
  const std::vector<Title> titles{
      {kJapaneseTitle, 3},
      {kJapaneseTitle, 3},
      {families, std::string("👨‍👩‍👧‍👦").size()},
      {characters("Квартальный обзор бюджета und die Übergabe an das Team für München ", 200), 1}};
  std::set<fs::path> folders;
  for (std::size_t k = 0; k < titles.size(); ++k) {
    const std::string& title = titles[k].text;
    ASSERT_TRUE(app->call("start_import_audio_command", import_args(source, title)));
    // One application runs all the imports, so the end of job k is the k-th final event.
    auto done = final_event(*app, k);
    ASSERT_TRUE(done) << app->log();
    ASSERT_EQ(done->name, "import-complete") << done->payload.dump() << "\n" << app->log();
    EXPECT_EQ(done->payload["title"], title);
    EXPECT_EQ(done->payload["segments_count"], 3);
    const fs::path folder = folder_of(*app, done->payload["meeting_id"]);
    const std::string name = folder.filename().string();
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_TRUE(core::utf8::is_valid(name)) << name;
    const std::string part = title_part(name);
    EXPECT_TRUE(title.starts_with(part)) << name;
    // Keeps the cut from taking more than needed. The stamp is 17 bytes, which leaves 238: 79
    // Japanese characters (237 bytes) or 9 families (225).
    EXPECT_GT(part.size(), 200u) << name;
    EXPECT_EQ(part.size() % titles[k].unit, 0u) << name;
    // A cut that falls behind a word must not leave a space before the stamp.
    EXPECT_FALSE(part.ends_with(' ')) << name;
    EXPECT_EQ(bytes_of(folder / "audio.wav"), bytes_of(source));
    // The full title lives in the metadata and the database; the folder's name alone is shortened.
    EXPECT_EQ(Json::parse(bytes_of(folder / "metadata.json"))["meeting_name"], title);
    folders.insert(folder);
  }
  EXPECT_EQ(folders.size(), titles.size()) << "the same title again gets a folder of its own";
  auto meetings = app->call("api_get_meetings");
  ASSERT_TRUE(meetings) << meetings.error();
  EXPECT_EQ(meetings->size(), titles.size());
}

// An import that fails once its copy is made, for lack of a model or of disk space: the error event, and
// nothing of the job left in the recordings folder, hidden or not; the user's file as it was. With space
// again, the next import completes.
TEST_F(ImportRoad, AnImportThatFailsAfterItsCopyLeavesNothingBehind) {
  auto script = talk(30.0);
  ASSERT_FALSE(script.lines.empty());
  const fs::path source = work_ / "Interview.wav";
  fs::copy_file(script.local_track, source);
  const std::string original = bytes_of(source);
  auto app = launch();
  const fs::path recordings = recordings_of(*app);

  ASSERT_TRUE(app->call("start_import_audio_command", import_args(source, "Interview", "whisper", "absent-model")));
  auto failed = final_event(*app, 0);
  ASSERT_TRUE(failed) << app->log();
  EXPECT_EQ(failed->name, "import-error") << failed->payload.dump();
  // The steps reported are what shows how far the job came.
  std::set<std::string> steps;
  for (const auto& e : app->events().named("import-progress")) steps.insert(e.payload.value("message", ""));
  EXPECT_TRUE(steps.contains("Copying audio file...") && steps.contains("Loading transcription engine..."))
      << "it failed after the copy and the voice detection";
  // names_in lists hidden entries too, so a half-made folder under a dotted name would show.
  EXPECT_EQ(names_in(recordings), std::vector<std::string>{}) << app->log();
  EXPECT_EQ(bytes_of(source), original);

  // The recordings folder on a file system with room for less than the copy.
  const fs::path small = work_ / "small";
  fs::create_directories(small);
  // Mounting needs root. Elsewhere the test ends as skipped here, with the part above already
  // checked.
  if (::geteuid() != 0 || std::system(("mount -t tmpfs -o size=256k tmpfs '" + small.string() + "'").c_str()) != 0)
    GTEST_SKIP() << "a small tmpfs cannot be mounted here";
  // Unmounts on the way out of the test, a failed ASSERT included, and before TearDown removes
  // work_ with the mount point in it.
  struct Unmount {
    fs::path path;
    ~Unmount() { (void)std::system(("umount '" + path.string() + "'").c_str()); }
  } unmount{small};
  // From here on the imports write to the small file system.
  ASSERT_TRUE(app->call("set_recordings_folder", {{"folder", small.string()}}));
  ASSERT_TRUE(app->call("start_import_audio_command", import_args(source, "Interview")));
  auto full = final_event(*app, 1);
  ASSERT_TRUE(full) << app->log();
  EXPECT_EQ(full->name, "import-error");
  // The system's own text for a full disk is passed on after the name of the step that met it.
  EXPECT_EQ(full->payload, (Json{{"error", "Failed to copy audio file: No space left on device"}}));
  EXPECT_EQ(names_in(small), std::vector<std::string>{});
  EXPECT_EQ(bytes_of(source), original);

  // Two seconds of 16 kHz mono silence are about 64 KB and fit into the 256 KB.
  ASSERT_TRUE(app->call("start_import_audio_command", import_args(silence(2.0), "Short")));
  auto fits = final_event(*app, 2);
  ASSERT_TRUE(fits) << app->log();
  EXPECT_EQ(fits->name, "import-complete") << fits->payload.dump();
  EXPECT_EQ(folder_of(*app, fits->payload["meeting_id"]).parent_path(), small);
  auto meetings = app->call("api_get_meetings");
  ASSERT_TRUE(meetings) << meetings.error();
  // Of three jobs the last alone made a meeting; the failed ones left no row.
  EXPECT_EQ(meetings->size(), 1u);
}

// The process ended with SIGKILL mid-import leaves the job's folder with its copy; the next start removes
// it, and leaves the meetings' folders and the user's file.
TEST_F(ImportRoad, AFolderAKilledImportLeftIsRemovedAtTheNextStart) {
  auto script = talk(30.0);
  ASSERT_FALSE(script.lines.empty());
  fakes::Gate gate;
  std::atomic<int> asked{0};
  fakes::TranscriptionEndpoint endpoint([&](const fakes::TranscriptionEndpoint::Request&) {
    ++asked;
    gate.pass();
    return std::string("words");
  });
  auto app = launch();
  use_endpoint(*app, endpoint.endpoint());
  const fs::path recordings = recordings_of(*app);
  // The gate is open at first, so this import runs through.
  ASSERT_TRUE(app->call("start_import_audio_command", import_args(script.local_track, "Kept")));
  auto kept = final_event(*app, 0);
  ASSERT_TRUE(kept && kept->name == "import-complete") << app->log();
  const fs::path kept_folder = folder_of(*app, kept->payload["meeting_id"]);

  gate.hold();
  ASSERT_TRUE(app->call("start_import_audio_command", import_args(script.local_track, "Interrupted")));
  // The talk has three segments, so the first import made three requests; the fourth is the second
  // job's, and it hangs at the gate.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (asked.load() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_GE(asked.load(), 4) << app->log();
  // Killed before the gate opens, so that the job cannot finish on its own and tidy up.
  app->kill();
  gate.release();
  const auto left = names_in(recordings);
  ASSERT_EQ(left.size(), 2u) << "the killed job's folder is there until the next start";

  // The second process works on the data of the first, or the meeting counted at the end would be
  // missing.
  ASSERT_TRUE(app->launch());
  const auto restarted = std::chrono::steady_clock::now();
  // The removal may come some time after launch() returns, hence the polling.
  while (names_in(recordings).size() > 1 && std::chrono::steady_clock::now() < restarted + 60s)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(names_in(recordings), std::vector<std::string>{kept_folder.filename().string()}) << app->log();
  EXPECT_TRUE(fs::exists(kept_folder / "audio.wav"));
  EXPECT_TRUE(fs::exists(script.local_track));
  auto meetings = app->call("api_get_meetings");
  ASSERT_TRUE(meetings) << meetings.error();
  EXPECT_EQ(meetings->size(), 1u);
}

TEST_F(ImportRoad, FileDialogOffersTheTenFormatsAndACancelIsNull) {
  auto script = talk(30.0);
  ASSERT_FALSE(script.lines.empty());
  auto app = launch();
  // Scripts the dialog's answers in order: the first call is cancelled, the second picks the file.
  app->shell(Json{{"file_dialog", Json::array({nullptr, Json::array({script.local_track.string()})})}});
  EXPECT_EQ(app->call("select_and_validate_audio_command"), Json(nullptr));
  auto chosen = app->call("select_and_validate_audio_command");
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ((*chosen)["path"], script.local_track.string());
  // The track that make_script wrote is called local, with its extension left off here.
  EXPECT_EQ((*chosen)["filename"], "local");
  const Json dialogs = app->shell()["dialogs"];
  ASSERT_EQ(dialogs.size(), 2u) << app->shell().dump();
  EXPECT_EQ(
      dialogs[0]["filters"],
      Json::parse(
          R"([{"name":"Audio Files","extensions":["mp4","m4a","wav","mp3","flac","ogg","aac","mkv","webm","wma"]}])"));
  EXPECT_EQ(dialogs[0]["title"], "");
}

// A meeting imported through the endpoint, then transcribed again by it in capitals.
class RetranscriptionRoad : public ImportRoad {
 protected:
  void SetUp() override {
    ImportRoad::SetUp();
    // GTEST_SKIP in the base returns from the base alone; without this check the set-up would go
    // on without a scratch folder.
    if (IsSkipped()) return;
    script_ = talk(30.0);
    ASSERT_FALSE(script_.lines.empty());
    endpoint_ = std::make_unique<fakes::TranscriptionEndpoint>([this](const fakes::TranscriptionEndpoint::Request& r) {
      // The gate comes first, so a test can hold the transcription while it cancels or starts
      // again.
      gate_.pass();
      std::string text = recording_road::heard(script_, r.seconds());
      // Capitals tell the second transcription from the first, as both hear the same audio.
      if (shout_) std::transform(text.begin(), text.end(), text.begin(), ::toupper);
      return text;
    });
    app_ = launch();
    use_endpoint(*app_, endpoint_->endpoint());
    auto started = app_->call("start_import_audio_command", {{"sourcePath", script_.local_track.string()},
                                                             {"title", "Review"},
                                                             {"language", nullptr},
                                                             {"model", nullptr},
                                                             {"provider", "customEndpoint"}});
    ASSERT_TRUE(started) << started.error();
    ASSERT_EQ(outcome(*app_), "import-complete") << app_->log();
    meeting_id_ = app_->events().named("import-complete")[0].payload["meeting_id"];
    folder_ = folder_of(*app_, meeting_id_);
    // Switched on after the import, whose rows therefore keep the text as spoken.
    shout_ = true;
  }
  Json rows() {
    auto meeting = app_->call("api_get_meeting", {{"meetingId", meeting_id_}});
    EXPECT_TRUE(meeting) << meeting.error();
    return meeting ? (*meeting)["transcripts"] : Json();
  }
  // Returns the raw answer with its ok, value and error fields, as some tests expect a refusal.
  Json start(const Json& provider, const std::string& folder) {
    return app_->invoke("start_retranscription_command", {{"meetingId", meeting_id_},
                                                          {"meetingFolderPath", folder},
                                                          {"language", "en"},
                                                          {"model", nullptr},
                                                          {"provider", provider}});
  }
  // Names the first final event found since the launch, or gives "" after 120 s; it suits one
  // re-transcription per test.
  std::string finish() {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const char* name : {"retranscription-complete", "retranscription-error"})
        if (!app_->events().named(name).empty()) return name;
      app_->events().wait_for("retranscription-complete", 200ms);
    }
    return "";
  }

  // The order of the members matters: they are destroyed from the last to the first, so the
  // application goes before the endpoint, and the endpoint before the script, gate and flag that
  // its handler uses.
  recording_road::Script script_;
  fakes::Gate gate_;
  // Set by the test and read by the endpoint's handler, hence atomic.
  std::atomic<bool> shout_{false};
  std::unique_ptr<fakes::TranscriptionEndpoint> endpoint_;
  std::unique_ptr<RoadApp> app_;
  std::string meeting_id_;
  fs::path folder_;
};

// The speakers a user named on the meeting page stay with what they said: a two-speaker meeting transcribed
// again keeps "You" and "Maria", in the rows and in the folder's transcript file.
TEST_F(RetranscriptionRoad, TheSpeakersTheUserNamedAreKept) {
  const Json before = rows();
  ASSERT_EQ(before.size(), 3u);
  // One name for the first sentence and another for the last two, so a wrong assignment shows.
  const std::vector<std::string> named = {"You", "Maria", "Maria"};
  Json updates = Json::array();
  // Each update is a pair of row id and name; the command answers with the number of rows changed.
  for (std::size_t i = 0; i < 3; ++i) updates.push_back(Json::array({before[i]["id"], named[i]}));
  auto labelled = app_->call("api_update_transcript_speakers", {{"updates", updates}});
  ASSERT_TRUE(labelled) << labelled.error();
  ASSERT_EQ(*labelled, Json(3));

  const Json answer = start("customEndpoint", folder_.string());
  ASSERT_TRUE(answer.value("ok", false)) << answer;
  ASSERT_EQ(finish(), "retranscription-complete") << app_->log();
  const Json after = rows();
  ASSERT_EQ(after.size(), 3u);
  std::vector<std::string> speakers, file_speakers;
  for (const auto& row : after) speakers.push_back(row.value("speaker", std::string("(none)")));
  // A re-transcription makes new rows, so the names have to be carried over from the old ones.
  EXPECT_EQ(speakers, named) << after.dump();
  const Json transcripts = Json::parse(bytes_of(folder_ / "transcripts.json"));
  for (const auto& segment : transcripts["segments"]) file_speakers.push_back(segment.value("speaker", std::string("(none)")));
  EXPECT_EQ(file_speakers, named);
}

TEST_F(RetranscriptionRoad, RowsAreReplacedWithNewIdsAndAForeignFolderStaysUntouched) {
  const Json before = rows();
  ASSERT_EQ(before.size(), 3u);
  // A folder the caller names in place of the meeting's own: it must not be read or written.
  const fs::path foreign = work_ / "foreign";
  fs::create_directories(foreign);
  // The folder holds an audio and a metadata file, so it would do for a job that went by the
  // caller's path.
  fs::copy_file(script_.local_track, foreign / "audio.wav");
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // job starts.
  std::ofstream(foreign / "metadata.json") << "{\"untouched\": true}";

  const Json answer = start("customEndpoint", foreign.string());
  ASSERT_EQ(answer["value"], (Json{{"meeting_id", meeting_id_}, {"message", "Retranscription started"}})) << answer;
  ASSERT_EQ(finish(), "retranscription-complete") << app_->log();
  const Json complete = app_->events().named("retranscription-complete")[0].payload;
  EXPECT_EQ(keys_of(complete),
            (std::vector<std::string>{"duration_seconds", "language", "meeting_id", "segments_count"}));
  EXPECT_EQ(complete["segments_count"], 3);
  EXPECT_EQ(complete["language"], "en");

  const Json after = rows();
  ASSERT_EQ(after.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(after[i]["id"], before[i]["id"]);
    std::string shouted = script_.lines[i].text;
    std::transform(shouted.begin(), shouted.end(), shouted.begin(), ::toupper);
    EXPECT_EQ(after[i]["text"], shouted);
    // No speaker had been named, so the key is left out rather than set to null.
    EXPECT_FALSE(after[i].contains("speaker"));
  }
  const Json transcripts = Json::parse(bytes_of(folder_ / "transcripts.json"));
  EXPECT_EQ(transcripts["segments"][0]["id"], after[0]["id"]);
  const Json metadata = Json::parse(bytes_of(folder_ / "metadata.json"));
  EXPECT_EQ(metadata["source"], "import") << "an existing file keeps its source";
  EXPECT_TRUE(metadata["retranscribed_at"].is_string());

  std::vector<int> percents;
  for (const auto& e : app_->events().named("retranscription-progress")) {
    EXPECT_EQ(e.payload["meeting_id"], meeting_id_);
    percents.push_back(e.payload["progress_percentage"].get<int>());
  }
  // Progress may repeat a value but not fall.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.front(), 5);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_EQ(bytes_of(foreign / "metadata.json"), "{\"untouched\": true}");
  // The caller's path is dropped with a note in the log, and the job goes on with the meeting's
  // own folder.
  EXPECT_NE(app_->log().find("Ignoring meetingFolderPath"), std::string::npos);
}

TEST_F(RetranscriptionRoad, ASecondStartIsRefusedAndACancelChangesNothing) {
  // Rows and both files are taken as they are before the start, to be compared whole at the end.
  const Json before = rows();
  const std::string transcripts = bytes_of(folder_ / "transcripts.json");
  const std::string metadata = bytes_of(folder_ / "metadata.json");
  gate_.hold();
  const auto asked = endpoint_->requests().size();
  ASSERT_TRUE(start("customEndpoint", folder_.string()).value("ok", false));
  EXPECT_EQ(start("customEndpoint", folder_.string())["error"], "Retranscription already in progress");
  EXPECT_EQ(app_->call("is_retranscription_in_progress_command"), Json(true));
  // Waits for the transcribing stage, so the cancel meets the segment loop and not the decoding
  // before it.
  while (app_->events().named("retranscription-progress").empty() ||
         app_->events().named("retranscription-progress").back().payload["stage"] != "transcribing")
    app_->events().wait_for("retranscription-error", 50ms);
  EXPECT_EQ(app_->call("cancel_retranscription_command"), Json(nullptr));
  gate_.release();
  ASSERT_EQ(finish(), "retranscription-error") << app_->log();
  EXPECT_EQ(app_->events().named("retranscription-error")[0].payload,
            (Json{{"meeting_id", meeting_id_}, {"error", "Retranscription cancelled"}}));
  // One request may have been under way when the cancel came; no further segment is sent after it.
  EXPECT_LE(endpoint_->requests().size(), asked + 1);
  // The ids are compared too: a cancelled run must not replace the rows.
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(bytes_of(folder_ / "transcripts.json"), transcripts);
  EXPECT_EQ(bytes_of(folder_ / "metadata.json"), metadata);
  EXPECT_EQ(app_->call("is_retranscription_in_progress_command"), Json(false));
  EXPECT_EQ(app_->invoke("cancel_retranscription_command")["error"], "No retranscription in progress");
}

TEST_F(RetranscriptionRoad, StoredParakeetWithoutAProviderAsksForWhisper) {
  auto saved = app_->call("api_save_transcript_config", {{"provider", "parakeet"}, {"model", "razed-azurar-pro-int8"}});
  ASSERT_TRUE(saved) << saved.error();
  // The start itself is accepted; the stored provider is looked at inside the job, so the refusal
  // comes as an event.
  ASSERT_TRUE(start(nullptr, folder_.string()).value("ok", false));
  ASSERT_EQ(finish(), "retranscription-error") << app_->log();
  EXPECT_EQ(app_->events().named("retranscription-error")[0].payload["error"],
            "Retranscription requires Whisper. Current provider 'parakeet' does not support retranscription with "
            "language selection.");
  EXPECT_EQ(rows().size(), 3u);
}

TEST_F(ImportRoad, RetranscribingSilenceKeepsTheOldTranscriptAndAnUnknownMeetingHasNoFolder) {
  auto app = launch();
  // No provider is named, and with silence no engine is needed either.
  auto started = app->call("start_import_audio_command", {{"sourcePath", silence(3.0).string()},
                                                          {"title", "Quiet"},
                                                          {"language", nullptr},
                                                          {"model", nullptr},
                                                          {"provider", nullptr}});
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(outcome(*app), "import-complete") << app->log();
  const Json id = app->events().named("import-complete")[0].payload["meeting_id"];
  // Two refusals in a row: one meeting with silent audio, one that does not exist. The caller's
  // /tmp helps neither, since the meeting's own folder is what counts.
  for (const Json& meeting : {id, Json("meeting-unknown")}) {
    // Errors pile up over both rounds, so the wait is for one more than before.
    const auto seen = app->events().named("retranscription-error").size();
    auto again = app->call("start_retranscription_command", {{"meetingId", meeting},
                                                             {"meetingFolderPath", "/tmp"},
                                                             {"language", nullptr},
                                                             {"model", nullptr},
                                                             {"provider", nullptr}});
    ASSERT_TRUE(again) << again.error();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (app->events().named("retranscription-error").size() == seen && std::chrono::steady_clock::now() < deadline)
      app->events().wait_for("retranscription-complete", 50ms);
    const auto errors = app->events().named("retranscription-error");
    ASSERT_EQ(errors.size(), seen + 1) << app->log();
    EXPECT_EQ(errors.back().payload["meeting_id"], meeting);
    // The slot may be freed after the event; the next start would be refused while it is taken.
    while (app->call("is_retranscription_in_progress_command") == Json(true))
      app->events().wait_for("retranscription-complete", 20ms);
  }
  const auto errors = app->events().named("retranscription-error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].payload["error"], "No speech detected in audio file");
  EXPECT_EQ(errors[1].payload["error"], "Meeting meeting-unknown has no folder_path");
}

// Links: web pages on 127.0.0.1 whose audio a stand-in for yt-dlp fetches with curl, as yt-dlp's generic
// extractor would; the stand-in itself comes from a release host with its checksum list, as the real one does.
// clang-format off
constexpr const char* kPageStub = R"stub(page=$(curl -sf "$link") || { echo "ERROR: Unable to download webpage: HTTP Error 404: Not Found" >&2; exit 1; }
title=$(printf '%s\n' "$page" | sed -n 's:.*<title>\(.*\)</title>.*:\1:p')
printf '%s%s\n' "$title_t" "$title"
[ -n "$skip" ] && exit 0
src=$(printf '%s\n' "$page" | sed -n 's:.*<audio src="\([^"]*\)".*:\1:p')
origin=$(printf '%s' "$link" | sed 's|^\(https*://[^/]*\).*|\1|')
ext=${src##*.}
printf '%s%s\n' "$progress" "  0.0%"
curl -sf -o "$out$ext" "$origin$src" || { echo "ERROR: unable to download audio" >&2; exit 1; }
printf '%s%s\n' "$progress" " 42.7%"
printf '%s%s\n' "$progress" "100.0%"
printf '%s%s\n' "$file_t" "$out$ext")stub";
// clang-format on

class LinkRoad : public ImportRoad {
 protected:
  void SetUp() override {
    ImportRoad::SetUp();
    if (IsSkipped()) return;
    if (!core::find_executable("curl")) GTEST_SKIP() << "curl is not installed";
    script_ = talk(30.0);
    ASSERT_FALSE(script_.lines.empty());
    const std::string tool = published_tool();
    // A fatal failure or a skip raised inside the helper does not return from here by itself.
    if (HasFatalFailure() || IsSkipped()) return;
    // A line as sha256sum prints it: digest, two spaces, file name. The downloaded tool is checked
    // against it, so it must be made from the bytes served below.
    release_.serve("/download/SHA2-256SUMS",
                   fakes::Served::bytes(core::hashing::to_hex(core::hashing::sha256(tool)) + "  yt-dlp_linux\n"));
    release_.serve("/download/yt-dlp_linux", fakes::Served::bytes(tool));
    const std::string audio = bytes_of(script_.local_track);
    // An AAC copy of the talk, for the page at /review.
    talk_m4a_ = work_ / "talk.m4a";
    auto encoded = core::run_process(
        {"ffmpeg", "-v", "error", "-y", "-i", script_.local_track.string(), "-c:a", "aac", talk_m4a_.string()}, {},
        60s);
    ASSERT_TRUE(encoded && encoded->exit_code == 0);
    const std::string m4a = bytes_of(talk_m4a_);
    // Each page names its audio by a path on this server, which the downloader follows. The
    // handlers hold copies of the audio, as the locals are gone when requests arrive.
    media_ = std::make_unique<fakes::LoopbackServer>([this, audio, m4a](httplib::Server& server) {
      auto page = [](const std::string& title, const std::string& src) {
        return "<html><head><title>" + title + "</title></head><body><audio src=\"" + src + "\"></audio></body></html>";
      };
      server.Get("/talk", [page](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Quarterly review", "/media/talk.wav"), "text/html");
      });
      server.Get("/slow", [page](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Slow talk", "/media/slow.wav"), "text/html");
      });
      // The character set is named because the title is not ASCII.
      server.Get("/japanese", [page](const httplib::Request&, httplib::Response& res) {
        res.set_content(page(characters(kJapaneseTitle, 80), "/media/talk.wav"), "text/html; charset=utf-8");
      });
      server.Get("/review", [page](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Quarterly review", "/media/talk.m4a"), "text/html");
      });
      server.Get("/media/talk.m4a",
                 [m4a](const httplib::Request&, httplib::Response& res) { res.set_content(m4a, "audio/mp4"); });
      server.Get("/media/talk.wav",
                 [audio](const httplib::Request&, httplib::Response& res) { res.set_content(audio, "audio/wav"); });
      // Stops before the first byte is sent, which keeps the downloader busy for as long as a test
      // holds the gate.
      server.Get("/media/slow.wav", [this, audio](const httplib::Request&, httplib::Response& res) {
        media_gate_.pass();
        res.set_content(audio, "audio/wav");
      });
    });
    endpoint_ = std::make_unique<fakes::TranscriptionEndpoint>(
        [this](const fakes::TranscriptionEndpoint::Request& r) { return recording_road::heard(script_, r.seconds()); });
    // The application's temporary files go here by TMPDIR, so left_in_temp sees what this one run
    // leaves behind.
    temp_ = work_ / "tmp";
    fs::create_directories(temp_);
    app_ = std::make_unique<RoadApp>(std::map<std::string, std::string>{
        {"PARVOLEN_VAD_MODEL", std::string(PVLN_TEST_RESOURCES_DIR) + "/silero_vad_v5.onnx"},
        {"PARVOLEN_YTDLP_RELEASE_URL", release_.url("/download")},
        {"TMPDIR", temp_.string()}});
    auto launched = app_->launch();
    ASSERT_TRUE(launched) << launched.error();
    ASSERT_TRUE(app_->call("initialize_fresh_database"));
    use_endpoint(*app_, endpoint_->endpoint());
  }
  void TearDown() override {
    // The gate is opened first, or a handler still waiting there could keep the server from
    // shutting down. The application goes before the server, and the scratch folder last.
    media_gate_.release();
    app_.reset();
    media_.reset();
    ImportRoad::TearDown();
  }
  // Without a title, the page's own title names the meeting.
  Json start(const std::string& url, const Json& title = nullptr) {
    return app_->invoke(
        "start_url_import_command",
        {{"url", url}, {"title", title}, {"language", nullptr}, {"model", nullptr}, {"provider", "customEndpoint"}});
  }
  std::vector<std::string> left_in_temp() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_))
      if (entry.path().filename().string().starts_with("parvolen-url-import-"))
        names.push_back(entry.path().filename().string());
    return names;
  }
  fs::path tool() const { return app_->data_dir() / "tools" / "yt-dlp" / "yt-dlp_linux"; }
  // What the release host publishes as "yt-dlp_linux": a stand-in that fetches pages and media with curl.
  virtual std::string published_tool() { return fakes::ytdlp_stub(kPageStub); }

  recording_road::Script script_;
  fs::path talk_m4a_;
  fakes::DownloadHost release_;
  fakes::Gate media_gate_;
  std::unique_ptr<fakes::LoopbackServer> media_;
  std::unique_ptr<fakes::TranscriptionEndpoint> endpoint_;
  fs::path temp_;
  std::unique_ptr<RoadApp> app_;
};

// The release publishes Debian's yt-dlp itself, so the provisioned tool is the real one: its generic
// extractor reads the page on 127.0.0.1 and downloads the audio it names.
class DebianLinkRoad : public LinkRoad {
 protected:
  // Called from the base's SetUp, by which time the object is complete, so this override is the
  // one that runs.
  std::string published_tool() override {
    const fs::path debian = "/usr/bin/yt-dlp";
    EXPECT_TRUE(fs::exists(debian)) << "yt-dlp is not installed (scripts/install-deps installs it)";
    // EXPECT is used above because the function returns a value; without the program an empty one
    // is published.
    return fs::exists(debian) ? bytes_of(debian) : std::string();
  }
};

TEST_F(DebianLinkRoad, TheTitleIsProposedAndTheLinkBecomesAMeeting) {
  EXPECT_EQ(app_->call("fetch_url_title_command", {{"url", "not a link"}}), Json(nullptr));
  EXPECT_TRUE(release_.requests().empty()) << "an invalid link prepares nothing";
  auto proposed = app_->call("fetch_url_title_command", {{"url", media_->url("/review")}}, 60s);
  ASSERT_TRUE(proposed && proposed->is_string()) << (proposed ? proposed->dump() : proposed.error()) << app_->log();
  EXPECT_TRUE(proposed->get<std::string>().starts_with("Quarterly review")) << *proposed;
  // One request for the checksum list and one for the tool, which is then kept in the data folder.
  EXPECT_EQ(release_.requests().size(), 2u);
  EXPECT_EQ(bytes_of(tool()), bytes_of("/usr/bin/yt-dlp"));
  // The tool may be run, read and written by its owner and by nobody else.
  EXPECT_EQ(fs::status(tool()).permissions() & fs::perms::all, fs::perms::owner_all);

  // The link is sent with blanks around it, which the command strips; no title is given, so the
  // page's is used.
  const Json started = start("  " + media_->url("/review") + " ");
  ASSERT_EQ(started["value"], (Json{{"message", "Import started"}})) << started;
  ASSERT_EQ(outcome(*app_), "import-complete") << app_->log();
  const Json complete = app_->events().named("import-complete").at(0).payload;
  EXPECT_EQ(complete["title"], *proposed) << "the page's title names the meeting";
  EXPECT_EQ(complete["segments_count"], 3) << app_->log();
  EXPECT_EQ(release_.requests().size(), 2u) << "a fresh tool is not looked up again";

  std::vector<std::pair<int, std::string>> downloading;
  std::vector<int> percents;
  for (const auto& e : app_->events().named("import-progress")) {
    percents.push_back(e.payload["progress_percentage"].get<int>());
    if (e.payload["stage"] == "downloading")
      downloading.emplace_back(e.payload["progress_percentage"].get<int>(), e.payload["message"]);
  }
  ASSERT_GE(downloading.size(), 3u);
  // The download takes the first 5 points of the scale, so 100% of it shows as 5 and the import's
  // own steps follow on without a fall.
  EXPECT_EQ(downloading[0], (std::pair<int, std::string>{0, "Preparing the downloader..."}));
  EXPECT_EQ(downloading[1], (std::pair<int, std::string>{0, "Downloading audio..."}));
  EXPECT_EQ(downloading.back(), (std::pair<int, std::string>{5, "Downloading audio... 100%"}));
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);

  auto meetings = app_->call("api_get_meetings");
  ASSERT_TRUE(meetings) << meetings.error();
  ASSERT_EQ(meetings->size(), 1u);
  EXPECT_EQ((*meetings)[0]["title"], *proposed);
  const fs::path folder = folder_of(*app_, complete["meeting_id"]);
  EXPECT_EQ(bytes_of(folder / "audio.m4a"), bytes_of(talk_m4a_)) << "the downloaded file, byte for byte";
  EXPECT_EQ(Json::parse(bytes_of(folder / "metadata.json"))["meeting_name"], *proposed);
  EXPECT_TRUE(left_in_temp().empty());
}

// The command line the stand-in was given: the link last, after "--", and the output in a fresh folder.
TEST_F(LinkRoad, TheDownloaderIsGivenTheLinkAfterADoubleDashAndAFolderOfItsOwn) {
  EXPECT_EQ(app_->call("fetch_url_title_command", {{"url", media_->url("/talk")}}), Json("Quarterly review"));
  ASSERT_EQ(start(media_->url("/talk"))["value"], (Json{{"message", "Import started"}}));
  ASSERT_EQ(outcome(*app_), "import-complete") << app_->log();
  EXPECT_EQ(app_->events().named("import-complete").at(0).payload["title"], "Quarterly review");
  EXPECT_TRUE(left_in_temp().empty());

  // The arguments read are those of the last run, the download, not those of the title query.
  std::vector<std::string> args;
  std::istringstream lines(bytes_of(tool().parent_path() / "last-args"));
  for (std::string line; std::getline(lines, line);) args.push_back(line);
  ASSERT_GE(args.size(), 2u);
  // After "--" a word is no longer read as an option, so a link that starts with a dash stays a
  // link.
  EXPECT_EQ(args[args.size() - 2], "--");
  EXPECT_EQ(args.back(), media_->url("/talk"));
  EXPECT_NE(std::find(args.begin(), args.end(), "--ffmpeg-location"), args.end());
  const auto output = std::find(args.begin(), args.end(), "-o");
  ASSERT_NE(output, args.end());
  const fs::path target = *(output + 1);
  EXPECT_EQ(target.parent_path().parent_path(), temp_);
  EXPECT_TRUE(target.parent_path().filename().string().starts_with("parvolen-url-import-")) << target;
  // yt-dlp replaces %(ext)s by the extension of what it downloaded.
  EXPECT_EQ(target.filename(), "audio.%(ext)s");
}

TEST_F(LinkRoad, LinksAreRefusedAFailedDownloadSaysWhyAndACancelStopsTheDownloader) {
  // The text of the k-th "import-error" (zero-based), once the slot is free again.
  auto error_number = [&](std::size_t k) -> std::string {
    // Errors are counted from the launch, so k goes up by one with each job of this test that
    // fails.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (app_->events().named("import-error").size() <= k && std::chrono::steady_clock::now() < deadline)
      app_->events().wait_for("import-complete", 20ms);
    while (app_->call("is_import_in_progress_command") == Json(true) && std::chrono::steady_clock::now() < deadline)
      app_->events().wait_for("import-complete", 20ms);
    const auto errors = app_->events().named("import-error");
    return errors.size() > k ? errors[k].payload.value("error", std::string()) : std::string("(none)");
  };
  // Refused in the answer to the command, with no job and no event: error_number(0) below is
  // therefore the first accepted start's.
  EXPECT_EQ(start("ftp://127.0.0.1/x.mp3")["error"], "Only http and https links are supported.");
  EXPECT_EQ(start("https://")["error"], "This is not a valid link.");

  // Without the checksum list the tool cannot be verified and is not installed.
  release_.serve("/download/SHA2-256SUMS", fakes::Served::missing());
  ASSERT_TRUE(start(media_->url("/talk")).value("ok", false));
  EXPECT_TRUE(error_number(0).starts_with("Could not download the link downloader: ")) << error_number(0);
  EXPECT_FALSE(fs::exists(tool()));
  const std::string stub = fakes::ytdlp_stub(kPageStub);
  // The list is put back, so the next start can fetch the tool and get as far as the link.
  release_.serve("/download/SHA2-256SUMS",
                 fakes::Served::bytes(core::hashing::to_hex(core::hashing::sha256(stub)) + "  yt-dlp_linux\n"));

  ASSERT_TRUE(start(media_->url("/gone")).value("ok", false));
  EXPECT_EQ(error_number(1), "Download failed: Unable to download webpage: HTTP Error 404: Not Found");

  media_gate_.hold();
  ASSERT_TRUE(start(media_->url("/slow"), "Slow one").value("ok", false));
  auto downloading = [&] {
    for (const auto& e : app_->events().named("import-progress"))
      if (e.payload["message"] == "Downloading audio... 0%") return true;
    return false;
  };
  const auto started = std::chrono::steady_clock::now();
  while (!downloading() && std::chrono::steady_clock::now() < started + 30s)
    app_->events().wait_for("import-complete", 20ms);
  ASSERT_TRUE(downloading()) << app_->log();
  EXPECT_EQ(start(media_->url("/talk"))["error"], "Import already in progress");
  EXPECT_EQ(start("a b")["error"], "The link must not contain spaces.") << "the link is judged first";
  EXPECT_EQ(app_->call("cancel_import_command"), Json(nullptr));
  // The gate is still held, so the end comes from stopping the downloader and not from a finished
  // download.
  EXPECT_EQ(error_number(2), "Import cancelled") << app_->log();
  EXPECT_TRUE(left_in_temp().empty());
  EXPECT_TRUE(app_->events().named("import-complete").empty());
  auto meetings = app_->call("api_get_meetings");
  EXPECT_TRUE(meetings && meetings->empty());
}

// A page whose title is 80 Japanese characters: the meeting is named by it whole, its folder by the most of
// it that fits in 255 bytes.
TEST_F(LinkRoad, APageTitledInJapaneseGetsAFolderWithinTheNameLimit) {
  const std::string title = characters(kJapaneseTitle, 80);
  ASSERT_EQ(start(media_->url("/japanese"))["value"], (Json{{"message", "Import started"}}));
  auto done = final_event(*app_, 0);
  ASSERT_TRUE(done) << app_->log();
  ASSERT_EQ(done->name, "import-complete") << done->payload.dump() << "\n" << app_->log();
  EXPECT_EQ(done->payload["title"], title);
  EXPECT_EQ(done->payload["segments_count"], 3);
  const fs::path folder = folder_of(*app_, done->payload["meeting_id"]);
  const std::string name = folder.filename().string();
  EXPECT_LE(name.size(), 255u) << name;
  EXPECT_TRUE(core::utf8::is_valid(name)) << name;
  EXPECT_TRUE(title.starts_with(title_part(name))) << name;
  // The stamp takes 17 of the 255 bytes and leaves 238; 79 characters of three bytes are 237, and
  // the 80th would make 240.
  EXPECT_EQ(title_part(name).size(), 237u) << "79 whole characters beside the minute";
  EXPECT_EQ(bytes_of(folder / "audio.wav"), bytes_of(script_.local_track));
  EXPECT_TRUE(left_in_temp().empty());
}

// A recordings folder on a drive that is gone is found before the downloader is fetched or the link read;
// once the drive is back, the same link imports into it.
TEST_F(LinkRoad, AnUnavailableRecordingsFolderIsFoundBeforeAnythingIsDownloaded) {
  const fs::path drive = work_ / "drive" / "recordings";
  fs::create_directories(drive);
  ASSERT_TRUE(app_->call("set_recordings_folder", {{"folder", drive.string()}}));
  // Takes the parent away as well, as when a mount point is gone.
  fs::remove_all(drive.parent_path());
  // The start is accepted; the folder is looked at inside the job.
  ASSERT_EQ(start(media_->url("/talk"))["value"], (Json{{"message", "Import started"}}));
  auto refused = final_event(*app_, 0);
  ASSERT_TRUE(refused) << app_->log();
  EXPECT_EQ(refused->name, "import-error");
  EXPECT_EQ(refused->payload,
            (Json{{"error", "Recordings folder is unavailable. Connect the drive or choose another folder: " +
                                drive.string()}}));
  EXPECT_TRUE(release_.requests().empty()) << "the downloader was not fetched";
  EXPECT_FALSE(fs::exists(tool()));
  EXPECT_TRUE(left_in_temp().empty());

  fs::create_directories(drive);
  ASSERT_EQ(start(media_->url("/talk"))["value"], (Json{{"message", "Import started"}}));
  // Index 1, as the refused job already gave the first final event.
  auto done = final_event(*app_, 1);
  ASSERT_TRUE(done) << app_->log();
  ASSERT_EQ(done->name, "import-complete") << done->payload.dump() << "\n" << app_->log();
  EXPECT_EQ(folder_of(*app_, done->payload["meeting_id"]).parent_path(), drive);
}

}  // namespace
