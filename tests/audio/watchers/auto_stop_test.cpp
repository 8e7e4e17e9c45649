/*
 * Drives an auto-stop watcher through simulated seconds and checks when it decides that a
 * recording should end, with which reason, and what follows from that. tick() reaches a decision,
 * and fire() then emits the event and calls the stop hook, so the fixture fakes the hooks and
 * records what they see. Recording flag, on/off switch, scheduled end, activity counter and
 * session number are process-wide, which is why the fixture sets the first four before each test
 * and puts three back afterwards. The later tests run a session in real time, call the command
 * that stores the scheduled end, and check its time parser.
 */
#include "audio/watchers/auto_stop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "app/app_handle.h"
#include "app/command.h"
#include "audio/recording/recording_flag.h"
#include "audio/storage/storage_test_env.h"
#include "audio/watchers/watcher_commands.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/time.h"
#include "fakes/event_shell.h"

namespace watchers_test {
namespace {

using audio::watchers::auto_stop::StopReason;
using audio::watchers::meeting_apps::AppAudio;
using namespace std::chrono_literals;
namespace auto_stop = audio::watchers::auto_stop;

// The three flags are browser, on the microphone, and playing sound. This entry captures without
// playing.
const AppAudio kZoomOnMic{"zoom", "Zoom", false, true, false};

// A watcher on a hand-moved clock: one call of step() is one 1-second tick.
class AutoStopTest : public audio_test::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    audio::recording::IS_RECORDING = true;
    audio::auto_stop::ENABLED = true;
    // Zero stands for no scheduled end, so a test that leaves it alone gets the plain silence
    // rule. SESSION is not reset here, so tests compare it with an earlier value instead of a
    // fixed one.
    auto_stop::SCHEDULED_END_MS = 0;
    audio::auto_stop::ACTIVITY_SEQ = 0;
  }
  void TearDown() override {
    audio::recording::IS_RECORDING = false;
    audio::auto_stop::ENABLED = true;
    auto_stop::SCHEDULED_END_MS = 0;
    StorageTest::TearDown();
  }

  // The lambdas hold a pointer to the fixture and read its members at each call, so a test can
  // change paused_ or snapshot_ between ticks and the watcher sees it.
  auto_stop::WatcherHooks hooks() {
    auto_stop::WatcherHooks h;
    h.is_paused = [this] { return paused_.load(); };
    h.stop_recording = [this](app::AppHandle&, const std::string& source) -> std::expected<void, std::string> {
      stops_.push_back(source);
      // Counts the events already sent when the stop is requested. A count of 1 here shows that
      // the announcement came first.
      events_at_stop_ = shell_.events().size();
      // The attempt is recorded before the failure is returned, so stops_ counts failed stops too.
      if (!stop_failure_.empty()) return std::unexpected(stop_failure_);
      return {};
    };
    h.latest_snapshot = [this] { return snapshot_; };
    return h;
  }

  std::unique_ptr<auto_stop::Watcher> make_watcher() {
    // The new watcher carries the current session number, which makes any watcher built earlier
    // outdated at its next tick.
    const auto session = ++auto_stop::SESSION;
    return std::make_unique<auto_stop::Watcher>(app_, session, clock_, hooks());
  }

  // Ticks, then moves the clock one second; answers false once the watcher has ended.
  bool step(auto_stop::Watcher& watcher) {
    // The tick comes before the clock moves, so the first step runs at 0 s and step n (counted
    // from zero) runs at n seconds.
    const bool going = watcher.tick();
    clock_.advance(1s);
    return going;
  }
  static void activity() { audio::auto_stop::ACTIVITY_SEQ.fetch_add(1); }

  // Ticks until the watcher decides; answers the number of ticks after the first one, or -1.
  int ticks_to_decision(auto_stop::Watcher& watcher, int limit = 2000) {
    // The bound is inclusive: a limit of 1000 allows 1,001 ticks. A watcher that ends without a
    // decision also gives -1, so callers that expect -1 check decision() separately.
    for (int tick = 0; tick <= limit; ++tick)
      if (!step(watcher)) return watcher.decision() ? tick : -1;
    return -1;
  }

