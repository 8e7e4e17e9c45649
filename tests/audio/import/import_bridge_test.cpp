// Imports through the real executable over its headless bridge: a spoken WAV made with espeak-ng, the real
// voice detector, the custom transcription endpoint on 127.0.0.1 (or the random-weight Whisper model), and the
// meeting found again through the meeting commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/child_process.h"
#include "fakes/gate.h"
#include "fakes/transcription_endpoint.h"
#include "recording_road/road_app.h"
#include "recording_road/road_speech.h"
#include "whisper_engine/tiny_model.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using recording_road::RoadApp;

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double ffprobe_seconds(const fs::path& path) {
  auto out = core::run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                "default=noprint_wrappers=1:nokey=1", path.string()},
                               {}, 20s);
  return out ? std::atof(out->stdout_text.c_str()) : -1;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

class ImportRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(testing_app::executable())) GTEST_SKIP() << "the executable is not built";
    std::string pattern = (fs::temp_directory_path() / "pvln-import-XXXXXX").string();
    work_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    if (!work_.empty()) fs::remove_all(work_);
  }

  std::unique_ptr<RoadApp> launch() {
    auto app = std::make_unique<RoadApp>(std::map<std::string, std::string>{
        {"PARVOLEN_VAD_MODEL", std::string(PVLN_TEST_RESOURCES_DIR) + "/silero_vad_v5.onnx"}});
    auto launched = app->launch();
    EXPECT_TRUE(launched) << launched.error();
    auto fresh = app->call("initialize_fresh_database");
    EXPECT_TRUE(fresh) << fresh.error() << "\n" << app->log();
    return app;
  }
  void use_endpoint(RoadApp& app, const std::string& endpoint) {
    auto custom = app.call("api_save_custom_transcript_config", {{"endpoint", endpoint}, {"protocol", "openai"}});
    ASSERT_TRUE(custom) << custom.error();
  }
  // The three sentences of the talk, spoken on one track of `seconds`.
  recording_road::Script talk(double seconds) {
    auto script = recording_road::make_script(
        work_,
        {{recording_road::Side::Local, "The budget review moves to Thursday afternoon."},
         {recording_road::Side::Local,
          "Marketing wants a shorter launch plan and a clear owner for each task before Friday."},
         {recording_road::Side::Local, "Thanks everyone."}},
        3.0, 6.0, seconds, 1.0);
    EXPECT_TRUE(script) << script.error();
    return script ? *script : recording_road::Script{};
  }
  // A WAV of silence (digital zero) of `seconds` at 16 kHz.
  fs::path silence(double seconds) {
    const fs::path path = work_ / "silence.wav";
    auto done = core::run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t",
                                   std::to_string(seconds), path.string()},
                                  {}, 30s);
    EXPECT_TRUE(done && done->exit_code == 0);
    return path;
  }
  static fs::path folder_of(RoadApp& app, const Json& meeting_id) {
    auto metadata = app.call("api_get_meeting_metadata", {{"meetingId", meeting_id}});
    EXPECT_TRUE(metadata) << metadata.error();
    return metadata ? fs::path(metadata->value("folder_path", std::string())) : fs::path();
  }
  // Waits for the job's final event; its name, or "" on time-out.
  static std::string outcome(RoadApp& app, std::chrono::seconds timeout = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const char* name : {"import-complete", "import-error"})
        if (!app.events().named(name).empty()) return name;
      app.events().wait_for("import-complete", 200ms);
    }
    return "";
  }

  fs::path work_;
};

TEST_F(ImportRoad, SpokenWavThroughTheCustomEndpointBecomesAMeetingWithFolderAndTranscript) {
  auto script = talk(40.0);
  ASSERT_FALSE(script.lines.empty());
  const fs::path source = work_ / "Team call.wav";
  fs::copy_file(script.local_track, source);
  fakes::TranscriptionEndpoint endpoint([&](const fakes::TranscriptionEndpoint::Request& request) {
    const auto* line = recording_road::line_by_length(script, request.seconds());
    return line ? line->text : std::string("?");
  });
  auto app = launch();
  use_endpoint(*app, endpoint.endpoint());

  auto info = app->call("validate_audio_file_command", {{"path", source.string()}});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(keys_of(*info), (std::vector<std::string>{"path", "filename", "duration_seconds", "size_bytes", "format"}));
  EXPECT_EQ((*info)["filename"], "Team call");
  EXPECT_EQ((*info)["format"], "WAV");
  EXPECT_EQ((*info)["size_bytes"], fs::file_size(source));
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

  // The fixed steps in order, the segment steps between 30 and 85 rising.
  std::vector<int> fixed;
  std::vector<int> all;
  for (const auto& e : app->events().named("import-progress")) {
    const int p = e.payload["progress_percentage"].get<int>();
    all.push_back(p);
    const std::string message = e.payload["message"];
    if (!message.starts_with("Transcribing segment") && !message.starts_with("Detecting speech segments...") &&
        e.payload["stage"] != "decoding" && e.payload["stage"] != "resampling")
      fixed.push_back(p);
    else if (message == "Detecting speech segments..." || message == "Decoding audio file..." ||
             message == "Converting audio format...")
      fixed.push_back(p);
  }
  EXPECT_EQ(fixed, (std::vector<int>{5, 10, 15, 20, 25, 30, 85, 90, 100}));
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
  EXPECT_EQ(bytes_of(folder / "audio.wav"), bytes_of(source));
  const auto& rows = (*meeting)["transcripts"];
  ASSERT_EQ(rows.size(), 3u) << meeting->dump();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["text"], script.lines[i].text);
    const double start = rows[i]["audio_start_time"].get<double>();
    EXPECT_NEAR(start, script.lines[i].start, 1.0) << "seconds, not milliseconds";
    EXPECT_NEAR(rows[i]["duration"].get<double>(), rows[i]["audio_end_time"].get<double>() - start, 1e-9);
  }

  const Json transcripts = Json::parse(bytes_of(folder / "transcripts.json"));
  EXPECT_EQ(keys_of(transcripts), (std::vector<std::string>{"last_updated", "segments", "total_segments", "version"}));
  ASSERT_EQ(transcripts["segments"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(transcripts["segments"][i]["id"], rows[i]["id"]);
    EXPECT_EQ(transcripts["segments"][i]["text"], rows[i]["text"]);
    EXPECT_EQ(transcripts["segments"][i]["sequence_id"], i);
  }
  Json metadata = Json::parse(bytes_of(folder / "metadata.json"));
  EXPECT_EQ(metadata["created_at"], metadata["completed_at"]);
  metadata["created_at"] = metadata["completed_at"] = "T";
  EXPECT_EQ(metadata, (Json{{"audio_file", "audio.wav"},
                            {"completed_at", "T"},
                            {"created_at", "T"},
                            {"duration_seconds", complete["duration_seconds"]},
                            {"meeting_id", complete["meeting_id"]},
                            {"meeting_name", "Team call"},
                            {"source", "import"},
                            {"status", "completed"},
                            {"transcript_file", "transcripts.json"},
                            {"version", "1.0"}}));
  EXPECT_EQ(endpoint.requests().size(), 3u);
  EXPECT_EQ(app->call("is_import_in_progress_command"), Json(false));
}

