/*
 * Exercises the detection of audio playing on the default output at two levels. The first fixture
 * drives the detector itself with a scripted stream source and a hand-moved clock, and records its
 * events as text. The second goes through the start, stop and status commands, which keep the
 * detector in a slot and send their events to a shell. There the scripted source is installed as
 * the default one and the debounce runs in real time. In both, a test sets a state, waits until
 * the detector has handled it, and then compares the events.
 */
#include "audio/watchers/system_audio_detector.h"

#include <gtest/gtest.h>

#include "app/app_handle.h"
#include "core/runtime.h"
#include "fakes/event_shell.h"
#include "platform/audio_io/stream_clients.h"

namespace watchers_test {
namespace {

using audio::watchers::SystemAudioEvent;
using platform::audio_io::StreamClient;
using platform::audio_io::StreamClients;
using namespace std::chrono_literals;

// The default sink is the same name as the default output in state(), so a plain player(name, pid)
// counts as audible there.
StreamClient player(std::string name, std::int32_t pid, std::string sink = "speaker", bool corked = false) {
  StreamClient s;
  s.application_name = std::move(name);
  s.pid = pid;
  s.device = std::move(sink);
  s.corked = corked;
  return s;
}

StreamClients state(std::vector<StreamClient> playing, std::string default_sink = "speaker") {
  StreamClients c;
  c.playing = std::move(playing);
  c.default_sink = std::move(default_sink);
  return c;
}

const StreamClients kSilent = state({});
const StreamClients kZoomPlaying = state({player("Zoom", 100)});

// The detector on a scripted sound server and a hand-moved clock for its debounce.
class DetectorTest : public ::testing::Test {
 protected:
  void start(const StreamClients& initial) {
    // The initial state is in place before the detector starts, because it becomes the baseline
    // that later changes are compared with. Waiting for readiness below keeps the first change()
    // from being mistaken for that baseline.
    source_->set(initial);
    detector_.start([this](const SystemAudioEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(audio::watchers::debug_form(e));
    });
    ASSERT_TRUE(detector_.wait_until_ready(5s));
  }
  // The sound server reports a change `after` the previous one; answers once the detector handled it.
  void change(const StreamClients& next, std::chrono::milliseconds after = 1s) {
    // Time moves before the state does, so the notification is judged at the new time.
    clock_.advance(after);
    source_->set(next);
    ASSERT_TRUE(detector_.wait_until_idle(5s));
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::shared_ptr<platform::audio_io::ScriptedStreamClients> source_ =
      std::make_shared<platform::audio_io::ScriptedStreamClients>();
  core::ManualClock clock_;
  audio::watchers::SystemAudioDetector detector_{std::shared_ptr<platform::audio_io::StreamClientSource>(source_),
                                                 clock_};
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(DetectorTest, AnnouncesStartWithTheApplicationsAndThenStop) {
  start(kSilent);
  // Four streams, two names: the nameless one is shown by its pid as "Process 42", while the one
  // with pid 0 and the corked one are left out.
  change(state({player("Zoom", 100), player("", 42), player("daemon", 0), player("Paused", 7, "speaker", true)}));
  change(kSilent);
  EXPECT_EQ(events(),
            (std::vector<std::string>{R"(SystemAudioStarted(["Zoom", "Process 42"]))", "SystemAudioStopped"}));
}

TEST_F(DetectorTest, AudioAlreadyPlayingAtTheStartIsNotAnnounced) {
  start(kZoomPlaying);
  // Playing to playing is no transition, so the baseline stays unannounced and only the later stop
  // is seen.
  change(kZoomPlaying);
  change(kSilent);
  EXPECT_EQ(events(), std::vector<std::string>{"SystemAudioStopped"});
}

TEST_F(DetectorTest, AChangeWithin500MillisecondsOfTheLastIsDropped) {
  start(kSilent);
  // On a time line from the start, the changes fall at 100, 200, 800, 1000 and 1400 ms. Those at
  // 100 and 200 are inside the first window, 800 is accepted, and 1000 is only 200 ms later. The
  // one at 1400 comes 400 ms after a dropped change but 600 ms after the accepted one, so it
  // passes: dropped changes do not restart the window.
  change(kZoomPlaying, 100ms);  // too soon after the listener started
  change(kSilent, 100ms);
  change(kZoomPlaying, 600ms);  // accepted
  change(kSilent, 200ms);       // dropped, not postponed
  change(kSilent, 400ms);       // the next notification, 600 ms after the start, announces it
  EXPECT_EQ(events(), (std::vector<std::string>{R"(SystemAudioStarted(["Zoom"]))", "SystemAudioStopped"}));
}

TEST_F(DetectorTest, MovingTheDefaultOutputAnnouncesOnlyAStart) {
  start(kSilent);
  change(state({player("Zoom", 100, "headset")}, "headset"));  // moved to a device in use
  change(state({player("Zoom", 100, "headset")}, "speaker"));  // moved to an idle one: no event
  // Music can be announced as a start only if the silent move before it was stored as idle;
  // otherwise this would be playing to playing.
  change(state({player("Music", 5, "speaker")}, "speaker"));   // the idle state was taken
  EXPECT_EQ(events(),
            (std::vector<std::string>{R"(SystemAudioStarted(["Zoom"]))", R"(SystemAudioStarted(["Music"]))"}));
}

TEST_F(DetectorTest, WithoutADefaultOutputNothingIsWatchedUntilOneAppears) {
  start(state({}, ""));
  // The stream's sink and the default output are both empty and so equal as strings, yet this must
  // not count as a match.
  change(state({player("Zoom", 100, "")}, ""));
  change(state({player("Zoom", 100)}, "speaker"));
  EXPECT_EQ(events(), std::vector<std::string>{R"(SystemAudioStarted(["Zoom"]))"});
}

// ---- the commands and the events they send --------------------------------------------------------------------

class MonitoringCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::audio_io::set_default_stream_clients(source_); }
  // The stop comes before the source is taken away. Its result is ignored because a test may have
  // left the slot empty, and then stopping answers with an error.
  void TearDown() override {
    (void)audio::watchers::system_audio_commands::stop_system_audio_monitoring(slot_);
    platform::audio_io::set_default_stream_clients(nullptr);
  }
  // The detector debounces on the real clock here: changes are spaced by more than 500 ms.
  void change(const StreamClients& next) {
    std::this_thread::sleep_for(550ms);
    source_->set(next);
    // After a stop the slot is empty; the source still changes, which the test of silence after a
    // stop relies on.
    if (slot_.detector) {
      ASSERT_TRUE(slot_.detector->wait_until_idle(5s));
    }
  }
  core::Json start() {
    return audio::watchers::system_audio_commands::start_system_audio_monitoring(app_, slot_).value();
  }