  std::int64_t now_ms() const { return core::time::unix_millis(clock_.system_now()); }

  // Members are built in this order and destroyed in reverse. app_ is made from shell_ and
  // runtime_, so both must stay above it.
  fakes::EventShell shell_;
  core::Runtime runtime_{2};
  app::AppHandle app_{shell_, runtime_};
  core::ManualClock clock_{core::time::parse_rfc3339("2026-12-15T12:00:00Z").value()};
  std::atomic<bool> paused_{false};
  // Absent means that no reading is available, while an empty vector is a reading that found no
  // application. The watcher treats the two differently.
  std::optional<std::vector<AppAudio>> snapshot_;
  std::vector<std::string> stops_;
  std::size_t events_at_stop_ = 0;
  std::string stop_failure_;
};

TEST_F(AutoStopTest, SilenceOf300SecondsAfterActivityStopsAndAnnouncesBeforeStopping) {
  auto watcher = make_watcher();
  activity();
  // The tick at 0 s sees the activity, and the tick at 300 s completes 300 seconds without more of
  // it.
  EXPECT_EQ(ticks_to_decision(*watcher), 300);
  ASSERT_EQ(watcher->decision(), StopReason::Silence);

  // The sink has to exist before fire(), or the line it looks for would be logged unseen.
  core::log::CaptureSink log;
  watcher->fire();
  EXPECT_EQ(shell_.payloads("recording-auto-stopped"),
            std::vector<core::Json>{core::Json::parse(R"({"reason":"silence","silence_seconds":300})")});
  EXPECT_EQ(stops_, std::vector<std::string>{"Auto-stop"});
  EXPECT_EQ(events_at_stop_, 1u);  // the event went out before the stop began
  EXPECT_TRUE(log.contains(core::log::Level::info, "Auto-stop: meeting looks over (Silence), stopping recording"));
}

TEST_F(AutoStopTest, ActivityResetsTheSilence) {
  auto watcher = make_watcher();
  activity();
  // These ticks cover 0 to 249 s. The second activity is seen at 250 s, so the decision moves to
  // 550 s. Without the reset it would come at 300 s, and the count below would be 50.
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(step(*watcher));
  activity();
  EXPECT_EQ(ticks_to_decision(*watcher), 300);
}

TEST_F(AutoStopTest, NeverArmedWithoutAnyActivity) {
  auto watcher = make_watcher();
  // The limit lies far beyond 300 s, so silence before the first activity is shown not to count at
  // all.
  EXPECT_EQ(ticks_to_decision(*watcher, 1000), -1);
  EXPECT_FALSE(watcher->decision());
}

// One scheduled end together with the tick and the reason expected from it.
struct ScheduledCase {
  std::string name;
  std::optional<std::int64_t> end_offset_s;  // from the start; absent: no scheduled end
  bool negative = false;                     // a negative stored value
  int ticks;
  StopReason reason;
};

class ScheduledEnd : public AutoStopTest, public ::testing::WithParamInterface<ScheduledCase> {};

TEST_P(ScheduledEnd, ShortensTheSilenceOnceItHasPassed) {
  const auto& c = GetParam();
  // An offset of -600 puts the end ten minutes before the first tick; 120 puts it two minutes
  // after.
  if (c.end_offset_s) auto_stop::SCHEDULED_END_MS = now_ms() + *c.end_offset_s * 1000;
  if (c.negative) auto_stop::SCHEDULED_END_MS = -5;
  auto watcher = make_watcher();
  activity();
  EXPECT_EQ(ticks_to_decision(*watcher), c.ticks);
  EXPECT_EQ(watcher->decision(), c.reason);
}

