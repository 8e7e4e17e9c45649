// A recording's two tracks through the real executable under the private PulseAudio daemon of
// scripts/with-services, when the process is killed (kill -9) during the recording and when the recordings
// folder is a small disk. Noise is played into a speaker of the test's own, so the mix is as heavy as speech.
// PVLN_CRASH_SECONDS (a list such as "12,41,70") and PVLN_SMALL_DISK_SECONDS lengthen the recordings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.h"
#include "fakes/small_disk.h"
#include "fakes/transcription_endpoint.h"
#include "recording_road/private_devices.h"
#include "recording_road/road_app.h"

namespace recording_road {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<double> seconds_list(const char* variable, std::vector<double> fallback) {
  const char* value = std::getenv(variable);
  if (!value || !*value) return fallback;
  std::vector<double> list;
  std::stringstream in(value);
  for (std::string item; std::getline(in, item, ',');)
    if (std::atof(item.c_str()) > 0) list.push_back(std::atof(item.c_str()));
  return list.empty() ? fallback : list;
}

double media_seconds(const fs::path& file) {
  const std::string text = shell_out({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                      "default=noprint_wrappers=1:nokey=1", file.string()});
  return text.empty() ? -1 : std::atof(text.c_str());
}

// The meeting folder a recording made under the application's HOME or the given folder.
fs::path meeting_folder_in(const fs::path& under) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(under, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename() == "metadata.json") return it->path().parent_path();
  return {};
}

class StorageRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("pactl info >/dev/null 2>&1") != 0) {
      if (std::getenv("PVLN_REQUIRE_PULSEAUDIO")) FAIL() << "the private PulseAudio daemon does not answer";
      GTEST_SKIP() << "no PulseAudio daemon (run inside scripts/with-services)";
    }
    if (!fs::exists(testing_app::executable())) GTEST_SKIP() << "the executable is not built";
    std::string pattern = (fs::temp_directory_path() / "pvln-storage-road-XXXXXX").string();
    work_ = ::mkdtemp(pattern.data());
    const std::string tag = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mic_ = std::make_unique<PrivateMicrophone>(tag.substr(0, 6));
    speaker_ = std::make_unique<PrivateSpeaker>(tag.substr(0, 6));
    ASSERT_TRUE(mic_->ready() && speaker_->ready()) << "cannot load the test's devices into the daemon";
    const fs::path noise = work_ / "noise.wav";
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 '" + noise.string() + "' synth 400 pinknoise vol 0.4").c_str()),
              0);
    core::ProcessOptions quiet;
    quiet.capture_stdout = false;
    auto player = core::ChildProcess::spawn({"paplay", "--device=" + speaker_->sink(), noise.string()}, quiet);
    ASSERT_TRUE(player.has_value()) << player.error();
    player_.emplace(std::move(*player));
  }
  void TearDown() override {
    player_.reset();
    speaker_.reset();
    mic_.reset();
    if (!work_.empty()) fs::remove_all(work_);
  }

  std::unique_ptr<RoadApp> launch(const fakes::TranscriptionEndpoint& endpoint) {
    auto app = std::make_unique<RoadApp>(std::map<std::string, std::string>{
        {"PARVOLEN_VAD_MODEL", std::string(PVLN_TEST_RESOURCES_DIR) + "/silero_vad_v5.onnx"}});
    auto launched = app->launch();
    EXPECT_TRUE(launched) << launched.error();
    if (!launched) return nullptr;
    for (auto [command, args] : std::initializer_list<std::pair<const char*, Json>>{
             {"initialize_fresh_database", Json::object()},
             {"api_save_custom_transcript_config", {{"endpoint", endpoint.endpoint()}, {"protocol", "openai"}}},
             {"api_save_transcript_config", {{"provider", "customEndpoint"}, {"model", ""}}}}) {
      auto answer = app->call(command, args);
      EXPECT_TRUE(answer) << command << ": " << answer.error() << "\n" << app->log();
      if (!answer) return nullptr;
    }
    return app;
  }
  std::expected<Json, std::string> start(RoadApp& app, const std::string& meeting) {
    return app.call("start_recording_with_devices_and_meeting",
                    {{"micDeviceName", mic_->device_name()},
                     {"systemDeviceName", speaker_->device_name()},
                     {"meetingName", meeting}},
                    60s);
  }

  fs::path work_;
  std::unique_ptr<PrivateMicrophone> mic_;
  std::unique_ptr<PrivateSpeaker> speaker_;
  std::optional<core::ChildProcess> player_;
};

