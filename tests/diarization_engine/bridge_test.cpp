// Speaker diarization through the real executable's headless bridge, as a new user meets it: switch it on,
// download the default model from the (loopback) download host, save a meeting whose folder holds tones
// made by sox, run the diarization and read the meeting back.
#include <gtest/gtest.h>

#include "audio/recording_road/road_app.h"
#include "core/child_process.h"
#include "database/manager.h"
#include "diarization_engine/fixture.h"
#include "fakes/download_host.h"

namespace {

namespace fs = std::filesystem;
using core::Json;
using fakes::Served;
using recording_road::RoadApp;
using namespace std::chrono_literals;

using diarization_test::kBundle;
using diarization_test::kPrimaryPath;

// Tones of five seconds each, in the given order of frequencies, as one 16 kHz WAV file.
void tones(const fs::path& file, const std::vector<int>& frequencies) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < frequencies.size(); ++i) {
    const auto part = file.parent_path() / ("part" + std::to_string(i) + ".wav");
    auto made = core::run_process({"sox", "-n", "-r", "16000", "-b", "16", "-c", "1", part.string(), "synth", "5",
                                   "sine", std::to_string(frequencies[i]), "vol", "0.5"},
                                  {}, 30s);
    ASSERT_TRUE(made && made->exit_code == 0);
    parts.push_back(part.string());
  }
  std::vector<std::string> join{"sox"};
  join.insert(join.end(), parts.begin(), parts.end());
  join.push_back(file.string());
  auto joined = core::run_process(join, {}, 30s);
  ASSERT_TRUE(joined && joined->exit_code == 0);
  for (const auto& part : parts) fs::remove(part);
}

Json segment(int index, double start, double end, const char* speaker) {
  return {{"id", std::to_string(index)}, {"text", "line " + std::to_string(index)},
          {"timestamp", "00:00"},        {"audio_start_time", start},
          {"audio_end_time", end},       {"speaker", speaker},
          {"is_partial", false}};
}

class DiarizationBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.serve(kPrimaryPath, Served::file(diarization_test::models_dir() / "sortformer.onnx"));
    app_ = std::make_unique<RoadApp>(
        std::map<std::string, std::string>{{"PARVOLEN_DIARIZATION_PRIMARY_HOST", host_.base_url()},
                                           {"PARVOLEN_DIARIZATION_HUB_HOST", host_.base_url() + "/hub"},
                                           {"PARVOLEN_DIARIZATION_RELEASES_HOST", host_.base_url()}});
    fs::create_directories(app_->data_dir());
    auto manager = database::DatabaseManager::new_from_data_dir(app_->data_dir());
    ASSERT_TRUE(manager) << manager.error().text();
    manager->cleanup();
  }
  void TearDown() override {
    if (app_) {
      EXPECT_EQ(app_->terminate(), 0) << app_->log();
    }
  }
  Json call(const std::string& command, const Json& args = Json::object(), std::chrono::seconds timeout = 60s) {
    auto answer = app_->call(command, args, timeout);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    return answer.value_or(Json("failed"));
  }
  // A saved meeting whose folder holds the tones as system audio (and something else as audio.wav).
  std::string save_meeting(const std::string& name, const std::vector<int>& frequencies, const Json& segments) {
    const fs::path folder = app_->root() / name;
    fs::create_directories(folder);
    tones(folder / "audio_system.wav", frequencies);
    tones(folder / "audio.wav", {1000});
    Json saved = call("api_save_transcript",
                      {{"meetingTitle", name}, {"transcripts", segments}, {"folderPath", folder.string()}});
    return saved.value("meeting_id", std::string());
  }
  std::vector<std::string> speakers(const std::string& meeting) {
    const Json read = call("api_get_meeting", {{"meetingId", meeting}});
    std::vector<std::string> out;
    for (const auto& s : read["transcripts"]) out.push_back(s.value("speaker", ""));
    return out;
  }

  fakes::DownloadHost host_;
  std::unique_ptr<RoadApp> app_;
};