// Once the end has passed, 60 s of silence are enough. With an end at 120 s, the silence is
// already 120 s long when the end is reached, so the decision falls on that very tick and an end
// equal to the current time counts as passed. With an end at 400 s, the ordinary 300 s rule is met
// first.
INSTANTIATE_TEST_SUITE_P(
    AutoStop, ScheduledEnd,
    ::testing::Values(ScheduledCase{"none", std::nullopt, false, 300, StopReason::Silence},
                      ScheduledCase{"negative", std::nullopt, true, 300, StopReason::Silence},
                      ScheduledCase{"already_past", -600, false, 60, StopReason::SilenceAfterScheduledEnd},
                      ScheduledCase{"passes_after_two_minutes", 120, false, 120, StopReason::SilenceAfterScheduledEnd},
                      ScheduledCase{"after_the_silence_rule", 400, false, 300, StopReason::Silence}),
    [](const auto& info) { return info.param.name; });

TEST_F(AutoStopTest, ScheduledEndReasonReportsSixtySeconds) {
  // One millisecond in the past is enough for the end to count as passed from the first tick.
  auto_stop::SCHEDULED_END_MS = now_ms() - 1;
  auto watcher = make_watcher();
  activity();
  ASSERT_EQ(ticks_to_decision(*watcher), 60);
  watcher->fire();
  EXPECT_EQ(shell_.payloads("recording-auto-stopped").at(0),
            core::Json::parse(R"({"reason":"silence_after_scheduled_end","silence_seconds":60})"));
}

TEST_F(AutoStopTest, ConfirmedMeetingAppGoneWithTenSecondsOfSilenceStops) {
  auto watcher = make_watcher();
  // The call: Zoom on the microphone for 30 ticks with people talking.
  snapshot_ = std::vector<AppAudio>{kZoomOnMic};
  // Thirty ticks on the microphone are what confirms the application; the next test shows that 29
  // are too few. The activity before each tick keeps the silence at zero meanwhile.
  for (int i = 0; i < 30; ++i) {
    activity();
    ASSERT_TRUE(step(*watcher));
  }
  // Zoom leaves the snapshot and the room goes quiet.
  snapshot_ = std::vector<AppAudio>{};
  // The last activity is seen at 29 s. Tick 0 of this count runs at 30 s with 1 s of silence, so
  // tick 9 runs at 39 s with 10 s.
  EXPECT_EQ(ticks_to_decision(*watcher), 9);  // the tenth silent tick
  ASSERT_EQ(watcher->decision(), StopReason::MeetingAppClosed);
  watcher->fire();
  EXPECT_EQ(shell_.payloads("recording-auto-stopped").at(0),
            core::Json::parse(R"({"reason":"meeting_app_closed","silence_seconds":10})"));
}

