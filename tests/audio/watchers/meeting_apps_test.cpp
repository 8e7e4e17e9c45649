/*
 * Checks the path from the processes that use audio to the offer to record a call. classify() maps
 * an identifier to a known application, summarize() merges processes into one entry per
 * application, CallOfferTracker decides from successive snapshots when to offer, and Monitor joins
 * a reader, the stored snapshot, the tracker and the event. Time is passed in or comes from a
 * manual clock, so nothing here waits. The latest snapshot, the dictation callback and the
 * recording, dictation and offer flags are process-wide, so the tests that touch them restore
 * them.
 */
#include "audio/watchers/meeting_apps.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/app_handle.h"
#include "audio/recording/recording_flag.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/time.h"
#include "dictation/dictation_state.h"
#include "fakes/event_shell.h"
#include "platform/audio_io/stream_clients.h"

namespace watchers_test {
namespace {

namespace meeting_apps = audio::watchers::meeting_apps;
using meeting_apps::AppAudio;
using meeting_apps::CallDetectedPayload;
using meeting_apps::ProcessAudio;
using namespace std::chrono_literals;

// ---- classification ---------------------------------------------------------------------------------------

struct ClassCase {
  // Becomes the suffix of the test's name, so it must be unique in the list and hold nothing but
  // letters, digits and underscores.
  std::string name;
  std::string identifier;
  std::string key;  // empty: not a known application
  std::string app_name;
  bool browser;
};

class Classify : public ::testing::TestWithParam<ClassCase> {};

TEST_P(Classify, MatchesTheTable) {
  const auto& c = GetParam();
  auto found = meeting_apps::classify(c.identifier);
  if (c.key.empty()) {
    // The streamed text is evaluated just when the check fails, which is when found holds a value
    // to read.
    EXPECT_FALSE(found) << found->app_key;
    return;
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(found->app_key, c.key);
  EXPECT_EQ(found->app_name, c.app_name);
  EXPECT_EQ(found->browser, c.browser);
}

// Two kinds of identifier are matched differently. Bundle-style ones match by prefix without
// regard to case: "us.zoom" fails because its prefix ends in a dot, while "com.microsoft.teamsXYZ"
// matches because that prefix does not. Names ending in .exe are cut to the last path component,
// lower-cased and compared whole, so msedgewebview2.exe gets its own key instead of edge's, and
// us.zoom.helper.exe matches nothing although its beginning would fit a prefix.
INSTANTIATE_TEST_SUITE_P(
    MeetingApps, Classify,
    ::testing::Values(
        // one identifier per prefix row, in table order
        ClassCase{"zoom", "us.zoom.xos", "zoom", "Zoom", false},
        ClassCase{"teams", "com.microsoft.teams2", "teams", "Microsoft Teams", false},
        ClassCase{"webex_cisco", "com.cisco.webexmeetingsapp", "webex", "Webex", false},
        ClassCase{"webex_com", "com.webex.meetingmanager", "webex", "Webex", false},
        ClassCase{"webex_spark", "Cisco-Systems.Spark", "webex", "Webex", false},
        ClassCase{"facetime", "com.apple.FaceTime", "facetime", "FaceTime", false},
        ClassCase{"facetime_daemon", "com.apple.avconferenced", "facetime", "FaceTime", false},
        ClassCase{"slack", "com.tinyspeck.slackmacgap.helper", "slack", "Slack", false},
        ClassCase{"discord", "com.hnc.Discord", "discord", "Discord", false},
        ClassCase{"skype", "com.skype.skype", "skype", "Skype", false},
        ClassCase{"goto", "com.logmein.goto", "goto", "GoTo Meeting", false},
        ClassCase{"whatsapp", "net.whatsapp.WhatsApp", "whatsapp", "WhatsApp", false},
        ClassCase{"signal", "org.whispersystems.signal-desktop", "signal", "Signal", false},
        ClassCase{"chrome", "com.google.Chrome.helper", "chrome", "Google Chrome", true},
        ClassCase{"edge", "com.microsoft.edgemac", "edge", "Microsoft Edge", true},
        ClassCase{"firefox", "org.mozilla.firefox", "firefox", "Firefox", true},
        ClassCase{"brave", "com.brave.Browser", "brave", "Brave", true},
        ClassCase{"arc", "company.thebrowser.Browser", "arc", "Arc", true},
        ClassCase{"vivaldi", "com.vivaldi.Vivaldi", "vivaldi", "Vivaldi", true},
        ClassCase{"opera", "com.operasoftware.Opera", "opera", "Opera", true},
        ClassCase{"safari", "com.apple.Safari", "safari", "Safari", true},
        ClassCase{"helium", "net.imput.helium", "helium", "Helium", true},
        ClassCase{"safari_gpu", "com.apple.WebKit.GPU", "safari", "Safari", true},
        // case and prefix rules
        ClassCase{"capitals", "US.ZOOM.XOS", "zoom", "Zoom", false},
        ClassCase{"prefix_without_its_dot", "us.zoom", "", "", false},
        ClassCase{"teams_continues", "com.microsoft.teamsXYZ", "teams", "Microsoft Teams", false},
        ClassCase{"unknown", "com.example.player", "", "", false}, ClassCase{"empty", "", "", "", false},
        // executable names: last path component, lower-cased, matched whole
        ClassCase{"windows_path", "C:\\Program Files\\Zoom\\bin\\Zoom.exe", "zoom", "Zoom", false},
        ClassCase{"forward_slash", "/opt/apps/MS-Teams.EXE", "teams", "Microsoft Teams", false},
        ClassCase{"teams_exe", "teams.exe", "teams", "Microsoft Teams", false},
        ClassCase{"msteams_exe", "msteams.exe", "teams", "Microsoft Teams", false},
        ClassCase{"webex_exe", "webex.exe", "webex", "Webex", false},
        ClassCase{"collab_exe", "CiscoCollabHost.exe", "webex", "Webex", false},
        ClassCase{"atmgr_exe", "atmgr.exe", "webex", "Webex", false},
        ClassCase{"slack_exe", "slack.exe", "slack", "Slack", false},
        ClassCase{"discord_exe", "Discord.exe", "discord", "Discord", false},
        ClassCase{"skype_exe", "skype.exe", "skype", "Skype", false},
        ClassCase{"goto_exe", "g2mcomm.exe", "goto", "GoTo Meeting", false},
        ClassCase{"whatsapp_exe", "WhatsApp.exe", "whatsapp", "WhatsApp", false},
        ClassCase{"signal_exe", "signal.exe", "signal", "Signal", false},
        ClassCase{"chrome_exe", "chrome.exe", "chrome", "Google Chrome", true},
        ClassCase{"edge_exe", "msedge.exe", "edge", "Microsoft Edge", true},
        ClassCase{"webview2_exe", "msedgewebview2.exe", "webview2", "Microsoft Edge WebView2", true},
        ClassCase{"firefox_exe", "firefox.exe", "firefox", "Firefox", true},
        ClassCase{"brave_exe", "brave.exe", "brave", "Brave", true},
        ClassCase{"arc_exe", "arc.exe", "arc", "Arc", true},
        ClassCase{"vivaldi_exe", "vivaldi.exe", "vivaldi", "Vivaldi", true},
        ClassCase{"opera_exe", "opera.exe", "opera", "Opera", true},
        ClassCase{"exe_bak", "zoom.exe.bak", "", "", false},
        ClassCase{"exe_has_no_prefix_fallback", "us.zoom.helper.exe", "", "", false},
        ClassCase{"unknown_exe", "notepad.exe", "", "", false}),
    [](const auto& info) { return info.param.name; });

TEST(Summarize, MergesOneApplicationsProcessesAndLeavesOutOurOwn) {
  // The two flags are capturing and playing. Processes 20 and 21 both map to safari, one with each
  // flag, so the merged entry must have both set.
  const std::vector<ProcessAudio> processes{
      {"com.apple.WebKit.GPU", 20, false, true},  // Safari playing through its audio process
      {"us.zoom.xos", 30, true, false},
      {"com.apple.Safari", 21, true, false},  // and capturing through its main process
      {"com.example.player", 40, false, true},
      {"com.parvolen.app", 50, true, true},
      {"parvolen-log", 51, true, true},
      {"org.mozilla.firefox", 77, true, true},  // our own process id
  };
  // The second argument is our own process id. Process 77 is a known browser that captures and
  // plays, and it is left out on the id alone.
  const auto apps = meeting_apps::summarize(processes, 77);
  const std::vector<AppAudio> expected{{"safari", "Safari", true, true, true}, {"zoom", "Zoom", false, true, false}};
  // Comparing vectors checks the order of the applications as well as their flags.
  EXPECT_EQ(apps, expected);
}

// ---- the call offer ------------------------------------------------------------------------------------------

const AppAudio kZoomMic{"zoom", "Zoom", false, true, false};
// Playing without the microphone: the tracker must treat this as not being in the call.
const AppAudio kZoomSpeakerOnly{"zoom", "Zoom", false, false, true};
const AppAudio kChromeMic{"chrome", "Google Chrome", true, true, false};
const CallDetectedPayload kZoomOffer{"zoom", "Zoom", false};

// Snapshots every 2 s, as the monitor takes them.
class OfferTest : public ::testing::Test {
 protected:
  std::optional<CallDetectedPayload> tick(const std::vector<AppAudio>& apps, bool recording = false,
                                          bool dictating = false, bool enabled = true) {
    // Observes first and advances afterwards, so the first snapshot of a test is taken at 0 ms and
    // the third at 4,000 ms.
    auto offer = tracker_.observe(now_, apps, recording, dictating, enabled);
    now_ += 2000;
    return offer;
  }
  // Ticks `seconds` worth of snapshots and answers every offer made.
  std::vector<CallDetectedPayload> run(int seconds, const std::vector<AppAudio>& apps, bool recording = false) {
    std::vector<CallDetectedPayload> offers;
    // run(10) takes five snapshots, at 0, 2, 4, 6 and 8 s, and leaves the clock at 10 s, ready for
    // the next call.
    for (int t = 0; t < seconds; t += 2)
      if (auto offer = tick(apps, recording)) offers.push_back(*offer);
    return offers;
  }

  // GoogleTest builds a new fixture for each test, so no call is remembered from one test to the
  // next.
  meeting_apps::CallOfferTracker tracker_;
  std::uint64_t now_ = 1'700'000'000'000;
};

TEST_F(OfferTest, ZoomIsOfferedOnceAtTheThirdSnapshot) {
  EXPECT_FALSE(tick({kZoomMic}));             // 0 ms
  EXPECT_FALSE(tick({kZoomMic}));             // 2,000 ms
  EXPECT_EQ(tick({kZoomMic}), kZoomOffer);    // 4,000 ms
  // An application that stays on the microphone gets no second offer, however many snapshots
  // follow.
  EXPECT_TRUE(run(120, {kZoomMic}).empty());  // the same call goes on
  EXPECT_EQ(meeting_apps::to_json(kZoomOffer).dump(), R"({"app_key":"zoom","app_name":"Zoom","browser":false})");
}

TEST_F(OfferTest, ABreakOfUnder60SecondsIsTheSameCallAndALongerOneANewCall) {
  // Snapshots at 0 to 8 s; the offer made at 4 s is dropped here, since what matters is that this
  // call has had its offer.
  run(10, {kZoomMic});
  // First seen gone at 10 s, and last at 66 s. Zoom is back on the microphone at 68 s, 58 s after
  // it was first missed, so it still counts as the same call.
  EXPECT_TRUE(run(58, {kZoomSpeakerOnly}).empty());  // gone for 58 s (29 snapshots)
  EXPECT_TRUE(run(20, {kZoomMic}).empty());

  // Snapshots from 88 to 148 s. The last one is exactly 60 s after the first miss, which is enough
  // to forget the call. The next call then needs its own three snapshots, at 150, 152 and 154 s.
  run(62, {});  // 60 s after it was first seen gone: forgotten
  EXPECT_FALSE(tick({kZoomMic}));
  EXPECT_FALSE(tick({kZoomMic}));
  EXPECT_EQ(tick({kZoomMic}), kZoomOffer);
}

TEST_F(OfferTest, ACallDuringARecordingIsNotOfferedAfterwards) {
  // Twenty seconds is well past the 4 s needed for an offer, so the recording is what holds it
  // back. The call then counts as dealt with and stays without an offer after the recording ends.
  EXPECT_TRUE(run(20, {kZoomMic}, /*recording=*/true).empty());
  EXPECT_TRUE(run(60, {kZoomMic}).empty());
}

TEST_F(OfferTest, DictationOrSwitchedOffHoldsTheOfferUntilItEnds) {
  // Unlike a recording, dictation and the switch just postpone the offer. The time on the
  // microphone goes on counting meanwhile, so the first free snapshot below brings the offer at
  // once, without a new 4 s wait.
  for (int t = 0; t < 20; t += 2) EXPECT_FALSE(tick({kZoomMic}, false, /*dictating=*/true));
  for (int t = 0; t < 20; t += 2) EXPECT_FALSE(tick({kZoomMic}, false, false, /*enabled=*/false));
  EXPECT_EQ(tick({kZoomMic}), kZoomOffer);
}

TEST_F(OfferTest, OneOfferPerTickAndBrowsersSaySo) {
  // Snapshots at 0 and 2 s, so both applications become due together at 4 s. The tracker gives out
  // one offer per snapshot: Zoom at 4 s, Chrome at 6 s.
  run(4, {kZoomMic, kChromeMic});
  EXPECT_EQ(tick({kZoomMic, kChromeMic}), kZoomOffer);
  // The extra parentheses keep the preprocessor from splitting the braced value at its commas.
  EXPECT_EQ(tick({kZoomMic, kChromeMic}), (CallDetectedPayload{"chrome", "Google Chrome", true}));
}

TEST(LatestSnapshot, AnswersUpTo6000MillisecondsAfterItWasTaken) {
  // The stored snapshot is shared by the whole process, so one left by another test must go before
  // the empty case can be checked.
  meeting_apps::clear_latest();
  EXPECT_FALSE(meeting_apps::latest_snapshot(1000));
  meeting_apps::store_latest(10'000, {kZoomMic});
  // Taken at 10,000 ms and asked for at 16,000 ms, it is exactly 6,000 ms old: the limit itself
  // still answers, and one millisecond more does not.
  EXPECT_EQ(meeting_apps::latest_snapshot(16'000), std::vector<AppAudio>{kZoomMic});
  EXPECT_FALSE(meeting_apps::latest_snapshot(16'001));
  meeting_apps::clear_latest();
}

// ---- the Linux reading of the sound server's streams -----------------------------------------------------------

platform::audio_io::StreamClient stream(std::string name, std::string binary, std::int32_t pid, bool corked = false,
                                        std::string id = {}) {
  platform::audio_io::StreamClient s;
  s.application_name = std::move(name);
  s.binary = std::move(binary);
  s.pid = pid;
  s.corked = corked;
  s.application_id = std::move(id);
  // The same name as default_sink in the test of corked streams, so these streams sit on the
  // default output.
  s.device = "speaker";
  return s;
}

TEST(LinuxReading, NamesBinariesAndIdsMapOntoTheTable) {
  struct Row {
    const char* name;
    platform::audio_io::StreamClient client;
    const char* key;  // "" when not a known application
  };
  // A stream may carry its identity in its name, its binary or its application id, and
  // identifier_of() has to turn that into one string that classify() knows. In the first row the
  // name must win, since paplay is no known application. In the flatpak row the id is all there
  // is.
  const std::vector<Row> rows{
      {"name_given_to_paplay", stream("Zoom", "paplay", 10), "zoom"},
      {"zoom_voice_engine", stream("ZOOM VoiceEngine", "zoom", 11), "zoom"},
      {"flatpak_id", stream("", "", 12, false, "us.zoom.Zoom"), "zoom"},
      {"chrome_by_name", stream("Google Chrome", "chrome", 13), "chrome"},
      {"firefox_esr_binary", stream("Firefox", "firefox-esr", 14), "firefox"},
      {"teams_for_linux", stream("teams-for-linux", "electron", 15), "teams"},
      {"unknown", stream("paplay", "paplay", 16), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto known = meeting_apps::classify(meeting_apps::platform::identifier_of(row.client));
    // An unknown stream becomes an empty string, so a single comparison serves both known and
    // unknown rows.
    EXPECT_EQ(known ? std::string(known->app_key) : std::string(), row.key);
  }
}

TEST(LinuxReading, CorkedStreamsAndMonitorCapturesDoNotCount) {
  platform::audio_io::StreamClients clients;
  clients.default_sink = "speaker";
  // Corked is PulseAudio's word for a paused stream. Firefox has a stream open but makes no sound,
  // so it must be missing from the result.
  clients.playing = {stream("Zoom", "zoom", 10), stream("Firefox", "firefox", 11, /*corked=*/true)};
  auto mic = stream("Google Chrome", "chrome", 12);
  auto recorder = stream("Discord", "discord", 13);
  recorder.from_monitor = true;  // records what plays, not the microphone
  clients.capturing = {mic, recorder};
  // Process id 1 belongs to none of these streams, so nothing is left out as our own process.
  // Firefox and Discord can then be missing solely because of the corked flag and the monitor
  // capture.
  const auto apps = meeting_apps::summarize(meeting_apps::platform::processes_of(clients), 1);
  const std::vector<AppAudio> expected{{"chrome", "Google Chrome", true, true, false},
                                       {"zoom", "Zoom", false, false, true}};
  EXPECT_EQ(apps, expected);
}

// ---- one monitor tick -------------------------------------------------------------------------------------------

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    meeting_apps::clear_latest();
    // As the assembly connects it at start.
    meeting_apps::set_dictation_active([] { return dictation::DICTATION.active.load(); });
  }
  void TearDown() override {
    // Removes the callback and puts the flags back to their usual state, since they outlive the
    // fixture and would change the tests that run later.
    meeting_apps::set_dictation_active(nullptr);
    meeting_apps::clear_latest();
    audio::recording::IS_RECORDING = false;
    dictation::DICTATION.active = false;
    audio::meeting_apps::OFFER_ENABLED = true;
  }
  fakes::EventShell shell_;
  core::Runtime runtime_{2};
  app::AppHandle app_{shell_, runtime_};
  core::ManualClock clock_{core::time::parse_rfc3339("2026-12-15T12:00:00Z").value()};
  // Stands in for the system's reading. Absent means that the reading failed, which is not the
  // same as a reading that finds no application.
  std::optional<std::vector<AppAudio>> reading_;
  // Declared last because it is built from app_ and clock_, and its reader refers to reading_. The
  // reader runs at each tick, so a new value in reading_ takes effect at the next one.
  meeting_apps::Monitor monitor_{app_, clock_, [this] { return reading_; }};

  std::uint64_t now_ms() const { return meeting_apps::unix_ms(clock_); }
  void tick() {
    // The reading is stamped before the clock moves, so right after this call the stored snapshot
    // is already 2 s old.
    monitor_.tick();
    clock_.advance(2s);
  }
};

TEST_F(MonitorTest, StoresEachReadingAndEmitsTheOffer) {
  reading_ = std::vector<AppAudio>{kZoomMic};
  tick();
  EXPECT_EQ(meeting_apps::latest_snapshot(now_ms()), reading_);  // 2 s old
  tick();
  // Readings at 0 and 2 s are not yet enough; the third, at 4 s, brings the offer.
  EXPECT_TRUE(shell_.events().empty());
  tick();
  ASSERT_EQ(shell_.events().size(), 1u);
  EXPECT_EQ(shell_.events()[0].name, "meeting-call-detected");
  EXPECT_EQ(shell_.events()[0].payload.dump(), R"({"app_key":"zoom","app_name":"Zoom","browser":false})");
}

TEST_F(MonitorTest, AFailedReadingKeepsTheOlderSnapshotWhichThenAges) {
  reading_ = std::vector<AppAudio>{kZoomMic};
  tick();
  // The good reading was taken at 0 s. The failed ones at 2 and 4 s must neither replace it nor
  // renew its time, so it is 6,000 ms old when the clock reaches 6 s, the last moment at which it
  // may be used.
  reading_.reset();
  tick();
  tick();
  EXPECT_TRUE(meeting_apps::latest_snapshot(now_ms()));  // 6,000 ms old
  clock_.advance(1ms);
  EXPECT_FALSE(meeting_apps::latest_snapshot(now_ms()));
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(MonitorTest, HoldsTheOfferWhileRecordingOrDictatingOrSwitchedOff) {
  reading_ = std::vector<AppAudio>{kChromeMic};
  dictation::DICTATION.active = true;
  // Five ticks reach 8 s on the microphone, past the 4 s an offer needs, so dictation alone is
  // holding it back. The next five do the same for the switch.
  for (int i = 0; i < 5; ++i) tick();
  dictation::DICTATION.active = false;
  audio::meeting_apps::OFFER_ENABLED = false;
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_TRUE(shell_.events().empty());
  audio::meeting_apps::OFFER_ENABLED = true;
  // One tick is enough, because the time spent held back has counted towards the 4 s.
  tick();
  ASSERT_EQ(shell_.events().size(), 1u);
  EXPECT_EQ(shell_.events()[0].payload["browser"], true);
}

// A desktop whose sound server starts after the application: the monitor says once that detection is
// unavailable, keeps asking on its tick, and once the server answers it detects and offers as usual.
TEST_F(MonitorTest, ASoundServerThatComesLateStartsDetectionOnItsTick) {
  core::log::CaptureSink logs;
  // Five failed readings in a row must leave a single message in the log, not one per tick.
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_FALSE(monitor_.detecting());
  EXPECT_FALSE(meeting_apps::latest_snapshot(now_ms()));
  // Compares whole messages and fetches the records anew at each call, so it can be used again
  // after further ticks.
  auto count = [&logs](std::string_view text) {
    const auto records = logs.records();
    return std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.message == text; });
  };
  EXPECT_EQ(count("Meeting app detection unavailable on this system"), 1);
  EXPECT_EQ(count("Meeting app detection started"), 0);

  reading_ = std::vector<AppAudio>{kZoomMic};
  tick();
  EXPECT_TRUE(monitor_.detecting());
  EXPECT_EQ(count("Meeting app detection started"), 1);
  EXPECT_TRUE(meeting_apps::latest_snapshot(now_ms()));
  // The tick above was the first good reading, so these two make the three that an offer needs.
  // The failed ticks before it count for nothing.
  tick();
  tick();
  ASSERT_EQ(shell_.events("meeting-call-detected").size(), 1u);
  // Detection has started by now, so a failed reading must not repeat the message about being
  // unavailable.
  reading_.reset();
  tick();
  EXPECT_EQ(count("Meeting app detection unavailable on this system"), 1) << "a later failed reading is a skipped tick";
}

}  // namespace
}  // namespace watchers_test