TEST_F(DiarizationBridge, ANewUserDownloadsTheDefaultModelAndTheMeetingGetsItsSpeakers) {
  // A clustering bundle is installed beforehand, for the meeting that expects more speakers than 8.
  const fs::path bundle = app_->data_dir() / "models" / "diarization" / kBundle;
  fs::create_directories(bundle / "segmentation");
  fs::copy_file(diarization_test::models_dir() / "segmentation.onnx", bundle / "segmentation" / "model.onnx");
  fs::copy_file(diarization_test::models_dir() / "embedding.onnx", bundle / "embedding.onnx");
  ASSERT_TRUE(app_->launch()) << app_->log();

  EXPECT_EQ(call("diarization_is_enabled"), false);
  EXPECT_EQ(call("diarization_set_enabled", {{"enabled", true}}), nullptr);
  Json models = call("diarization_get_models");
  ASSERT_EQ(models.size(), 6u);
  EXPECT_EQ(models[0]["status"], (Json{{"kind", "missing"}}));
  EXPECT_EQ(call("diarization_download_model", {{"modelId", "nemotron-3-diarization"}}, 120s), nullptr);
  ASSERT_TRUE(app_->events().wait_for("diarization-model-download-complete", 10s));
  const auto progress = app_->events().named("diarization-model-download-progress");
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front().payload["progress"], 0);
  EXPECT_EQ(progress.back().payload["status"], "completed");
  EXPECT_EQ(call("diarization_get_models")[0]["status"], (Json{{"kind", "available"}}));

  // Low and high tones alternate on the remote side; the local line stays "You".
  const std::string meeting =
      save_meeting("Two voices", {300, 2500, 300, 2500},
                   {segment(0, 0.2, 1.0, "You"), segment(1, 0.5, 4.5, "Remote"), segment(2, 5.5, 9.5, "Remote"),
                    segment(3, 10.5, 14.5, "Remote"), segment(4, 15.5, 19.5, "Remote")});
  ASSERT_FALSE(meeting.empty());
  EXPECT_EQ(call("diarization_run_for_meeting", {{"meetingId", meeting}}, 120s), 4);
  ASSERT_TRUE(app_->events().wait_for("diarization-complete", 10s));
  std::vector<std::string> stages;
  for (const auto& e : app_->events().named("diarization-progress")) stages.push_back(e.payload.value("stage", ""));
  EXPECT_EQ(stages, (std::vector<std::string>{"decoding", "diarizing", "aligning"}));
  const Json complete = app_->events().named("diarization-complete").front().payload;
  EXPECT_EQ(complete.dump(), Json({{"meetingId", meeting}, {"speakerTurns", 4}, {"transcriptsUpdated", 4}}).dump());
  EXPECT_EQ(speakers(meeting), (std::vector<std::string>{"You", "Speaker A", "Speaker B", "Speaker A", "Speaker B"}));
  EXPECT_EQ(call("diarization_get_current_model"), "nemotron-3-diarization");

  // One voice and one participant: the remote lines carry the participant's name.
  const std::string solo =
      save_meeting("One voice", {300, 300}, {segment(0, 0.5, 4.5, "Remote"), segment(1, 5.5, 9.5, "Remote")});
  EXPECT_EQ(call("api_set_meeting_participants", {{"meetingId", solo}, {"participants", Json::array({"Ada"})}}),
            (Json{{"message", "Participants saved successfully"}}));
  EXPECT_EQ(call("diarization_run_for_meeting", {{"meetingId", solo}}, 120s), 2);
  EXPECT_EQ(speakers(solo), (std::vector<std::string>{"Ada", "Ada"}));

  // More speakers expected than the streaming model tracks: the installed bundle diarizes instead.
  const std::string many = save_meeting("Many voices", {300, 2500, 300, 2500},
                                        {segment(0, 0.5, 4.5, "Remote"), segment(1, 5.5, 9.5, "Remote"),
                                         segment(2, 10.5, 14.5, "Remote"), segment(3, 15.5, 19.5, "Remote")});
  EXPECT_GE(call("diarization_run_for_meeting", {{"meetingId", many}, {"numSpeakers", 9}}, 120s).get<int>(), 1);
  EXPECT_NE(app_->log().find("more than 'nemotron-3-diarization' can track; using '" + kBundle + "' instead"),
            std::string::npos);
  // Told to expect 9, the bundle splits the two voices into more clusters; every line still gets a speaker.
  for (const auto& label : speakers(many)) EXPECT_TRUE(label.starts_with("Speaker ") || label == "Remote") << label;

  // Switched off: nothing runs and nothing is announced.
  EXPECT_EQ(call("diarization_set_enabled", {{"enabled", false}}), nullptr);
  const auto before = app_->events().named("diarization-progress").size();
  EXPECT_EQ(call("diarization_run_for_meeting", {{"meetingId", meeting}}), 0);
  EXPECT_EQ(app_->events().named("diarization-progress").size(), before);
}

}  // namespace