TEST_F(AutoStopTest, MeetingAppStillPlayingOrUnconfirmedDoesNotCount) {
  struct Row {
    const char* name;
    int mic_ticks;
    std::optional<std::vector<AppAudio>> after;
  };
  // Each row breaks one condition of the closed-app rule: the application has left the microphone
  // but still plays, it was on the microphone one tick too short, or there is no reading to prove
  // it gone. All three must fall back to the 300 s rule.
  const std::vector<Row> rows{
      {"still_playing", 30, std::vector<AppAudio>{{"zoom", "Zoom", false, false, true}}},
      {"only_29_ticks_on_the_microphone", 29, std::vector<AppAudio>{}},
      {"monitor_unavailable", 30, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new watcher for each row starts its microphone count from nothing. The clock and the
    // activity counter run on from the row before.
    auto watcher = make_watcher();
    snapshot_ = std::vector<AppAudio>{kZoomOnMic};
    for (int i = 0; i < row.mic_ticks; ++i) {
      activity();
      ASSERT_TRUE(step(*watcher));
    }
    snapshot_ = row.after;
    // Tick 0 already has 1 s of silence behind it, since the last activity was seen one tick
    // earlier. Tick 299 therefore completes 300 s.
    EXPECT_EQ(ticks_to_decision(*watcher), 299);
    EXPECT_EQ(watcher->decision(), StopReason::Silence);
  }
}

TEST_F(AutoStopTest, AGapOfMoreThanFiveSecondsResetsSilenceAndAppTime) {
  auto watcher = make_watcher();
  activity();
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(step(*watcher));
  // The last tick ran at 199 s and the clock stands at 200 s, so this puts the next tick at 205 s.
  // The 200 ticks of silence before the gap are dropped, but no new activity is needed to start
  // counting again.
  clock_.advance(5s);  // the next tick comes 6 s after the last one: the computer slept
  ASSERT_TRUE(step(*watcher));
  EXPECT_EQ(ticks_to_decision(*watcher), 299);  // counted from the tick after the gap
}

TEST_F(AutoStopTest, PauseOrSwitchOffKeepsTheWatcherAndCountsAgainAfterwards) {
  for (const bool by_pause : {true, false}) {
    SCOPED_TRACE(by_pause ? "paused" : "switched off");
    auto watcher = make_watcher();
    activity();
    ASSERT_TRUE(step(*watcher));
    // One loop value drives both switches so that just one of them holds the watcher in each pass:
    // true pauses with the feature on, false switches it off without a pause.
    paused_ = by_pause;
    audio::auto_stop::ENABLED = by_pause;
    // Longer than the 300 s rule, so a watcher that went on counting while held would end inside
    // this loop.
    for (int i = 0; i < 400; ++i) ASSERT_TRUE(step(*watcher));
    paused_ = false;
    audio::auto_stop::ENABLED = true;
    EXPECT_EQ(ticks_to_decision(*watcher), 299);  // 300 s of silence counted from the resume
  }
}

TEST_F(AutoStopTest, EndsWithoutDecidingWhenANewerSessionStartsOrTheRecordingStops) {
  auto older = make_watcher();
  activity();
  ASSERT_TRUE(step(*older));
  auto newer = make_watcher();
  // Calls tick() directly, so the clock stays where it is. The session number alone ends the older
  // watcher, as the recording is still on.
  EXPECT_FALSE(older->tick());
  EXPECT_FALSE(older->decision());
  EXPECT_TRUE(newer->tick());
  audio::recording::IS_RECORDING = false;
  EXPECT_FALSE(newer->tick());
  EXPECT_FALSE(newer->decision());
}

TEST_F(AutoStopTest, AFailedStopIsLoggedAndNotRetried) {
  stop_failure_ = "Recording not running";
  auto watcher = make_watcher();
  activity();
  ASSERT_EQ(ticks_to_decision(*watcher), 300);
  core::log::CaptureSink log;
  watcher->fire();
  EXPECT_TRUE(log.contains(core::log::Level::warn, "Auto-stop: stop failed: Recording not running"));
  // The fake stop leaves IS_RECORDING true and the session is still current, so this false comes
  // from the watcher's own finished state.
  EXPECT_FALSE(watcher->tick());  // the watcher is done: it never asks again
  EXPECT_EQ(stops_.size(), 1u);
}

TEST_F(AutoStopTest, StartSessionClearsTheEndTicksAtOnceAndEndsWithTheRecording) {
  // Any nonzero value will do: it stands for an end left over from an earlier recording, which
  // must not reach the new session.
  auto_stop::SCHEDULED_END_MS = 123;
  const auto before = auto_stop::SESSION.load();
  std::atomic<int> ticks{0};
  auto h = hooks();
  // Counts ticks through a hook that the watcher calls. The counter is atomic because the test
  // thread reads it while the session runs by itself.
  h.is_paused = [&ticks] {
    ++ticks;
    return false;
  };
  auto_stop::start_session(app_, clock_, h);
  EXPECT_EQ(auto_stop::SCHEDULED_END_MS.load(), 0);
  EXPECT_EQ(auto_stop::SESSION.load(), before + 1);
  // Waits up to one second of real time. The manual clock is not moved in this test.
  for (int i = 0; i < 200 && ticks == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ticks.load(), 1);  // the first tick is due at once
  audio::recording::IS_RECORDING = false;
  // At one tick a second, a watcher that ignored the stop would reach a third tick within this
  // wait and break the limit of 2 below. The wait also lets the session end before the counter it
  // refers to goes out of scope.
  std::this_thread::sleep_for(2500ms);
  EXPECT_LE(ticks.load(), 2);  // it ended at the first tick after the stop
}

// ---- the scheduled-end command ---------------------------------------------------------------------------

class Registry : public app::CommandRegistry {
 public:
  // Keeps the command body under an owned copy of its name, so the test can call it directly.
  void bind(std::string_view name, app::CommandBody body) override { bodies[std::string(name)] = std::move(body); }
  void bind_record(std::string_view, app::RecordReader) override {}
  std::map<std::string, app::CommandBody> bodies;
};

TEST_F(AutoStopTest, ScheduledEndCommandStoresParsesAndRefuses) {
  Registry registry;
  audio::watchers::register_watcher_commands(registry);
  auto call = [&](core::Json args) {
    app::Args a(std::move(args));
    app::CommandContext context{app_, a, "main"};
    return registry.bodies.at("auto_stop_set_scheduled_end")(context);
  };

  // 10:00 at an offset of one hour is 09:00 in UTC, which is the instant that must be stored.
  EXPECT_EQ(call({{"endTime", "2026-03-10T10:00:00+01:00"}}), core::Json(nullptr));
  EXPECT_EQ(auto_stop::SCHEDULED_END_MS.load(),
            core::time::unix_millis(*core::time::parse_rfc3339("2026-03-10T09:00:00Z")));

  auto refused = call({{"endTime", "tomorrow"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Invalid end time \"tomorrow\": ")) << refused.error();
  EXPECT_NE(auto_stop::SCHEDULED_END_MS.load(), 0);  // kept

  // Arguments without an endTime clear the stored end, unlike an unreadable one, which leaves it
  // as it was.
  EXPECT_EQ(call(core::Json::object()), core::Json(nullptr));
  EXPECT_EQ(auto_stop::SCHEDULED_END_MS.load(), 0);
}

struct ParseCase {
  std::string name;
  std::string text;
  std::optional<std::string> utc;  // the same instant in UTC; absent: refused
};

class Rfc3339 : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Rfc3339, NeedsDateTimeAndOffset) {
  const auto& c = GetParam();
  auto parsed = auto_stop::parse_rfc3339_millis(c.text);
  if (!c.utc) {
    EXPECT_FALSE(parsed.has_value());
    // EXPECT_FALSE does not leave the test, and error() may not be read when a value is present,
    // hence the second check.
    if (!parsed) {
      EXPECT_FALSE(parsed.error().empty());
    }
    return;
  }
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(*parsed, core::time::unix_millis(*core::time::parse_rfc3339(*c.utc)));
}

// An offset is subtracted to get UTC: 17:30 at -05:30 becomes 23:00. The fraction must survive as
// 250 ms. Month 13 and 30 February have the right shape but name no date, and text after the
// offset is refused, not ignored.
INSTANTIATE_TEST_SUITE_P(
    AutoStop, Rfc3339,
    ::testing::Values(ParseCase{"zulu", "2026-12-15T17:30:00Z", "2026-12-15T17:30:00Z"},
                      ParseCase{"negative_offset", "2026-12-15T17:30:00-05:30", "2026-12-15T23:00:00Z"},
                      ParseCase{"fraction", "2026-12-15T17:30:00.250+00:00", "2026-12-15T17:30:00.250Z"},
                      ParseCase{"lower_t_and_z", "2026-12-15t17:30:00z", "2026-12-15T17:30:00Z"},
                      ParseCase{"no_offset", "2026-12-15T17:30:00", std::nullopt},
                      ParseCase{"date_only", "2026-12-15", std::nullopt},
                      ParseCase{"month_13", "2026-13-15T17:30:00Z", std::nullopt},
                      ParseCase{"february_30", "2026-02-30T17:30:00Z", std::nullopt},
                      ParseCase{"trailing", "2026-12-15T17:30:00Zx", std::nullopt},
                      ParseCase{"empty", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace watchers_test
