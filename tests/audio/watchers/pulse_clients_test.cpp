/*
 * Runs real players and recorders against a PulseAudio server and checks that their streams are
 * read, classified, offered as a call and reported as system audio. SetUp connects a stream source
 * and installs it as the process-wide default, which snapshot() and a Monitor built without a
 * reader depend on. Child processes appear on the server some time after they are spawned, so each
 * test waits for their streams before it checks anything.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/app_handle.h"
#include "audio/watchers/meeting_apps.h"
#include "audio/watchers/system_audio_detector.h"
#include "core/child_process.h"
#include "core/runtime.h"
#include "fakes/event_shell.h"
#include "platform/audio_io/stream_clients.h"

namespace watchers_test {
namespace {

namespace fs = std::filesystem;
namespace meeting_apps = audio::watchers::meeting_apps;
using platform::audio_io::StreamClient;
using platform::audio_io::StreamClients;
using namespace std::chrono_literals;

// Real players and recorders under the private daemon of scripts/with-services; elsewhere the tests skip.
class PulseClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto source = platform::audio_io::PulseStreamClients::connect();
    if (!source) {
      // With this variable set, a missing server is a failure instead of a skip, so a run that is
      // meant to have one can't pass without testing anything. Both macros return from SetUp; the
      // test body is then not run, but TearDown still is.
      if (std::getenv("PVLN_REQUIRE_PULSEAUDIO")) FAIL() << source.error();
      GTEST_SKIP() << "no PulseAudio server: " << source.error();
    }
    source_ = *source;
    platform::audio_io::set_default_stream_clients(source_);
    // The process id keeps test processes that run at the same time out of each other's folders.
    folder_ = fs::temp_directory_path() / ("pvln-watchers-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    tone_ = folder_ / "tone.wav";
    // Thirty seconds of tone outlast the 10 s that wait_for() allows by default, so a player does
    // not run out of sound while a test is still looking for it.
    auto made = core::run_process({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", tone_.string(), "synth", "30",
                                   "sine", "440", "vol", "0.2"});
    ASSERT_TRUE(made && made->exit_code == 0) << "sox could not make the tone";
  }
  void TearDown() override {
    // The children go first, because the recorders write into the folder that is deleted below.
    children_.clear();
    platform::audio_io::set_default_stream_clients(nullptr);
    meeting_apps::clear_latest();
    // The path is still empty when SetUp left early for want of a server.
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  // The name as a property of the stream, or as the name of the client (which its streams inherit).
  int play_as(const std::string& app_name, bool as_client_name = false) {
    return spawn(
        {"paplay", (as_client_name ? "--client-name=" : "--property=application.name=") + app_name, tone_.string()},
        {});
  }
  int record_as(const std::string& app_name) {
    return spawn({"parecord", "--property=application.name=" + app_name, (folder_ / (app_name + ".wav")).string()}, {});
  }
  int spawn(const std::vector<std::string>& argv, const core::ProcessOptions& options) {
    auto child = core::ChildProcess::spawn(argv, options);
    // A non-fatal check, because GoogleTest's ASSERT macros can't be used in a function that
    // returns a value. The -1 below covers the failed case.
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error());
    if (!child) return -1;
    // Read before the child is moved into the list on the next line.
    const int pid = child->pid();
    children_.push_back(std::move(*child));
    return pid;
  }
  void stop_children() { children_.clear(); }

  // Polls the server until `found` holds for its stream list.
  bool wait_for(const std::function<bool(const StreamClients&)>& found, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto clients = source_->list();
      // A list that could not be read counts as not found yet, and the loop simply tries again
      // until the limit.
      if (clients && found(*clients)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // The result points into the vector passed in, so it is valid just as long as that list is kept.
  // With several streams of one name, the first is returned.
  static const StreamClient* by_name(const std::vector<StreamClient>& streams, const std::string& name) {
    for (const auto& s : streams)
      if (s.application_name == name) return &s;
    return nullptr;
  }

  std::shared_ptr<platform::audio_io::PulseStreamClients> source_;
  fs::path folder_;
  fs::path tone_;
  std::vector<core::ChildProcess> children_;
};

TEST_F(PulseClientsTest, ReadsPlayersAndRecordersWithTheirIdentity) {
  const int player = play_as("Zoom");
  const int recorder = record_as("Google Chrome");
  ASSERT_TRUE(wait_for(
      [](const StreamClients& c) { return by_name(c.playing, "Zoom") && by_name(c.capturing, "Google Chrome"); }));
  // The lists seen by wait_for() are gone when it returns, so a new one is read and kept for the
  // pointers below.
  auto clients = source_->list();
  ASSERT_TRUE(clients);
  const StreamClient* zoom = by_name(clients->playing, "Zoom");
  // The process spawned by the test must be the one that the server names as the owner of the
  // stream.
  EXPECT_EQ(zoom->pid, player);
  EXPECT_FALSE(zoom->binary.empty());
  EXPECT_FALSE(zoom->corked);
  EXPECT_EQ(zoom->device, clients->default_sink);
  EXPECT_TRUE(platform::audio_io::default_output_running(*clients));
  const StreamClient* chrome = by_name(clients->capturing, "Google Chrome");
  EXPECT_EQ(chrome->pid, recorder);
  EXPECT_FALSE(chrome->from_monitor);

  stop_children();
  // The stream leaves the server with some delay after its player has ended, hence another wait.
  EXPECT_TRUE(wait_for([](const StreamClients& c) { return !by_name(c.playing, "Zoom"); }));
}

TEST_F(PulseClientsTest, TheSnapshotClassifiesKnownApplications) {
  // Covers the other way for a name to reach a stream: it is given to the client, and the stream
  // inherits it.
  play_as("Zoom", /*as_client_name=*/true);
  record_as("Google Chrome");
  ASSERT_TRUE(wait_for(
      [](const StreamClients& c) { return by_name(c.playing, "Zoom") && by_name(c.capturing, "Google Chrome"); }));
  auto apps = meeting_apps::snapshot();
  ASSERT_TRUE(apps);
  const std::vector<meeting_apps::AppAudio> expected{{"chrome", "Google Chrome", true, true, false},
                                                     {"zoom", "Zoom", false, false, true}};
  EXPECT_EQ(*apps, expected);
}