TEST_F(ImportRoad, SecondStartIsRefusedAndCancelRemovesOnlyTheJobsFolder) {
  auto script = talk(30.0);
  ASSERT_FALSE(script.lines.empty());
  fakes::Gate gate;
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
  const int before = asked.load();
  auto started = app->call("start_import_audio_command", args);
  ASSERT_TRUE(started) << started.error();
  while (asked.load() == before) app->events().wait_for("import-error", 50ms);
  EXPECT_EQ(app->call("start_import_audio_command", args).error(),
            "start_import_audio_command: Import already in progress");
  EXPECT_EQ(app->call("is_import_in_progress_command"), Json(true));
  EXPECT_EQ(app->call("cancel_import_command"), Json(nullptr));
  gate.release();
  ASSERT_TRUE(app->events().wait_for("import-error", 60s)) << app->log();
  EXPECT_EQ(app->events().named("import-error").at(0).payload, (Json{{"error", "Import cancelled"}}));
  EXPECT_EQ(app->events().named("import-complete").size(), 1u);

  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(kept.parent_path())) folders.push_back(entry.path());
  EXPECT_EQ(folders, std::vector<fs::path>{kept}) << "the cancelled job's folder is gone, the earlier one kept";
  EXPECT_EQ(app->call("cancel_import_command").error(), "cancel_import_command: No import in progress");
  auto meetings = app->call("api_get_meetings");
  EXPECT_EQ(meetings->size(), 1u);
}

TEST_F(ImportRoad, SilenceMakesAnEmptyMeetingWithAWarningAndLoadsNoModel) {
  auto app = launch();
  fs::create_directories(app->data_dir() / "models");
  whisper_engine_test::write_tiny_model(app->data_dir() / "models" / "ggml-tiny-import.bin");
  const fs::path source = silence(5.0);
  auto started = app->call("start_import_audio_command", {{"sourcePath", source.string()},
                                                          {"title", "Quiet"},
                                                          {"language", nullptr},
                                                          {"model", "tiny-import"},
                                                          {"provider", "whisper"}});
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(outcome(*app), "import-complete") << app->log();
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
  whisper_engine_test::write_tiny_model(app->data_dir() / "models" / "ggml-tiny-import.bin");
  auto started = app->call("start_import_audio_command", {{"sourcePath", script.local_track.string()},
                                                          {"title", "Local"},
                                                          {"language", "en"},
                                                          {"model", "tiny-import"},
                                                          {"provider", "whisper"}});
  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(outcome(*app), "import-complete") << app->log();
  EXPECT_NE(app->log().find("Loading Whisper model 'tiny-import'"), std::string::npos) << app->log();
  EXPECT_EQ(app->call("whisper_is_model_loaded"), Json(false)) << app->log();
}

TEST_F(ImportRoad, FileDialogOffersTheTenFormatsAndACancelIsNull) {
  auto script = talk(30.0);
  ASSERT_FALSE(script.lines.empty());
  auto app = launch();
  app->shell(Json{{"file_dialog", Json::array({nullptr, Json::array({script.local_track.string()})})}});
  EXPECT_EQ(app->call("select_and_validate_audio_command"), Json(nullptr));
  auto chosen = app->call("select_and_validate_audio_command");
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ((*chosen)["path"], script.local_track.string());
  EXPECT_EQ((*chosen)["filename"], "local");
  const Json dialogs = app->shell()["dialogs"];
  ASSERT_EQ(dialogs.size(), 2u) << app->shell().dump();
  EXPECT_EQ(
      dialogs[0]["filters"],
      Json::parse(
          R"([{"name":"Audio Files","extensions":["mp4","m4a","wav","mp3","flac","ogg","aac","mkv","webm","wma"]}])"));
  EXPECT_EQ(dialogs[0]["title"], "");
}

}  // namespace