// Killed at each of the given moments of a recording, the next start's recovery gives back "audio.mp4" and
// "audio_system.wav" with every second recorded before the kill; the track already plays before recovery.
TEST_F(StorageRoad, AKilledRecordingGivesBackBothTracksWithTheirLength) {
  fakes::TranscriptionEndpoint endpoint([](const fakes::TranscriptionEndpoint::Request&) { return std::string(); });
  struct Run {
    double kill_at;
    std::unique_ptr<RoadApp> app;
    Clock::time_point asked, started;  // the start command sent and answered; the capture begins between
    double least = 0, most = 0;        // seconds recorded by the kill
  };
  std::vector<Run> runs;
  for (double at : seconds_list("PVLN_CRASH_SECONDS", {12, 41})) {
    Run run{at, launch(endpoint), {}, {}, 0, 0};
    ASSERT_TRUE(run.app);
    run.asked = Clock::now();
    auto started = start(*run.app, "Killed at " + std::to_string(static_cast<int>(at)) + " s");
    run.started = Clock::now();
    ASSERT_TRUE(started) << started.error() << "\n" << run.app->log();
    runs.push_back(std::move(run));
  }
  // All record at once: the test lasts the longest recording, not their sum.
  for (Run& run : runs) {
    std::this_thread::sleep_until(run.started + std::chrono::duration<double>(run.kill_at));
    const auto killed = Clock::now();
    run.app->kill();
    run.least = std::chrono::duration<double>(killed - run.started).count();
    run.most = std::chrono::duration<double>(Clock::now() - run.asked).count();
  }
  for (Run& run : runs) {
    SCOPED_TRACE("killed after " + std::to_string(run.least) + " to " + std::to_string(run.most) + " s");
    const fs::path folder = meeting_folder_in(run.app->root());
    ASSERT_FALSE(folder.empty()) << run.app->log();
    // The capture starts while the command runs and stops at the kill; the last block may be unwritten, and the
    // first moments go to opening the devices.
    const double low = run.least - 2.5, high = run.most + 0.7;
    const double track_as_left = media_seconds(folder / "audio_system.wav");
    EXPECT_GE(track_as_left, low) << "the track plays as the kill left it";
    EXPECT_LE(track_as_left, high);

    ASSERT_TRUE(run.app->launch()) << run.app->log();
    auto has = run.app->call("has_audio_checkpoints", {{"meetingFolder", folder.string()}});
    ASSERT_TRUE(has) << has.error();
    EXPECT_EQ(*has, true);
    auto recovered = run.app->call("recover_audio_from_checkpoints",
                                   {{"meetingFolder", folder.string()}, {"sampleRate", 48000}}, 120s);
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_EQ((*recovered)["status"], "success") << recovered->dump();
    const double mix = media_seconds(folder / "audio.mp4");
    const double track = media_seconds(folder / "audio_system.wav");
    EXPECT_GE(mix, low) << recovered->dump();
    EXPECT_LE(mix, high);
    EXPECT_GE(track, low);
    EXPECT_LE(track, high);
    EXPECT_NEAR(mix, track, 1.0) << "both tracks end where the kill was";
    ::testing::Test::RecordProperty("mix_seconds_" + std::to_string(static_cast<int>(run.kill_at)),
                                    std::to_string(mix));
    ::testing::Test::RecordProperty("system_seconds_" + std::to_string(static_cast<int>(run.kill_at)),
                                    std::to_string(track));
    auto cleaned = run.app->call("cleanup_checkpoints", {{"meetingFolder", folder.string()}});
    EXPECT_TRUE(cleaned) << cleaned.error();
    EXPECT_FALSE(fs::exists(folder / ".checkpoints"));
    EXPECT_EQ(run.app->terminate(), 0);
  }
}

// A recordings folder of 1.2 MB, far smaller than a minute of the two tracks: the system-audio track yields
// and says so, the mix keeps its first checkpoint (and every one the track can make room for), and the stop
// says what is missing.
TEST_F(StorageRoad, ASmallRecordingsFolderKeepsTheMixFirst) {
  fakes::SmallDisk disk(work_ / "disk", 1'200'000);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small disk here (needs the right to mount)";
  fakes::TranscriptionEndpoint endpoint([](const fakes::TranscriptionEndpoint::Request&) { return std::string(); });
  auto app = launch(endpoint);
  ASSERT_TRUE(app);
  auto preferences = app->call("get_recording_preferences");
  ASSERT_TRUE(preferences) << preferences.error();
  (*preferences)["save_folder"] = disk.path().string();
  ASSERT_TRUE(app->call("set_recording_preferences", {{"preferences", *preferences}}));

  const double length = seconds_list("PVLN_SMALL_DISK_SECONDS", {36}).front();
  auto started = start(*app, "Small disk");
  const auto began = Clock::now();
  ASSERT_TRUE(started) << started.error() << "\n" << app->log();
  ASSERT_TRUE(app->events().wait_for("recording-error", 30s)) << app->log();
  const Json told = app->events().named("recording-error").front().payload;
  EXPECT_EQ(told,
            "Could not save the system-audio track: The disk is nearly full; what room is left is kept for "
            "the recording's audio. The recording goes on; free some disk space to keep the rest.");
  std::this_thread::sleep_until(began + std::chrono::duration<double>(length));
  EXPECT_EQ(app->call("is_recording").value_or(Json()), true) << "the recording went on";
  const Json stop =
      app->invoke("stop_recording", {{"args", {{"save_path", (app->root() / "saved" / "r.wav").string()}}}}, 120s);
  EXPECT_EQ(stop.value("ok", true), false) << stop.dump();
  EXPECT_TRUE(
      stop.value("error", std::string()).starts_with("The recording stopped, but not all of it could be saved: "))
      << stop.dump();

  const fs::path folder = meeting_folder_in(disk.path());
  ASSERT_FALSE(folder.empty()) << app->log();
  const double mix = media_seconds(folder / "audio.mp4");
  EXPECT_GE(mix, 29.5) << "the checkpoint written before the disk filled is kept\n" << app->log();
  ::testing::Test::RecordProperty("mix_seconds", std::to_string(mix));
  const fs::path track = folder / "audio_system.wav";
  const double expected_track = (static_cast<double>(fs::file_size(track)) - 44.0) / 32000.0;
  EXPECT_NEAR(media_seconds(track), expected_track, 0.05) << "the header describes the track";
  ::testing::Test::RecordProperty("system_seconds", std::to_string(media_seconds(track)));
  std::vector<std::string> bodies;
  for (const Json& n : app->shell().value("notifications", Json::array())) bodies.push_back(n.value("body", ""));
  EXPECT_NE(std::ranges::find(bodies, told.get<std::string>()), bodies.end()) << app->shell().dump();
  EXPECT_EQ(app->terminate(), 0);
}

}  // namespace
}  // namespace recording_road