  std::shared_ptr<platform::audio_io::ScriptedStreamClients> source_ =
      std::make_shared<platform::audio_io::ScriptedStreamClients>();
  fakes::EventShell shell_;
  core::Runtime runtime_{2};
  app::AppHandle app_{shell_, runtime_};
  audio::watchers::SystemAudioDetectorSlot slot_;
};

TEST_F(MonitoringCommandsTest, StartStopAndStatusFollowTheSlot) {
  using namespace audio::watchers::system_audio_commands;
  EXPECT_EQ(get_system_audio_monitoring_status(slot_), core::Json(false));
  EXPECT_EQ(stop_system_audio_monitoring(slot_).error(), "System audio monitoring is not active");
  EXPECT_EQ(start(), core::Json(nullptr));
  EXPECT_EQ(start_system_audio_monitoring(app_, slot_).error(), "System audio monitoring is already active");
  EXPECT_EQ(get_system_audio_monitoring_status(slot_), core::Json(true));
  // Success is answered with JSON null, so only the status command tells whether monitoring is on.
  EXPECT_EQ(stop_system_audio_monitoring(slot_), core::Json(nullptr));
  EXPECT_EQ(get_system_audio_monitoring_status(slot_), core::Json(false));
  EXPECT_EQ(start(), core::Json(nullptr));  // a later start works
}

TEST_F(MonitoringCommandsTest, EventsCarryTheNamesThenNull) {
  source_->set(kSilent);
  start();
  ASSERT_TRUE(slot_.detector->wait_until_ready(5s));
  change(kZoomPlaying);
  change(kSilent);
  const auto events = shell_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "system-audio-started");
  EXPECT_EQ(events[0].payload, core::Json::parse(R"(["Zoom"])"));
  EXPECT_EQ(events[1].name, "system-audio-stopped");
  EXPECT_TRUE(events[1].payload.is_null());
}

TEST_F(MonitoringCommandsTest, NoEventAfterStopAndARestartListensOnce) {
  source_->set(kSilent);
  start();
  auto first = slot_.detector;
  ASSERT_TRUE(first->wait_until_ready(5s));
  change(kZoomPlaying);
  ASSERT_EQ(shell_.events().size(), 1u);

  ASSERT_TRUE(audio::watchers::system_audio_commands::stop_system_audio_monitoring(slot_).has_value());
  change(kSilent);
  change(kZoomPlaying);
  // No detector is left in the slot to wait for, so a fixed pause gives a stray event time to
  // arrive.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(shell_.events().size(), 1u) << "an event arrived after the stop";

  start();
  ASSERT_TRUE(slot_.detector->wait_until_ready(5s));
  // The source was left playing, so the restarted detector takes that as its baseline and silence
  // gives one stop event. A first listener still at work would add another and make the count 3.
  change(kSilent);
  std::this_thread::sleep_for(100ms);
  const auto events = shell_.events();
  ASSERT_EQ(events.size(), 2u) << "each change must be reported by one listener only";
  EXPECT_EQ(events[1].name, "system-audio-stopped");
}

}  // namespace
}  // namespace watchers_test
