// What the application leaves under a fresh HOME after a recording, a dictation, a webhook and an export, run
// with the usual umask 022: no file or folder of its own is readable by another account. The export goes
// where the user chose and takes the user's umask there. Under scripts/with-services (the dictation hears
// espeak-ng through the shared virtual microphone).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/child_process.h"
#include "fakes/transcription_endpoint.h"
#include "fakes/webhook_receiver.h"
#include "recording_road/private_devices.h"
#include "recording_road/road_app.h"

namespace recording_road {
namespace {

using namespace std::chrono_literals;

unsigned mode_of(const fs::path& path) {
  struct stat facts {};
  return ::lstat(path.c_str(), &facts) == 0 ? facts.st_mode & 07777 : 0;
}

// Every file and folder under `root` that others may read, write or enter, but those the test made itself.
std::vector<std::string> open_to_others(const fs::path& root, const std::set<fs::path>& the_tests) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink(ec) || the_tests.contains(it->path())) continue;
    if (const unsigned mode = mode_of(it->path()); (mode & 077) != 0)
      found.push_back(fmt::format("{:04o} {}", mode, it->path().lexically_relative(root).string()));
  }
  return found;
}

TEST(PrivateFiles, NothingTheApplicationWritesIsOpenToOthers) {
  if (std::system("pactl info >/dev/null 2>&1") != 0) {
    if (std::getenv("PVLN_REQUIRE_PULSEAUDIO")) FAIL() << "the private PulseAudio daemon does not answer";
    GTEST_SKIP() << "no PulseAudio daemon (run inside scripts/with-services)";
  }
  if (!fs::exists(testing_app::executable())) GTEST_SKIP() << "the executable is not built";
  // The session's usual umask: anything private below is private because the application made it so.
  const mode_t saved_umask = ::umask(022);

  PrivateMicrophone mic("privat");
  PrivateSpeaker speaker("privat");
  ASSERT_TRUE(mic.ready() && speaker.ready());
  fakes::TranscriptionEndpoint endpoint([](const fakes::TranscriptionEndpoint::Request&) { return "Grüße"; });
  fakes::WebhookReceiver receiver;
  RoadApp app({{"PARVOLEN_VAD_MODEL", std::string(PVLN_TEST_RESOURCES_DIR) + "/silero_vad_v5.onnx"},
               {"PARVOLEN_CREDENTIALS", "memory"},
               {"PARVOLEN_LAUNCHER", "test"}});
  const fs::path root = app.root();
  std::set<fs::path> the_tests = {root / "home", root / "data", root / "config", root / "runtime", root / "app.log"};
  const fs::path noise = root / "noise.wav", speech = root / "speech.wav";
  the_tests.insert({noise, speech});
  ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 '" + noise.string() + "' synth 120 pinknoise vol 0.3").c_str()),
            0);
  ASSERT_EQ(std::system(("espeak-ng -v en-us -w '" + speech.string() + "' 'hello world this is a test'").c_str()), 0);
  ASSERT_TRUE(app.launch()) << app.log();
  for (auto [command, args] : std::initializer_list<std::pair<const char*, Json>>{
           {"initialize_fresh_database", Json::object()},
           {"api_save_custom_transcript_config", {{"endpoint", endpoint.endpoint()}, {"protocol", "openai"}}},
           {"api_save_transcript_config", {{"provider", "customEndpoint"}, {"model", ""}}}}) {
    auto answer = app.call(command, args);
    ASSERT_TRUE(answer) << command << ": " << answer.error() << "\n" << app.log();
  }

  // A recording, looked at once its first checkpoint is on disk, then stopped and saved.
  core::ProcessOptions quiet;
  quiet.capture_stdout = false;
  auto spawned = core::ChildProcess::spawn({"paplay", "--device=" + speaker.sink(), noise.string()}, quiet);
  ASSERT_TRUE(spawned) << spawned.error();
  std::optional<core::ChildProcess> player(std::move(*spawned));
  auto started = app.call("start_recording_with_devices_and_meeting",
                          {{"micDeviceName", mic.device_name()},
                           {"systemDeviceName", speaker.device_name()},
                           {"meetingName", "Планёрка über Gehälter 💶"}},
                          60s);
  ASSERT_TRUE(started) << started.error() << "\n" << app.log();
  fs::path checkpoints;
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root / "home", ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->path().parent_path().filename() == ".checkpoints" && it->path().extension() == ".mp4")
        checkpoints = it->path().parent_path();
    if (!checkpoints.empty()) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_FALSE(checkpoints.empty()) << "no checkpoint was written\n" << app.log();
  EXPECT_EQ(open_to_others(root, the_tests), std::vector<std::string>{}) << "while recording";
  const Json stop =
      app.invoke("stop_recording", {{"args", {{"save_path", (root / "home" / "saved" / "r.wav").string()}}}}, 120s);
  EXPECT_EQ(stop.value("ok", false), true) << stop.dump() << app.log();
  player.reset();
  const fs::path meeting = checkpoints.parent_path();
  for (const char* name : {"audio.mp4", "audio_system.wav", "transcripts.json", "metadata.json"})
    EXPECT_TRUE(fs::exists(meeting / name)) << name;

  // A dictation into the history, with the desktop's recogniser.
  Json settings = *app.call("dictation_get_settings");
  settings["enabled"] = true;
  settings["engine"] = "apple";
  settings["mode"] = "toggle";
  settings["language"] = "en";
  ASSERT_TRUE(app.call("dictation_save_settings", {{"settingsInput", settings}}));
  ASSERT_TRUE(app.call("dictation_toggle", Json::object(), 60s)) << app.log();
  auto played = core::run_process({"paplay", "--device=pvln_mic_feed", speech.string()}, {}, 60s);
  ASSERT_TRUE(played && played->exit_code == 0);
  ASSERT_TRUE(app.call("dictation_toggle", Json::object(), 90s)) << app.log();
  const auto history = app.call("dictation_history");
  ASSERT_TRUE(history && (*history)["entries"].size() == 1u) << (history ? history->dump() : history.error());
  EXPECT_TRUE(fs::exists(app.data_dir() / "dictation-history.json"));

  // A webhook with a header and a signing secret, saved and sent.
  const Json hook = {{"id", "h"},
                     {"url", receiver.url()},
                     {"secret", "s3cr3t"},
                     {"headers", Json::array({{{"name", "Authorization"}, {"value", "Bearer t0ken"}}})}};
  ASSERT_TRUE(app.call("webhook_save", {{"endpoint", hook}}));
  auto sent = app.call("webhook_test", {{"endpoint", hook}});
  ASSERT_TRUE(sent && (*sent)["success"] == true) << (sent ? sent->dump() : sent.error());
  EXPECT_TRUE(fs::exists(app.data_dir() / "webhooks.json"));

  // An export into a folder the save dialog named and that does not exist yet.
  const fs::path exported = root / "home" / "Exports" / "Besprechung" / "meeting.md";
  ASSERT_TRUE(app.call("write_file_to_path", {{"path", exported.string()}, {"contents", Json::array({72, 105, 10})}}));
  EXPECT_EQ(mode_of(exported), 0644u);
  EXPECT_EQ(mode_of(exported.parent_path()), 0755u);
  EXPECT_EQ(mode_of(exported.parent_path().parent_path()), 0755u);
  the_tests.insert({exported, exported.parent_path(), exported.parent_path().parent_path()});

  EXPECT_EQ(app.terminate(), 0) << app.log();
  const auto open = open_to_others(root, the_tests);
  EXPECT_EQ(open, std::vector<std::string>{}) << "after the recording, the dictation, the webhook and the export";
  ::umask(saved_umask);
}

}  // namespace
}  // namespace recording_road