TEST_F(PulseClientsTest, AMicrophoneCallIsOfferedAfterFourSeconds) {
  fakes::EventShell shell;
  core::Runtime runtime{2};
  app::AppHandle app{shell, runtime};
  core::ManualClock clock;
  // No reader is passed, so the monitor reads the real server, while its time comes from the
  // manual clock. The three ticks stand for 0, 2 and 4 s and need no real waiting.
  meeting_apps::Monitor monitor(app, clock);
  record_as("Slack");
  ASSERT_TRUE(wait_for([](const StreamClients& c) { return by_name(c.capturing, "Slack") != nullptr; }));
  for (int tick = 0; tick < 3; ++tick) {
    monitor.tick();
    clock.advance(2s);
  }
  ASSERT_EQ(shell.events().size(), 1u);
  EXPECT_EQ(shell.events()[0].name, "meeting-call-detected");
  EXPECT_EQ(shell.events()[0].payload.dump(), R"({"app_key":"slack","app_name":"Slack","browser":false})");
}

TEST_F(PulseClientsTest, TheDetectorHearsAPlayerStartAndStop) {
  // Declared before the detector, so the mutex and the list outlive it and its callback.
  std::mutex mutex;
  std::vector<std::string> events;
  audio::watchers::SystemAudioDetector detector{std::shared_ptr<platform::audio_io::StreamClientSource>(source_)};
  detector.start([&](const audio::watchers::SystemAudioEvent& e) {
    std::lock_guard lock(mutex);
    events.push_back(audio::watchers::debug_form(e));
  });
  ASSERT_TRUE(detector.wait_until_ready(5s));
  std::this_thread::sleep_for(600ms);  // past the debounce of the listener's start
  auto count = [&] {
    std::lock_guard lock(mutex);
    return events.size();
  };
  play_as("Zoom");
  // Waits up to 5 s of real time for the first event.
  for (int i = 0; i < 200 && count() < 1; ++i) std::this_thread::sleep_for(25ms);
  // Puts the same distance between start and stop as was left after the listener's start, so the
  // debounce does not swallow the second event.
  std::this_thread::sleep_for(600ms);
  stop_children();
  for (int i = 0; i < 200 && count() < 2; ++i) std::this_thread::sleep_for(25ms);
  detector.stop();
  // Locked after stop() and not across it, so a callback that is waiting for the mutex can't hold
  // up the stop.
  std::lock_guard lock(mutex);
  EXPECT_EQ(events, (std::vector<std::string>{R"(SystemAudioStarted(["Zoom"]))", "SystemAudioStopped"}));
}

}  // namespace
}  // namespace watchers_test
