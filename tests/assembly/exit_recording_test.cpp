// A recording running when the application ends (a session logout's SIGTERM, the tray's Quit) is stopped and
// saved as a normal stop would: the whole audio, metadata "completed" and the meeting in the database.
// Records the virtual devices of scripts/with-services' private sound server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/app_process.h"
#include "fakes/transcription_endpoint.h"

namespace {

using namespace testing_app;
using Clock = std::chrono::steady_clock;

// A file that cannot be opened gives an empty string, and the caller parses that without
// exceptions.
std::string text_of(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ffprobe is told to print the bare duration, which atof can read as it stands. A probe that
// cannot run or fails gives -1, far outside the tolerance the test allows.
double media_seconds(const fs::path& file) {
  auto out = core::run_process({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                "default=noprint_wrappers=1:nokey=1", file.string()},
                               {}, 20s);
  return out && out->exit_code == 0 ? std::atof(out->stdout_text.c_str()) : -1;
}

// How many 30 s checkpoints a recording reaches before the exit (PVLN_EXIT_CHECKPOINTS; 2 gives about 70 s).
int checkpoints_before_exit() {
  // atoi gives 0 for text that is no number, so "x", "0" and "-3" all fall back to one checkpoint,
  // while "2" gives two.
  const char* value = std::getenv("PVLN_EXIT_CHECKPOINTS");
  return value && std::atoi(value) > 0 ? std::atoi(value) : 1;
}

// end merely asks the application to finish and returns; the test waits for the exit afterwards.
// meeting is also the title looked up in the database at the end.
struct ExitWay {
  const char* meeting;
  std::function<void(AppProcess&, const std::string& base)> end;
};

// Members are destroyed in reverse order, so the process goes before the environment it runs in.
// way points into the array in the test body, which outlives the recordings.
struct Recording {
  const ExitWay* way;
  AppEnvironment environment;
  std::unique_ptr<AppProcess> app;
  std::string base;
  Clock::time_point started;
  double recorded_seconds = 0;
};

TEST(ExitDuringRecording, StopsSavesAndKeepsTheWholeAudio) {
  // Without a sound server there is nothing to record, so the test is skipped. Where
  // PVLN_REQUIRE_PULSEAUDIO is set it fails instead, so a broken set-up cannot pass as a skip.
  if (std::system("pactl info >/dev/null 2>&1") != 0) {
    if (std::getenv("PVLN_REQUIRE_PULSEAUDIO")) FAIL() << "the private PulseAudio daemon does not answer";
    GTEST_SKIP() << "no PulseAudio daemon (run inside scripts/with-services)";
  }
  const ExitWay ways[] = {
      {"Exit By Signal", [](AppProcess& app, const std::string&) { ::kill(app.pid(), SIGTERM); }},
      {"Exit By Tray Quit",
       [](AppProcess&, const std::string& base) {
         auto answer =
             curl({"-H", std::string("X-Parvolen-Token: ") + kToken, "-H", "Content-Type: application/json",
                   "--data-binary", R"({"tray_click":{"tray":"main-tray","item":"quit"}})", base + "/ipc/shell"});
         EXPECT_EQ(answer.status, 200) << answer.body;
       }},
  };
  // Answers every transcription request with the same word, so no speech model is needed. It is
  // declared before the recordings and therefore outlives the applications that call it.
  fakes::TranscriptionEndpoint endpoint([](const fakes::TranscriptionEndpoint::Request&) { return "said"; });
  // Both record at once: the test lasts one recording, not two.
  std::vector<std::unique_ptr<Recording>> recordings;
  for (const ExitWay& way : ways) {
    auto r = std::make_unique<Recording>();
    r->way = &way;
    r->app = std::make_unique<AppProcess>(r->environment);
    auto url = wait_for_url(r->environment);
    ASSERT_TRUE(url) << r->app->log();
    r->base = *url;
    // The database is set up first, then two calls direct transcription to the fake endpoint. The
    // order matters, as the list is worked through from the front.
    for (auto [command, args] : std::initializer_list<std::pair<const char*, core::Json>>{
             {"initialize_fresh_database", core::Json::object()},
             {"api_save_custom_transcript_config", {{"endpoint", endpoint.endpoint()}, {"protocol", "openai"}}},
             {"api_save_transcript_config", {{"provider", "customEndpoint"}, {"model", ""}}}}) {
      auto answer = invoke(r->base, command, args);
      ASSERT_EQ(answer.value("ok", false), true) << command << ": " << answer.dump() << "\n" << r->app->log();
    }
    auto started = invoke(r->base, "start_recording_with_devices_and_meeting",
                          {{"micDeviceName", "Virtual Microphone (input)"},
                           {"systemDeviceName", "Virtual Speaker (output)"},
                           {"meetingName", way.meeting}},
                          60s);
    // Taken once the start call has answered, and before the assertion, so the time spent starting
    // up is not counted as recorded audio.
    r->started = Clock::now();
    ASSERT_EQ(started.value("ok", false), true) << started.dump() << "\n" << r->app->log();
    recordings.push_back(std::move(r));
  }
  // The colon ends the number, so that waiting for checkpoint 1 is not satisfied by a line about
  // checkpoint 10.
  const std::string checkpoint = "Saved checkpoint " + std::to_string(checkpoints_before_exit()) + ":";
  for (auto& r : recordings) {
    // Allows 40 seconds for each checkpoint of 30 seconds: two checkpoints get 80 seconds.
    ASSERT_TRUE(r->app->wait_for_log(checkpoint, std::chrono::seconds(40 * checkpoints_before_exit())))
        << r->app->log();
  }
  // A loop of its own, so that neither application is ended before both have reached their
  // checkpoint. The length is measured just before the request, which leaves the shutdown out of
  // it.
  for (auto& r : recordings) {
    r->recorded_seconds = std::chrono::duration<double>(Clock::now() - r->started).count();
    r->way->end(*r->app, r->base);
  }
  for (auto& r : recordings) {
    SCOPED_TRACE(r->way->meeting);
    // Status 0 is required after SIGTERM as well: the application has to handle the signal and
    // finish its work, not die from it.
    ASSERT_EQ(r->app->wait(90s), 0) << r->app->log();
    const std::string log = r->app->log();
    EXPECT_NE(log.find("The recording stopped at exit was saved as meeting"), std::string::npos) << log;

    // The name of the meeting folder is not known here, so it is found through the metadata.json
    // inside it.
    fs::path folder;
    for (const auto& entry : fs::recursive_directory_iterator(r->environment.root()))
      if (entry.path().filename() == "metadata.json") folder = entry.path().parent_path();
    ASSERT_FALSE(folder.empty()) << "no meeting folder\n" << log;
    // The four seconds cover the gap between the clock readings here and the moments at which
    // capture really began and ended.
    EXPECT_NEAR(media_seconds(folder / "audio.mp4"), r->recorded_seconds, 4.0) << folder;
    const auto metadata = core::Json::parse(text_of(folder / "metadata.json"), nullptr, false);
    EXPECT_EQ(metadata.value("status", std::string()), "completed") << metadata.dump();
    EXPECT_FALSE(fs::exists(folder / ".checkpoints")) << "the checkpoints were merged and removed";

    // The saved meeting is there at the next start.
    fs::remove(r->environment.url_file());
    AppProcess again(r->environment);
    auto url = wait_for_url(r->environment);
    ASSERT_TRUE(url) << again.log();
    // Meetings are asked for only after the set-up, because the command is refused while no
    // database is open.
    ASSERT_TRUE(again.wait_for_log("Application setup complete")) << again.log();
    core::Json meetings = invoke(*url, "api_get_meetings", core::Json::object());
    ASSERT_EQ(meetings.value("ok", false), true) << meetings.dump() << "\n" << again.log();
    // Exactly one, so saving at exit must not store the meeting twice either.
    ASSERT_EQ(meetings["value"].size(), 1u) << meetings.dump();
    EXPECT_EQ(meetings["value"][0].value("title", std::string()), r->way->meeting) << meetings.dump();
    EXPECT_EQ(again.terminate(), 0);
  }
}

}  // namespace
